// What every fake shares: its own folder, the quit file "<name>.quit" beside it that tells
// it to end, its plan file "<name>.plan" (key=value lines a test writes to change what it
// does) and its log "<name>.log" (one line per start, appended). Each also ends by itself
// after a few minutes so that a test that dies leaves nothing running for long.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

namespace fake {

inline std::wstring ownPath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return buf;
}

inline std::wstring ownFolder() {
  std::wstring p = ownPath();
  return p.substr(0, p.find_last_of(L"\\/"));
}

// ownPath without ".exe", followed by ext.
inline std::wstring besideSelf(const wchar_t* ext) {
  std::wstring p = ownPath();
  auto dot = p.find_last_of(L'.');
  return p.substr(0, dot) + ext;
}

inline std::wstring quitFile() { return besideSelf(L".quit"); }

inline bool told() { return GetFileAttributesW(quitFile().c_str()) != INVALID_FILE_ATTRIBUTES; }

constexpr DWORD maxLifeMs = 5 * 60 * 1000;

inline std::string utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The plan's key=value lines; none when there is no plan file.
inline std::map<std::string, std::string> plan() {
  std::map<std::string, std::string> out;
  HANDLE h = CreateFileW(besideSelf(L".plan").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return out;
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  CloseHandle(h);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return out;
}

inline DWORD planNumber(const std::map<std::string, std::string>& p, const char* key) {
  auto it = p.find(key);
  return it == p.end() ? 0 : static_cast<DWORD>(std::strtoul(it->second.c_str(), nullptr, 10));
}

// Appends one line to the log in a single write, so that copies started together do not
// mix their lines.
inline void logLine(const std::string& line) {
  HANDLE h = CreateFileW(besideSelf(L".log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  DWORD n = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(h);
}

// A value of an INI file as the system's profile reader gives it; "<absent>" when missing.
inline std::string profileValue(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  wchar_t buf[256];
  GetPrivateProfileStringW(section, key, L"<absent>", buf, 256, file.c_str());
  return utf8(buf);
}

}  // namespace fake

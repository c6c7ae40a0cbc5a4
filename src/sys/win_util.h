// Shared by the Windows halves of sys/: long path names and
// GetLastError as an error value naming the path.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/error.h"

namespace jov::sys::win {

// Text crosses to UTF-16 through jov::widen and jov::narrow (base/encoding.h), the one
// conversion pair of the program.

// The path as Win32 wants it: backslashes, and the \\?\ prefix once an absolute path
// gets near MAX_PATH (patch paths may be 1 KiB long).
inline std::wstring longPath(const std::filesystem::path& p) {
  std::wstring w = p.wstring();
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  if (w.size() < 240 || w.starts_with(LR"(\\?\)")) return w;
  if (w.size() >= 3 && w[1] == L':' && w[2] == L'\\') return LR"(\\?\)" + w;
  if (w.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + w.substr(2);
  return w;
}

inline std::string systemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = narrow(std::wstring_view(buf, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (buf) LocalFree(buf);
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

inline Error winError(DWORD code, const std::filesystem::path& path) {
  return Error::system(code, narrow(path.wstring()) + ": " + systemMessage(code));
}

inline Error lastError(const std::filesystem::path& path) { return winError(GetLastError(), path); }

}  // namespace jov::sys::win

// Shared by the Windows halves of sys/: long path names and
// GetLastError as an error value naming the path.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/error.h"
#include "sys/error_text.h"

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

// The system's message for code, as it is (inserts unfilled), or empty when it has none.
// from: a module whose message table to look in first (WinHTTP's codes are in winhttp.dll).
inline std::string systemMessageText(DWORD code, HMODULE from = nullptr) {
  wchar_t* buf = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (from) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  DWORD n = FormatMessageW(flags, from, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) text = narrow(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  return text;
}

inline std::string systemMessage(DWORD code) {
  std::string text = tidySystemMessage(systemMessageText(code));
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

// A process or program failure for the player: the system's words for code with the code
// in brackets ("... (193)"), %1 filled with insert (the program's name, say), or
// "error 193" where the system has no words.
inline std::string codeWords(DWORD code, std::string_view insert = {}) {
  return codeText(code, {}, tidySystemMessage(systemMessageText(code), insert), "error " + std::to_string(code));
}

inline Error winError(DWORD code, const std::filesystem::path& path) {
  return Error::system(code, narrow(path.wstring()) + ": " + systemMessage(code));
}

inline Error lastError(const std::filesystem::path& path) { return winError(GetLastError(), path); }

}  // namespace jov::sys::win

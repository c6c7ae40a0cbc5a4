/*
 * Reads and writes one INI value through the Windows profile functions. Both directions check
 * their arguments first, then convert the UTF-8 strings to UTF-16 and the path to its long form
 * for the system call.
 */
#include <windows.h>

#include "sys/profile.h"
#include "sys/win_util.h"

namespace jov::sys {

namespace {

// The default as the system returns it when it finds nothing.
ProfileValue defaultValue(std::string_view def) {
  // A null file takes the engine's path for a missing one, so the default is trimmed and cut by
  // the same rules.
  ini::Value v = ini::getString(nullptr, {}, {}, def);
  return {std::move(v.text), v.length};
}

}  // namespace

Error readProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view def, ProfileValue& out) {
  // Set before the checks, so a refused call still leaves the default in out.
  out = defaultValue(def);
  if (Error e = detail::checkProfileArguments(file, {section, key, def}, false)) return e;
  std::wstring sec = jov::widen(section), k = jov::widen(key), d = jov::widen(def);
  std::wstring path = win::longPath(file);
  wchar_t buf[ini::kBufferUnits] = {};
  DWORD n = GetPrivateProfileStringW(sec.c_str(), k.c_str(), d.c_str(), buf, ini::kBufferUnits, path.c_str());
  if (n >= ini::kBufferUnits) n = ini::kBufferUnits - 1;  // never past the buffer, whatever is returned
  out.text = jov::narrow(std::wstring_view(buf, n));
  out.length = n;
  return {};
}

Error writeProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                         std::string_view value) {
  if (Error e = detail::checkProfileArguments(file, {section, key, value}, true)) return e;
  std::wstring sec = jov::widen(section), k = jov::widen(key), v = jov::widen(value);
  std::wstring path = win::longPath(file);
  // Cleared so that a 0 after a failure means the system reported no code, not that an older one
  // was left behind.
  SetLastError(0);
  if (WritePrivateProfileStringW(sec.c_str(), k.c_str(), v.c_str(), path.c_str())) return {};
  DWORD code = GetLastError();
  if (code == 0) return errProfileWriteFailed;
  return Error::system(code, win::systemMessage(code));
}

}  // namespace jov::sys

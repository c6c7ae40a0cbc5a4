// Reading and writing one value of an INI (profile) file. The Windows build calls the
// system's GetPrivateProfileStringW and WritePrivateProfileStringW, as the game's loader
// does, so both read a file's encoding and layout the same way. The native build runs the
// engine of base/ini.h, which behaves like them where the launcher relies on it (see there
// for the rules, including where the two differ).
//
// Paths must be absolute: given a bare or relative name, the system functions look in the
// Windows folder instead. Every string is UTF-8.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/ini.h"

namespace jov::sys {

// What the system reader left in its 256-unit buffer.
struct ProfileValue {
  std::string text;   // the value, cut to 255 UTF-16 units; the default when not there
  size_t length = 0;  // UTF-16 units returned: 255 means the value did not fit
};

// Reads key of section from file into a buffer of ini::kBufferUnits UTF-16 units. A
// missing file, section or key gives the default (without its trailing spaces). Errors:
// errRelativeProfilePath, errProfileNul (a string holds a NUL character, which the system
// call cannot take), and natively a file that exists but cannot be read. out holds the
// default whenever an error is returned.
Error readProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view def, ProfileValue& out);

// Sets key of section in file to value: the key's line is replaced, or the key (and its
// section, and the file) are added. The error of a failed write is the system's own: its
// text is the bare system message and it carries the system error code; when the system
// reported no code it is errProfileWriteFailed, without a code. Also refused:
// errRelativeProfilePath, errProfileNul, and ini::errLineBreak for a line break in any
// string (the system writer would split the line and plant a key of its own).
Error writeProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                         std::string_view value);

extern const Error errRelativeProfilePath;
extern const Error errProfileNul;
extern const Error errProfileWriteFailed;

namespace detail {
// The argument checks both builds make before calling the system: NUL, then (writing)
// line breaks, then a path that is not absolute.
Error checkProfileArguments(const std::filesystem::path& file, std::initializer_list<std::string_view> strings,
                            bool writing);
}  // namespace detail

}  // namespace jov::sys

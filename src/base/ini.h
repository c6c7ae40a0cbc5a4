// An INI (profile) file engine that reads and edits file bytes the way the Windows
// profile functions GetPrivateProfileStringW and WritePrivateProfileStringW do, where the
// launcher relies on them. The Windows build calls those functions themselves (see
// sys/profile.h); this engine gives the native build, the tools and the fuzzer the same
// answers, so the rules above it are tested once for both.
//
// Reading (getString):
//   - Lines end at "\n", "\r\n" or a lone "\r". White space (tab, line feed, vertical tab,
//     form feed, carriage return, space, and the DOS end-of-file character 0x1A) around a
//     line, a name and a value is ignored.
//   - A line that starts with "[" and holds a "]" opens a section named by the text
//     between the "[" and the last "]". Other lines are "key=value" (split at the first
//     "="); a line without "=" is a key without a value, which reads as missing.
//   - Section and key names match without regard to letter case. The first section with
//     the name is the only one searched, and in it the first key with the name wins.
//   - A value enclosed in a matching pair of double or single quotes loses that pair (only
//     the outer one; "a' keeps both marks).
//   - A missing file, section or key gives the default, less its trailing spaces.
//   - The result is what the system leaves in a buffer of bufferUnits UTF-16 units: at
//     most bufferUnits - 1 units, and the length reported is the number of units copied.
//     With the launcher's 256-unit buffer, a value of 255 units or more reports 255.
//
// Writing (setString):
//   - The first matching key of the first matching section has its line rewritten as
//     indentation + the key as spelled in the file + "=" + value, with its old line end.
//     Every other byte of the file stays as it was.
//   - A missing key is added after the last non-blank line of its section (so the blank
//     line that separates it from the next section stays where it is); a missing section
//     is added at the end of the file; a missing file is created. New lines use the
//     file's line end ("\r\n" when it has none yet).
//   - Names and values are written as given (names trimmed). A line break or NUL in any
//     of them is refused: the system writer would put it into the file raw and split the
//     line, turning part of a value into a key of its own.
//
// Encodings. A file that starts with the bytes FF FE is UTF-16LE: it is read as such and
// written back in UTF-16LE with its mark (a dangling odd last byte is ignored on reading
// and dropped on writing). Any other file is read as UTF-8 text and written in UTF-8; a
// new file gets no mark. Windows reads such files in the ANSI code page instead: the two
// agree on the ASCII text of the loader's keys, values and pack names, which is what the
// launcher reads and writes. As on Windows, a UTF-8 mark (EF BB BF) is not recognised: it
// is the first characters of the first line, so a section header on that line is not
// one. Lengths are always counted in UTF-16 units of the decoded text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace jov::ini {

// The buffer the launcher reads every value into (the system's GetPrivateProfileStringW
// buffer size).
inline constexpr size_t kBufferUnits = 256;

struct Value {
  std::string text;   // UTF-8 form of the buffer's content
  size_t length = 0;  // UTF-16 units copied, as the system function returns it
};

// The value of key in section, or the default. file is null for a missing file.
// bufferUnits must be at least 1.
Value getString(const std::string* file, std::string_view section, std::string_view key, std::string_view def,
                size_t bufferUnits = kBufferUnits);

// Sets key in section to value in a copy of file (null for a missing file) and gives the
// whole new file in out. Strings are UTF-8.
Error setString(const std::string* file, std::string_view section, std::string_view key, std::string_view value,
                std::string& out);

// Returned for a section, key or value holding a line break or a NUL character.
extern const Error errLineBreak;

}  // namespace jov::ini

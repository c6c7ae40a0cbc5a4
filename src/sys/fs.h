// Looking at and changing the file system without ever going through a link. Every
// examination here reads the entry itself (lstat, or the attributes and reparse tag on
// Windows), never what a link points to, so callers can refuse links before touching
// anything behind them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace jov::sys {

enum class FileKind {
  Absent,     // nothing there (a missing parent counts too)
  File,       // a plain file (a deduplicated file on Windows counts as plain)
  Directory,  // a real directory, no reparse point
  Symlink,    // a symbolic link, to a file or a directory
  Junction,   // a mount point / junction
  Reparse,    // any other reparse point
  Special,    // a device, pipe, socket or other special kind
};

struct FileInfo {
  FileKind kind = FileKind::Absent;
  uint64_t size = 0;        // bytes, for plain files
  uint32_t attributes = 0;  // Windows file attributes; on POSIX the st_mode bits
};

// Examines path without following a link at its last element. A missing path (or a
// missing parent) is kind Absent and no error; any other failure is the system's error.
Error examine(const std::filesystem::path& path, FileInfo& info);

// A file longer than the limit a reader gave (recognise it with is()).
extern const Error errFileTooLarge;

// Reads a whole file; one longer than limit bytes is not read further and gives
// errFileTooLarge (so a huge file put in place of a small one never fills memory).
Error readFile(const std::filesystem::path& path, std::string& data, uint64_t limit = UINT64_MAX);

// Creates path and every missing ancestor as directories. mode: the permission bits of new
// folders where the system has them (the umask still applies).
Error createDirectories(const std::filesystem::path& path, unsigned mode = 0777);

// Deletes a file. A missing file is an error that notFound() recognises.
Error removeFile(const std::filesystem::path& path);

// Names of the entries of a directory (without "." and "..").
Error listDirectory(const std::filesystem::path& path, std::vector<std::string>& names);

// The absolute path with every link resolved (the folder must exist).
Error resolvePath(const std::filesystem::path& path, std::filesystem::path& resolved);

// A long form that does not fit the 32,768 UTF-16 units a Windows path can have.
extern const Error errPathTooLong;

// The long form of an existing path, every 8.3 short name in it spelled out (Windows:
// GetLongPathNameW into 32,768 units). A system error, a missing path included, is
// returned as it is. POSIX has no short names: the path as it is, once it exists.
Error longPathName(const std::filesystem::path& path, std::filesystem::path& out);

// True when err says that a file or one of its folders does not exist.
bool notFound(const Error& err);

// The system's own error for a path that does not exist (what opening it would give), for
// callers to whom an Absent examination is a failure.
Error notFoundError(const std::filesystem::path& path);

// The text in lower case, as the system folds file names (UTF-8 in and out).
std::string lowerCase(std::string_view text);

// Path helpers shared by both sides.
inline std::filesystem::path u8path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string u8string(const std::filesystem::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace jov::sys

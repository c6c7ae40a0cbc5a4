// Looking at and changing the file system without ever going through a link. Every
// examination here reads the entry itself (lstat, or the attributes and reparse tag on
// Windows), never what a link points to, so callers can refuse links before touching
// anything behind them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sys/handle.h"

namespace jov::sys {

enum class FileKind {
  Absent,     // nothing there (a missing parent counts too)
  File,       // a plain file (on Windows also one whose reparse point keeps its data elsewhere)
  Directory,  // a real directory (likewise)
  Symlink,    // a symbolic link, to a file or a directory
  Junction,   // a mount point / junction
  Reparse,    // another kind of link, or a reparse point that does not say which kind (sys/links.h)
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

// Reads a file in one pass, handing each block of at most chunk bytes to sink as it
// arrives, so that a large file is hashed or copied without being held whole. A file
// longer than limit gives errFileTooLarge before sink sees a byte past the limit.
Error readFileInChunks(const std::filesystem::path& path, uint64_t limit,
                       const std::function<void(std::string_view)>& sink, size_t chunk = 1u << 20);

// Creates path and every missing ancestor as directories. mode: the permission bits of new
// folders where the system has them (the umask still applies).
Error createDirectories(const std::filesystem::path& path, unsigned mode = 0777);

// Deletes a file. A missing file is an error that notFound() recognises.
Error removeFile(const std::filesystem::path& path);

// Names of the entries of a directory (without "." and "..").
Error listDirectory(const std::filesystem::path& path, std::vector<std::string>& names);

// Windows file attribute bits that both builds report the same way.
inline constexpr uint32_t attributeReadOnly = 0x1;
inline constexpr uint32_t attributeDirectory = 0x10;
inline constexpr uint32_t attributeReparsePoint = 0x400;

// A folder held open so that it stays where it is while a change of several steps works
// below it. On Windows the handle shares reading and writing but not deletion, so while
// it is held no program can delete, move or rename the folder or put a link in its place,
// and files inside it can still be written, renamed and deleted. POSIX has no such lock:
// there the pin only refuses a link in the folder's place when it is taken, and cannot
// stop a later rename. Releasing (or destroying the owner) closes the handle.
class DirectoryPin {
 public:
  DirectoryPin() = default;
  ~DirectoryPin() { release(); }
  DirectoryPin(DirectoryPin&& other) noexcept;
  DirectoryPin& operator=(DirectoryPin&& other) noexcept;
  DirectoryPin(const DirectoryPin&) = delete;
  DirectoryPin& operator=(const DirectoryPin&) = delete;

  explicit operator bool() const;
  void release();

  // What the opened entry is, read through the handle itself (Windows: its attributes
  // and reparse tag; POSIX: fstat of the held descriptor), so that it describes what is
  // held and not what the path names now. Kinds as examine() gives them.
  Error kind(FileKind& out) const;

 private:
  friend Error pinDirectory(const std::filesystem::path& path, DirectoryPin& pin);
#ifdef _WIN32
  Handle h_;
#else
  int fd_ = -1;
#endif
};

// Opens path itself, never what a link there points to (Windows: CreateFileW with
// GENERIC_READ, sharing reading and writing, FILE_FLAG_BACKUP_SEMANTICS and
// FILE_FLAG_OPEN_REPARSE_POINT; POSIX: open with O_PATH | O_NOFOLLOW), and holds it in
// pin. The open's failure is returned as it is and pin then holds nothing. Whether the
// held entry is a real folder is the caller's question: ask pin.kind().
Error pinDirectory(const std::filesystem::path& path, DirectoryPin& pin);

// Renames source to destination in one step, whole folder trees included, and never
// replaces an existing destination (that is an error). Returns once the rename is on the
// disk: Windows MoveFileExW with MOVEFILE_WRITE_THROUGH alone; POSIX
// renameat2(RENAME_NOREPLACE), then fsync of both folders.
Error moveNoReplace(const std::filesystem::path& source, const std::filesystem::path& destination);

// Deletes path and everything below it without ever going through a link: a symbolic
// link or junction, at the top or anywhere inside, is deleted as itself and never entered,
// so nothing outside the tree is touched. Read-only entries (and, on POSIX, folders
// without write permission) are made writable first, so that they cannot block the
// deletion. A path that is not there is success. beforeRemove, when set, is asked right
// before each entry is deleted (deepest first, the top last); its error stops the
// deletion and is returned.
Error removeTree(const std::filesystem::path& path,
                 const std::function<Error(const std::filesystem::path& entry)>& beforeRemove = {});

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

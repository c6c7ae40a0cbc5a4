// The pieces of a crash-safe file replacement: a new temporary file beside the target,
// written and flushed to disk, then renamed over the target with the rename itself on
// disk before the call returns. A reader therefore sees either the old or the new file,
// never a part of one, also after a power cut.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/handle.h"

namespace jov::sys {

class TempFile {
 public:
  TempFile() = default;
  ~TempFile();  // closes the handle but leaves the file: remove() decides that
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a new file named prefix + random decimal digits in dir (never an existing one).
  Error create(const std::filesystem::path& dir, std::string_view prefix);
  Error write(std::span<const unsigned char> data);
  Error write(std::string_view data) {
    return write(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
  }
  // Flushes the content to the disk.
  Error flush();
  Error close();
  // Deletes the file by name; a no-op when it was already moved away.
  void remove();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
#ifdef _WIN32
  Handle handle_;
#else
  int fd_ = -1;
#endif
};

// Moves source over target, replacing it, and returns only once the rename is on the
// disk (Windows: MoveFileExW with replace-existing and write-through; POSIX: rename and
// fsync of the target's folder).
Error moveReplace(const std::filesystem::path& source, const std::filesystem::path& target);

// Random decimal digits for temporary and backup names.
std::string randomDigits();

}  // namespace jov::sys

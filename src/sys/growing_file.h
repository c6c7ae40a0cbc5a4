// A file that is read back from its start and then written at its end, through one handle
// that was opened without following a link: the part of a download that a later run of
// the launcher continues. The file is the launcher's own, so it is opened for this process
// alone to write (others may read it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/error.h"
#include "sys/handle.h"

namespace jov::sys {

class GrowingFile {
 public:
  GrowingFile() = default;
  ~GrowingFile();  // closes
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  // Opens path for reading and writing, creating it empty when nothing has its name. A
  // link, a folder or anything else but a plain file under the name is refused and left as
  // it is (Windows: the entry itself is opened, FILE_FLAG_OPEN_REPARSE_POINT, and its
  // attributes read through the handle; POSIX: O_NOFOLLOW and fstat).
  Error open(const std::filesystem::path& path);
  explicit operator bool() const;

  // The file's length now.
  Error size(uint64_t& out);
  // The first count bytes, read through the handle, into out (replaced).
  Error readStart(uint64_t count, std::vector<uint8_t>& out);
  // Cuts the file to length bytes; writing goes on from there.
  Error truncate(uint64_t length);
  // Writes at the end of what was written (or kept) so far.
  Error append(std::span<const uint8_t> data);
  // Puts everything written so far on the disk.
  Error flush();
  void close();

 private:
  std::filesystem::path path_;
#ifdef _WIN32
  Handle h_;
#else
  int fd_ = -1;
#endif
};

}  // namespace jov::sys

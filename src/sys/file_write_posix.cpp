/*
 * Puts data into a newly created file with a random name and then renames that file over a target.
 * The order is create, write, flush, close, moveReplace: flush needs fd_ still open, and without
 * it the rename could survive a crash that the data did not. The destructor closes the descriptor
 * but leaves the file, so an abandoned one needs remove().
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sys/file_write.h"
#include "sys/fs.h"
#include "sys/posix_util.h"

namespace jov::sys {

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
}

Error TempFile::create(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix) {
  for (int attempt = 0;; ++attempt) {
    auto p = dir / u8path(std::string(prefix) + randomDigits() + std::string(suffix));
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      fd_ = fd;
      path_ = p;
      return {};
    }
    // Only a taken name is retried, with new digits; attempts 0 to 100 make at most 101 names.
    if (errno != EEXIST || attempt >= 100) return posixError(errno, p);
  }
}

Error TempFile::write(std::span<const unsigned char> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError(errno, path_);
    }
    // A call may take less than asked: of 10 bytes with n = 6, the next round sends 4 from offset
    // 6.
    done += static_cast<size_t>(n);
  }
  return {};
}

Error TempFile::flush() {
  if (::fsync(fd_) != 0) return posixError(errno, path_);
  return {};
}

Error TempFile::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared before the call, so that even a failed close is not repeated on a number that may be
  // in use again.
  fd_ = -1;
  if (::close(fd) != 0) return posixError(errno, path_);
  return {};
}

void TempFile::remove() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!path_.empty()) ::unlink(path_.c_str());
}

Error moveReplace(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (::rename(source.c_str(), target.c_str()) != 0) return posixError(errno, target);
  // The rename is on the disk only once the folder that holds the new entry is.
  auto dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // An error from here on comes after target was already replaced.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posixError(errno, dir);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return posixError(err, dir);
  return {};
}

}  // namespace jov::sys

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/growing_file.h"
#include "sys/posix_util.h"

namespace jov::sys {

GrowingFile::~GrowingFile() { close(); }

GrowingFile::operator bool() const { return fd_ >= 0; }

Error GrowingFile::open(const std::filesystem::path& path) {
  close();
  // O_NOFOLLOW fails on a link at the name; O_NONBLOCK keeps a pipe there from holding
  // the open up until fstat has refused it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return posixError(errno, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int code = errno;
    ::close(fd);
    return posixError(code, path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return errorf("%s: ไม่ใช่ไฟล์ธรรมดา", path.string());
  }
  fd_ = fd;
  path_ = path;
  return {};
}

Error GrowingFile::size(uint64_t& out) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return posixError(errno, path_);
  out = static_cast<uint64_t>(st.st_size);
  return {};
}

Error GrowingFile::readStart(uint64_t count, std::vector<uint8_t>& out) {
  out.assign(static_cast<size_t>(count), 0);
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? errno : 0;
      out.clear();
      return code ? posixError(code, path_) : errorf("%s: อ่านได้ไม่ครบ", path_.string());
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Error GrowingFile::truncate(uint64_t length) {
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0 || ::lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0)
    return posixError(errno, path_);
  return {};
}

Error GrowingFile::append(std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return posixError(n < 0 ? errno : EIO, path_);
    done += static_cast<size_t>(n);
  }
  return {};
}

Error GrowingFile::flush() {
  if (::fsync(fd_) != 0) return posixError(errno, path_);
  return {};
}

void GrowingFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace jov::sys

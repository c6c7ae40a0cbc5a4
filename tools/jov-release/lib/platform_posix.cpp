#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "release.h"

namespace jov::release {

std::vector<std::string> commandLine(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

Error writePrivateFile(const std::filesystem::path& p, const Bytes& data) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error::system(static_cast<uint32_t>(errno), "สร้างไฟล์กุญแจไม่ได้: " + sys::u8string(p));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(p.c_str());
      return Error::make("เขียนไฟล์กุญแจไม่ได้: " + sys::u8string(p));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(p.c_str());
    return Error::make("เขียนไฟล์กุญแจไม่ได้: " + sys::u8string(p));
  }
  return {};
}

}  // namespace jov::release

// The native half of the support log, for the native tests: O_APPEND writes, and a rename
// that rotates only the file that was measured.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "sys/posix_util.h"
#include "sys/support_log.h"

namespace jov::sys {

namespace fs = std::filesystem;

namespace {

struct fdCloser {
  int fd;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

Error openLog(const fs::path& path, int& fd, struct stat& st) {
  fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return posixError(errno, path);
  if (::fstat(fd, &st) != 0) return posixError(errno, path);
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return Error::make(path.string() + ": not a plain file of its own");
  return {};
}

}  // namespace

Error appendLogFile(const fs::path& logs, std::string_view text, uint64_t rotateAt) {
  const fs::path path = logs / "launcher.log";
  int fd = -1;
  struct stat st {};
  Error e = openLog(path, fd, st);
  fdCloser closer{fd};
  if (e) return e;
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > 0 && size + text.size() > rotateAt) {
    // Renamed only while the name still leads to the file measured: another process may
    // have rotated it already (and the name may be gone until it writes again). POSIX
    // cannot rename what a descriptor holds, so a rotation in between the look and the
    // rename can still move the other's new file; the Windows half renames by handle.
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev &&
        ::rename(path.c_str(), (logs / "launcher.1.log").c_str()) != 0 && errno != ENOENT) {
      return posixError(errno, path);
    }
    ::close(fd);
    closer.fd = -1;
    if (Error again = openLog(path, fd, st)) {
      if (fd >= 0) ::close(fd);
      return again;
    }
    closer.fd = fd;
  }
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return posixError(errno, path);
    done += static_cast<size_t>(n);
  }
  return {};
}

std::string logTime(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  struct tm local {};
  ::localtime_r(&secs, &local);
  const long offset = local.tm_gmtoff / 60;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d %c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms % 1000),
                offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
  return buf;
}

std::string systemDescription() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown system";
  return std::string(u.sysname) + " " + u.release;
}

}  // namespace jov::sys

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/profile.h"

namespace jov::sys {

namespace {

// Loader settings files are a few hundred bytes; a file far beyond that is not read into
// memory.
constexpr size_t kReadLimit = 16u << 20;

// The bare system message with its code, as the Windows writer reports a failure.
Error errnoError(int code) { return Error::system(static_cast<uint32_t>(code), std::strerror(code)); }

// Reads the file; absent is false without error. Only plain files are read (a pipe in
// its place would block the caller forever).
Error readExisting(const std::filesystem::path& file, std::string& data, bool& present) {
  data.clear();
  present = false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return errnoError(errno);
  }
  struct stat st;
  Error err;
  if (::fstat(fd, &st) != 0) {
    err = errnoError(errno);
  } else if (!S_ISREG(st.st_mode)) {
    err = errnoError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  } else {
    char buf[1 << 14];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errnoError(errno);
        break;
      }
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
      if (data.size() > kReadLimit) {
        err = errnoError(EFBIG);
        break;
      }
    }
  }
  ::close(fd);
  if (err) {
    data.clear();
    return err;
  }
  present = true;
  return {};
}

// Writes the new content over the old in place, as the system writer does.
Error writeInPlace(const std::filesystem::path& file, const std::string& data) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return errnoError(errno);
  Error err;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errnoError(errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!err && ::ftruncate(fd, static_cast<off_t>(data.size())) != 0) err = errnoError(errno);
  if (::close(fd) != 0 && !err) err = errnoError(errno);
  return err;
}

}  // namespace

Error readProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view def, ProfileValue& out) {
  ini::Value v = ini::getString(nullptr, {}, {}, def);
  out = {v.text, v.length};
  if (Error e = detail::checkProfileArguments(file, {section, key, def}, false)) return e;
  std::string data;
  bool present = false;
  if (Error e = readExisting(file, data, present)) return e;
  v = ini::getString(present ? &data : nullptr, section, key, def);
  out = {std::move(v.text), v.length};
  return {};
}

Error writeProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                         std::string_view value) {
  if (Error e = detail::checkProfileArguments(file, {section, key, value}, true)) return e;
  std::string data, updated;
  bool present = false;
  if (Error e = readExisting(file, data, present)) return e;
  if (Error e = ini::setString(present ? &data : nullptr, section, key, value, updated)) return e;
  return writeInPlace(file, updated);
}

}  // namespace jov::sys

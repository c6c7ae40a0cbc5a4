#include "sys/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "sys/posix_util.h"

namespace jov::sys {

const Error errFileTooLarge = Error::make("ไฟล์ใหญ่เกินกำหนด");
const Error errPathTooLong = Error::make("path too long");

Error examine(const std::filesystem::path& path, FileInfo& info) {
  info = FileInfo{};
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return posixError(errno, path);
  }
  info.attributes = st.st_mode;
  if (S_ISLNK(st.st_mode)) {
    info.kind = FileKind::Symlink;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileKind::Directory;
  } else if (S_ISREG(st.st_mode)) {
    info.kind = FileKind::File;
    info.size = static_cast<uint64_t>(st.st_size);
  } else {
    info.kind = FileKind::Special;
  }
  return {};
}

Error readFile(const std::filesystem::path& path, std::string& data, uint64_t limit) {
  data.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posixError(errno, path);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = posixError(errno, path);
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > limit) {
      ::close(fd);
      data.clear();
      return errFileTooLarge;
    }
  }
  ::close(fd);
  return {};
}

Error createDirectories(const std::filesystem::path& path, unsigned mode) {
  if (path.empty()) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return posixError(EEXIST, path);
  }
  auto parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (Error e = createDirectories(parent, mode)) return e;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return posixError(errno, path);
  return {};
}

Error removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return posixError(errno, path);
  return {};
}

Error listDirectory(const std::filesystem::path& path, std::vector<std::string>& names) {
  names.clear();
  DIR* d = ::opendir(path.c_str());
  if (!d) return posixError(errno, path);
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return {};
}

Error resolvePath(const std::filesystem::path& path, std::filesystem::path& resolved) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return posixError(errno, path);
  resolved = r;
  std::free(r);
  return {};
}

Error longPathName(const std::filesystem::path& path, std::filesystem::path& out) {
  out.clear();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return posixError(errno, path);
  out = path;
  return {};
}

bool notFound(const Error& err) {
  uint32_t c = systemCode(err);
  return c == ENOENT || c == ENOTDIR;
}

Error notFoundError(const std::filesystem::path& path) { return posixError(ENOENT, path); }

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace jov::sys

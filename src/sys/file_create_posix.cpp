#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/file_create.h"
#include "sys/file_write.h"
#include "sys/posix_util.h"

namespace jov::sys {

Error createFileOnce(const std::filesystem::path& target, std::string_view content,
                     std::string_view tempPrefix, unsigned mode) {
  auto dir = target.parent_path();
  if (dir.empty()) dir = ".";
  TempFile tmp;
  if (Error e = tmp.create(dir, tempPrefix)) return e;
  Error err = [&]() -> Error {
    // The temporary is ours alone (made with O_EXCL), so setting its mode by name is safe,
    // and done before any content is in it.
    if (::chmod(tmp.path().c_str(), static_cast<mode_t>(mode)) != 0) return posixError(errno, tmp.path());
    if (Error e = tmp.write(content)) return e;
    if (Error e = tmp.flush()) return e;
    if (Error e = tmp.close()) return e;
    if (::link(tmp.path().c_str(), target.c_str()) != 0) return posixError(errno, target);
    // The new name is on the disk only once its folder is.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return posixError(errno, dir);
    int rc = ::fsync(fd);
    int code = errno;
    ::close(fd);
    if (rc != 0) return posixError(code, dir);
    return {};
  }();
  tmp.remove();
  return err;
}

bool alreadyExists(const Error& err) { return systemCode(err) == EEXIST; }

}  // namespace jov::sys

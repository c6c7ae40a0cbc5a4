// Every holder keeps a shared flock on the lock file. A first taker must find nobody
// there, which it learns by getting an exclusive lock for a moment before it turns that
// into a shared one; a taker allowed to join just takes a shared lock. flock cannot turn
// one kind into the other in one step, so every taker goes through a second "gate" file,
// locked exclusively only for the length of the check: no first taker can slip into the
// gap of another's conversion.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "sys/named_lock.h"
#include "sys/posix_util.h"

namespace jov::sys {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class FlockLock : public NamedLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}

 private:
  Fd fd_;
};

int flockRetry(int fd, int op) {
  int r;
  do {
    r = ::flock(fd, op);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

Error tryNamedLock(const std::string& name, bool allowExisting, std::unique_ptr<NamedLock>& lock) {
  lock.reset();
  // The files only carry the flocks; they may outlive their holders, the lock does not.
  std::string file;
  for (char c : name) file += (c == '\\' || c == '/') ? '_' : c;
  std::filesystem::path dir = "/tmp/jov-locks";
  ::mkdir(dir.c_str(), 01777);
  auto path = dir / file;
  auto gatePath = dir / (file + ".gate");
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return posixError(errno, path);
  Fd gate(::open(gatePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (gate.get() < 0) return posixError(errno, gatePath);
  if (flockRetry(gate.get(), LOCK_EX) != 0) return posixError(errno, gatePath);
  if (!allowExisting) {
    if (flockRetry(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return {};  // someone holds it
      return posixError(errno, path);
    }
  }
  if (flockRetry(fd.get(), LOCK_SH) != 0) return posixError(errno, path);
  lock = std::make_unique<FlockLock>(fd.release());
  return {};  // the gate opens as its descriptor closes
}

}  // namespace jov::sys

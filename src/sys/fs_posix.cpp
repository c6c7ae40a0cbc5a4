/*
 * Examines, reads, creates, moves and deletes file system entries through POSIX and Linux calls,
 * with errno turned into Error values. Tree deletion is the largest part: removeTree opens the
 * parent folder, and TreeRemover works down from that descriptor, naming each entry relative to a
 * folder it holds open. Moves and tree deletions finish with an fsync of the folder that lost or
 * gained the entry, because a folder's entries reach the disk separately from the files they name.
 */
#include "sys/fs.h"

#include <memory>
#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "sys/posix_util.h"

namespace jov::sys {

const Error errFileTooLarge = Error::make("ไฟล์ใหญ่เกินกำหนด");
const Error errPathTooLong = Error::make("path too long");

Error examine(const std::filesystem::path& path, FileInfo& info) {
  info = FileInfo{};
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR arises when an element before the last is not a folder, as for a/b where a is a
    // file. Both codes leave info at the Absent it was reset to.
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

Error readFileInChunks(const std::filesystem::path& path, uint64_t limit,
                       const std::function<void(std::string_view)>& sink, size_t chunk) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posixError(errno, path);
  std::unique_ptr<char[]> buf(new char[chunk]);
  uint64_t total = 0;
  Error err;
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = posixError(errno, path);
      break;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Tested before sink runs: with limit 10 and blocks of 4, the third block brings total to 12
    // and is dropped, so sink has seen 8 bytes. A file of exactly 10 bytes passes.
    if (total > limit) {
      err = errFileTooLarge;
      break;
    }
    sink(std::string_view(buf.get(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return err;
}

Error readFile(const std::filesystem::path& path, std::string& data, uint64_t limit) {
  data.clear();
  Error err = readFileInChunks(path, limit, [&](std::string_view block) { data.append(block); }, 1u << 16);
  // Earlier blocks may already be appended when a read fails or the limit is passed; a failure
  // leaves data empty, not cut short.
  if (err) data.clear();
  return err;
}

Error createDirectories(const std::filesystem::path& path, unsigned mode) {
  if (path.empty()) return {};
  struct stat st;
  // stat follows links, so a link to an existing folder counts as that folder here.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return posixError(EEXIST, path);
  }
  auto parent = path.parent_path();
  // The root is its own parent_path, so the second test keeps the recursion from running on
  // forever there.
  if (!parent.empty() && parent != path) {
    if (Error e = createDirectories(parent, mode)) return e;
  }
  // EEXIST is accepted because the folder may have appeared since the stat. A trailing slash also
  // leads here: for "a/b/" the parent is "a/b", which the recursion creates, and this mkdir then
  // finds it present.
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

DirectoryPin::DirectoryPin(DirectoryPin&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryPin& DirectoryPin::operator=(DirectoryPin&& other) noexcept {
  // Without this test, moving a pin onto itself would close the folder it holds.
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DirectoryPin::operator bool() const { return fd_ >= 0; }

void DirectoryPin::release() {
  // The exchange leaves -1 behind, so a second release, or the destructor after one, closes
  // nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Error DirectoryPin::kind(FileKind& out) const {
  out = FileKind::Absent;
  struct stat st;
  // An empty pin has fd_ at -1, so fstat fails with EBADF. out is then Absent, and only the
  // returned error tells this from a held entry.
  if (::fstat(fd_, &st) != 0) return posixError(errno, "pinned folder");
  if (S_ISLNK(st.st_mode)) {
    out = FileKind::Symlink;
  } else if (S_ISDIR(st.st_mode)) {
    out = FileKind::Directory;
  } else {
    out = S_ISREG(st.st_mode) ? FileKind::File : FileKind::Special;
  }
  return {};
}

Error pinDirectory(const std::filesystem::path& path, DirectoryPin& pin) {
  pin.release();
  // O_PATH with O_NOFOLLOW opens a link itself, so fstat then says what was really there.
  int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return posixError(errno, path);
  pin.fd_ = fd;
  return {};
}

namespace {

Error syncFolder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posixError(errno, dir);
  int rc = ::fsync(fd);
  // Saved at once, since the close below may change errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return posixError(err, dir);
  return {};
}

// A bare name such as "x" has an empty parent_path, which open would refuse; "." names the working
// folder instead.
std::filesystem::path folderOf(const std::filesystem::path& p) {
  auto dir = p.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

// Sole owner of a descriptor. A move leaves -1 in the source, so frames can move about in a vector
// without a descriptor being closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error listFolder(int fd, const std::filesystem::path& path, std::vector<std::string>& names) {
  names.clear();
  // closedir closes the descriptor its DIR was made from, so the DIR gets a duplicate and fd stays
  // usable for the entries below. Both share one read position, so fd must be freshly opened: a
  // second listing through it would start at the end.
  int listFd = ::dup(fd);
  if (listFd < 0) return posixError(errno, path);
  DIR* d = ::fdopendir(listFd);
  if (!d) {
    int err = errno;
    ::close(listFd);
    return posixError(err, path);
  }
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it
  // has to be zero beforehand.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return posixError(err, path);
  return {};
}

// A real folder being emptied: held open without following a link, so that everything
// below is reached relative to it and a link swapped in anywhere is met as itself.
struct Frame {
  Fd fd;
  std::filesystem::path path;
  std::string name;  // its entry in the folder one level up
  // Read in full before the first deletion, so that removing entries does not disturb a listing in
  // progress.
  std::vector<std::string> names;
  // Index of the first name not yet visited; at names.size() the folder itself is due for removal.
  size_t next = 0;
};

// Deletes depth first. visit removes anything but a folder at once and pushes a folder as a Frame;
// run takes the next name from the top frame and removes that folder when its names run out. For t
// holding folder d with file x inside, the order is x, d, t.
class TreeRemover {
 public:
  explicit TreeRemover(const std::function<Error(const std::filesystem::path&)>& beforeRemove)
      : beforeRemove_(beforeRemove) {}

  // Folders are walked with a stack of their own rather than by recursion, so a deep
  // tree costs heap, not the calling thread's stack.
  Error run(int topFd, const std::filesystem::path& topPath, const std::string& name) {
    // If the top entry is missing or not a folder, nothing is pushed and the loop below does not
    // run.
    if (Error e = visit(topFd, topPath, name)) return e;
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next < f.names.size()) {
        // The name, descriptor and path are taken out of f first, because visit may push a frame
        // and so reallocate stack_, leaving f dangling.
        std::string child = f.names[f.next++];
        int fd = f.fd.get();
        std::filesystem::path path = f.path;
        if (Error e = visit(fd, path, child)) return e;
        continue;
      }
      // Copied because pop_back destroys the frame that f refers to.
      std::string done = f.name;
      std::filesystem::path donePath = f.path;
      stack_.pop_back();  // closes it before the entry goes
      // After the pop, the new top is the folder that contains the finished one; with an empty
      // stack, that is the folder behind topFd.
      int parentFd = stack_.empty() ? topFd : stack_.back().fd.get();
      if (Error e = unlink(parentFd, donePath, done, AT_REMOVEDIR)) return e;
    }
    return {};
  }

 private:
  Error visit(int dirFd, const std::filesystem::path& dirPath, const std::string& name) {
    const std::filesystem::path path = dirPath / name;
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that has vanished since the listing needs no deletion, so it counts as success.
      if (errno == ENOENT) return {};
      return posixError(errno, path);
    }
    if (!S_ISDIR(st.st_mode)) return unlink(dirFd, path, name, 0);
    Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) return {};
      // Replaced by a link or a file since the look above: that is deleted as itself.
      if (errno == ELOOP || errno == ENOTDIR) return unlink(dirFd, path, name, 0);
      return posixError(errno, path);
    }
    // A folder without write or search permission would keep its entries.
    if ((st.st_mode & 0700) != 0700 && ::fchmod(fd.get(), (st.st_mode & 07777) | 0700) != 0)
      return posixError(errno, path);
    Frame f{std::move(fd), path, name, {}, 0};
    if (Error e = listFolder(f.fd.get(), path, f.names)) return e;
    stack_.push_back(std::move(f));
    return {};
  }

  Error unlink(int dirFd, const std::filesystem::path& path, const std::string& name, int flags) {
    if (beforeRemove_) {
      if (Error e = beforeRemove_(path)) return e;
    }
    // flags must fit the entry: AT_REMOVEDIR for an emptied folder, 0 for the rest. ENOENT means
    // that the entry went by itself, perhaps while beforeRemove_ ran.
    if (::unlinkat(dirFd, name.c_str(), flags) != 0 && errno != ENOENT) return posixError(errno, path);
    return {};
  }

  // Held by reference, so the function has to outlive the remover; in removeTree it is the
  // caller's argument and does.
  const std::function<Error(const std::filesystem::path&)>& beforeRemove_;
  std::vector<Frame> stack_;
};

}  // namespace

Error moveNoReplace(const std::filesystem::path& source, const std::filesystem::path& destination) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0)
    return posixError(errno, destination);
  // The rename is on the disk once both folders are: the one that lost the entry and the
  // one that gained it.
  if (Error e = syncFolder(folderOf(source))) return e;
  // A move from a/x to a/y touches one folder, which is already synced; a/x to b/x needs b synced
  // too.
  if (folderOf(source) != folderOf(destination)) return syncFolder(folderOf(destination));
  return {};
}

Error removeTree(const std::filesystem::path& path,
                 const std::function<Error(const std::filesystem::path&)>& beforeRemove) {
  std::filesystem::path name = path.filename();
  // The last element must be a real name to delete relative to its folder. "/" and "a/b/" have an
  // empty filename and are refused as well.
  if (name.empty() || name == "." || name == "..") return posixError(EINVAL, path);
  std::filesystem::path dir = folderOf(path);
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) {
    // With no parent folder the path cannot exist, which counts as success.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return posixError(errno, dir);
  }
  if (Error e = TreeRemover(beforeRemove).run(dirFd.get(), dir, name.string())) return e;
  // The folders below are gone, so the one that held the top entry is the one left to sync.
  return syncFolder(dir);
}

Error resolvePath(const std::filesystem::path& path, std::filesystem::path& resolved) {
  // Given a null buffer, realpath allocates the result itself, which is why it is freed once
  // resolved has its copy.
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return posixError(errno, path);
  resolved = r;
  std::free(r);
  return {};
}

Error longPathName(const std::filesystem::path& path, std::filesystem::path& out) {
  out.clear();
  struct stat st;
  // stat follows links, so a link whose target is missing is an error here, though examine()
  // reports it as a Symlink.
  if (::stat(path.c_str(), &st) != 0) return posixError(errno, path);
  out = path;
  return {};
}

bool notFound(const Error& err) {
  uint32_t c = systemCode(err);
  // The same two codes that examine() turns into Absent.
  return c == ENOENT || c == ENOTDIR;
}

Error notFoundError(const std::filesystem::path& path) { return posixError(ENOENT, path); }

std::string lowerCase(std::string_view text) {
  std::string out(text);
  // Works byte by byte. The cast matters where char is signed: bytes from 0x80 up would be
  // negative, which tolower does not allow.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace jov::sys

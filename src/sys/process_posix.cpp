// The POSIX half serves the native tests. A process is held through a pidfd, so waiting
// can be combined with a cancellation signal in one poll, and a kill can never reach a
// later process that reused the id. Our own children are reaped here once they end.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>
#include <mutex>
#include <sstream>

#include "sys/posix_util.h"
#include "sys/process.h"

extern char** environ;

namespace jov::sys {

struct Process::State {
  pid_t pid = -1;
  int pidfd = -1;
  bool child = false;  // started by us: we reap it and know its exit status
  std::mutex mu;
  bool reaped = false;
  int status = 0;

  ~State() {
    if (pidfd >= 0) ::close(pidfd);
  }
  // Collects the exit status of our ended child (once); false while it runs.
  bool reap(bool block) {
    std::lock_guard l(mu);
    if (reaped) return true;
    if (!child) return false;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return false;
    reaped = true;
    status = st;
    return true;
  }
};

namespace {

const Process::State& stateOf(const std::unique_ptr<Process::State>& s) {
  static const Process::State none;
  return s ? *s : none;
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::string selfOrPid(pid_t pid) { return pid == ::getpid() ? "self" : std::to_string(pid); }

}  // namespace

// ---- pipes ------------------------------------------------------------------------------

PipeEnd::PipeEnd(PipeEnd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NativeHandle PipeEnd::native() const { return fd_; }

Error PipeEnd::read(void* buf, size_t cap, size_t& n) {
  n = 0;
  for (;;) {
    ssize_t r = ::read(fd_, buf, cap);
    if (r >= 0) {
      n = static_cast<size_t>(r);
      return {};
    }
    if (errno != EINTR) return posixError(errno, "pipe read");
  }
}

Error PipeEnd::writeAll(const void* data, size_t size) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t w = ::write(fd_, p, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return posixError(errno, "pipe write");
    }
    p += w;
    size -= static_cast<size_t>(w);
  }
  return {};
}

void PipeEnd::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Error makePipe(PipeEnd& readEnd, PipeEnd& writeEnd) {
  readEnd.close();
  writeEnd.close();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return posixError(errno, "pipe");
  readEnd.fd_ = fds[0];
  writeEnd.fd_ = fds[1];
  return {};
}

// ---- starting ---------------------------------------------------------------------------

namespace {

// In the child between fork and exec only async-signal-safe calls are allowed: no
// allocation, no locks. Everything it needs is prepared before the fork.
[[noreturn]] void childFail(int report) {
  int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

void closeAllBut(const std::vector<int>& keep) {
  // keep is sorted; close every descriptor from 3 up that is not in it.
  unsigned from = 3;
  for (int k : keep) {
    if (k < 3) continue;
    if (static_cast<unsigned>(k) > from) ::syscall(SYS_close_range, from, static_cast<unsigned>(k) - 1, 0);
    from = static_cast<unsigned>(k) + 1;
  }
  ::syscall(SYS_close_range, from, UINT_MAX, 0);
}

}  // namespace

Error startProcess(const ProcessOptions& o, Process& out) {
  out = Process();
  if (!o.program.is_absolute()) return posixError(EINVAL, "program path is not absolute: " + o.program.string());

  std::vector<std::string> argvText;
  argvText.push_back(o.program.string());
  argvText.insert(argvText.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string program = o.program.string();
  const std::string dir = o.workDir.string();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return posixError(errno, "pipe");
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return posixError(e, "/dev/null");
  }
  const int std3[3] = {static_cast<int>(o.stdInput), static_cast<int>(o.stdOutput), static_cast<int>(o.stdError)};
  std::vector<int> keep;
  for (NativeHandle h : o.inherit) {
    if (h != noHandle) keep.push_back(static_cast<int>(h));
  }
  keep.push_back(report[1]);  // closes itself at exec
  std::sort(keep.begin(), keep.end());

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    ::close(devnull);
    return posixError(e, program);
  }
  if (pid == 0) {
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) childFail(report[1]);
    // First move every source out of 0..2, so that one dup2 cannot overwrite another's source.
    int src[3];
    for (int i = 0; i < 3; ++i) {
      int s = std3[i] >= 0 ? std3[i] : devnull;
      src[i] = ::fcntl(s, F_DUPFD_CLOEXEC, 3);
      if (src[i] < 0) childFail(report[1]);
    }
    for (int i = 0; i < 3; ++i) {
      if (::dup2(src[i], i) < 0) childFail(report[1]);  // the copy at i is not close-on-exec
    }
    for (int k : keep) {
      if (k != report[1] && ::fcntl(k, F_SETFD, 0) != 0) childFail(report[1]);
    }
    closeAllBut(keep);
    ::execve(program.c_str(), argv.data(), environ);
    childFail(report[1]);
  }
  ::close(report[1]);
  ::close(devnull);
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);

  auto s = std::make_unique<Process::State>();
  s->pid = pid;
  s->child = true;
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    s->reap(true);
    return posixError(childErr, program);
  }
  s->pidfd = pidfdOpen(pid);  // a zombie still has one, so this cannot miss a quick child
  if (s->pidfd < 0) {
    int e = errno;
    ::kill(pid, SIGKILL);
    s->reap(true);
    return posixError(e, "pidfd_open");
  }
  out.s_ = std::move(s);
  return {};
}

// ---- the process object -----------------------------------------------------------------

Process::Process() = default;
Process::~Process() {
  // A child that has ended is collected here; one that still runs stays a zombie once it
  // ends, until this (test) process ends.
  if (s_) s_->reap(false);
}
Process::Process(Process&& other) noexcept = default;
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (s_) s_->reap(false);
    s_ = std::move(other.s_);
  }
  return *this;
}

Process::operator bool() const { return s_ && s_->pidfd >= 0; }
uint32_t Process::pid() const { return s_ ? static_cast<uint32_t>(s_->pid) : 0; }

Error Process::wait(const Context& ctx) const {
  if (!s_) return posixError(EBADF, "process");
  int cancelled = ::eventfd(0, EFD_CLOEXEC);
  if (cancelled < 0) return posixError(errno, "eventfd");
  Error result;
  {
    Registration reg = ctx.onCancel([cancelled] {
      uint64_t one = 1;
      (void)!::write(cancelled, &one, sizeof one);
    });
    pollfd fds[2] = {{s_->pidfd, POLLIN, 0}, {cancelled, POLLIN, 0}};
    for (;;) {
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        result = posixError(errno, "poll");
        break;
      }
      // The process comes first: when it has ended and the context too, its end wins.
      if (fds[0].revents) {
        s_->reap(true);
        break;
      }
      if (fds[1].revents) {
        result = ctx.err();
        break;
      }
    }
  }
  ::close(cancelled);
  return result;
}

Error Process::waitFor(std::chrono::milliseconds timeout, bool& ended) const {
  ended = false;
  if (!s_) return posixError(EBADF, "process");
  auto until = std::chrono::steady_clock::now() + timeout;
  pollfd fd{s_->pidfd, POLLIN, 0};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    int r = ::poll(&fd, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return posixError(errno, "poll");
    if (r > 0) {
      s_->reap(true);
      ended = true;
    }
    return {};
  }
}

Error Process::exitCode(int& code) const {
  code = -1;
  if (!s_ || !s_->child) return Error::make("the exit status of a process we did not start is unknown");
  if (!s_->reap(false)) return Error::make("the process has not ended");
  std::lock_guard l(s_->mu);
  if (WIFEXITED(s_->status)) {
    code = WEXITSTATUS(s_->status);
  } else if (WIFSIGNALED(s_->status)) {
    code = 128 + WTERMSIG(s_->status);
  }
  return {};
}

Error Process::kill() const {
  if (!s_) return posixError(EBADF, "process");
  if (::syscall(SYS_pidfd_send_signal, s_->pidfd, SIGKILL, nullptr, 0) == 0) return {};
  if (errno == ESRCH) return {};  // it had ended already
  return posixError(errno, "kill");
}

Error openProcess(uint32_t pid, Process& out, uint32_t) {
  out = Process();
  auto s = std::make_unique<Process::State>();
  s->pid = static_cast<pid_t>(pid);
  s->pidfd = pidfdOpen(s->pid);
  if (s->pidfd < 0) return posixError(errno, "process " + std::to_string(pid));
  out.s_ = std::move(s);
  return {};
}

Process currentProcess() {
  Process p;
  auto s = std::make_unique<Process::State>();
  s->pid = ::getpid();
  s->pidfd = pidfdOpen(s->pid);
  p.s_ = std::move(s);
  return p;
}

uint32_t currentProcessId() { return static_cast<uint32_t>(::getpid()); }

Error processTime(const Process& p, uint64_t& created) {
  created = 0;
  const Process::State& s = stateOf(p.s_);
  if (s.pid <= 0) return posixError(ESRCH, "process");
  std::string path = "/proc/" + selfOrPid(s.pid) + "/stat";
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return posixError(ESRCH, path);  // gone (or never there)
  // The command name in parentheses may hold spaces and parentheses itself: the fields
  // start after its last ")". starttime is field 22; the one after ")" is field 3.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return posixError(EINVAL, path);
  std::istringstream fields(line.substr(close + 1));
  std::string f;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> f)) return posixError(EINVAL, path);
  }
  created = std::stoull(f);
  return {};
}

Error processImagePath(const Process& p, std::filesystem::path& out) {
  out.clear();
  const Process::State& s = stateOf(p.s_);
  if (s.pid <= 0) return posixError(ESRCH, "process");
  std::error_code ec;
  auto link = std::filesystem::path("/proc") / selfOrPid(s.pid) / "exe";
  out = std::filesystem::read_symlink(link, ec);
  if (ec) return posixError(ec.value(), link);
  return {};
}

Error currentExecutable(std::filesystem::path& out) {
  out.clear();
  std::error_code ec;
  out = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return posixError(ec.value(), "/proc/self/exe");
  return {};
}

// ---- the snapshot -----------------------------------------------------------------------

Error forEachProcess(const std::function<bool(const ProcessEntry&)>& visit, ProcessPaths paths) {
  DIR* d = ::opendir("/proc");
  if (!d) return posixError(errno, "/proc");
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      continue;
    ProcessEntry p;
    p.pid = static_cast<uint32_t>(std::stoul(n));
    std::string base = "/proc/" + n;
    // A process that has ended and waits only to be reaped (a zombie) runs nothing: an
    // orphan whose new parent is slow to reap must not count as a running game.
    {
      std::ifstream stat(base + "/stat");
      std::string line;
      std::getline(stat, line);
      const size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X')) {
        continue;
      }
    }
    char buf[4096];
    ssize_t len = ::readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
    if (len > 0) {
      std::string exe(buf, static_cast<size_t>(len));
      const std::string deleted = " (deleted)";
      if (exe.size() > deleted.size() && exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
      p.exeName = exe.substr(exe.find_last_of('/') + 1);
      if (paths == ProcessPaths::Read) p.exePath = exe;
    } else {
      // Not ours to read (or a kernel thread): the short command name is all there is.
      std::ifstream comm(base + "/comm");
      std::getline(comm, p.exeName);
    }
    if (!p.exeName.empty() && !visit(p)) break;
  }
  ::closedir(d);
  return {};
}

}  // namespace jov::sys

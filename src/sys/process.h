// Processes: starting a program, owning a started or opened process, and a snapshot of
// the running ones.
//
// Every start goes through startProcess: a program by its full path (never looked up in
// a search path), each argument quoted so that the program's C runtime gets exactly that
// text back, a working folder, and nothing inherited but what the options name. Without
// that list, a child started while another thread holds an inheritable pipe end would keep
// that pipe open, and its reader would wait for an end that never comes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "sys/handle.h"

namespace jov::sys {

// A handle (Windows) or a file descriptor (POSIX) by its number, as a child receives it.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle noHandle = -1;

// One end of a pipe; closed when its owner goes.
class PipeEnd {
 public:
  PipeEnd() = default;
  ~PipeEnd() { close(); }
  PipeEnd(PipeEnd&& other) noexcept;
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;

  explicit operator bool() const { return native() != noHandle; }
  NativeHandle native() const;

  // Reads what is there, up to cap bytes, waiting for at least one; n is 0 once the
  // writing end is closed everywhere and everything has been read.
  Error read(void* buf, size_t cap, size_t& n);
  Error writeAll(const void* data, size_t size);
  void close();

 private:
  friend Error makePipe(PipeEnd& readEnd, PipeEnd& writeEnd);
#ifdef _WIN32
  Handle h_;
#else
  int fd_ = -1;
#endif
};

// A new pipe. Neither end reaches a child unless the child's options name it.
Error makePipe(PipeEnd& readEnd, PipeEnd& writeEnd);

struct ProcessOptions {
  std::filesystem::path program;  // absolute; started as it is, never searched for
  std::vector<std::string> args;  // UTF-8, after the program's own name
  std::filesystem::path workDir;  // empty: this process's current folder
  // Asks the program to hide its window (Windows: STARTF_USESHOWWINDOW with SW_HIDE, and
  // no creation flag). What a GUI program started in the background needs.
  bool hidden = false;
  // Windows: a console program gets no console window at all (CREATE_NO_WINDOW). The
  // launcher has no console to share, so a console tool would otherwise open its own.
  bool noConsole = false;
  // The child's standard streams. noHandle: none on Windows, /dev/null on POSIX.
  NativeHandle stdInput = noHandle, stdOutput = noHandle, stdError = noHandle;
  // Further handles (file descriptors) the child receives under the same number. Nothing
  // else is inherited.
  std::vector<NativeHandle> inherit;
};

// A started or opened process. Destroying the owner closes its handle; the process itself
// runs on. Waiting, killing and reading from several threads at once is safe.
class Process {
 public:
  Process();
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  explicit operator bool() const;
  uint32_t pid() const;

  // Waits until the process has ended. When ctx ends first, returns ctx's error and the
  // process runs on.
  Error wait(const Context& ctx) const;
  // Waits at most timeout; ended tells whether the process has ended.
  Error waitFor(std::chrono::milliseconds timeout, bool& ended) const;
  // The exit code of a process that has ended (POSIX: 128 + the signal that ended it).
  // Fails while it runs, and on POSIX for a process that is not our child.
  Error exitCode(int& code) const;
  // Ends the process at once (exit code 1 on Windows). One that has already ended is left
  // alone without an error.
  Error kill() const;

  struct State;

 private:
  friend Error startProcess(const ProcessOptions&, Process&);
  friend Error openProcess(uint32_t, Process&, uint32_t);
  friend Process currentProcess();
  friend Error processTime(const Process&, uint64_t&);
  friend Error processImagePath(const Process&, std::filesystem::path&);
  std::unique_ptr<State> s_;
};

// Starts a program. A program path that is not absolute is refused.
Error startProcess(const ProcessOptions& options, Process& out);

// PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE: enough to wait for a process, and to
// ask for its image name and times.
inline constexpr uint32_t processQueryAndWait = 0x101000;

// Opens a running process by id with the given access rights (POSIX: rights are ignored).
Error openProcess(uint32_t pid, Process& out, uint32_t access = processQueryAndWait);

// This process (on Windows through its pseudo-handle, which is never closed).
Process currentProcess();
uint32_t currentProcessId();

// The creation time of a process: Windows: the raw FILETIME (low | high << 32); POSIX:
// its start time in clock ticks after boot (/proc/PID/stat). Equal values mean the same
// process, also after its id was reused.
Error processTime(const Process& p, uint64_t& created);

// The full path of a process's executable.
Error processImagePath(const Process& p, std::filesystem::path& out);

// The full path of this program's executable.
Error currentExecutable(std::filesystem::path& out);

// One argument quoted so that the Windows C runtime's command-line parser gives it back
// unchanged; an argument that needs no quotes stays as it is. UTF-8 in and out (only
// ASCII characters matter to the rule, so the UTF-16 form is the same quoting).
std::string quoteArg(std::string_view arg);
// The whole command line: the program in quotes, then each quoted argument.
std::string commandLine(const std::filesystem::path& program, const std::vector<std::string>& args);

struct ProcessEntry {
  uint32_t pid = 0;
  std::string exeName;            // last path element of the executable, as the system reports it
  std::filesystem::path exePath;  // full path of the executable; empty when it cannot be read
};

// Walks a snapshot of all processes; visit returns false to stop early. A failure to
// take the snapshot or to walk it is the system's error. Reading each path costs the
// system a few calls per process: a caller that only compares names leaves it out
// (exePath then stays empty).
enum class ProcessPaths { Read, Skip };
Error forEachProcess(const std::function<bool(const ProcessEntry&)>& visit, ProcessPaths paths = ProcessPaths::Read);

// Every process of a snapshot.
inline Error processSnapshot(std::vector<ProcessEntry>& out) {
  out.clear();
  return forEachProcess([&](const ProcessEntry& p) {
    out.push_back(p);
    return true;
  });
}

}  // namespace jov::sys

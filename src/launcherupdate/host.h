// What the self-update asks of the operating system about processes, and how long it
// waits: one record of functions, so that the native tests can stand in for the running
// launcher, its worker and the processes they reach, and shrink every wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/error.h"
#include "sys/file_retry.h"
#include "sys/process.h"

namespace jov::launcherupdate {

struct Waits {
  // The launcher that started the worker: how long it waits for the acknowledgement, and
  // how often it looks for it.
  std::chrono::milliseconds acknowledge{5000};
  std::chrono::milliseconds poll{25};
  // The worker: how long it waits for the launcher to end, then how long it keeps trying
  // to move the new executable into place while something holds it (another launcher
  // window of the folder, a scanner looking at the new file).
  std::chrono::milliseconds parentExit{30000};
  sys::RetryWaits swap{.bound = std::chrono::milliseconds(15000)};
  // The acknowledgement is moved over an earlier one that the launcher may have open for
  // a moment while it looks; such a move is tried again for a second, soon after each
  // refusal: the launcher waits for it only a few seconds.
  sys::RetryWaits acknowledgeMove{.firstPause = std::chrono::milliseconds(10),
                                  .longestPause = std::chrono::milliseconds(10),
                                  .bound = std::chrono::milliseconds(1000)};
};

struct Host {
  // This program's executable file and this process's id.
  std::function<Error(std::filesystem::path& exe)> executable;
  std::function<uint32_t()> processId;
  // Opens a running process by id, able to wait for it and ask for its image and times.
  std::function<Error(uint32_t pid, sys::Process& out)> open;
  // The full path of a process's executable, and its creation time (Windows: the raw
  // FILETIME value). The current process is sys::currentProcess().
  std::function<Error(const sys::Process& p, std::filesystem::path& image)> image;
  std::function<Error(const sys::Process& p, uint64_t& created)> created;
  // Starts a program; waits at most timeout for a process to end (ended tells whether it
  // did); ends one at once.
  std::function<Error(const sys::ProcessOptions& options, sys::Process& out)> start;
  std::function<Error(const sys::Process& p, std::chrono::milliseconds timeout, bool& ended)> waitFor;
  std::function<Error(const sys::Process& p)> kill;

  Waits waits;
};

// The real calls and the product's waits.
Host systemHost();

}  // namespace jov::launcherupdate

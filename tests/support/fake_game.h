// The fakes of the outside programs (tests/fakes, built into <build>/fakes), copied under
// their real names into a scratch game folder, with what tests do to them: plans, logs,
// and finding and ending the processes started from that folder. Windows build only.
//
// Header-only: the suites that use it link the process layer themselves.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sys/process.h"
#include "testutil.h"

namespace jov::test {

// <build>/fakes as the program under Wine sees it; empty without JOV_BINARY_DIR.
inline std::filesystem::path fakesFolder() {
  const char* bin = std::getenv("JOV_BINARY_DIR");
  if (!bin) return {};
  std::string p = bin;
  if (p.starts_with("/")) p = "Z:" + p;  // a host path, seen from inside Wine
  return std::filesystem::path(p) / "fakes";
}

// Polls cond every 20 ms until it holds or limit has passed.
inline bool poll(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Whether a process with this executable name runs anywhere (letter case ignored).
inline bool running(const std::string& exe) {
  bool found = false;
  (void)sys::forEachProcess([&](const sys::ProcessEntry& p) {
    found = _stricmp(p.exeName.c_str(), exe.c_str()) == 0;
    return !found;
  });
  return found;
}

// Starts a program from its own folder and leaves it running.
inline bool startIn(const std::filesystem::path& exe) {
  sys::ProcessOptions o;
  o.program = exe;
  o.workDir = exe.parent_path();
  sys::Process p;
  return !sys::startProcess(o, p);
}

struct FakeGame {
  TempDir dir;

  // The game, the loader and the converter; loader may name another build of the loader
  // (e.g. "VEL2LoaderAdmin.exe") to put in as VEL2Loader.exe.
  explicit FakeGame(const char* loader = "VEL2Loader.exe") {
    std::filesystem::path fakes = fakesFolder();
    std::filesystem::copy_file(fakes / "Vevidada.exe", dir.path() / "Vevidada.exe");
    std::filesystem::copy_file(fakes / loader, dir.path() / "VEL2Loader.exe");
    std::filesystem::copy_file(fakes / "velrconvert.exe", dir.path() / "velrconvert.exe");
  }
  // Nothing started from the folder outlives the test (and the folder can then go).
  ~FakeGame() { stop(); }
  FakeGame(const FakeGame&) = delete;
  FakeGame& operator=(const FakeGame&) = delete;

  const std::filesystem::path& path() const { return dir.path(); }

  // "<stem>.plan" for the fake of that name, e.g. plan("Vevidada", "window=hidden\n").
  void plan(const std::string& stem, std::string_view text) const { writeFile(path() / (stem + ".plan"), text); }

  // The lines of "<stem>.log"; none before the first start.
  std::vector<std::string> log(const std::string& stem) const {
    std::vector<std::string> lines;
    std::error_code ec;
    if (!std::filesystem::exists(path() / (stem + ".log"), ec)) return lines;
    std::string text = readFile(path() / (stem + ".log"));
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // Ids of the processes running the executable named exe from this folder.
  std::vector<uint32_t> processes(const std::string& exe) const {
    std::vector<uint32_t> ids;
    const std::wstring want = (path() / exe).wstring();
    (void)sys::forEachProcess([&](const sys::ProcessEntry& p) {
      if (_wcsicmp(p.exePath.wstring().c_str(), want.c_str()) == 0) ids.push_back(p.pid);
      return true;
    });
    return ids;
  }

  // Every fake of the folder is told to quit; what is still there after a few seconds
  // is ended by its id.
  void stop() const {
    for (const char* stem : {"Vevidada", "VEL2Loader", "velrconvert"}) writeFile(path() / (std::string(stem) + ".quit"), "");
    auto all = [this] {
      std::vector<uint32_t> ids;
      for (const char* exe : {"Vevidada.exe", "VEL2Loader.exe", "velrconvert.exe"}) {
        auto more = processes(exe);
        ids.insert(ids.end(), more.begin(), more.end());
      }
      return ids;
    };
    if (!poll([&] { return all().empty(); }, std::chrono::seconds(5))) {
      for (uint32_t pid : all()) {
        sys::Process p;
        if (!sys::openProcess(pid, p, PROCESS_TERMINATE | sys::processQueryAndWait)) {
          (void)p.kill();
          bool ended = false;
          (void)p.waitFor(std::chrono::seconds(5), ended);
        }
      }
    }
    // The folder's fakes can be started again afterwards.
    for (const char* stem : {"Vevidada", "VEL2Loader", "velrconvert"}) {
      std::error_code ec;
      std::filesystem::remove(path() / (std::string(stem) + ".quit"), ec);
    }
  }
};

}  // namespace jov::test

#endif

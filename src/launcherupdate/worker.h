// The worker half of the self-update: a byte copy of the launcher, started from the work
// folder with "--jov-update-worker" and the launcher folder, that checks everything the
// running launcher prepared all over again, acknowledges the hand-over, waits for the
// launcher to end, swaps the executable (with a copy of the old one and a way back), leaves
// its outcome in "result.json" and starts the launcher again with "--jov-update-finished".
// The next start reads and deletes that outcome with ConsumeResult.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "launcherupdate/host.h"
#include "launcherupdate/release.h"
#include "sys/process.h"

namespace jov::launcherupdate {

inline constexpr std::string_view workerSwitch = "--jov-update-worker";
inline constexpr std::string_view finishedSwitch = "--jov-update-finished";

// "ready.json": the acknowledgement.
struct ready {
  std::string Token;
  uint32_t Pid = 0;
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("token", &ready::Token), json::field("pid", &ready::Pid));
  }
};

// "journal.json", written just before the swap; nothing reads it back, it records which
// swap was under way.
struct journal {
  std::string OldHash;
  std::string NewHash;
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("old_hash", &journal::OldHash), json::field("new_hash", &journal::NewHash));
  }
};

// "result.json": empty Error after a successful update.
struct result {
  std::string Error;
  std::string Version;
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("error", &result::Error), json::field("version", &result::Version));
  }
};

// Starts the launcher at exe again; what the worker does last.
using Relaunch = std::function<jov::Error(const std::filesystem::path& exe)>;

// The worker process: runWorker with the real process calls and a relaunch that starts exe
// hidden with "--jov-update-finished" without waiting for it. key is the Base64 public key
// text that verifies the release.
Error RunWorker(const std::filesystem::path& root, const std::string& version, const std::string& key);

Error runWorker(const std::filesystem::path& root, const std::string& version, const std::string& key,
                const Relaunch& relaunch, const Host& host);

// Checks the request, the release and the launcher process that asked for the update. On
// success: the new executable's bytes, the launcher process (open, to wait for its end)
// and the request.
Error verifyWorker(const std::filesystem::path& root, const std::string& version, const std::string& key,
                   const Host& host, Bytes& newExe, sys::Process& parent, request& req);

// Swaps root\JOVLauncher.exe for newExe, keeping oldExe in previous.bin; on any failure
// the old executable stays or is put back.
Error install(const std::filesystem::path& root, std::span<const uint8_t> newExe, std::span<const uint8_t> oldExe,
              const request& req, const Waits& waits);

// Writes "result.json"; its own failure is not reported (the launcher then simply starts
// without a message).
void writeResult(const std::filesystem::path& root, const std::string& errorText, const std::string& version);

// At start-up: the failure text left by the last update (empty after a success or when
// there is none), and "result.json" deleted so that it is shown once.
Error ConsumeResult(const std::filesystem::path& root, std::string& failure);

// Reads a hand-over file of at most 64 KiB strictly into record.
template <class T>
Error readJSON(const std::filesystem::path& path, T& record);

// The command that starts exe with args, its window hidden, in exe's folder, inheriting
// no handles.
sys::ProcessOptions hiddenCommand(const std::filesystem::path& exe, std::vector<std::string> args);

// ---- implementation detail of readJSON ----
namespace detail {
Error readSmall(const std::filesystem::path& path, std::string& data);
}
template <class T>
Error readJSON(const std::filesystem::path& path, T& record) {
  std::string data;
  if (Error e = detail::readSmall(path, data)) return e;
  return json::decode(data, record);
}

}  // namespace jov::launcherupdate

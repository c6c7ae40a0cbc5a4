// The launcher's own release: the announcement "launcher.json" on the update host, the
// signed ZIP it points at, and Prepare, which checks both and lays out the work folder
// JOV_data\launcher-update so that a worker copy of the launcher can take over (see
// worker.h for the other half).
//
// The update check of the shell uses it like this, on its background task:
//
//   std::optional<Plan> plan;
//   if (Error e = client.Prepare(ctx, root, version, setProgress, plan)) -> show e
//   if (!plan) -> no launcher update now: go on with the runtime patch
//   Error e = plan->Start(ctx);   // the worker has acknowledged when e is absent
//   plan->Close();                // always, whatever Start returned
//   if (!e) -> close the main window: the worker swaps the executable and restarts it
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "launcherupdate/files.h"
#include "launcherupdate/host.h"
#include "runtimepatch/client.h"
#include "runtimepatch/package.h"
#include "sys/process.h"

namespace jov::launcherupdate {

// The release announcement.
struct Manifest {
  std::string Kind;
  std::string Latest;
  runtimepatch::Artifact Patch;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("kind", &Manifest::Kind), json::field("latest", &Manifest::Latest),
                           json::field("patch", &Manifest::Patch));
  }
};

// "patch.json" inside the release ZIP.
struct Package {
  int64_t Schema = 0;
  std::string Kind;
  std::string Version;
  std::vector<runtimepatch::File> Files;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("schema", &Package::Schema), json::field("kind", &Package::Kind),
                           json::field("version", &Package::Version), json::field("files", &Package::Files));
  }
};

// The hand-over request "request.json": written by Prepare, read back by Start and the
// worker. Created is compared for equality, so it travels as an exact 64-bit integer.
struct request {
  int64_t Schema = 0;
  uint32_t Parent = 0;
  uint64_t Created = 0;
  std::string Token;
  std::string OldVersion;
  std::string OldHash;
  Manifest Release;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("schema", &request::Schema), json::field("parent", &request::Parent),
                           json::field("created", &request::Created), json::field("token", &request::Token),
                           json::field("old_version", &request::OldVersion),
                           json::field("old_hash", &request::OldHash), json::field("release", &request::Release));
  }
};

// Size limits of a release.
inline constexpr int64_t maxReleaseBytes = 67108864;    // the ZIP, and the executable in it
inline constexpr int64_t maxPackageListBytes = 65536;   // "patch.json" in the ZIP

// A prepared update, ready to hand over to the worker.
struct Plan {
  std::filesystem::path Root;  // the canonical launcher folder
  // Lets go of the update guard taken by Prepare; Close runs it once.
  std::function<void()> release;
  // When set, the command that starts the worker instead of the worker copy (tests).
  std::function<sys::ProcessOptions(const std::filesystem::path& root)> command;
  // The process calls and waits of the hand-over.
  Host host = systemHost();

  // Lets go of the guard; a second call does nothing.
  void Close();
  // Starts the worker and waits until it acknowledges the hand-over while it runs. No error
  // means the caller must now end this process; on an error nothing has been changed.
  Error Start(const Context& ctx) const;
};

// The release check, on the runtime patch client's transport, key and callbacks.
struct Client {
  std::shared_ptr<const runtimepatch::Client> Runtime;
  Host host = systemHost();

  // Checks the announcement and, when it names a newer launcher, downloads, verifies and
  // lays out the update. No plan and no error: nothing to do now (no newer release, or the
  // announcement could not be read, which is reported as the "launcher" service's outage).
  // progress (may be empty) takes a status text and the overall fraction.
  Error Prepare(const Context& ctx, const std::filesystem::path& root, const std::string& current,
                const runtimepatch::StatusFunc& progress, std::optional<Plan>& plan) const;
};

// The announcement's own rules: kind "jov-launcher", a version, a size of 1 byte to 64 MiB
// and exactly the address the release has on the update host ("ประกาศ Launcher ไม่ถูกต้อง").
// The digest and the signature are checked against the download, not here.
Error Validate(std::string_view kind, std::string_view latest, std::string_view url, std::string_view sha256,
               std::string_view signature, int64_t size);
// The same with another update host than the build's.
Error Validate(std::string_view kind, std::string_view latest, std::string_view url, std::string_view sha256,
               std::string_view signature, int64_t size, std::string_view updateHost);
inline Error Validate(const Manifest& m, std::string_view updateHost) {
  return Validate(m.Kind, m.Latest, m.Patch.URL, m.Patch.SHA256, m.Patch.Signature, m.Patch.Size, updateHost);
}

// The address of a release's ZIP on an update host.
std::string releaseURL(std::string_view updateHost, std::string_view version);
// The announcement's address (without the query that bypasses caches).
std::string announcementURL(std::string_view updateHost);

// Checks a release ZIP against the announced version: exactly "patch.json" and
// "JOVLauncher.exe", the list describing that one executable. On success pkg holds the
// list and exe the executable's bytes.
Error Check(std::span<const uint8_t> zip, std::string_view version, Package& pkg, Bytes& exe);

// The version that the worker will insist on, read from the new executable once it is
// written as the candidate, the way the worker reads it: anything but latest fails with
// "เวอร์ชัน EXE ภายในแพตช์ไม่ตรง: %s (%v)" (what was read, and why reading failed).
Error checkCandidateVersion(const std::filesystem::path& candidate, std::string_view latest);

}  // namespace jov::launcherupdate

// The running launcher's half of the self-update: read the announcement, and when it names
// a newer release, download and check it and lay out everything the worker needs.
//
// The update guard is taken before the download and, on success, travels in the Plan: from
// then until the worker ends the guard's name exists without a gap (the worker joins it
// before it acknowledges), so a second launcher window of the same folder can never start
// an update of its own in between.
#include <chrono>

#include "base/scope_exit.h"
#include "launcherupdate/release.h"
#include "runtimepatch/fileops.h"
#include "sys/file_write.h"
#include "sys/fs.h"
#include "sys/support_log.h"

namespace jov::launcherupdate {

namespace fs = std::filesystem;

namespace {

// Every name the update reads or writes, checked before the first write.
constexpr std::string_view preparedPaths[] = {
    "JOVLauncher.exe",
    "JOV_data/launcher-update",
    "JOV_data/launcher-update/worker",
    "JOV_data/launcher-update/worker/JOVLauncher.exe",
    "JOV_data/launcher-update/release.zip",
    "JOV_data/launcher-update/request.json",
    "JOV_data/launcher-update/candidate.bin",
    "JOV_data/launcher-update/previous.bin",
    "JOV_data/launcher-update/result.json",
    "JOV_data/launcher-update/ready.json",
    "JOV_data/launcher-update/journal.json",
};

}  // namespace

Error checkCandidateVersion(const fs::path& candidate, std::string_view latest) {
  std::string inside;
  Error versionErr = BinaryVersion(candidate, inside);
  if (versionErr || inside != latest) return errorf("เวอร์ชัน EXE ภายในแพตช์ไม่ตรง: %s (%v)", inside, versionErr);
  return {};
}

void Plan::Close() {
  if (!release) return;
  auto r = std::move(release);
  release = nullptr;
  r();
}

Error Client::Prepare(const Context& ctx, const fs::path& root, const std::string& current,
                      const runtimepatch::StatusFunc& progress, std::optional<Plan>& plan) const {
  plan.reset();
  const runtimepatch::Client& rc = *Runtime;
  const std::string updateHost = rc.allowedHost();
  if (progress) progress("กำลังตรวจเวอร์ชัน Launcher", 0.01);

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string address = format("%s?t=%d", announcementURL(updateHost), static_cast<long long>(now.count()));
  std::vector<uint8_t> body;
  if (Error e = rc.ReadManifest(ctx, address, body)) {
    if (ctx.done()) return ctx.err();
    // An announcement that cannot be had never stops the update check: the runtime patch
    // is still checked, and the outage shows through the report.
    sys::logWarn(sys::logArea::selfupdate, {address, " could not be read; the runtime patch is checked all the same"},
                 e);
    rc.ReportServerStatus("launcher", e);
    return {};
  }
  Manifest m;
  if (Error e = json::decode(std::span<const uint8_t>(body), m)) {
    rc.ReportServerStatus("launcher", e);
    return e;
  }
  if (Error e = Validate(m, updateHost)) {
    rc.ReportServerStatus("launcher", e);
    return e;
  }
  rc.ReportServerStatus("launcher", {});

  uint64_t currentValue = 0, latestValue = 0;
  if (Error e = runtimepatch::Version(current, currentValue)) return e;
  if (Error e = runtimepatch::Version(m.Latest, latestValue)) return e;
  if (currentValue >= latestValue) {
    sys::logInfo(sys::logArea::selfupdate,
                 {"launcher ", m.Latest, " announced; ", current, " runs: nothing to install"});
    rc.ReportServerStatus("launcher-download", {});
    return {};
  }
  sys::logInfo(sys::logArea::selfupdate, {"launcher ", m.Latest, " announced; ", current, " runs: downloading it"});

  fs::path R;
  if (Error e = canonicalRoot(root, R)) return e;
  std::function<void()> release;
  if (Error e = guard(R, false, release)) return e;
  ScopeExit letGo([&] {
    if (release) release();
  });

  if (progress) progress("กำลังดาวน์โหลด Launcher " + m.Latest, 0.1);
  std::vector<uint8_t> zip;
  if (Error e = rc.DownloadSigned(ctx, progress, m.Patch, zip)) {
    if (!ctx.done()) rc.ReportServerStatus("launcher-download", e);
    return e;
  }
  Package pkg;
  Bytes newExe;
  if (Error e = Check(zip, m.Latest, pkg, newExe)) {
    rc.ReportServerStatus("launcher-download", e);
    return e;
  }
  rc.ReportServerStatus("launcher-download", {});

  for (std::string_view p : preparedPaths) {
    if (Error e = safePath(R, p)) return e;
  }
  const fs::path W = workDir(R);
  const fs::path target = R / "JOVLauncher.exe";
  if (Error e = sys::fileStep("mkdir", W / "worker")) return e;
  if (Error e = sys::createDirectories(W / "worker", 0755)) return e;

  const fs::path candidate = W / "candidate.bin";
  if (Error e = writeAtomic(candidate, newExe)) return e;
  // A release whose executable says another version would fail in the worker, after this
  // launcher has already closed.
  if (Error e = checkCandidateVersion(candidate, m.Latest)) return e;

  fs::path running;
  if (Error e = host.executable(running)) return e;
  // The worker swaps R\JOVLauncher.exe and restarts that: a launcher run under another name
  // would go on running the old version.
  if (!samePath(running, target)) return Error::make("กรุณาเปิดโปรแกรมด้วยชื่อ JOVLauncher.exe เดิมก่อนอัปเดต");
  std::string oldExe;
  if (Error e = runtimepatch::fileops::readFile(running, oldExe)) return e;
  if (Error e = writeAtomic(W / "worker" / "JOVLauncher.exe", oldExe)) return e;
  if (Error e = writeAtomic(W / "release.zip", zip)) return e;

  request req;
  if (Error e = host.created(sys::currentProcess(), req.Created)) return e;
  if (Error e = nonce(req.Token)) return e;
  req.Schema = 1;
  req.Parent = host.processId();
  req.OldVersion = current;
  req.OldHash = runtimepatch::Hash(std::string_view(oldExe));
  req.Release = m;
  if (Error e = writeAtomic(W / "request.json", json::encode(req))) return e;

  sys::logInfo(sys::logArea::selfupdate,
               {"plan ready: the worker copy, release.zip and request.json are in ", sys::u8string(W)});
  Plan p;
  p.Root = R;
  p.release = std::move(release);
  p.host = host;
  release = nullptr;  // the plan holds the guard now
  plan = std::move(p);
  return {};
}

}  // namespace jov::launcherupdate

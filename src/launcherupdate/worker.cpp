// The worker: a byte copy of the launcher that replaces the launcher's executable T
// (R\JOVLauncher.exe) once the launcher has ended, and starts it again.
//
// It trusts nothing the launcher left in the work folder: the request, the release and
// the launcher process are all checked again, and T must still be the executable the
// request names, before the acknowledgement and again right before the swap.
//
// What this design gives, and what it does not:
// - The swap is one write-through move of a flushed candidate over T, so a kill or a power
//   cut at any moment leaves T a complete old or new executable, never a mix.
// - The worker is killed after the launcher has ended: nothing restarts, and no launcher
//   runs until the user starts one (which then updates again past the stale files).
// - A new executable that crashes at start stays in place; only previous.bin (the old
//   executable) and the journal, which nothing reads back, lead back to the old one.
// - The hash re-check of T and the move are two steps: a file put in T's place between
//   them is overwritten.
// - Security software that holds the new files long enough can push the acknowledgement
//   past the launcher's wait; the launcher then kills the worker and stays as it was.
#include "launcherupdate/worker.h"

#include "base/scope_exit.h"
#include "build_settings.h"
#include "runtimepatch/fileops.h"
#include "sys/file_retry.h"
#include "sys/file_write.h"
#include "sys/fs.h"
#include "sys/support_log.h"

namespace jov::launcherupdate {

namespace fs = std::filesystem;

namespace {

// Every name the worker reads or writes.
constexpr std::string_view workerPaths[] = {
    "JOVLauncher.exe",
    "JOV_data/launcher-update",
    "JOV_data/launcher-update/worker/JOVLauncher.exe",
    "JOV_data/launcher-update/request.json",
    "JOV_data/launcher-update/release.zip",
    "JOV_data/launcher-update/ready.json",
    "JOV_data/launcher-update/candidate.bin",
    "JOV_data/launcher-update/previous.bin",
    "JOV_data/launcher-update/result.json",
    "JOV_data/launcher-update/journal.json",
};

std::span<const uint8_t> bytesOf(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The acknowledgement replaces an earlier "ready.json" that the launcher opens every few
// milliseconds while it waits, and a move over an open file is refused. Those refusals
// are brief, so the move is tried again for a moment instead of failing the update.
Error writeAcknowledgement(const fs::path& path, const ready& ack, const Waits& waits) {
  // The worker has no context of its own: nothing cancels it but its end.
  sys::FileWaitScope scope(Context::background(), waits.acknowledgeMove);
  return sys::writeFileAtomic(path, ".launcher-", json::encode(ack));
}

}  // namespace

namespace detail {

Error readSmall(const fs::path& path, std::string& data) {
  Error e = runtimepatch::fileops::readFile(path, data, 65536);
  if (is(e, sys::errFileTooLarge)) return Error::make("ข้อมูลอัปเดตใหญ่เกินกำหนด");
  return e;
}

}  // namespace detail

sys::ProcessOptions hiddenCommand(const fs::path& exe, std::vector<std::string> args) {
  sys::ProcessOptions o;
  o.program = exe;
  o.args = std::move(args);
  o.workDir = exe.parent_path();
  o.hidden = true;
  return o;
}

Error verifyWorker(const fs::path& root, const std::string& version, const std::string& key, const Host& host,
                   Bytes& newExe, sys::Process& parent, request& req) {
  newExe.clear();
  parent = sys::Process();
  fs::path R;
  if (Error e = canonicalRoot(root, R)) return e;
  for (std::string_view p : workerPaths) {
    if (Error e = safePath(R, p)) return e;
  }
  const fs::path W = workDir(R);
  fs::path self;
  // Run from anywhere else (the launcher itself started with the switch, say), the worker
  // would swap the very file it runs from.
  if (host.executable(self) || !samePath(self, W / "worker" / "JOVLauncher.exe")) {
    return Error::make("ตัวติดตั้งต้องทำงานจากโฟลเดอร์ Launcher เท่านั้น");
  }
  request r;
  if (Error e = readJSON(W / "request.json", r)) return e;
  if (r.Schema != 1 || r.Parent == 0 || r.Parent == host.processId() || r.OldVersion != version ||
      r.Token.size() != 32) {
    return Error::make("คำขอติดตั้ง Launcher ไม่ถูกต้อง");
  }
  if (Error e = Validate(r.Release, build::updateHost)) return e;
  uint64_t own = 0, latest = 0;
  if (Error e = runtimepatch::Version(version, own)) return e;
  if (Error e = runtimepatch::Version(r.Release.Latest, latest)) return e;
  if (own >= latest) return Error::make("ไม่อนุญาตลดเวอร์ชัน Launcher");

  std::string selfBytes;
  if (runtimepatch::fileops::readFile(self, selfBytes) || runtimepatch::Hash(std::string_view(selfBytes)) != r.OldHash) {
    return Error::make("ตัวติดตั้งไม่ตรงกับ Launcher เดิม");
  }

  // Validate bounds the announced size, so reading one byte more than that is bounded too.
  const runtimepatch::Artifact& a = r.Release.Patch;
  std::string zip;
  Error readErr = runtimepatch::fileops::readFile(W / "release.zip", zip, static_cast<uint64_t>(a.Size));
  if (is(readErr, sys::errFileTooLarge)) return Error::make("ขนาดไฟล์อัปเดตเปลี่ยนไป");
  if (readErr) return readErr;
  if (zip.size() != static_cast<uint64_t>(a.Size)) return Error::make("ขนาดไฟล์อัปเดตเปลี่ยนไป");
  if (Error e = runtimepatch::Verify(bytesOf(zip), key, a)) return e;
  Package pkg;
  Bytes exe;
  if (Error e = Check(bytesOf(zip), r.Release.Latest, pkg, exe)) return e;

  sys::Process p;
  if (Error e = host.open(r.Parent, p)) return e;
  // The id alone could belong to a later process that reused it: the creation time and
  // the image prove it is the launcher that wrote the request.
  fs::path image;
  uint64_t created = 0;
  if (host.image(p, image) || host.created(p, created) || created != r.Created ||
      !samePath(image, R / "JOVLauncher.exe")) {
    return Error::make("โปรแกรมต้นทางไม่ตรงกับคำขออัปเดต");
  }
  newExe = std::move(exe);
  parent = std::move(p);
  req = std::move(r);
  return {};
}

Error install(const fs::path& R, std::span<const uint8_t> newExe, std::span<const uint8_t> oldExe, const request& req,
              const Waits& waits) {
  const fs::path W = workDir(R);
  const fs::path target = R / "JOVLauncher.exe";
  const fs::path candidate = W / "candidate.bin";
  std::string current;
  if (Error e = runtimepatch::fileops::readFile(target, current)) return e;
  if (runtimepatch::Hash(std::string_view(current)) != req.OldHash) {
    return Error::make("Launcher เปลี่ยนระหว่างรอติดตั้ง จะไม่เขียนทับ");
  }
  if (Error e = writeAtomic(W / "previous.bin", oldExe)) return e;
  if (Error e = writeAtomic(candidate, newExe)) return e;
  std::string inside;
  if (BinaryVersion(candidate, inside) || inside != req.Release.Latest) {
    return Error::make("เวอร์ชัน EXE ใหม่ไม่ตรงกับแพ็กเกจ");
  }
  const std::string newHash = runtimepatch::Hash(newExe);
  if (Error e = writeAtomic(W / "journal.json", json::encode(journal{req.OldHash, newHash}))) return e;

  // Another launcher window of this folder keeps T open; it may close any moment.
  if (Error e = sys::retryWhileHeld(Context::background(), waits.swap, [&] { return replace(candidate, target); })) {
    return errorf("เปลี่ยน Launcher ไม่ได้ กรุณาปิดหน้าต่าง JOV อื่นแล้วลองใหม่: %w", e);
  }

  std::string written;
  if (!runtimepatch::fileops::readFile(target, written) && runtimepatch::Hash(std::string_view(written)) == newHash) {
    return {};
  }
  Error restore = writeAtomic(target, oldExe);
  return join(Error::make("ตรวจ Launcher ใหม่ไม่ผ่าน"), restore);
}

void writeResult(const fs::path& root, const std::string& errorText, const std::string& version) {
  // Nothing better can be done when even this fails: the launcher restarts without the
  // message, and the next update check starts over.
  (void)writeAtomic(workDir(root) / "result.json", json::encode(result{errorText, version}));
}

namespace {

// Starts the launcher again once the worker's own lines are on disk, so that the log reads
// in order: the worker's lines, then the restarted launcher's.
Error relaunchAfterLog(const Relaunch& relaunch, const fs::path& target) {
  sys::logInfo(sys::logArea::worker, {"starting ", sys::u8string(target), " again"});
  (void)sys::flushSupportLog(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  return relaunch(target);
}

}  // namespace

Error runWorker(const fs::path& root, const std::string& version, const std::string& key, const Relaunch& relaunch,
                const Host& host) {
  fs::path R;
  if (Error e = canonicalRoot(root, R)) return e;
  sys::logInfo(sys::logArea::worker,
               {"worker ", version, " (process ", std::to_string(host.processId()), ") for ", sys::u8string(R)});
  Bytes newExe;
  sys::Process parent;
  request req;
  if (Error e = verifyWorker(R, version, key, host, newExe, parent, req)) return e;
  sys::logInfo(sys::logArea::worker, {"request and release ", req.Release.Latest, " verified; the launcher is process ",
                                      std::to_string(req.Parent)});
  // Joined while the launcher still holds it, so the name never lapses before the swap.
  std::function<void()> release;
  if (Error e = guard(R, true, release)) return e;
  ScopeExit letGo([&release] { release(); });

  const fs::path target = R / "JOVLauncher.exe";
  std::string oldExe;
  if (Error e = runtimepatch::fileops::readFile(target, oldExe)) return e;
  if (runtimepatch::Hash(std::string_view(oldExe)) != req.OldHash) {
    return Error::make("Launcher เดิมเปลี่ยนไป จะไม่เขียนทับ");
  }
  if (Error e = writeAcknowledgement(workDir(R) / "ready.json", ready{req.Token, host.processId()}, host.waits)) {
    return e;
  }

  sys::logInfo(sys::logArea::worker, {"acknowledged; waiting for the launcher to end"});
  const auto waitBegan = std::chrono::steady_clock::now();
  bool ended = false;
  if (Error e = host.waitFor(parent, host.waits.parentExit, ended)) return e;
  if (!ended) return Error::make("โปรแกรมเดิมยังไม่ปิด จึงยังไม่ได้เปลี่ยน Launcher");
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - waitBegan);
  sys::logInfo(sys::logArea::worker, {"the launcher ended after ", std::to_string(waited.count()), " ms"});

  Error failure = install(R, newExe, bytesOf(oldExe), req, host.waits);
  if (!failure) {
    sys::logInfo(sys::logArea::worker,
                 {"JOVLauncher.exe swapped for ", req.Release.Latest, "; the old one is in previous.bin"});
    writeResult(R, "", req.Release.Latest);
    Error started = relaunchAfterLog(relaunch, target);
    if (!started) return {};
    failure = errorf("เปิด Launcher ใหม่ไม่ได้: %w", started);
    if (Error restore = writeAtomic(target, oldExe)) {
      failure = join(failure, errorf("คืน Launcher เดิมไม่ได้: %w", restore));
    }
  }
  sys::logError(sys::logArea::worker, {"the update failed; the old launcher starts again"}, failure);
  writeResult(R, failure.text(), version);
  return join(failure, relaunchAfterLog(relaunch, target));
}

Error RunWorker(const fs::path& root, const std::string& version, const std::string& key) {
  auto relaunch = [](const fs::path& exe) {
    sys::Process started;  // not awaited: the worker ends while the launcher starts
    return sys::startProcess(hiddenCommand(exe, {std::string(finishedSwitch)}), started);
  };
  return runWorker(root, version, key, relaunch, systemHost());
}

Error ConsumeResult(const fs::path& root, std::string& failure) {
  failure.clear();
  fs::path ignored;
  if (Error e = canonicalRoot(root, ignored)) return e;
  if (Error e = safePath(root, "JOV_data/launcher-update/result.json")) return e;
  const fs::path path = workDir(root) / "result.json";
  result r;
  if (Error e = readJSON(path, r)) return sys::notFound(e) ? Error() : e;
  if (Error e = runtimepatch::fileops::removeFile(path)) return e;
  if (r.Error.empty()) {
    sys::logInfo(sys::logArea::selfupdate, {"the worker left its result: launcher ", r.Version, " installed"});
  } else {
    sys::logWarn(sys::logArea::selfupdate, {"the worker left its result: the update failed; ", r.Version, " runs"},
                 Error::make(r.Error));
  }
  failure = r.Error;
  return {};
}

}  // namespace jov::launcherupdate

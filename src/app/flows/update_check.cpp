/*
 * Runs the update check: a launcher release first, then the runtime patch and the ShaderFX
 * reconciliation. checkForUpdates decides on the UI thread whether to start, sets busy and spawns
 * an updateTask holding copies of what it needs. The task changes the UI state only through
 * onWindow, and the closure that ends a pass clears busy, except after a hand-over to the worker.
 * While a game runs, or its processes cannot be checked, the check is put off through
 * pendingCheck, which afterGameClosed picks up.
 */
#include "app/flows/update_check.h"

#include <optional>
#include <string>

#include "app/flows/flow_window.h"
#include "app/view/notice.h"
#include "runtimepatch/update.h"
#include "sys/support_log.h"

namespace jov::app {

using sys::logArea;

namespace {

// What the update task needs, owned by the task: it may outlive the window.
struct updateTask {
  shell* sh;  // reached only from closures posted to the UI thread
  taskRunner post;
  Context ctx;
  std::filesystem::path root;
  std::string version;
  std::shared_ptr<const runtimepatch::Client> client;
  std::shared_ptr<const flowCalls> calls;
  textCell pendingFailure;
  runtimepatch::StatusFunc setProgress;
  bool manual = false;

  // The launcher release step. True when the task ends here: handed over to the worker,
  // or the release check failed.
  bool launcherStep() const {
    std::optional<launcherPlan> plan;
    Error err = calls->Prepare ? calls->Prepare(ctx, client, root, version, setProgress, plan) : unavailable("Prepare");
    // Success without a plan means there is no launcher to install: err stays empty and the step
    // returns false, so the pass goes on to the runtime patch.
    if (!err && plan) {
      setProgress("กำลังติดตั้ง Launcher จะเปิดกลับให้อัตโนมัติ", 0.9);
      sys::logInfo(logArea::selfupdate, {"hand-over to the update worker"});
      err = plan->Start ? plan->Start(ctx) : unavailable("Start");
      // Called whether Start succeeded or failed, before either outcome is acted on.
      if (plan->Close) plan->Close();
      if (!err) {
        sys::logInfo(logArea::selfupdate, {"the worker has taken over; the launcher closes"});
        // The worker has taken over: the launcher closes and stays busy until it does.
        onWindow(*sh, post, [s = sh] {
          if (s->close) s->close();
        });
        return true;
      }
    }
    if (!err) return false;
    sys::logError(logArea::selfupdate, {"the launcher update failed; no runtime patch check in this pass"}, err,
                  {"อัปเดต Launcher ไม่สำเร็จ กรุณาลองใหม่ / ", err.text()});
    // The pass ends here, so this closure must clear busy itself; ready stays false, and the start
    // button then leads to a manual check.
    onWindow(*sh, post, [s = sh, err] {
      s->state.busy = false;
      s->state.ready = false;
      s->state.download = {};
      s->state.patchMessage = "อัปเดต Launcher ไม่สำเร็จ กรุณาลองใหม่";
      repaint(*s);
      show(*s, err.text());
    });
    return true;
  }

  void operator()() {
    // A self-update that failed last time is retried only when the user asks for it.
    if (manual || pendingFailure.empty()) {
      if (launcherStep()) return;
    }
    if (std::string failure = pendingFailure.take(); !failure.empty()) {
      sys::logLine(sys::logLevel::warn, logArea::selfupdate, {"the last self-update's failure is shown"}, {},
                   {failure});
      onWindow(*sh, post, [s = sh, failure] { show(*s, "ติดตั้ง Launcher ไม่สำเร็จ ได้เปิดตัวเดิมกลับมา:\n" + failure); });
    }
    runtimepatch::Result result;
    Error err = calls->Update ? calls->Update(ctx, *client, root, setProgress, result) : unavailable("Update");
    bool reconciled = false;
    // Reconciled only after a successful update, so err keeps the first failure and reconciled
    // stays false when Update fails.
    if (!err) {
      err = calls->reconcileReturnedShader ? calls->reconcileReturnedShader(root, reconciled)
                                           : unavailable("reconcileReturnedShader");
    }
    if (err) {
      sys::logError(logArea::update, {"the update check failed"}, err,
                    {"ตรวจไฟล์หรือตั้งค่าแสงไม่สำเร็จ กรุณาลองอีกครั้ง / ", err.text()});
    } else {
      sys::logInfo(logArea::update, {"the update check ended: ", result.Message, "; runtime patch ", result.Version,
                                     reconciled ? "; a returned ShaderFX was moved aside" : ""});
    }
    onWindow(*sh, post, [s = sh, calls = calls, err, reconciled, result] {
      uiState& st = s->state;
      // The options are read again after a failure too, since the steps before it may already have
      // changed files.
      if (calls->loadGameOptions) calls->loadGameOptions(s->root, st);
      st.busy = false;
      st.ready = !err;
      st.download = {};
      st.patchVersion = result.Version;
      // A notice from the presence server always wins over the manifest's.
      if (result.NoticePresent && !st.noticeLive) setNotice(st, result.Notice);
      if (err) {
        st.patchMessage = "ตรวจไฟล์หรือตั้งค่าแสงไม่สำเร็จ กรุณาลองอีกครั้ง";
      } else if (reconciled) {
        st.patchMessage = "พบ ShaderFX กลับมา · ใช้แสงใหม่ · พร้อมเข้าเกม";
      } else {
        st.patchMessage = result.Message + " · พร้อมเข้าเกม";
      }
      repaint(*s);
      if (err) show(*s, err.text());
    });
  }
};

}  // namespace

// Callable from a task: p is copied into the posted closure, so the caller's object need not live
// until the UI thread runs it.
std::function<void(const DownloadProgress&)> downloadProgressHandler(shell& sh) {
  return [&sh, post = sh.post](const DownloadProgress& p) {
    onWindow(sh, post, [&sh, p] {
      sh.state.download = p;
      repaint(sh);
    });
  };
}

// Takes its copy of the runner now and touches the state only in the posted closure, so the update
// steps can report progress from their task.
runtimepatch::StatusFunc progressSetter(shell& sh) {
  return [&sh, post = sh.post](const std::string& text, double fraction) {
    onWindow(sh, post, [&sh, text, fraction] {
      sh.state.patchMessage = text;
      sh.state.progress = fraction;
      repaint(sh);
    });
  };
}

void checkForUpdates(shell& sh, bool manual) {
  uiState& st = sh.state;
  if (st.busy) return;
  const flowCalls& c = *sh.calls;
  // Refreshed first, because the two flags tested next decide whether files may be changed.
  if (c.refreshGameActivity) c.refreshGameActivity(st);
  if (st.gameRunning || st.gameCheckFailed) {
    // Files in use, or it cannot be told whether they are: no server is asked now.
    sh.pendingCheck = true;
    // LocalReady returns an error, so no error means ready; an unset hook counts as not ready. A
    // true result lets the start button work with the installed files while the check waits.
    st.ready = c.LocalReady && !c.LocalReady(sh.root);
    if (c.ReadInstalled) st.patchVersion = c.ReadInstalled(sh.root);
    st.patchMessage = "รอปิดเกมครบทุกจอเพื่อตรวจอัปเดต";
    repaint(sh);
    sys::logInfo(logArea::update, {manual ? "manual" : "automatic", " update check waits for the game to close (",
                                   st.gameRunning ? "a game runs" : "the game's processes cannot be looked at",
                                   "); local files ", st.ready ? "ready" : "not ready"});
    if (manual && !st.ready) show(sh, "ไฟล์ในเครื่องยังไม่พร้อม กรุณาปิดเกมทุกจอก่อนตรวจและติดตั้งอัปเดต");
    return;
  }
  // Cleared only once the check really goes ahead; until then each attempt made while a game runs
  // sets it again.
  sh.pendingCheck = false;
  // Set on the UI thread before the task is spawned, so a second call returns at the busy test.
  // ready is dropped as well and comes back only when a pass ends without an error.
  st.busy = true;
  st.ready = false;
  st.progress = 0;
  st.download = {};
  st.patchMessage = "กำลังตรวจอัปเดต";
  repaint(sh);
  sys::logInfo(logArea::update, {manual ? "manual" : "automatic", " update check started"});
  sh.spawn(updateTask{.sh = &sh,
                      .post = sh.post,
                      .ctx = sh.context,
                      .root = sh.root,
                      .version = sh.launcherVersion,
                      .client = sh.client,
                      .calls = sh.calls,
                      .pendingFailure = sh.pendingLauncherFailure,
                      .setProgress = progressSetter(sh),
                      .manual = manual});
}

// Leaves pendingCheck as it is: checkForUpdates clears it when it starts, so a call that comes
// while the launcher is busy does not lose the waiting check.
void afterGameClosed(shell& sh, const launcherHooks& hooks) {
  if (sh.pendingCheck && !sh.state.busy && hooks.autoCheck) hooks.autoCheck(sh);
}

}  // namespace jov::app

#include "app/main.h"

#include <system_error>
#include <thread>

#include "app/flows/presence_status.h"
#include "app/flows/settings_actions.h"
#include "app/flows/update_check.h"
#include "app/view/appearance.h"
#include "appversion/appversion.h"
#include "sys/file_retry.h"
#include "sys/fs.h"
#include "sys/support_log.h"

namespace jov::app {

using sys::logArea;

namespace {

// The state record as a normal start leaves it before the window exists: everything else
// at zero (the settings page), the checking text, the saved theme, then what the later
// parts read from disk.
void loadStartState(shell& sh, const launcherHooks& hooks) {
  sh.state.patchMessage = "กำลังตรวจอัปเดต";
  sh.state.darkTheme = loadDarkTheme(sh.root);
  if (hooks.loadState) hooks.loadState(sh);
}

// root\JOV_data\perfect_sound and every missing parent.
Error createDataFolders(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::create_directories(root / "JOV_data" / "perfect_sound", ec);
  if (ec) return Error::make(ec.message());
  return {};
}

// What the hide control does: hide to the tray, or say why it cannot.
struct trayOutcome {
  bool made = false;
  Error err;  // why it could not be made
};

void hideAction(shell& sh, const launcherPlatform& os, const trayOutcome& tray) {
  if (!tray.made) {
    sh.showError("สร้างไอคอนถาดระบบไม่ได้: " + tray.err.text());
    return;
  }
  if (Error err = os.hideToTray()) sh.showError("ซ่อนโปรแกรมไม่ได้: " + err.text());
}

// The view's actions and the picture record; the flows that are not there leave their
// controls inert.
windowWiring wireActions(shell& sh, const launcherPlatform& os, const launcherHooks& hooks, const trayOutcome& tray) {
  windowWiring w;
  auto plain = [&sh](const std::function<void(shell&)>& f) -> std::function<void()> {
    if (!f) return nullptr;
    return [&sh, f] { f(sh); };
  };
  w.actions.hide = [&sh, &os, &tray] { hideAction(sh, os, tray); };
  w.actions.theme = [&sh] { themeAction(sh); };
  w.actions.startGame = plain(hooks.startGame);
  w.actions.manualCheck = plain(hooks.manualCheck);
  w.actions.windowMode = plain(hooks.windowMode);
  if (hooks.bulletin) w.actions.bulletin = [&sh, f = hooks.bulletin](int64_t m) { f(sh, m); };
  if (hooks.lighting) w.actions.lighting = [&sh, f = hooks.lighting](bool n) { f(sh, n); };
  w.background.choose = plain(hooks.choosePicture);
  w.background.restore = plain(hooks.restorePicture);
  if (hooks.effects) w.background.effects = [&sh, f = hooks.effects](bool on) { f(sh, on); };
  w.background.beforeAction = [&sh, &hooks](const std::string& id) { return actionGuard(sh, hooks, id); };
  return w;
}

// The start's first line in the support log. Written once the window is painted, so that
// the log's writer never stands between the player and the window.
void logStart(const shell& sh) {
  sys::logInfo(logArea::start, {"JOVLauncher ", sh.launcherVersion, " on ", sys::systemDescription(), "; folder ",
                                sys::u8string(sh.root), "; runtime patch ", sh.state.patchVersion, "; theme ",
                                sh.state.darkTheme ? "dark" : "light"});
}

// Once, when the message loop starts. The window is shown only after it has been centred.
void startingHandler(shell& sh, const launcherPlatform& os, const launcherHooks& hooks) {
  auto step = [&hooks](const char* name) {
    if (hooks.startupStep) hooks.startupStep(name);
  };
  step("message loop started");
  if (hooks.refreshGameActivity) hooks.refreshGameActivity(sh);
  step("game activity checked");
  // A window that cannot be centred (no monitor information) stays where it is.
  (void)os.centreWindow();  // without monitor information the window stays where it was made
  os.showWindow();
  step("window shown");
  logStart(sh);
  if (hooks.autoCheck) hooks.autoCheck(sh);
  step("update check started");
  os.startNoticeTicker();
  if (hooks.started) hooks.started(sh);
  step("recovery, monitor and presence started");
}

// After the message loop, in this order. The disposing event has already cancelled the
// application context; cancelling again covers a loop that ended some other way.
void shutdown(shell& sh, const launcherPlatform& os, const trayOutcome& tray, const std::function<void()>& cancelApp,
              backgroundTasks& tasks, std::vector<std::thread>& loops) {
  if (tray.made) os.disposeTray();
  os.releaseWindowIcon();
  cancelApp();
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + presenceShutdownWait;
  // A presence server that does not answer, or a task that does not stop, must not keep a
  // closed launcher alive: what has not ended by the deadline ends with the process.
  const bool presenceEnded = !sh.presenceDone || sh.presenceDone->waitUntil(deadline);
  const bool tasksEnded = tasks.waitUntil(deadline);
  os.joinWindowTasks();
  for (std::thread& t : loops) t.join();
  os.releaseFonts();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  sys::logInfo(logArea::shutdown, {"exit code 0; shutdown waited ", std::to_string(waited.count()), " ms",
                                   presenceEnded ? "" : "; presence had not ended",
                                   tasksEnded ? "" : "; a task had not ended"});
  // The log gets what is left of the same bound, no more.
  (void)sys::flushSupportLog(deadline);
}

}  // namespace

void backgroundTasks::spawn(std::function<void()> task) {
  std::shared_ptr<counter> c = c_;
  {
    std::lock_guard l(c->mu);
    ++c->running;
  }
  auto run = [c, task = std::move(task)] {
    task();
    std::lock_guard l(c->mu);
    --c->running;
    c->ended.notify_all();
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (...) {
    std::lock_guard l(c->mu);
    --c->running;
    throw;
  }
}

bool backgroundTasks::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock l(c_->mu);
  return c_->ended.wait_until(l, deadline, [this] { return c_->running == 0; });
}

StartMode startModeFor(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != workerSwitch) return StartMode::Normal;
  return args.size() == 2 ? StartMode::Worker : StartMode::WorkerUsage;
}

int runWorkerMode(const std::vector<std::string>& args, const launcherHooks& hooks) {
  if (startModeFor(args) != StartMode::Worker) return 1;
  if (!hooks.runWorker) return 1;  // this build carries no update worker yet
  const std::filesystem::path root = sys::u8path(args[1]);
  if (hooks.openLog) hooks.openLog(root, true);
  // A worker that succeeded has said its last line before it started the launcher again.
  Error err = hooks.runWorker(root);
  if (err) sys::logError(logArea::worker, {"the worker ends with exit code 1"}, err);
  (void)sys::flushSupportLog(std::chrono::steady_clock::now() + presenceShutdownWait);
  return err ? 1 : 0;
}

int normalStart(const launcherPlatform& os, const launcherHooks& hooks) {
  std::filesystem::path root;
  if (Error err = os.programFolder(root)) {
    os.printError("JOVLauncher: " + err.text());
    return exitStartFailed;
  }
  auto step = [&hooks](const char* name) {
    if (hooks.startupStep) hooks.startupStep(name);
  };
  step("program folder");
  if (hooks.openLog) hooks.openLog(root, false);
  std::string pendingFailure = hooks.consumeResult ? hooks.consumeResult(root) : std::string();

  auto [appContext, cancelApp] = withCancel(Context::background());
  uiState state;
  shell sh{.root = root,
           .launcherVersion = appversion::Version(),
           .state = state,
           .context = appContext,
           .pendingLauncherFailure = std::move(pendingFailure)};
  step("self-update result read");
  loadStartState(sh, hooks);
  step("state loaded");

  os.takeStartMonitor();
  step("start monitor");
  os.createFonts();
  step("fonts");
  if (Error err = createDataFolders(root)) {
    os.showUnowned("สร้างโฟลเดอร์ JOV_data ไม่สำเร็จ: " + err.text());
    os.releaseFonts();
    return 0;
  }

  backgroundTasks tasks;
  std::vector<std::thread> loops;
  sh.post = os.post;
  // A file step of any task that waits for another program to let go of a file ends its
  // wait at once when the window closes.
  auto withFileWaits = [ctx = appContext](std::function<void()> f) {
    return [ctx, f = std::move(f)] {
      sys::FileWaitScope waits(ctx);
      f();
    };
  };
  sh.spawn = [&tasks, withFileWaits](std::function<void()> task) { tasks.spawn(withFileWaits(std::move(task))); };
  sh.spawnJoined = [&loops, withFileWaits](std::function<void()> loop) {
    loops.emplace_back(withFileWaits(std::move(loop)));
  };
  step("data folders");
  if (hooks.newClient) *sh.client = hooks.newClient();
  step("update client made");
  if (hooks.calls) sh.calls = hooks.calls;
  // Set once, before any window or task exists, and never reassigned: the tasks read them
  // without a lock.
  sh.client->OnServerStatus = serviceStatusHandler(sh);
  sh.client->OnDownload = downloadProgressHandler(sh);

  trayOutcome tray;
  windowWiring wiring = wireActions(sh, os, hooks, tray);
  wiring.starting = [&sh, &os, &hooks] { startingHandler(sh, os, hooks); };
  wiring.disposing = cancelApp;
  if (Error err = os.createWindow(sh, std::move(wiring))) {
    os.printError("JOVLauncher: " + err.text());
    os.releaseFonts();
    logStart(sh);
    sys::logError(logArea::start, {"the window could not be made; exit code 2"}, err);
    (void)sys::flushSupportLog(std::chrono::steady_clock::now() + presenceShutdownWait);
    return exitStartFailed;
  }
  step("window made");
  if (Error err = os.setWindowIcon()) {
    sh.showError("กำหนดไอคอนโปรแกรมไม่สำเร็จ: " + err.text());
    os.disposeWindow();
    cancelApp();
    os.releaseFonts();
    logStart(sh);
    sys::logError(logArea::start, {"the window icon could not be set; exit code 0"}, err,
                  {"กำหนดไอคอนโปรแกรมไม่สำเร็จ: ", err.text()});
    (void)sys::flushSupportLog(std::chrono::steady_clock::now() + presenceShutdownWait);
    return 0;
  }
  step("window icon");
  // Without a tray icon everything else works; the hide control says why it cannot hide.
  tray.err = os.createTray();
  tray.made = !tray.err;
  step("tray");
  os.makeBorderless();
  os.startLayoutFix();
  step("borderless");

  os.runMessageLoop();
  shutdown(sh, os, tray, cancelApp, tasks, loops);
  return 0;
}

int runLauncher(const std::vector<std::string>& args, const launcherPlatform& os, const launcherHooks& hooks) {
  if (startModeFor(args) != StartMode::Normal) return runWorkerMode(args, hooks);
  return normalStart(os, hooks);
}

}  // namespace jov::app

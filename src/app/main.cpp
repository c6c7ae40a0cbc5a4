#include "app/main.h"

#include <system_error>
#include <thread>

#include "app/appearance.h"
#include "app/login_background.h"
#include "app/game_effects.h"
#include "app/game_options.h"
#include "app/window_mode.h"
#include "appversion/appversion.h"
#include "sys/fs.h"

namespace jov::app {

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

// Once, when the message loop starts. The window is shown only after it has been centred.
void startingHandler(shell& sh, const launcherPlatform& os, const launcherHooks& hooks) {
  if (hooks.refreshGameActivity) hooks.refreshGameActivity(sh);
  // A window that cannot be centred (no monitor information) stays where it is.
  (void)os.centreWindow();  // without monitor information the window stays where it was made
  os.showWindow();
  if (hooks.autoCheck) hooks.autoCheck(sh);
  os.startNoticeTicker();
  if (hooks.started) hooks.started(sh);
}

// After the message loop, in this order. The disposing event has already cancelled the
// application context; cancelling again covers a loop that ended some other way.
void shutdown(shell& sh, const launcherPlatform& os, const trayOutcome& tray, const std::function<void()>& cancelApp,
              backgroundTasks& tasks, std::vector<std::thread>& loops) {
  if (tray.made) os.disposeTray();
  os.releaseWindowIcon();
  cancelApp();
  const auto deadline = std::chrono::steady_clock::now() + presenceShutdownWait;
  // A presence server that does not answer, or a task that does not stop, must not keep a
  // closed launcher alive: what has not ended by the deadline ends with the process.
  if (sh.presenceDone) (void)sh.presenceDone->waitUntil(deadline);
  (void)tasks.waitUntil(deadline);
  os.joinWindowTasks();
  for (std::thread& t : loops) t.join();
  os.releaseFonts();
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
  return hooks.runWorker(sys::u8path(args[1])) ? 1 : 0;
}

bool actionGuard(shell& sh, const launcherHooks& hooks, const std::string& id) {
  if (gameSafeControl(id)) return true;
  if (hooks.refreshGameActivity) hooks.refreshGameActivity(sh);
  if (!sh.state.busy && hooks.reloadSettings) hooks.reloadSettings(sh);
  return lightControlEnabled(sh.state, id);
}

void afterGameClosed(shell& sh, const launcherHooks& hooks) {
  if (sh.pendingCheck && !sh.state.busy && hooks.autoCheck) hooks.autoCheck(sh);
}

void themeAction(shell& sh) {
  sh.state.darkTheme = !sh.state.darkTheme;
  if (Error err = saveDarkTheme(sh.root, sh.state.darkTheme)) {
    if (sh.showError) sh.showError("เปลี่ยนธีมแล้ว แต่บันทึกการตั้งค่าไม่ได้: " + err.text());
  }
}

void runBackgroundChange(shell& sh, std::function<Error()> change, std::string successText) {
  if (sh.state.busy) return;
  sh.state.busy = true;
  sh.state.download = {};
  sh.state.progress = 0;
  sh.state.patchMessage = "กำลังเตรียมภาพหน้า Login";
  if (sh.repaint) sh.repaint();
  // The task keeps copies of what it needs: it may outlive the window.
  sh.spawn([&sh, post = sh.post, root = sh.root, change = std::move(change), successText = std::move(successText)] {
    Error err = change();
    const bool has = hasLoginBackground(root);
    post([&sh, err, has, successText] {
      if (!sh.windowExists || !sh.windowExists()) return;
      sh.state.busy = false;
      sh.state.loginBackground = has;
      sh.state.patchMessage = err ? "เปลี่ยนภาพหน้า Login ไม่สำเร็จ" : successText;
      if (sh.repaint) sh.repaint();
      if (err && sh.showError) sh.showError(err.text());
    });
  });
}

void choosePictureAction(shell& sh, const std::function<pictureChoice(shell&)>& browse) {
  if (sh.state.busy) return;
  pictureChoice c = browse(sh);
  if (c.err) {
    if (sh.showError) sh.showError(c.err.text());
    return;
  }
  if (!c.chosen) return;
  const std::filesystem::path root = sh.root;
  runBackgroundChange(
      sh, [root, path = c.path] { return chooseLoginBackground(root, path, [root] { return backgroundGameIdle(root); }); },
      "ตั้งภาพหน้า Login แล้ว · ใช้เมื่อเข้าเกมผ่าน JOV");
}

void restorePictureAction(shell& sh) {
  const std::filesystem::path root = sh.root;
  runBackgroundChange(
      sh, [root] { return restoreLoginBackground(root, [root] { return backgroundGameIdle(root); }); },
      "คืนภาพหน้า Login ของเกมแล้ว");
}

void reloadGameSettings(shell& sh) {
  loadGameOptions(sh.root, sh.state);
  sh.state.windowMode = readWindowMode(sh.root);
}

void windowModeAction(shell& sh) {
  if (Error err = toggleWindowMode(sh.root, sh.state); err && sh.showError) sh.showError(err.text());
}

void bulletinAction(shell& sh, int64_t mode) {
  if (Error err = selectBulletinMode(sh.root, sh.state, mode); err && sh.showError) sh.showError(err.text());
}

void effectsAction(shell& sh, bool on, const std::function<Error()>& idle) {
  if (sh.state.effectsKnown && sh.state.gameEffects == on) return;
  if (Error err = selectGameEffectsWhenIdle(sh.root, sh.state, on, idle)) {
    loadGameOptions(sh.root, sh.state);
    if (sh.showError) sh.showError(err.text());
  }
}

int normalStart(const launcherPlatform& os, const launcherHooks& hooks) {
  std::filesystem::path root;
  if (Error err = os.programFolder(root)) {
    os.printError("JOVLauncher: " + err.text());
    return exitStartFailed;
  }
  std::string pendingFailure = hooks.consumeResult ? hooks.consumeResult(root) : std::string();

  auto [appContext, cancelApp] = withCancel(Context::background());
  uiState state;
  shell sh{.root = root,
           .launcherVersion = appversion::Version(),
           .state = state,
           .context = appContext,
           .pendingLauncherFailure = std::move(pendingFailure)};
  loadStartState(sh, hooks);

  os.takeStartMonitor();
  os.createFonts();
  if (Error err = createDataFolders(root)) {
    os.showUnowned("สร้างโฟลเดอร์ JOV_data ไม่สำเร็จ: " + err.text());
    os.releaseFonts();
    return 0;
  }

  backgroundTasks tasks;
  std::vector<std::thread> loops;
  sh.post = os.post;
  sh.spawn = [&tasks](std::function<void()> task) { tasks.spawn(std::move(task)); };
  sh.spawnJoined = [&loops](std::function<void()> loop) { loops.emplace_back(std::move(loop)); };
  if (hooks.newClient) *sh.client = hooks.newClient();

  trayOutcome tray;
  windowWiring wiring = wireActions(sh, os, hooks, tray);
  wiring.starting = [&sh, &os, &hooks] { startingHandler(sh, os, hooks); };
  wiring.disposing = cancelApp;
  if (Error err = os.createWindow(sh, std::move(wiring))) {
    os.printError("JOVLauncher: " + err.text());
    os.releaseFonts();
    return exitStartFailed;
  }
  if (Error err = os.setWindowIcon()) {
    sh.showError("กำหนดไอคอนโปรแกรมไม่สำเร็จ: " + err.text());
    os.disposeWindow();
    cancelApp();
    os.releaseFonts();
    return 0;
  }
  // Without a tray icon everything else works; the hide control says why it cannot hide.
  tray.err = os.createTray();
  tray.made = !tray.err;
  os.makeBorderless();
  os.startLayoutFix();

  os.runMessageLoop();
  shutdown(sh, os, tray, cancelApp, tasks, loops);
  return 0;
}

int runLauncher(const std::vector<std::string>& args, const launcherPlatform& os, const launcherHooks& hooks) {
  if (startModeFor(args) != StartMode::Normal) return runWorkerMode(args, hooks);
  return normalStart(os, hooks);
}

}  // namespace jov::app

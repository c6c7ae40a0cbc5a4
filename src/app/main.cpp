#include "app/main.h"

#include <system_error>
#include <thread>

#include "app/view/appearance.h"
#include "app/game/game_activity.h"
#include "app/game/game_effects.h"
#include "app/game/game_launch.h"
#include "app/game/game_options.h"
#include "app/customise/login_background.h"
#include "app/view/notice.h"
#include "app/flows/server_notice.h"
#include "app/game/window_mode.h"
#include "appversion/appversion.h"
#include "runtimepatch/update.h"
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

// ---- the update check and the game start ----

namespace {

// A step whose real call this build does not carry fails, so that it can never pass for
// a success.
Error unavailable(std::string_view call) { return Error::make(std::string(call) + " is not available in this build"); }

// Runs f on the UI thread while the main window exists; afterwards it is dropped, so no
// state changes and no message box appears once the window is gone.
void onWindow(shell& sh, const taskRunner& post, std::function<void()> f) {
  if (!post) return;
  post([&sh, f = std::move(f)] {
    if (!sh.windowExists || !sh.windowExists()) return;
    f();
  });
}

void repaint(shell& sh) {
  if (sh.repaint) sh.repaint();
}

void show(shell& sh, std::string_view text) {
  if (sh.showError) sh.showError(text);
}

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
    if (!err && plan) {
      setProgress("กำลังติดตั้ง Launcher จะเปิดกลับให้อัตโนมัติ", 0.9);
      sys::logInfo(logArea::selfupdate, {"hand-over to the update worker"});
      err = plan->Start ? plan->Start(ctx) : unavailable("Start");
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

// The preparation of a game start when no game runs, the first error ending it.
Error prepareGame(const Context& ctx, const std::filesystem::path& root, bool perfectSound, const flowCalls& c) {
  if (perfectSound) {
    if (Error err = c.ensurePerfectSound ? c.ensurePerfectSound(ctx, root) : unavailable("ensurePerfectSound")) {
      return err;
    }
    sys::logInfo(logArea::sound, {"the Perfect Sound files are in JOV_data\\perfect_sound"});
  }
  const std::function<Error()> idle = c.requireGameSettingsIdle
                                          ? c.requireGameSettingsIdle
                                          : std::function<Error()>([] { return unavailable("requireGameSettingsIdle"); });
  if (Error err = idle()) return err;
  if (Error err = c.preparePerfectSound ? c.preparePerfectSound(root, perfectSound) : unavailable("preparePerfectSound")) {
    return err;
  }
  sys::logInfo(logArea::sound, {perfectSound ? "the Perfect Sound files are in the game's sound folder"
                                             : "the game's own sounds are in its sound folder"});
  if (Error err = c.ensureLoginBackground ? c.ensureLoginBackground(root) : unavailable("ensureLoginBackground")) {
    return errorf("เตรียมภาพหน้า Login ไม่สำเร็จ: %w", err);
  }
  bool reconciled = false;  // a start says nothing of it; only a failure counts
  if (Error err = c.reconcileReturnedShader ? c.reconcileReturnedShader(root, reconciled)
                                            : unavailable("reconcileReturnedShader")) {
    return err;
  }
  if (Error err = c.prepareVELLaunchConfig ? c.prepareVELLaunchConfig(root, idle) : unavailable("prepareVELLaunchConfig")) {
    return err;
  }
  return ctx.err();
}

}  // namespace

textCell::textCell(std::string text) : s_(std::make_shared<shared>()) { s_->text = std::move(text); }

bool textCell::empty() const {
  std::lock_guard l(s_->mu);
  return s_->text.empty();
}

std::string textCell::take() {
  std::lock_guard l(s_->mu);
  return std::exchange(s_->text, std::string());
}

bool operator==(const textCell& c, std::string_view text) {
  std::lock_guard l(c.s_->mu);
  return std::string_view(c.s_->text) == text;
}

std::function<void(const std::string&, const Error&)> serviceStatusHandler(shell& sh) {
  return [&sh, post = sh.post, ctx = sh.context](const std::string& service, const Error& err) {
    if (ctx.done()) return;
    onWindow(sh, post, [&sh, service, err] {
      setServiceAvailability(sh.state, service, err);
      repaint(sh);
    });
  };
}

std::function<void(const DownloadProgress&)> downloadProgressHandler(shell& sh) {
  return [&sh, post = sh.post](const DownloadProgress& p) {
    onWindow(sh, post, [&sh, p] {
      sh.state.download = p;
      repaint(sh);
    });
  };
}

runtimepatch::StatusFunc progressSetter(shell& sh) {
  return [&sh, post = sh.post](const std::string& text, double fraction) {
    onWindow(sh, post, [&sh, text, fraction] {
      sh.state.patchMessage = text;
      sh.state.progress = fraction;
      repaint(sh);
    });
  };
}

void startPresence(shell& sh, std::shared_ptr<presence::Client> client) {
  client->OnStatus = [report = sh.client->OnServerStatus](const Error& err) {
    if (report) report("presence", err);
  };
  sys::logInfo(logArea::presence, {"presence reports start for installation ", sys::logPresenceId(client->id), "…"});
  auto [done, raise] = withCancel(Context::background());
  sh.presenceDone = done;
  sh.spawn([&sh, client, ctx = sh.context, post = sh.post, raise = raise] {
    client->Run(ctx, [&sh, ctx, post](const std::string& text) {
      if (ctx.done()) return;
      onWindow(sh, post, [&sh, text] {
        sh.state.noticeLive = true;
        setNotice(sh.state, text);
        repaint(sh);
      });
    });
    raise();
  });
}

void checkForUpdates(shell& sh, bool manual) {
  uiState& st = sh.state;
  if (st.busy) return;
  const flowCalls& c = *sh.calls;
  if (c.refreshGameActivity) c.refreshGameActivity(st);
  if (st.gameRunning || st.gameCheckFailed) {
    // Files in use, or it cannot be told whether they are: no server is asked now.
    sh.pendingCheck = true;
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
  sh.pendingCheck = false;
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

void startGame(shell& sh) {
  uiState& st = sh.state;
  if (st.busy) return;
  if (!st.ready) {
    checkForUpdates(sh, true);
    return;
  }
  const uiState launchCopy = st;
  void* owner = sh.windowHandle ? sh.windowHandle() : nullptr;
  if (st.busy || st.launching || !st.ready) return;
  st.busy = true;
  st.launching = true;
  st.download = {};
  st.patchMessage = "กำลังเปิดตัวเกม...";
  // A start reports no download: the bar shows full from the start.
  st.progress = 1.0;
  repaint(sh);
  sys::logInfo(logArea::game, {"game start; Perfect Sound ", launchCopy.perfectSound ? "on" : "off"});
  sh.spawn([&sh, post = sh.post, ctx = sh.context, root = sh.root, calls = sh.calls,
            perfectSound = launchCopy.perfectSound, owner] {
    const flowCalls& c = *calls;
    auto probe = [&c](bool& running) {
      Error err = c.probeGameActivity ? c.probeGameActivity(running) : unavailable("probeGameActivity");
      if (!err && running) sys::logInfo(logArea::game, {"a game runs already: no preparation, only the loader starts"});
      return err;
    };
    Error err = prepareOrReuseGame(
        probe, [&] { return prepareGame(ctx, root, perfectSound, c); },
        [&] { return c.launchGameAndWait ? c.launchGameAndWait(ctx, root, owner) : unavailable("launchGameAndWait"); });
    if (err) sys::logError(logArea::game, {"the game start failed"}, err, {gameLaunchText(err), " / ", err.text()});
    if (!err) sys::logInfo(logArea::game, {"the game start ended"});
    onWindow(sh, post, [&sh, calls, err] {
      if (calls->loadGameOptions) calls->loadGameOptions(sh.root, sh.state);
      finishGameLaunch(sh.state, err);
      repaint(sh);
      if (err) show(sh, err.text());
    });
  });
}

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

bool actionGuard(shell& sh, const launcherHooks& hooks, const std::string& id) {
  if (gameSafeControl(id)) return true;
  if (hooks.refreshGameActivity) hooks.refreshGameActivity(sh);
  if (!sh.state.busy && hooks.reloadSettings) hooks.reloadSettings(sh);
  return lightControlEnabled(sh.state, id);
}

void afterGameClosed(shell& sh, const launcherHooks& hooks) {
  if (sh.pendingCheck && !sh.state.busy && hooks.autoCheck) hooks.autoCheck(sh);
}

void logAction(sys::logArea area, std::string_view what, std::string_view file, const Error& err,
               std::string_view shown) {
  if (err) {
    const std::string text = err.text();
    sys::logError(area, {what, " failed; ", file, " is as it was"}, err,
                  {shown.empty() ? std::string_view(text) : shown});
  } else {
    sys::logInfo(area, {what, "; ", file, " changed"});
  }
}

// Saves run on a task, and a second change may come while one is still waiting for the
// file: one writer at a time, which writes the latest choice last.
class themeSaver {
 public:
  // Records the choice; true when no writer runs and one must be started.
  bool want(bool dark) {
    std::lock_guard l(mu_);
    wanted_ = dark;
    if (running_) return false;
    running_ = true;
    return true;
  }
  // The choice still to write; none once everything is written, and the writer ends.
  std::optional<bool> next() {
    std::lock_guard l(mu_);
    std::optional<bool> w = std::exchange(wanted_, std::nullopt);
    if (!w) running_ = false;
    return w;
  }

 private:
  std::mutex mu_;
  std::optional<bool> wanted_;
  bool running_ = false;
};

void themeAction(shell& sh) {
  sh.state.darkTheme = !sh.state.darkTheme;
  if (!sh.themeSaves) sh.themeSaves = std::make_shared<themeSaver>();
  if (!sh.themeSaves->want(sh.state.darkTheme)) return;  // the running writer takes it
  sh.spawn([&sh, post = sh.post, root = sh.root, saves = sh.themeSaves] {
    while (std::optional<bool> dark = saves->next()) {
      Error err = saveDarkTheme(root, *dark);
      const std::string shown = err ? "เปลี่ยนธีมแล้ว แต่บันทึกการตั้งค่าไม่ได้: " + err.text() : "";
      logAction(logArea::settings, *dark ? "dark theme" : "light theme", "JOV_data\\ui-settings.json", err, shown);
      if (err) onWindow(sh, post, [&sh, shown] { show(sh, shown); });
    }
  });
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
      sh,
      [root, path = c.path] {
        Error err = chooseLoginBackground(root, path, [root] { return backgroundGameIdle(root); });
        logAction(logArea::picture, "login picture chosen", "data\\intro.jpg", err);
        return err;
      },
      "ตั้งภาพหน้า Login แล้ว · ใช้เมื่อเข้าเกมผ่าน JOV");
}

void restorePictureAction(shell& sh) {
  const std::filesystem::path root = sh.root;
  runBackgroundChange(
      sh,
      [root] {
        Error err = restoreLoginBackground(root, [root] { return backgroundGameIdle(root); });
        logAction(logArea::picture, "the game's own login picture restored", "data\\intro.jpg", err);
        return err;
      },
      "คืนภาพหน้า Login ของเกมแล้ว");
}

void reloadGameSettings(shell& sh) {
  loadGameOptions(sh.root, sh.state);
  sh.state.windowMode = readWindowMode(sh.root);
}

void windowModeAction(shell& sh) {
  Error err = toggleWindowMode(sh.root, sh.state);
  const bool on = err ? !sh.state.windowMode : sh.state.windowMode;  // a failed toggle leaves the state as it was
  logAction(logArea::settings, on ? "window mode on" : "window mode off", "Config.ini", err);
  if (err && sh.showError) sh.showError(err.text());
}

void bulletinAction(shell& sh, int64_t mode) {
  Error err = selectBulletinMode(sh.root, sh.state, mode);
  logAction(logArea::settings, "bulletin block mode " + std::to_string(mode), "VEL2_DATA\\vel2config.ini", err);
  if (err && sh.showError) sh.showError(err.text());
}

void effectsAction(shell& sh, bool on, const std::function<Error()>& idle) {
  if (sh.state.effectsKnown && sh.state.gameEffects == on) return;
  Error err = selectGameEffectsWhenIdle(sh.root, sh.state, on, idle);
  logAction(logArea::settings, on ? "in-game effects on" : "in-game effects off", "VEL2_DATA\\vel2config.ini", err);
  if (err) {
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

#include "app/main.h"
#include "app/flows/game_start.h"
#include "app/flows/settings_actions.h"
#include "app/flows/update_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "../support/testutil.h"
#include "app/view/appearance.h"
#include "appversion/appversion.h"
#include "sys/file_retry.h"
#include "sys/file_write.h"
#include "tiny_game.h"

namespace jov::app {
namespace {

TEST(StartMode, OnlyTheFirstArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    StartMode want;
  } cases[] = {
      {{}, StartMode::Normal},
      {{"--jov-update-finished"}, StartMode::Normal},
      {{"x", "--jov-update-worker", "C:\\Games"}, StartMode::Normal},
      {{"--JOV-UPDATE-WORKER", "C:\\Games"}, StartMode::Normal},
      {{"--jov-update-worker", "C:\\Games"}, StartMode::Worker},
      {{"--jov-update-worker"}, StartMode::WorkerUsage},
      {{"--jov-update-worker", "a", "b"}, StartMode::WorkerUsage},
  };
  for (const auto& c : cases) EXPECT_EQ(startModeFor(c.args), c.want) << c.args.size();
}

TEST(StartMode, WorkerExitCodes) {
  // Without a worker in this build, or with a wrong argument count, the exit code is 1 and
  // the worker function is never called with a wrong count.
  int calls = 0;
  launcherHooks ok{[&](const std::filesystem::path& root) {
    ++calls;
    EXPECT_EQ(root, std::filesystem::path("C:\\Games"));
    return Error{};
  }};
  launcherHooks failing{[&](const std::filesystem::path&) {
    ++calls;
    return Error::make("failed");
  }};
  EXPECT_EQ(runWorkerMode({"--jov-update-worker"}, ok), 1);
  EXPECT_EQ(runWorkerMode({"--jov-update-worker", "a", "b"}, ok), 1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(runWorkerMode({"--jov-update-worker", "C:\\Games"}, ok), 0);
  EXPECT_EQ(runWorkerMode({"--jov-update-worker", "C:\\Games"}, failing), 1);
  EXPECT_EQ(runWorkerMode({"--jov-update-worker", "C:\\Games"}, {}), 1);
  EXPECT_EQ(calls, 2);
}

struct GuardFixture {
  uiState state;
  shell sh{"", "1.0.25", state, Context::background(), ""};
  launcherHooks hooks;
  std::vector<std::string> calls;
  bool gameRunsAfterRefresh = false;
  GuardFixture() {
    hooks.refreshGameActivity = [this](shell& s) {
      calls.push_back("refresh");
      s.state.gameRunning = gameRunsAfterRefresh;
    };
    hooks.reloadSettings = [this](shell&) { calls.push_back("reload"); };
  }
};

TEST(ActionGuard, RefreshesBeforeDeciding) {
  {
    GuardFixture f;  // window controls and the theme pass without touching the game
    for (const char* id : {"min", "hide", "close", "theme", "exit"}) EXPECT_TRUE(actionGuard(f.sh, f.hooks, id));
    EXPECT_TRUE(f.calls.empty());
  }
  {
    GuardFixture f;  // the game closed a moment ago: the refresh unlocks the settings at once
    f.state.gameRunning = true;
    EXPECT_TRUE(actionGuard(f.sh, f.hooks, "shader1"));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"refresh", "reload"}));
  }
  {
    GuardFixture f;  // the game has just started: refused, start still allowed
    f.gameRunsAfterRefresh = true;
    EXPECT_FALSE(actionGuard(f.sh, f.hooks, "bulletin1"));
    EXPECT_TRUE(actionGuard(f.sh, f.hooks, "start"));
  }
  {
    GuardFixture f;  // while busy the settings are not re-read from disk
    f.state.busy = true;
    EXPECT_FALSE(actionGuard(f.sh, f.hooks, "window"));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"refresh"}));
  }
  {
    GuardFixture f;  // without the later parts the enabling rule alone decides
    f.hooks = {};
    EXPECT_TRUE(actionGuard(f.sh, f.hooks, "effectsOn"));
    f.state.gameCheckFailed = true;
    EXPECT_FALSE(actionGuard(f.sh, f.hooks, "effectsOn"));
  }
}

TEST(AfterGameClosed, RunsThePostponedCheckOnlyWhenNothingIsBusy) {
  struct Case {
    bool pending, busy;
    int checks;
  } cases[] = {{true, false, 1}, {true, true, 0}, {false, false, 0}};
  for (const auto& c : cases) {
    uiState state;
    state.busy = c.busy;
    shell sh{"", "1.0.25", state, Context::background(), ""};
    sh.pendingCheck = c.pending;
    int checks = 0;
    launcherHooks hooks;
    hooks.autoCheck = [&](shell& s) {
      EXPECT_EQ(&s, &sh);
      ++checks;
    };
    afterGameClosed(sh, hooks);
    EXPECT_EQ(checks, c.checks) << c.pending << c.busy;
    afterGameClosed(sh, {});  // a build without the update check does nothing
  }
}

// A shell whose tasks are real threads and whose UI queue the test drains by hand.
struct TaskShell {
  uiState state;
  shell sh;
  backgroundTasks tasks;
  std::mutex mu;
  std::vector<std::function<void()>> posted;
  std::vector<std::string> shown;
  explicit TaskShell(const std::filesystem::path& root) : sh{root, "1.0.25", state, Context::background(), ""} {
    sh.spawn = [this](std::function<void()> task) { tasks.spawn(std::move(task)); };
    sh.post = [this](std::function<void()> f) {
      std::lock_guard l(mu);
      posted.push_back(std::move(f));
    };
    sh.windowExists = [] { return true; };
    sh.showError = [this](std::string_view t) { shown.emplace_back(t); };
  }
  // Waits for the tasks, then runs what they posted.
  void settle() {
    ASSERT_TRUE(tasks.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    std::vector<std::function<void()>> run;
    {
      std::lock_guard l(mu);
      run.swap(posted);
    }
    for (auto& f : run) f();
  }
};

TEST(ThemeAction, FlipsSavesAndKeepsTheThemeWhenSavingFails) {
  test::TempDir dir;
  TaskShell t(dir.path());

  themeAction(t.sh);
  EXPECT_TRUE(t.state.darkTheme);
  t.settle();
  EXPECT_TRUE(loadDarkTheme(dir.path()));
  themeAction(t.sh);
  EXPECT_FALSE(t.state.darkTheme);
  t.settle();
  EXPECT_FALSE(loadDarkTheme(dir.path()));
  EXPECT_TRUE(t.shown.empty());

  // JOV_data is a file: the save fails, the message says so, the new theme stays.
  test::TempDir broken;
  test::writeFile(broken.path() / "JOV_data", "x");
  t.sh.root = broken.path();
  themeAction(t.sh);
  EXPECT_TRUE(t.state.darkTheme);
  t.settle();
  ASSERT_EQ(t.shown.size(), 1u);
  EXPECT_EQ(t.shown[0].rfind("เปลี่ยนธีมแล้ว แต่บันทึกการตั้งค่าไม่ได้: ", 0), 0u) << t.shown[0];
}

// ui-settings.json held by another program: the switch answers at once, the file is
// written once the holder lets go, and of two changes made meanwhile the later one stays.
TEST(ThemeAction, AHeldSettingsFileIsSavedOnceLetGo) {
  test::TempDir dir;
  TaskShell t(dir.path());
  sys::setFileWaits({std::chrono::milliseconds(1), std::chrono::milliseconds(5), std::chrono::seconds(10)});
  std::atomic<bool> held{true};
  std::atomic<int> refused{0};
  sys::setFileStepHook([&](std::string_view step, const std::filesystem::path& p) -> Error {
    if (step != "replace" || p.filename() != "ui-settings.json" || !held) return {};
    ++refused;
    return Error::system(32, "held");
  });
  struct Restore {
    ~Restore() {
      sys::setFileStepHook({});
      sys::setFileWaits({});
    }
  } restore;

  themeAction(t.sh);
  EXPECT_TRUE(t.state.darkTheme);
  for (int i = 0; i < 1000 && refused < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(refused, 2);
  themeAction(t.sh);  // while the first save still waits
  EXPECT_FALSE(t.state.darkTheme);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "JOV_data" / "ui-settings.json"));
  held = false;
  t.settle();
  EXPECT_TRUE(t.shown.empty());
  EXPECT_EQ(test::readFile(dir.path() / "JOV_data" / "ui-settings.json"), "{\"theme\":\"light\"}\n");
}

// The settings that are written on the UI thread wait for a held file too: window mode
// (Config.ini), bulletin (vel2config.ini, in place) and effects (vel2config.ini replaced).
TEST(SettingsActions, HeldFilesAreWrittenOnceLetGo) {
  sys::FileWaitScope quick(Context::background(),
                           {std::chrono::milliseconds(1), std::chrono::milliseconds(2), std::chrono::seconds(5)});
  struct Case {
    const char* what;
    const char* step;
    const char* file;
    std::function<void(shell&)> act;
    std::function<bool(const uiState&)> done;
  } cases[] = {
      {"window mode", "profile", "Config.ini", [](shell& sh) { windowModeAction(sh); },
       [](const uiState& s) { return s.windowMode; }},
      {"bulletin", "profile", "vel2config.ini", [](shell& sh) { bulletinAction(sh, 2); },
       [](const uiState& s) { return s.bulletin == 2; }},
      {"effects", "replace", "vel2config.ini", [](shell& sh) { effectsAction(sh, false, [] { return Error(); }); },
       [](const uiState& s) { return s.effectsKnown && !s.gameEffects; }},
  };
  for (const Case& c : cases) {
    test::TinyGame game;
    game.setConfig("[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-EF.velp\r\nBulletinBlockMode=1\r\n");
    test::writeFile(game.root() / "Config.ini", "[CONFIG]\r\nWINMODE=0\r\n");
    uiState state;
    std::vector<std::string> shown;
    shell sh{game.root(), "1.0.25", state, Context::background(), ""};
    sh.showError = [&](std::string_view t) { shown.emplace_back(t); };
    reloadGameSettings(sh);
    int refused = 0;
    sys::setFileStepHook([&](std::string_view step, const std::filesystem::path& p) -> Error {
      if (step != c.step || p.filename() != c.file || refused == 2) return {};
      ++refused;
      return Error::system(32, "held");
    });
    c.act(sh);
    sys::setFileStepHook({});
    EXPECT_EQ(refused, 2) << c.what;
    EXPECT_TRUE(shown.empty()) << c.what << ": " << (shown.empty() ? "" : shown[0]);
    EXPECT_TRUE(c.done(state)) << c.what;
    reloadGameSettings(sh);
    EXPECT_TRUE(c.done(state)) << c.what << " on disk";
  }
}

// The game settings rows: what the user sees after each press, and what is on disk.
TEST(SettingsActions, ShowErrorsAndKeepTheStateTrue) {
  test::TinyGame game;
  const std::string config = "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-EF.velp\r\nBulletinBlockMode=1\r\n";
  game.setConfig(config);
  test::writeFile(game.root() / "Config.ini", "[CONFIG]\r\nWINMODE=1\r\n");
  uiState state;
  std::vector<std::string> shown;
  shell sh{game.root(), "1.0.25", state, Context::background(), ""};
  sh.showError = [&](std::string_view t) { shown.emplace_back(t); };

  reloadGameSettings(sh);
  EXPECT_TRUE(state.windowMode && state.gameEffects && state.effectsKnown);
  EXPECT_EQ(state.bulletin, 1);

  // The effects already on: the press changes nothing and needs no idle check.
  int idleCalls = 0;
  const Error gameRuns = Error::make("กรุณาปิดเกมทุกจอก่อนเปลี่ยนการตั้งค่า");
  auto idle = [&] {
    ++idleCalls;
    return gameRuns;
  };
  effectsAction(sh, true, idle);
  EXPECT_EQ(idleCalls, 0);
  EXPECT_TRUE(shown.empty());
  // Refused: the message is shown and the state re-read from disk, whatever it held.
  state.gameEffects = false;
  state.effectsKnown = false;
  state.bulletin = 2;
  effectsAction(sh, false, idle);
  EXPECT_EQ(idleCalls, 1);
  EXPECT_EQ(shown, std::vector<std::string>{gameRuns.text()});
  EXPECT_TRUE(state.gameEffects && state.effectsKnown);
  EXPECT_EQ(state.bulletin, 1);
  EXPECT_EQ(game.configBytes(), config);

  shown.clear();
  bulletinAction(sh, 3);
  bulletinAction(sh, 2);
  EXPECT_EQ(shown, std::vector<std::string>{"รูปแบบบล็อกประกาศไม่ถูกต้อง"});
  EXPECT_EQ(state.bulletin, 2);

  shown.clear();
  windowModeAction(sh);
  EXPECT_FALSE(state.windowMode);
  std::filesystem::remove(game.root() / "Config.ini");
  std::filesystem::create_directory(game.root() / "Config.ini");
  windowModeAction(sh);
  EXPECT_FALSE(state.windowMode);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("บันทึก Config.ini ไม่สำเร็จ: ", 0), 0u) << shown[0];
}

// The window side of a start as a recorder: every step is written down by name (from any
// thread), the entries named in failing fail, and the message loop runs the starting
// handler, then whatever the test does while the window is up, then the disposing event.
struct RecordingPlatform {
  std::filesystem::path root;
  std::set<std::string> failing;
  std::function<void(shell&)> whileShown;
  std::mutex mu;
  std::vector<std::string> steps;
  std::vector<std::string> texts;          // printed, shown without owner, or shown by showError
  std::vector<std::function<void()>> posted;  // the UI thread queue, drained by hand
  windowWiring wiring;
  shell* sh = nullptr;   // while the start runs
  Context context;       // the application context, once the window exists

  void note(std::string step) {
    std::lock_guard l(mu);
    steps.push_back(std::move(step));
  }
  void say(std::string_view text) {
    std::lock_guard l(mu);
    texts.emplace_back(text);
  }
  std::function<Error()> result(const std::string& name) {
    return [this, name] {
      note(name);
      return failing.count(name) ? Error::make(name + " failed") : Error{};
    };
  }
  std::function<void()> plain(const std::string& name) {
    return [this, name] { note(name); };
  }

  launcherPlatform make() {
    launcherPlatform p;
    p.programFolder = [this](std::filesystem::path& out) {
      note("programFolder");
      if (failing.count("programFolder")) return Error::make("no path");
      out = root;
      return Error{};
    };
    p.printError = [this](std::string_view line) {
      note("printError");
      say(line);
    };
    p.showUnowned = [this](std::string_view text) {
      note("showUnowned");
      say(text);
    };
    p.takeStartMonitor = plain("takeStartMonitor");
    p.createFonts = plain("createFonts");
    p.releaseFonts = plain("releaseFonts");
    p.post = [this](std::function<void()> f) {
      std::lock_guard l(mu);
      posted.push_back(std::move(f));
    };
    p.createWindow = [this](shell& s, windowWiring w) {
      note("createWindow");
      if (failing.count("createWindow")) return Error::make("createWindow failed");
      sh = &s;
      context = s.context;
      wiring = std::move(w);
      s.showError = [this](std::string_view text) {
        note("showError");
        say(text);
      };
      return Error{};
    };
    p.disposeWindow = plain("disposeWindow");
    p.setWindowIcon = result("setWindowIcon");
    p.releaseWindowIcon = plain("releaseWindowIcon");
    p.createTray = result("createTray");
    p.hideToTray = result("hideToTray");
    p.disposeTray = plain("disposeTray");
    p.makeBorderless = plain("makeBorderless");
    p.startLayoutFix = plain("startLayoutFix");
    p.centreWindow = result("centreWindow");
    p.showWindow = plain("showWindow");
    p.startNoticeTicker = plain("startNoticeTicker");
    p.runMessageLoop = [this] {
      note("runMessageLoop");
      wiring.starting();
      if (whileShown) whileShown(*sh);
      wiring.disposing();
      note("loopEnded");
    };
    p.joinWindowTasks = plain("joinWindowTasks");
    return p;
  }
};

// The later parts' start-up readings and hand-overs, recorded in the same list.
launcherHooks recordingHooks(RecordingPlatform& os) {
  launcherHooks h;
  h.consumeResult = [&os](const std::filesystem::path&) {
    os.note("consumeResult");
    return std::string("ล้มเหลว");
  };
  h.loadState = [&os](shell& s) {
    os.note("loadState");
    s.state.patchVersion = "1.2.3";
  };
  h.newClient = [&os] {
    os.note("newClient");
    runtimepatch::Client c;
    c.URL = "https://localhost/jovdata/version.json";
    return c;
  };
  h.refreshGameActivity = [&os](shell&) { os.note("refreshGameActivity"); };
  h.autoCheck = [&os](shell&) { os.note("autoCheck"); };
  h.started = [&os](shell&) { os.note("started"); };
  return h;
}

using Steps = std::vector<std::string>;

TEST(NormalStart, StepsAndShutdownInOrder) {
  test::TempDir dir;
  ASSERT_FALSE(saveDarkTheme(dir.path(), true));
  RecordingPlatform os;
  os.root = dir.path();
  launcherHooks hooks = recordingHooks(os);
  Context appContext;
  os.whileShown = [&](shell& s) {
    appContext = s.context;
    EXPECT_FALSE(s.context.done());
    EXPECT_EQ(s.root, dir.path());
    EXPECT_EQ(s.launcherVersion, appversion::Version());
    EXPECT_EQ(s.pendingLauncherFailure, "ล้มเหลว");
    EXPECT_EQ(s.client->URL, "https://localhost/jovdata/version.json");
    // What the state holds once loaded: the settings page, the checking text, the saved
    // theme and what the later parts read.
    EXPECT_EQ(s.state.page, 0);
    EXPECT_EQ(s.state.patchMessage, "กำลังตรวจอัปเดต");
    EXPECT_TRUE(s.state.darkTheme);
    EXPECT_EQ(s.state.patchVersion, "1.2.3");
    EXPECT_FALSE(s.state.busy);
    s.post([] {});  // the flows reach the UI thread through the window's queue
  };

  EXPECT_EQ(runLauncher({"--jov-update-finished"}, os.make(), hooks), 0);
  EXPECT_EQ(os.steps, (Steps{"programFolder", "consumeResult", "loadState", "takeStartMonitor", "createFonts",
                             "newClient", "createWindow", "setWindowIcon", "createTray", "makeBorderless",
                             "startLayoutFix", "runMessageLoop",
                             // the starting handler: shown only once centred
                             "refreshGameActivity", "centreWindow", "showWindow", "autoCheck",
                             "startNoticeTicker", "started", "loopEnded",
                             // shutdown
                             "disposeTray", "releaseWindowIcon", "joinWindowTasks", "releaseFonts"}));
  EXPECT_TRUE(os.texts.empty());
  EXPECT_EQ(os.posted.size(), 1u);
  EXPECT_TRUE(appContext.done());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "JOV_data" / "perfect_sound"));
}

TEST(NormalStart, EachFailureStopsReleasesAndExitsAsItShould) {
  struct Case {
    const char* name;
    const char* failing;  // a step that fails, or ""
    bool dataFolderIsFile;
    int exit;
    Steps steps;
    std::string text;  // the message, up to its varying end
  } cases[] = {
      {"no program path", "programFolder", false, exitStartFailed, {"programFolder", "printError"},
       "JOVLauncher: no path"},
      {"JOV_data is a file", "", true, 0,
       {"programFolder", "takeStartMonitor", "createFonts", "showUnowned", "releaseFonts"},
       "สร้างโฟลเดอร์ JOV_data ไม่สำเร็จ: "},
      {"no window", "createWindow", false, exitStartFailed,
       {"programFolder", "takeStartMonitor", "createFonts", "createWindow", "printError", "releaseFonts"},
       "JOVLauncher: createWindow failed"},
      {"no window icon", "setWindowIcon", false, 0,
       {"programFolder", "takeStartMonitor", "createFonts", "createWindow", "setWindowIcon", "showError",
        "disposeWindow", "releaseFonts"},
       "กำหนดไอคอนโปรแกรมไม่สำเร็จ: setWindowIcon failed"},
      {"window cannot be centred", "centreWindow", false, 0,
       {"programFolder", "takeStartMonitor", "createFonts", "createWindow", "setWindowIcon", "createTray",
        "makeBorderless", "startLayoutFix", "runMessageLoop", "centreWindow", "showWindow", "startNoticeTicker",
        "loopEnded", "disposeTray", "releaseWindowIcon", "joinWindowTasks", "releaseFonts"},
       ""},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    if (c.dataFolderIsFile) test::writeFile(dir.path() / "JOV_data", "x");
    RecordingPlatform os;
    os.root = dir.path();
    if (*c.failing) os.failing.insert(c.failing);
    EXPECT_EQ(normalStart(os.make(), {}), c.exit) << c.name;
    EXPECT_EQ(os.steps, c.steps) << c.name;
    if (c.text.empty()) {
      EXPECT_TRUE(os.texts.empty()) << c.name;
    } else {
      ASSERT_EQ(os.texts.size(), 1u) << c.name;
      EXPECT_EQ(os.texts[0].rfind(c.text, 0), 0u) << c.name << ": " << os.texts[0];
    }
    // Once a window was made, its context always ends.
    if (os.sh) {
      EXPECT_TRUE(os.context.done()) << c.name;
    }
  }
}

TEST(NormalStart, HideControlSaysWhyTheTrayCannotHide) {
  struct Case {
    const char* failing;
    Steps tray;  // the tray steps the two presses reach
    std::string text;
  } cases[] = {
      {"", {"hideToTray", "hideToTray"}, ""},
      {"createTray", {}, "สร้างไอคอนถาดระบบไม่ได้: createTray failed"},
      {"hideToTray", {"hideToTray", "hideToTray"}, "ซ่อนโปรแกรมไม่ได้: hideToTray failed"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    RecordingPlatform os;
    os.root = dir.path();
    if (*c.failing) os.failing.insert(c.failing);
    os.whileShown = [&](shell&) {
      os.steps.clear();
      os.wiring.actions.hide();
      os.wiring.actions.hide();  // each press says it again
    };
    EXPECT_EQ(normalStart(os.make(), {}), 0);
    Steps trayDone;
    for (const auto& s : os.steps)
      if (s == "hideToTray" || s == "disposeTray") trayDone.push_back(s);
    Steps want = c.tray;
    if (std::string(c.failing) != "createTray") want.push_back("disposeTray");  // only a tray that exists
    EXPECT_EQ(trayDone, want) << c.failing;
    const Steps shown = c.text.empty() ? Steps{} : Steps{c.text, c.text};
    EXPECT_EQ(os.texts, shown) << c.failing;
  }
}

TEST(NormalStart, ViewActionsReachTheFlowsWithTheShell) {
  test::TempDir dir;
  RecordingPlatform os;
  os.root = dir.path();
  std::vector<std::string> calls;
  shell* seen = nullptr;
  auto rec = [&](std::string name) {
    return [&, name](shell& s) {
      seen = &s;
      calls.push_back(name);
    };
  };
  launcherHooks hooks;
  hooks.startGame = rec("startGame");
  hooks.manualCheck = rec("manualCheck");
  hooks.windowMode = rec("windowMode");
  hooks.choosePicture = rec("choosePicture");
  hooks.restorePicture = rec("restorePicture");
  hooks.bulletin = [&](shell&, int64_t m) { calls.push_back("bulletin " + std::to_string(m)); };
  hooks.lighting = [&](shell&, bool n) { calls.push_back(n ? "lighting new" : "lighting old"); };
  hooks.effects = [&](shell&, bool on) { calls.push_back(on ? "effects on" : "effects off"); };
  os.whileShown = [&](shell& s) {
    const viewActions& a = os.wiring.actions;
    const backgroundActions& b = os.wiring.background;
    a.startGame();
    a.manualCheck();
    a.windowMode();
    b.choose();
    b.restore();
    a.bulletin(2);
    a.lighting(true);
    b.effects(false);
    EXPECT_EQ(seen, &s);
    a.theme();
    EXPECT_TRUE(s.state.darkTheme);
    s.state.busy = true;  // the guard is the shell's action guard
    EXPECT_FALSE(b.beforeAction("window"));
    EXPECT_TRUE(b.beforeAction("theme"));
  };
  EXPECT_EQ(normalStart(os.make(), hooks), 0);
  EXPECT_EQ(calls, (Steps{"startGame", "manualCheck", "windowMode", "choosePicture", "restorePicture", "bulletin 2",
                          "lighting new", "effects off"}));

  // Flows that are not there leave their controls without an action.
  RecordingPlatform bare;
  bare.root = dir.path();
  bare.whileShown = [&](shell&) {
    EXPECT_FALSE(bare.wiring.actions.startGame);
    EXPECT_FALSE(bare.wiring.actions.lighting);
    EXPECT_FALSE(bare.wiring.background.effects);
    EXPECT_TRUE(bare.wiring.actions.theme);
  };
  EXPECT_EQ(normalStart(bare.make(), {}), 0);
}

TEST(NormalStart, ShutdownWaitsForPresenceAndTasksWithABound) {
  // The tasks write into a log they share, so that a shutdown that does not wait shows up
  // as a missing line rather than as a task writing into a finished test.
  struct Log {
    std::mutex mu;
    Steps lines;
    void add(std::string line) {
      std::lock_guard l(mu);
      lines.push_back(std::move(line));
    }
    Steps get() {
      std::lock_guard l(mu);
      return lines;
    }
  };
  auto log = std::make_shared<Log>();
  test::TempDir dir;
  RecordingPlatform os;
  os.root = dir.path();
  launcherPlatform p = os.make();
  p.joinWindowTasks = [log] { log->add("joinWindowTasks"); };
  os.whileShown = [log](shell& s) {
    // The presence task sends its leave report once the context ends; a tracked task
    // finishes its work after the cancel. Shutdown waits for both before going on.
    auto [done, finish] = withCancel(Context::background());
    s.presenceDone = done;
    s.spawn([log, ctx = s.context, finish] {
      ctx.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      log->add("presence left");
      finish();
    });
    s.spawn([log, ctx = s.context] {
      ctx.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      log->add("task ended");
    });
    // A loop (the game activity monitor) is joined with the window's own tasks.
    s.spawnJoined([log, ctx = s.context] {
      ctx.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      log->add("loop ended");
    });
  };
  EXPECT_EQ(normalStart(p, {}), 0);
  Steps got = log->get();
  if (got.size() >= 2) std::sort(got.begin(), got.begin() + 2);
  EXPECT_EQ(got, (Steps{"presence left", "task ended", "joinWindowTasks", "loop ended"}));

  // A task that never stops does not keep the launcher alive: the wait gives up and the
  // task, which owns what it touches, is left to end with the process.
  std::promise<void> release;
  RecordingPlatform stuck;
  stuck.root = dir.path();
  stuck.whileShown = [released = release.get_future().share()](shell& s) { s.spawn([released] { released.wait(); }); };
  EXPECT_EQ(normalStart(stuck.make(), {}), 0);
  EXPECT_EQ(stuck.steps.back(), "releaseFonts");
  release.set_value();
}

}  // namespace
}  // namespace jov::app

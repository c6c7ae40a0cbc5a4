// The update check and the game start against recorded calls: the UI queue is drained by
// hand and tasks run inline, so each case is one fixed sequence of calls and posts.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "../../support/fake_transport.h"
#include "app/flows/game_start.h"
#include "app/flows/presence_status.h"
#include "app/flows/update_check.h"
#include "app/view/notice.h"
#include "runtimepatch/update.h"

namespace jov::app {
namespace {

using Calls = std::vector<std::string>;

// With none, Prepare leaves its output empty and returns no error, so the check goes on to the
// runtime files; ready fills the output with a plan to start, and fails returns an error.
enum class Plan { none, ready, fails };  // what Prepare answers

// One fixture holds a shell, the state the shell works on and the recorders. The callbacks capture
// this, so a fixture must stay where it was built; each case makes a new one instead of copying or
// reusing it.
struct FlowFixture {
  // Outcomes of the recorded calls.
  bool gameRunning = false, checkFailed = false, localReady = true;
  // False leaves the Prepare call unset, which the check has to report as an error instead of
  // skipping the launcher step.
  bool bindPrepare = true;
  Plan plan = Plan::none;
  Error startErr, updateErr, reconcileErr;
  bool reconciled = false;
  bool gameProcess = false;  // what the start-game probe sees
  Error probeErr;
  // Compared with the full recorded name, so a sound step has to be given as
  // "preparePerfectSound(on)" or "(off)". Only the calls recorded through step() look at it; the
  // others have their own error fields above.
  std::string failingStep;  // a preparation or launch step that fails
  runtimepatch::Result result{.Version = "1.4.0", .Message = "ไฟล์ล่าสุดแล้ว", .Notice = "ประกาศจากไฟล์", .NoticePresent = true};

  // Declared before sh because sh is built from it. The flows change it through the shell and the
  // tests read the outcome here.
  uiState state;
  shell sh{"/game", "1.0.25", state, Context::background(), ""};
  std::vector<std::function<void()>> queue;
  Calls calls;
  std::vector<std::string> boxes;
  bool window = true;
  int closes = 0;

  FlowFixture() {
    sh.post = [this](std::function<void()> f) { queue.push_back(std::move(f)); };
    // Running the task inline means that all background work is over when checkForUpdates or
    // startGame returns. What is left is the posts in queue, which lets a test look at the state
    // between the work and its result.
    sh.spawn = [](std::function<void()> task) { task(); };
    // Reads the flag at the moment of the call, so a test can take the window away after the work
    // has run but before its posts do.
    sh.windowExists = [this] { return window; };
    sh.repaint = [] {};
    // The text arrives as a view, so the box keeps its own copy to compare after the flow has
    // returned.
    sh.showError = [this](std::string_view t) { boxes.emplace_back(t); };
    sh.close = [this] { ++closes; };
  }

  // The name is recorded before the outcome is chosen, so a failing step still appears in calls,
  // as the last one before whatever the flow does after a failure.
  Error step(const std::string& name) {
    calls.push_back(name);
    return failingStep == name ? Error::make(name + " ล้มเหลว") : Error{};
  }

  // Binds the recorders; call after setting the outcomes.
  void bind() {
    // The recorders read the outcome fields when they are called, so most fields still work if
    // changed after bind(). The exception is bindPrepare, which is read here once.
    auto c = std::make_shared<flowCalls>();
    c->refreshGameActivity = [this](uiState& s) {
      calls.push_back("refreshGameActivity");
      s.gameRunning = gameRunning;
      s.gameCheckFailed = checkFailed;
    };
    c->LocalReady = [this](const std::filesystem::path&) {
      calls.push_back("LocalReady");
      return localReady ? Error{} : Error::make("ไฟล์ไม่ครบ");
    };
    c->ReadInstalled = [this](const std::filesystem::path&) {
      calls.push_back("ReadInstalled");
      return std::string("1.3.9");
    };
    if (bindPrepare) {
      // Checks that the flow passes on the shell's own client and launcher version, then reports
      // progress before it picks an outcome. That puts the progress post ahead of the check's
      // later posts whichever way Prepare ends.
      c->Prepare = [this](const Context&, const std::shared_ptr<const runtimepatch::Client>& client,
                          const std::filesystem::path&, const std::string& version,
                          const runtimepatch::StatusFunc& progress, std::optional<launcherPlan>& out) -> Error {
        calls.push_back("Prepare");
        EXPECT_EQ(client, sh.client);
        EXPECT_EQ(version, "1.0.25");
        progress("กำลังดาวน์โหลด Launcher", 0.5);
        if (plan == Plan::fails) return Error::make("ประกาศ Launcher ไม่ถูกต้อง");
        if (plan == Plan::ready) {
          // Start and Close are recorded separately because the table expects Close after Start
          // both when the worker takes over and when it returns an error.
          out = launcherPlan{.Start = [this](const Context&) {
                               calls.push_back("Start");
                               return startErr;
                             },
                             .Close = [this] { calls.push_back("Close"); }};
        }
        return {};
      };
    }
    c->Update = [this](const Context&, const runtimepatch::Client&, const std::filesystem::path& root,
                       const runtimepatch::StatusFunc&, runtimepatch::Result& out) {
      calls.push_back("Update");
      EXPECT_EQ(root, std::filesystem::path("/game"));
      // The result is filled in before the error is returned, so a failed update still delivers
      // version 1.4.0. The decision table relies on this when it checks patchVersion on failed
      // passes.
      out = result;
      return updateErr;
    };
    c->reconcileReturnedShader = [this](const std::filesystem::path&, bool& r) {
      calls.push_back("reconcileReturnedShader");
      r = reconciled;
      return reconcileErr;
    };
    c->loadGameOptions = [this](const std::filesystem::path&, uiState&) { calls.push_back("loadGameOptions"); };
    // Unlike refreshGameActivity this does not touch the state: it answers through the reference
    // and can fail. The start therefore decides from a fresh probe and not from what the last
    // check stored.
    c->probeGameActivity = [this](bool& running) {
      calls.push_back("probeGameActivity");
      running = gameProcess;
      return probeErr;
    };
    c->requireGameSettingsIdle = [this] { return step("requireGameSettingsIdle"); };
    c->ensurePerfectSound = [this](const Context&, const std::filesystem::path&) { return step("ensurePerfectSound"); };
    c->preparePerfectSound = [this](const std::filesystem::path&, bool on) {
      // The flag becomes part of the name, so the expected lists can tell installing the sounds
      // from going back to the game's own.
      return step(on ? "preparePerfectSound(on)" : "preparePerfectSound(off)");
    };
    c->ensureLoginBackground = [this](const std::filesystem::path&) { return step("ensureLoginBackground"); };
    // The idle check comes from the flow. When it runs, it records a second
    // requireGameSettingsIdle right after prepareVELLaunchConfig; when this step itself fails, the
    // check is not run and the step's error is returned.
    c->prepareVELLaunchConfig = [this](const std::filesystem::path&, const std::function<Error()>& idle) {
      Error err = step("prepareVELLaunchConfig");
      // The loader settings get the same idle check, run again right before the change.
      if (!err) err = idle();
      return err;
    };
    c->launchGameAndWait = [this](const Context&, const std::filesystem::path&, void*) {
      return step("launchGameAndWait");
    };
    sh.calls = c;
  }

  // A posted function may post again. Each round moves the queue into a local vector first,
  // because a push_back into the vector being looped over could reallocate it; the outer loop
  // repeats until a round adds nothing.
  void drain() {
    while (!queue.empty()) {
      auto q = std::move(queue);
      queue.clear();
      for (auto& f : q) f();
    }
  }
};

const std::string waitText = "รอปิดเกมครบทุกจอเพื่อตรวจอัปเดต";
const std::string notReadyBox = "ไฟล์ในเครื่องยังไม่พร้อม กรุณาปิดเกมทุกจอก่อนตรวจและติดตั้งอัปเดต";
const std::string launcherFailed = "อัปเดต Launcher ไม่สำเร็จ กรุณาลองใหม่";
const std::string checkFailedText = "ตรวจไฟล์หรือตั้งค่าแสงไม่สำเร็จ กรุณาลองอีกครั้ง";
const std::string handingOver = "กำลังติดตั้ง Launcher จะเปิดกลับให้อัตโนมัติ";
// The line after the heading is the same text the cases put into pendingLauncherFailure, so the
// whole box is compared and not just its heading.
const std::string lastFailure = "ติดตั้ง Launcher ไม่สำเร็จ ได้เปิดตัวเดิมกลับมา:\nไฟล์ถูกล็อก";

// Each row sets the outcomes, runs one check to its end and compares the calls in order, then the
// state, the boxes and the closes. An added, dropped or reordered call fails the row even if the
// final state is right.
TEST(CheckForUpdates, DecisionTable) {
  struct Case {
    const char* name;
    std::function<void(FlowFixture&)> setup;
    bool manual;
    Calls calls;
    // The values expected after the queue is drained. Every row starts with pendingCheck true, so
    // true here means the check is still owed and false means this pass used it up.
    bool busy, ready, pendingCheck;
    std::string message;
    std::vector<std::string> boxes;
    int closes = 0;
    bool failureLeft = false;  // the last self-update's text is still waiting to be shown
  };
  // While a game runs, or when that cannot be determined, neither Prepare nor Update may be
  // called. Readiness then comes from LocalReady and the version from ReadInstalled.
  const Calls waitCalls{"refreshGameActivity", "LocalReady", "ReadInstalled"};
  const Calls fullPass{"refreshGameActivity", "Prepare", "Update", "reconcileReturnedShader", "loadGameOptions"};
  // The full pass without Prepare: an automatic check does not retry a self-update that has just
  // failed, but it still updates the runtime files.
  const Calls runtimeOnly{"refreshGameActivity", "Update", "reconcileReturnedShader", "loadGameOptions"};
  const std::string readyText = "ไฟล์ล่าสุดแล้ว · พร้อมเข้าเกม";
  // The manual flag matters in two places. While waiting for the game, incomplete files raise a
  // box only for a manual check. With a failed self-update pending, only a manual check calls
  // Prepare again; if that fails too, its own error is shown and the older text is kept.
  Case cases[] = {
      {"game running, automatic: only the local files", [](FlowFixture& f) { f.gameRunning = true; }, false,
       waitCalls, false, true, true, waitText, {}},
      {"check failed, manual, files incomplete", [](FlowFixture& f) { f.checkFailed = true, f.localReady = false; },
       true, waitCalls, false, false, true, waitText, {notReadyBox}},
      {"game running, manual, files complete: no box", [](FlowFixture& f) { f.gameRunning = true; }, true,
       waitCalls, false, true, true, waitText, {}},
      {"game running, automatic, files incomplete: no box",
       [](FlowFixture& f) { f.gameRunning = true, f.localReady = false; }, false, waitCalls, false, false, true,
       waitText, {}},
      {"nothing new", [](FlowFixture&) {}, false, fullPass, false, true, false, readyText, {}},
      {"newer launcher handed over: close only, still busy", [](FlowFixture& f) { f.plan = Plan::ready; }, false,
       {"refreshGameActivity", "Prepare", "Start", "Close"}, true, false, false, handingOver, {}, 1},
      {"worker did not take over",
       [](FlowFixture& f) { f.plan = Plan::ready, f.startErr = Error::make("ตัวติดตั้งไม่ตอบ"); }, false,
       {"refreshGameActivity", "Prepare", "Start", "Close"}, false, false, false, launcherFailed, {"ตัวติดตั้งไม่ตอบ"}},
      {"release check failed: no runtime step", [](FlowFixture& f) { f.plan = Plan::fails; }, true,
       {"refreshGameActivity", "Prepare"}, false, false, false, launcherFailed, {"ประกาศ Launcher ไม่ถูกต้อง"}},
      {"a build without the release check fails it", [](FlowFixture& f) { f.bindPrepare = false; }, false,
       {"refreshGameActivity"}, false, false, false, launcherFailed, {"Prepare is not available in this build"}},
      {"automatic after a failed self-update: launcher step skipped, text once",
       [](FlowFixture& f) { f.sh.pendingLauncherFailure = "ไฟล์ถูกล็อก"; }, false, runtimeOnly, false, true, false,
       readyText, {lastFailure}},
      {"manual after a failed self-update retries it",
       [](FlowFixture& f) { f.sh.pendingLauncherFailure = "ไฟล์ถูกล็อก"; }, true, fullPass, false, true, false,
       readyText, {lastFailure}},
      {"manual retry failing keeps the text for later",
       [](FlowFixture& f) { f.sh.pendingLauncherFailure = "ไฟล์ถูกล็อก", f.plan = Plan::fails; }, true,
       {"refreshGameActivity", "Prepare"}, false, false, false, launcherFailed, {"ประกาศ Launcher ไม่ถูกต้อง"}, 0,
       true},
      {"runtime update failed: no reconciliation", [](FlowFixture& f) { f.updateErr = Error::make("ลายเซ็นไม่ถูกต้อง"); },
       false, {"refreshGameActivity", "Prepare", "Update", "loadGameOptions"}, false, false, false, checkFailedText,
       {"ลายเซ็นไม่ถูกต้อง"}},
      {"reconciliation failed", [](FlowFixture& f) { f.reconcileErr = Error::make("ShaderFX ถูกใช้อยู่"); }, false,
       fullPass, false, false, false, checkFailedText, {"ShaderFX ถูกใช้อยู่"}},
      {"shader folder came back", [](FlowFixture& f) { f.reconciled = true; }, false, fullPass, false, true, false,
       "พบ ShaderFX กลับมา · ใช้แสงใหม่ · พร้อมเข้าเกม", {}},
      {"busy: nothing at all", [](FlowFixture& f) { f.state.busy = true, f.state.patchMessage = "x"; }, true, {}, true,
       false, false, "x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowFixture f;
    // Set to values that a check must change, so that clearing them can be seen. The setup runs
    // afterwards and may override them.
    f.sh.pendingCheck = true;
    f.state.download.Total = 7;
    c.setup(f);
    f.bind();
    // Taken before the call because the check sets busy itself, and a handed-over launcher leaves
    // it set at the end.
    const bool wasBusy = f.state.busy;
    checkForUpdates(f.sh, c.manual);
    f.drain();
    EXPECT_EQ(f.calls, c.calls);
    EXPECT_EQ(f.state.busy, c.busy);
    EXPECT_EQ(f.state.ready, c.ready);
    // For an idle start this is simply c.pendingCheck. For a busy start it is true whatever the
    // row says: the refused check must leave the flag as it was set above, so the false in the
    // busy row is not used.
    EXPECT_EQ(f.sh.pendingCheck, c.pendingCheck && !wasBusy ? true : wasBusy);
    EXPECT_EQ(f.state.patchMessage, c.message);
    EXPECT_EQ(f.boxes, c.boxes);
    EXPECT_EQ(f.closes, c.closes);
    EXPECT_EQ(!f.sh.pendingLauncherFailure.empty(), c.failureLeft);
    // Selects the rows that got past the wait for the game: those with four or five calls, and the
    // two that stopped at Prepare. The three-call waiting rows and the busy row with no calls are
    // left out.
    if (c.calls.size() > 3 || c.calls == Calls{"refreshGameActivity", "Prepare"} ||
        c.calls == Calls{"refreshGameActivity"}) {
      EXPECT_EQ(f.state.download.Total, 0) << "a check clears the download it started with";
    }
    // Ending in loadGameOptions means that Update was reached, so the version is the one it
    // returned. The waiting rows show 1.3.9 from ReadInstalled instead.
    if (c.calls.size() > 1 && c.calls.back() == "loadGameOptions") {
      EXPECT_EQ(f.state.patchVersion, "1.4.0");  // taken from the pass, failed or not
    } else if (c.calls == waitCalls) {
      EXPECT_EQ(f.state.patchVersion, "1.3.9");
    }
  }
}

// The notice in the update result is only a fallback. With noticeLive false it replaces the text
// on show; with noticeLive true the text stays, although the check itself succeeds.
TEST(CheckForUpdates, ManifestNoticeNeverReplacesAPresenceNotice) {
  for (bool live : {false, true}) {
    FlowFixture f;
    f.bind();
    f.state.noticeLive = live;
    f.state.normalNotice = f.state.notice = "ประกาศสด";
    checkForUpdates(f.sh, false);
    f.drain();
    EXPECT_EQ(f.state.notice, live ? "ประกาศสด" : "ประกาศจากไฟล์") << live;
  }
}

TEST(CheckForUpdates, ProgressWhileRunningAndNothingAfterTheWindowIsGone) {
  FlowFixture f;
  f.bind();
  f.state.ready = true;
  checkForUpdates(f.sh, false);
  // Before the queue runs the check shows itself busy and not ready.
  EXPECT_TRUE(f.state.busy);
  EXPECT_FALSE(f.state.ready);
  EXPECT_EQ(f.state.patchMessage, "กำลังตรวจอัปเดต");
  ASSERT_FALSE(f.queue.empty());
  // Called in place and not removed, so it has to be erased before the drain below or it would run
  // a second time.
  f.queue.front()();  // the release check's own progress report
  EXPECT_EQ(f.state.patchMessage, "กำลังดาวน์โหลด Launcher");
  EXPECT_DOUBLE_EQ(f.state.progress, 0.5);

  // The window closes while the rest is queued: nothing more is applied or shown.
  f.queue.erase(f.queue.begin());
  f.result.Version = "9.9.9";
  f.updateErr = Error::make("x");
  // Update and the other calls have already run inside checkForUpdates. Only their posts remain,
  // and these have to look at the window when they run, not when they were queued.
  f.window = false;
  f.drain();
  // The post that would have cleared busy did nothing, so the flag keeps its value from the start
  // of the check.
  EXPECT_TRUE(f.state.busy);
  EXPECT_TRUE(f.boxes.empty());

  // The handlers the client calls also post nothing that acts without a window, and the
  // status handler ignores reports once the application is closing.
  auto [ctx, cancel] = withCancel(Context::background());
  f.sh.context = ctx;
  f.window = true;
  serviceStatusHandler(f.sh)("runtime", Error::make("503"));
  downloadProgressHandler(f.sh)(DownloadProgress{.Total = 10});
  f.drain();
  EXPECT_TRUE(f.state.serviceOutages && f.state.serviceOutages->count("runtime"));
  EXPECT_EQ(f.state.download.Total, 10);
  // The window exists and the queue was just drained, so an empty queue after the next report can
  // only come from the cancelled context: the handler does not post at all.
  cancel();
  serviceStatusHandler(f.sh)("launcher", Error::make("503"));
  EXPECT_TRUE(f.queue.empty());
}

TEST(StartGame, PreparesThenLaunches) {
  // requireGameSettingsIdle appears twice on purpose: once before the first change to the game's
  // files, and once from inside prepareVELLaunchConfig. loadGameOptions comes last in every row,
  // including the failed ones.
  const Calls allSteps{"probeGameActivity",     "ensurePerfectSound",     "requireGameSettingsIdle",
                       "preparePerfectSound(on)", "ensureLoginBackground", "reconcileReturnedShader",
                       "prepareVELLaunchConfig", "requireGameSettingsIdle", "launchGameAndWait",
                       "loadGameOptions"};
  struct Case {
    const char* name;
    std::function<void(FlowFixture&)> setup;
    Calls calls;
    std::string message;
    std::vector<std::string> boxes;
  };
  const std::string opened = "เปิดเกมแล้ว · กดเริ่มเกมเพื่อเปิดจอถัดไป";
  const std::string failed = "เปิดเกมไม่สำเร็จ";
  // Most failures show the step's error unchanged, while the login picture and the probe put their
  // own explanation in front of it. With a game already running the preparation is skipped even if
  // Perfect Sound is on, leaving the probe, the launch and the options.
  Case cases[] = {
      {"no game: every step in order", [](FlowFixture& f) { f.state.perfectSound = true; }, allSteps, opened, {}},
      {"without Perfect Sound no download, the game's own sounds",
       [](FlowFixture&) {},
       {"probeGameActivity", "requireGameSettingsIdle", "preparePerfectSound(off)", "ensureLoginBackground",
        "reconcileReturnedShader", "prepareVELLaunchConfig", "requireGameSettingsIdle", "launchGameAndWait",
        "loadGameOptions"},
       opened,
       {}},
      {"a game runs: only the launch",
       [](FlowFixture& f) { f.gameProcess = true, f.state.perfectSound = true; },
       {"probeGameActivity", "launchGameAndWait", "loadGameOptions"},
       opened,
       {}},
      {"the first failing step ends the preparation",
       [](FlowFixture& f) { f.state.perfectSound = true, f.failingStep = "requireGameSettingsIdle"; },
       {"probeGameActivity", "ensurePerfectSound", "requireGameSettingsIdle", "loadGameOptions"},
       failed,
       {"requireGameSettingsIdle ล้มเหลว"}},
      {"a picture failure is named as such",
       [](FlowFixture& f) { f.failingStep = "ensureLoginBackground"; },
       {"probeGameActivity", "requireGameSettingsIdle", "preparePerfectSound(off)", "ensureLoginBackground",
        "loadGameOptions"},
       failed,
       {"เตรียมภาพหน้า Login ไม่สำเร็จ: ensureLoginBackground ล้มเหลว"}},
      {"a failed probe launches nothing",
       [](FlowFixture& f) { f.probeErr = Error::make("snapshot"); },
       {"probeGameActivity", "loadGameOptions"},
       failed,
       {"ตรวจสถานะเกมก่อนเปิดจอใหม่ไม่ได้: snapshot"}},
      {"closing during the preparation launches nothing",
       [](FlowFixture& f) {
         // The context is cancelled before startGame is called. The recorders ignore it, so the
         // whole preparation still runs, and the cancellation is noticed just before the launch,
         // which must not be recorded.
         auto [ctx, cancel] = withCancel(Context::background());
         cancel();
         f.sh.context = ctx;
       },
       {"probeGameActivity", "requireGameSettingsIdle", "preparePerfectSound(off)", "ensureLoginBackground",
        "reconcileReturnedShader", "prepareVELLaunchConfig", "requireGameSettingsIdle", "loadGameOptions"},
       failed,
       {errCanceled.text()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowFixture f;
    // Without ready, startGame would run an update check instead, and every expected list here
    // would be wrong.
    f.state.ready = true;
    c.setup(f);
    f.bind();
    startGame(f.sh);
    // While the task's result is queued the start shows itself.
    EXPECT_TRUE(f.state.busy && f.state.launching);
    EXPECT_EQ(f.state.patchMessage, "กำลังเปิดตัวเกม...");
    EXPECT_DOUBLE_EQ(f.state.progress, 1.0);
    f.drain();
    EXPECT_EQ(f.calls, c.calls);
    EXPECT_FALSE(f.state.busy || f.state.launching);
    // A failed start leaves ready set, so the next press tries to start again instead of falling
    // back to an update check.
    EXPECT_TRUE(f.state.ready);
    EXPECT_EQ(f.state.patchMessage, c.message);
    EXPECT_EQ(f.boxes, c.boxes);
  }
}

TEST(StartGame, NotReadyChecksBusyDoesNothingGoneWindowShowsNothing) {
  {
    FlowFixture f;  // not ready: a manual check, which retries a failed self-update
    f.sh.pendingLauncherFailure = "ไฟล์ถูกล็อก";
    f.bind();
    startGame(f.sh);
    f.drain();
    // Guards the index below. Prepare in second place proves that the check was manual: with a
    // failure pending, an automatic one would have Update there.
    ASSERT_GE(f.calls.size(), 2u);
    EXPECT_EQ(f.calls[1], "Prepare");
    EXPECT_TRUE(f.state.ready);
  }
  {
    FlowFixture f;
    f.bind();
    // Busy has to win over ready, otherwise a second press could begin another launch while work
    // is under way.
    f.state.ready = f.state.busy = true;
    startGame(f.sh);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_FALSE(f.state.launching);
  }
  {
    FlowFixture f;
    f.bind();
    f.state.ready = true;
    f.failingStep = "launchGameAndWait";
    startGame(f.sh);
    // The launch has already failed by now, but its result is still queued. Without a window
    // neither the state nor the error box may follow, so launching stays true.
    f.window = false;
    f.drain();
    EXPECT_TRUE(f.state.launching);
    EXPECT_TRUE(f.boxes.empty());
  }
}

// This test replaces the inline spawn with a real thread, because the presence task keeps running
// until its context is cancelled. The posts are collected and run by the test thread after that
// thread has ended.
TEST(StartPresence, NoticeAndStatusReachTheWindowAndDoneIsRaisedAfterTheLeave) {
  auto fake = std::make_shared<test::FakeTransport>();
  // The leave request is recognised by its body; any other request gets a notice with extra
  // spaces. The window must show it trimmed, with each inner run of spaces reduced to one.
  fake->onRequest([](const http::Request& req) -> std::optional<test::FakeAnswer> {
    if (req.body.find("\"leave\"") != std::string::npos) return test::FakeAnswer{.body = R"({"ok":true})"};
    return test::FakeAnswer{.body = R"({"ok":true,"notice":"  ปิดปรับปรุง   คืนนี้ "})"};
  });
  auto client = std::make_shared<presence::Client>();
  client->host = "localhost";
  client->endpoint = "https://localhost/jov_online.php";
  client->id = "0123456789abcdef0123456789abcdef";
  client->session = "fedcba9876543210fedcba9876543210";
  client->version = "1.0.25";
  client->http = presence::presenceHTTPClient(fake, "localhost");
  // Long enough that no second ping falls within the test, which is why exactly two requests are
  // expected at the end.
  client->interval = std::chrono::hours(1);

  FlowFixture f;
  auto [ctx, cancel] = withCancel(Context::background());
  f.sh.context = ctx;
  std::mutex mu;
  std::vector<std::function<void()>> posted;
  // Called from the presence thread while the test thread polls posted, so both sides take the
  // mutex.
  f.sh.post = [&](std::function<void()> fn) {
    std::lock_guard l(mu);
    posted.push_back(std::move(fn));
  };
  std::thread task;
  f.sh.spawn = [&](std::function<void()> fn) { task = std::thread(std::move(fn)); };
  f.sh.client->OnServerStatus = serviceStatusHandler(f.sh);
  startPresence(f.sh, client);
  ASSERT_TRUE(f.sh.presenceDone);
  // Wait for the first ping's two posts: its status and its notice.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard l(mu);
      // The lock is held only for this look and released before the sleep, so the task can post.
      // At 500 rounds of 10 ms the wait is bounded to about 5 seconds, after which the checks
      // below fail instead of hanging.
      if (posted.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(f.sh.presenceDone->done());
  // Ends the hour-long wait between pings. The join then makes sure that the leave has been sent
  // and done raised, and that nobody else writes to posted, so the loop below needs no lock.
  cancel();
  task.join();
  EXPECT_TRUE(f.sh.presenceDone->done());
  for (auto& fn : posted) fn();
  EXPECT_TRUE(f.state.noticeLive);
  EXPECT_EQ(f.state.notice, "ปิดปรับปรุง คืนนี้");
  EXPECT_EQ((*f.state.serviceRevisions)["presence"], 1u);
  EXPECT_FALSE(f.state.serviceOutages->count("presence"));
  const auto seen = fake->seen();
  // One ping and one leave. It is an ASSERT because the next line indexes the second request.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[1].body.find("\"leave\""), std::string::npos);
}

}  // namespace
}  // namespace jov::app

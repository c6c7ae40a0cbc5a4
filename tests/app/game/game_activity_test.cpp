#include "app/game/game_activity.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../../support/testutil.h"
#include "sys/process.h"

namespace fs = std::filesystem;

namespace jov::app {
namespace {

// A process source that answers with a fixed result.
gameProcessSource answering(Error err, processIDSet ids = {}) {
  return [err, ids](processIDSet& out) {
    out = err ? processIDSet{} : ids;
    return err;
  };
}

#ifndef _WIN32
// A copy of /bin/sleep under another name, left running until stopped.
struct NamedSleeper {
  sys::Process p;
  NamedSleeper(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    fs::copy_file("/bin/sleep", dir / name);
    sys::ProcessOptions o;
    o.program = dir / name;
    o.args = {"60"};
    Error err = sys::startProcess(o, p);
    EXPECT_FALSE(err) << err.text();
  }
  // Ended and reaped: a zombie would still be listed under its name.
  void stop() {
    if (!p) return;
    EXPECT_FALSE(p.kill());
    EXPECT_FALSE(p.wait(Context::background()));
  }
  ~NamedSleeper() { stop(); }
};

TEST(GameProcesses, AnyProcessNamedLikeTheGameCounts) {
  test::TempDir dir;
  NamedSleeper game(dir.path() / "a", "Vevidada.exe");
  NamedSleeper upper(dir.path() / "b", "VEVIDADA.EXE");  // another folder, other letter case
  NamedSleeper other(dir.path() / "c", "Vevidada.exe.bak");

  processIDSet ids;
  Error err = gameProcessIDs(ids);
  ASSERT_FALSE(err) << err.text();
  EXPECT_TRUE(ids.count(game.p.pid()));
  EXPECT_TRUE(ids.count(upper.p.pid()));
  EXPECT_FALSE(ids.count(other.p.pid()));
  bool running = false;
  EXPECT_FALSE(probeGameActivity(running));
  EXPECT_TRUE(running);
  err = requireGameSettingsIdle();
  EXPECT_EQ(err.text(), "กรุณาปิดเกมทุกจอก่อนเปลี่ยนการตั้งค่า");

  game.stop();
  upper.stop();
  ASSERT_FALSE(gameProcessIDs(ids));
  EXPECT_FALSE(ids.count(game.p.pid()));
  EXPECT_FALSE(ids.count(upper.p.pid()));
}
#endif

TEST(GameProcesses, ChecksBuiltOnTheProcessSet) {
  const Error snapshot = Error::system(5, "process snapshot: denied");
  struct Case {
    const char* name;
    gameProcessSource source;
    bool running, failed;
    std::string idle;  // the idle check's text, "" for passing
  } cases[] = {
      {"no game", answering({}), false, false, ""},
      {"two games", answering({}, {7, 9}), true, false, "กรุณาปิดเกมทุกจอก่อนเปลี่ยนการตั้งค่า"},
      {"check failed", answering(snapshot), false, true,
       "ตรวจสถานะเกมไม่ได้ กรุณาลองใหม่: process snapshot: denied"},
  };
  for (const auto& c : cases) {
    bool running = !c.running;
    Error err = probeGameActivityWith(c.source, running);
    EXPECT_EQ(running, c.running) << c.name;
    EXPECT_EQ(static_cast<bool>(err), c.failed) << c.name;

    uiState s;
    s.gameRunning = !c.running;  // stale values from an earlier check
    s.gameCheckFailed = !c.failed;
    refreshGameActivityWith(c.source, s);
    EXPECT_EQ(s.gameRunning, c.running) << c.name;
    EXPECT_EQ(s.gameCheckFailed, c.failed) << c.name;

    err = requireGameSettingsIdleWith(c.source);
    EXPECT_EQ(err ? err.text() : "", c.idle) << c.name;
    if (c.failed) {
      EXPECT_TRUE(is(err, snapshot)) << c.name;
      EXPECT_TRUE(hasSystemCode(err, 5)) << c.name;
    }
  }
}

TEST(PrepareOrReuseGame, PreparesOnlyWhenNoGameRunsAndNeverLaunchesBlind) {
  const Error probeFailed = Error::make("snapshot failed");
  const Error prepareFailed = Error::make("prepare failed");
  const Error launchFailed = Error::make("launch failed");
  struct Case {
    const char* name;
    Error probeErr;
    bool running;
    Error prepareErr, launchErr;
    std::vector<std::string> calls;
    Error want;            // returned as it is ...
    std::string wantText;  // ... or with this text
  } cases[] = {
      {"no game", {}, false, {}, {}, {"prepare", "launch"}, {}, ""},
      {"game runs: one more window only", {}, true, {}, {}, {"launch"}, {}, ""},
      {"prepare fails", {}, false, prepareFailed, {}, {"prepare"}, prepareFailed, ""},
      {"launch fails", {}, true, {}, launchFailed, {"launch"}, launchFailed, ""},
      {"probe fails", probeFailed, false, {}, {}, {}, {}, "ตรวจสถานะเกมก่อนเปิดจอใหม่ไม่ได้: snapshot failed"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    Error err = prepareOrReuseGame(
        [&](bool& running) {
          running = c.running;
          return c.probeErr;
        },
        [&] {
          calls.push_back("prepare");
          return c.prepareErr;
        },
        [&] {
          calls.push_back("launch");
          return c.launchErr;
        });
    EXPECT_EQ(calls, c.calls) << c.name;
    if (c.want) {
      EXPECT_TRUE(err.same(c.want)) << c.name << ": " << err.text();
    } else {
      EXPECT_EQ(err ? err.text() : "", c.wantText) << c.name;
    }
    if (c.probeErr) {
      EXPECT_TRUE(is(err, c.probeErr)) << c.name;
    }
  }
}

// The monitor with a scripted process source and a UI queue the test drains itself. The
// source answers with the script's looks in order and then repeats the last one.
struct MonitorRig {
  struct Look {
    bool failed;
    processIDSet ids;
  };
  std::vector<Look> script;
  uiState state;
  bool window = true;
  int repaints = 0, reloads = 0, closed = 0;
  std::function<void(uiState&)> onReload = [](uiState&) {};  // what the settings on disk say

  std::mutex mu;
  std::condition_variable cv;
  size_t next = 0;
  std::deque<std::function<void()>> posted;
  std::thread thread;
  Context ctx;
  std::function<void()> cancel;

  explicit MonitorRig(std::vector<Look> looks) : script(std::move(looks)) {
    std::tie(ctx, cancel) = withCancel(Context::background());
  }
  ~MonitorRig() {
    cancel();
    if (thread.joinable()) thread.join();
  }

  void start() {
    activityMonitorHost h;
    h.post = [this](std::function<void()> f) {
      std::lock_guard l(mu);
      posted.push_back(std::move(f));
      cv.notify_all();
    };
    h.spawn = [this](std::function<void()> f) { thread = std::thread(std::move(f)); };
    h.windowExists = [this] { return window; };
    h.repaint = [this] { ++repaints; };
    h.reloadSettings = [this](const fs::path& root, uiState& s) {
      EXPECT_EQ(root, fs::path("game"));
      EXPECT_EQ(&s, &state);
      ++reloads;
      onReload(s);
    };
    h.processIDs = [this](processIDSet& ids) {
      std::lock_guard l(mu);
      const Look& look = script[std::min(next, script.size() - 1)];
      ++next;
      ids = look.ids;
      return look.failed ? Error::make("snapshot failed") : Error{};
    };
    startGameActivityMonitor(ctx, h, "game", state, [this] { ++closed; }, gameTiming{.monitorPeriod = std::chrono::milliseconds(1)});
  }

  void waitPosted() {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [this] { return !posted.empty(); }));
  }

  // Runs the next look on "the UI thread" (this one).
  void applyNext() {
    waitPosted();
    std::function<void()> f;
    {
      std::lock_guard l(mu);
      f = std::move(posted.front());
      posted.pop_front();
    }
    f();
  }
};

TEST(GameActivityMonitor, CallsBackOncePerLastGameClosed) {
  using Look = MonitorRig::Look;
  const Look none{false, {}}, game{false, {42}}, failed{true, {}};
  struct Case {
    const char* name;
    bool runningAtStart;        // what the start-up check left in the state
    std::vector<Look> looks;
    std::string ui;             // per character: a = apply the next look, g = the action guard saw no game
    int closed;
  } cases[] = {
      {"game closes", false, {game, none}, "aaa", 1},
      {"game ran at start and closed before the first look", true, {none}, "aa", 1},
      {"a click refreshed the state just after the game closed", false, {game, none}, "agaa", 1},
      {"a click right after start-up", true, {none}, "gaa", 1},
      {"a failed check counts as active", false, {failed, none}, "aa", 1},
      {"two games in a row", false, {game, none, game, none}, "aaaaa", 2},
      {"no game at all", false, {none}, "aaa", 0},
      {"still running", false, {game}, "aaa", 0},
  };
  for (const auto& c : cases) {
    MonitorRig rig(c.looks);
    rig.state.gameRunning = c.runningAtStart;
    rig.start();
    for (char ui : c.ui) {
      if (ui == 'a') rig.applyNext();
      if (ui == 'g') rig.state.gameRunning = false;
    }
    EXPECT_EQ(rig.closed, c.closed) << c.name;
    const Look& last = c.looks.back();
    EXPECT_EQ(rig.state.gameRunning, !last.ids.empty()) << c.name;
    EXPECT_EQ(rig.state.gameCheckFailed, last.failed) << c.name;
  }
}

TEST(GameActivityMonitor, EachLookRespectsBusyWindowAndContext) {
  MonitorRig rig({{false, {42}}, {false, {}}});
  rig.start();
  rig.state.busy = true;  // settings are not re-read while a flow runs
  rig.applyNext();
  EXPECT_TRUE(rig.state.gameRunning);
  EXPECT_EQ(rig.reloads, 0);
  EXPECT_EQ(rig.repaints, 1);
  rig.state.busy = false;

  rig.window = false;  // the window is gone: the look changes nothing
  rig.applyNext();
  EXPECT_TRUE(rig.state.gameRunning);
  EXPECT_EQ(rig.repaints, 1);
  rig.window = true;

  rig.applyNext();
  EXPECT_FALSE(rig.state.gameRunning);
  EXPECT_EQ(rig.reloads, 1);
  EXPECT_EQ(rig.closed, 1);
  EXPECT_EQ(rig.repaints, 2);

  // Looks that change nothing the paint reads leave the window alone; a setting changed
  // on disk meanwhile is painted.
  rig.applyNext();
  EXPECT_EQ(rig.repaints, 2);
  rig.onReload = [](uiState& s) { s.bulletin = 2; };
  rig.applyNext();
  EXPECT_EQ(rig.state.bulletin, 2);
  EXPECT_EQ(rig.repaints, 3);

  // Once the application context ends the thread stops, and a look still queued does nothing.
  rig.state.gameRunning = true;
  rig.waitPosted();
  rig.cancel();
  rig.thread.join();
  std::deque<std::function<void()>> left;
  {
    std::lock_guard l(rig.mu);
    left.swap(rig.posted);
  }
  for (auto& f : left) f();
  EXPECT_TRUE(rig.state.gameRunning);
}

}  // namespace
}  // namespace jov::app

/*
 * Checks a game start in its parts: the polling wait for a window, the sequence of process
 * snapshot, loader start and wait, and the status shown at the end. Looks and LaunchRig put
 * recorders in place of the system calls, so the tests can compare the order of steps and the
 * number of looks. Their functions capture the recorder itself, which therefore has to outlive the
 * call under test. A context carries the deadline and the cancellation into the wait, and the
 * cases keep those two endings apart as errGameWindowTimeout and errCanceled.
 */
#include "app/game/game_launch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "../../support/testutil.h"
#include "../../sys/link_maker.h"
#include "app/game/game_files.h"
#include "sys/fs.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace jov::app {
namespace {

// A check that finds the window on look number foundAt (0: never).
struct Looks {
  int foundAt;
  std::atomic<int> count{0};
  std::function<Error(bool&)> check() {
    return [this](bool& found) {
      // The count is raised before the comparison, so the first look is number 1 and a foundAt of
      // 0 never matches.
      found = ++count == foundAt;
      return Error{};
    };
  }
};

TEST(WaitForNewGameWindow, LooksAtOnceThenEveryPollUntilFoundOrEnded) {
  {
    Looks l{1};  // the first look runs before any wait
    auto t0 = Clock::now();
    // With an hour between polls, a wait placed before the first look would break the 10 s limit
    // below.
    EXPECT_FALSE(waitForNewGameWindow(Context::background(), l.check(), 1h));
    EXPECT_LT(Clock::now() - t0, 10s);
  }
  {
    Looks l{3};
    auto t0 = Clock::now();
    EXPECT_FALSE(waitForNewGameWindow(Context::background(), l.check(), 20ms));
    EXPECT_EQ(l.count, 3);
    EXPECT_GE(Clock::now() - t0, 40ms);  // two polls between the three looks
  }
  {
    // A failing look ends the wait immediately. The text gains a prefix, but the original error
    // can still be recognised inside it.
    const Error broken = Error::make("EnumWindows: denied");
    Error err = waitForNewGameWindow(
        Context::background(), [&](bool&) { return broken; }, 1ms);
    EXPECT_EQ(err.text(), "ตรวจหน้าต่างเกมไม่สำเร็จ: EnumWindows: denied");
    EXPECT_TRUE(is(err, broken));
  }
  {
    Looks l{0};  // the deadline passes: the start may still be loading
    // At 5 ms per poll the 60 ms deadline leaves room for several looks, and the lower limit of
    // two tolerates a slow machine.
    auto [ctx, release] = withTimeout(Context::background(), 60ms);
    Error err = waitForNewGameWindow(ctx, l.check(), 5ms);
    EXPECT_TRUE(err.same(errGameWindowTimeout)) << err.text();
    EXPECT_GE(l.count, 2);
  }
  {
    Looks l{0};  // the application closes mid-wait: the wait ends at once, not at the next poll
    auto [ctx, cancel] = withCancel(Context::background());
    std::thread closer([cancel = cancel] {
      std::this_thread::sleep_for(50ms);
      cancel();
    });
    auto t0 = Clock::now();
    // The poll is an hour long, so returning within 10 s shows that the cancellation interrupts
    // the sleep itself.
    Error err = waitForNewGameWindow(ctx, l.check(), 1h);
    closer.join();
    EXPECT_TRUE(err.same(errCanceled)) << err.text();
    EXPECT_LT(Clock::now() - t0, 10s);
    EXPECT_EQ(l.count, 1);
  }
  {
    Looks l{1};  // already ended: not even one look
    // The context is checked before the first look: although that look would find a window, the
    // answer is errCanceled and the count stays 0.
    auto [ctx, cancel] = withCancel(Context::background());
    cancel();
    EXPECT_TRUE(waitForNewGameWindow(ctx, l.check(), 1ms).same(errCanceled));
    EXPECT_EQ(l.count, 0);
  }
}

// The steps of a start as recorders over a scratch game folder.
struct LaunchRig {
  test::LinkDir dir;
  std::vector<std::string> calls;
  Error idsErr, startErr;
  int windowAt = 1;  // the look that finds the window; 0: never
  int looks = 0;
  fs::path started, looked;
  processIDSet seenBefore;

  gameLaunchSteps steps() {
    gameLaunchSteps s;
    s.processIDs = [this](processIDSet& ids) {
      calls.push_back("ids");
      // The set is filled even when idsErr is returned. The ids must reach hasNewWindow unchanged,
      // because they mark the games that do not count as new.
      ids = {7, 9};
      return idsErr;
    };
    s.startLoader = [this](const fs::path& folder) {
      calls.push_back("start");
      started = folder;
      return startErr;
    };
    s.hasNewWindow = [this](const fs::path& folder, const processIDSet& before, bool& found) {
      // Only the first look is recorded, so the expected calls do not depend on how many polls the
      // timing allowed.
      if (looks++ == 0) calls.push_back("look");
      looked = folder;
      seenBefore = before;
      // looks was raised just above, so a windowAt of 3 finds the window on the third look.
      found = looks == windowAt;
      return Error{};
    };
    return s;
  }
};

// About twenty polls fit into the deadline, so the case that never finds a window ends after
// roughly 100 ms.
const gameTiming quick{.windowPoll = 5ms, .launchDeadline = 100ms};

TEST(LaunchGameAndWait, StartsOnceThenWaitsForAWindowNotSeenBefore) {
  using Calls = std::vector<std::string>;
  const Error snapshot = Error::make("snapshot failed");
  // An empty want together with an empty wantText means the start must succeed. In "closing
  // already" the ids are still read but no loader starts, so the context is checked between those
  // two steps.
  struct Case {
    const char* name;
    Error idsErr, startErr;
    int windowAt;
    bool cancelled;  // the application context has ended before the start
    Calls calls;
    Error want;            // the same error ...
    std::string wantText;  // ... or this text
  } cases[] = {
      {"window on the third look", {}, {}, 3, false, {"ids", "start", "look"}, {}, ""},
      {"no window in time", {}, {}, 0, false, {"ids", "start", "look"}, errGameWindowTimeout, ""},
      {"prompt declined", {}, errElevationCancelled, 1, false, {"ids", "start"}, errElevationCancelled, ""},
      {"games before unknown", snapshot, {}, 1, false, {"ids"}, {}, "ตรวจจอเกมเดิมไม่สำเร็จ: snapshot failed"},
      {"closing already", {}, {}, 1, true, {"ids"}, errCanceled, ""},
  };
  for (const auto& c : cases) {
    LaunchRig rig;
    rig.idsErr = c.idsErr;
    rig.startErr = c.startErr;
    rig.windowAt = c.windowAt;
    auto [ctx, cancel] = withCancel(Context::background());
    if (c.cancelled) cancel();
    Error err = launchGameAndWaitWith(ctx, rig.dir.path(), rig.steps(), quick);
    EXPECT_EQ(rig.calls, c.calls) << c.name;
    if (c.want) {
      EXPECT_TRUE(err.same(c.want)) << c.name << ": " << err.text();
    } else {
      EXPECT_EQ(err ? err.text() : "", c.wantText) << c.name;
    }
    if (c.windowAt == 3 && !c.startErr) {
      // Three looks and the ids 7 and 9 show that the snapshot taken before the start is the one
      // handed to the search.
      EXPECT_EQ(rig.looks, 3) << c.name;
      EXPECT_EQ(rig.seenBefore, (processIDSet{7, 9})) << c.name;
    }
  }
}

TEST(LaunchGameAndWait, WorksOnTheResolvedFolder) {
  LaunchRig rig;
  fs::create_directory(rig.dir.path() / "real");
  if (!test::makeLink(rig.dir.path() / "real", rig.dir.path() / "game", true)) GTEST_SKIP() << "no folder links here";
  fs::path real;
  // The expected path is resolved as well, because the scratch folder may itself be reached
  // through a link.
  ASSERT_FALSE(sys::resolvePath(rig.dir.path() / "real", real));
  ASSERT_FALSE(launchGameAndWaitWith(Context::background(), rig.dir.path() / "game", rig.steps(), quick));
  EXPECT_EQ(rig.started, real);
  EXPECT_EQ(rig.looked, real);

  // The folder is resolved before the first step, so a missing one leaves the recorded calls
  // empty.
  LaunchRig missing;  // no game folder: the resolution's own error, nothing asked
  Error err = launchGameAndWaitWith(Context::background(), missing.dir.path() / "gone", missing.steps(), quick);
  EXPECT_TRUE(sys::notFound(err)) << err.text();
  EXPECT_TRUE(missing.calls.empty());
}

TEST(LaunchGameAndWait, ClosingDuringTheWaitIsNoTimeout) {
  LaunchRig rig;
  rig.windowAt = 0;
  auto [app, cancel] = withCancel(Context::background());
  std::thread closer([cancel = cancel] {
    std::this_thread::sleep_for(30ms);
    cancel();
  });
  // An hour's deadline rules out a timeout, so the cancellation after 30 ms is the only thing that
  // can end this wait.
  Error err = launchGameAndWaitWith(app, rig.dir.path(), rig.steps(), {.windowPoll = 5ms, .launchDeadline = 1h});
  closer.join();
  EXPECT_TRUE(err.same(errCanceled)) << err.text();
}

TEST(FinishGameLaunch, ClearsTheStartAndSaysHowItWent) {
  // A declined prompt and a timeout have texts of their own and are recognised through wrapping as
  // well. Other errors, errCanceled included, get the general failure text.
  struct Case {
    Error err;
    std::string status;
  } cases[] = {
      {{}, "เปิดเกมแล้ว · กดเริ่มเกมเพื่อเปิดจอถัดไป"},
      {errElevationCancelled, "ยกเลิกการเปิดเกม · กดเริ่มเกมเพื่อลองใหม่"},
      {errorf("start: %w", errElevationCancelled), "ยกเลิกการเปิดเกม · กดเริ่มเกมเพื่อลองใหม่"},
      {errGameWindowTimeout, "เกมยังเปิดไม่เสร็จ · ตรวจหน้าจอก่อนกดเริ่มอีกครั้ง"},
      {errorf("wait: %w", errGameWindowTimeout), "เกมยังเปิดไม่เสร็จ · ตรวจหน้าจอก่อนกดเริ่มอีกครั้ง"},
      {Error::make("เปิด VEL2Loader.exe ไม่สำเร็จ: x"), "เปิดเกมไม่สำเร็จ"},
      {errCanceled, "เปิดเกมไม่สำเร็จ"},
  };
  for (const auto& c : cases) {
    uiState s;
    // The flags and the download start out set, so the checks below show that the finish clears
    // them and leaves ready alone.
    s.busy = s.launching = s.ready = true;
    s.download.Name = "patch.zip";
    s.download.Total = 10;
    finishGameLaunch(s, c.err);
    EXPECT_FALSE(s.busy);
    EXPECT_FALSE(s.launching);
    EXPECT_TRUE(s.ready);  // a start never changes readiness
    EXPECT_EQ(s.download, DownloadProgress{});
    EXPECT_EQ(s.patchMessage, c.status) << c.err.text();
  }
}

}  // namespace
}  // namespace jov::app

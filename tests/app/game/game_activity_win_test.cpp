// The activity monitor over the real process snapshot, with two fake games running.
#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "../../support/fake_game.h"
#include "app/game/game_activity.h"

namespace jov::app {
namespace {

// The monitor gets a hand-drained queue in place of a UI thread, so the callback and the state
// change can be observed between two game exits. The first exit must change nothing, because one
// process of the same name still runs in the folder.
TEST(GameActivityMonitor, LastOfTwoGamesClosingCallsBackOnce) {
  // With no buffer the call returns the size needed, so 0 means the variable does not exist.
  if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0) GTEST_SKIP() << "no display for the game window";
  test::FakeGame game;
  ASSERT_TRUE(test::startIn(game.path() / "Vevidada.exe"));
  ASSERT_TRUE(test::startIn(game.path() / "Vevidada.exe"));
  ASSERT_TRUE(test::poll([&] { return game.processes("Vevidada.exe").size() == 2; }));
  const auto ids = game.processes("Vevidada.exe");

  // The UI queue, drained by this thread.
  std::mutex mu;
  std::deque<std::function<void()>> posted;
  // The queue is swapped out under the lock and run after releasing it, so a posted function that
  // posts again does not deadlock on mu.
  auto drain = [&] {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard l(mu);
      now.swap(posted);
    }
    for (auto& f : now) f();
  };
  uiState state;
  // Taken before the monitor starts, so it begins from a state that already says a game runs.
  refreshGameActivity(state);
  ASSERT_TRUE(state.gameRunning);
  int closed = 0;
  std::thread monitor;
  activityMonitorHost host;
  host.post = [&](std::function<void()> f) {
    std::lock_guard l(mu);
    posted.push_back(std::move(f));
  };
  host.spawn = [&](std::function<void()> f) { monitor = std::thread(std::move(f)); };
  host.windowExists = [] { return true; };
  host.repaint = [] {};
  host.reloadSettings = [](const std::filesystem::path&, uiState&) {};
  auto [ctx, cancel] = withCancel(Context::background());
  startGameActivityMonitor(ctx, host, game.path(), state, [&] { ++closed; },
                           {.monitorPeriod = std::chrono::milliseconds(100)});

  auto end = [&](uint32_t pid) {
    sys::Process p;
    ASSERT_FALSE(sys::openProcess(pid, p, PROCESS_TERMINATE | sys::processQueryAndWait));
    ASSERT_FALSE(p.kill());
    bool ended = false;
    ASSERT_FALSE(p.waitFor(std::chrono::seconds(10), ended));
    ASSERT_TRUE(ended);
  };
  auto settle = [&] {  // a few looks after the change
    // Ten waits of 100 ms span about ten monitor periods, long enough for a second, unwanted
    // callback to show up in closed.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      drain();
    }
  };
  end(ids[0]);
  settle();
  EXPECT_EQ(closed, 0) << "one game still runs";
  EXPECT_TRUE(state.gameRunning);
  end(ids[1]);
  settle();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(state.gameRunning);
  EXPECT_FALSE(state.gameCheckFailed);

  // Cancelling has to come before the join, which would otherwise wait on a monitor still looking.
  // The join also keeps mu and posted alive until the thread has stopped using them.
  cancel();
  monitor.join();
}

}  // namespace
}  // namespace jov::app

#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace jov {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits that should end early get this much time, so that only a real hang fails.
constexpr auto kPatience = 20s;

TEST(Context, BackgroundNeverEnds) {
  Context bg = Context::background();
  EXPECT_FALSE(bg.done());
  EXPECT_FALSE(bg.err());
  EXPECT_FALSE(bg.deadline());
  EXPECT_FALSE(bg.wait(5ms));
  bool ran = false;
  Registration r = bg.onCancel([&] { ran = true; });
  EXPECT_EQ(bg.attachedCount(), 0u);
  EXPECT_FALSE(ran);
  EXPECT_EQ(errCanceled.text(), "ยกเลิกการทำงานแล้ว");
  EXPECT_EQ(errDeadlineExceeded.text(), "หมดเวลาการทำงาน");
}

TEST(Context, CancelGoesDownNeverUp) {
  auto [parent, cancelParent] = withCancel(Context::background());
  auto [child, cancelChild] = withCancel(parent);
  auto [grandchild, cancelGrandchild] = withCancel(child);
  auto [sibling, cancelSibling] = withCancel(parent);

  cancelChild();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(is(child.err(), errCanceled));
  EXPECT_TRUE(grandchild.done());
  EXPECT_TRUE(is(grandchild.err(), errCanceled));
  EXPECT_FALSE(parent.done());
  EXPECT_FALSE(sibling.done());
  EXPECT_EQ(parent.attachedCount(), 1u) << "the ended child must have let go of its parent";

  cancelParent();
  cancelParent();  // a second call changes nothing
  EXPECT_TRUE(sibling.done());
  EXPECT_TRUE(is(parent.err(), errCanceled));

  // A child of a context that has already ended starts out ended.
  auto [late, cancelLate] = withCancel(parent);
  EXPECT_TRUE(late.done());
  EXPECT_TRUE(is(late.err(), errCanceled));
}

TEST(Context, DeadlineFiresWithoutPolling) {
  auto [parent, cancelParent] = withTimeout(Context::background(), 20ms);
  auto [child, cancelChild] = withCancel(parent);
  ASSERT_TRUE(parent.deadline());
  EXPECT_EQ(child.deadline(), parent.deadline());
  EXPECT_FALSE(parent.err()) << "no error before the deadline";

  EXPECT_TRUE(child.wait(kPatience));
  EXPECT_TRUE(is(parent.err(), errDeadlineExceeded));
  EXPECT_TRUE(is(child.err(), errDeadlineExceeded)) << "a child ends with its parent's error";
  EXPECT_GE(Clock::now(), *parent.deadline());
  cancelParent();  // too late to change the error
  EXPECT_TRUE(is(parent.err(), errDeadlineExceeded));

  auto [past, cancelPast] = withDeadline(Context::background(), Clock::now() - 1s);
  EXPECT_TRUE(past.done());
  EXPECT_TRUE(is(past.err(), errDeadlineExceeded));
}

TEST(Context, ChildDeadlineIsTheEarlierOne) {
  auto [parent, cancelParent] = withTimeout(Context::background(), 1h);
  auto [sooner, cancelSooner] = withTimeout(parent, 20ms);
  auto [later, cancelLater] = withTimeout(parent, 2h);
  EXPECT_LT(*sooner.deadline(), *parent.deadline());
  EXPECT_EQ(later.deadline(), parent.deadline());

  EXPECT_TRUE(sooner.wait(kPatience));
  EXPECT_TRUE(is(sooner.err(), errDeadlineExceeded));
  EXPECT_FALSE(parent.done());
  EXPECT_FALSE(later.done());

  // The parent's earlier deadline ends a child that asked for a longer one.
  auto [shortParent, cancelShort] = withTimeout(Context::background(), 20ms);
  auto [longChild, cancelLong] = withTimeout(shortParent, 1h);
  EXPECT_EQ(longChild.deadline(), shortParent.deadline());
  EXPECT_TRUE(longChild.wait(kPatience));
  EXPECT_TRUE(is(longChild.err(), errDeadlineExceeded));
  cancelParent();
}

TEST(Context, OnCancelRunsExactlyOnce) {
  auto [ctx, cancel] = withCancel(Context::background());
  std::atomic<int> runs{0}, dropped{0};
  Registration kept = ctx.onCancel([&] { ++runs; });
  Registration gone = ctx.onCancel([&] { ++dropped; });
  EXPECT_EQ(ctx.attachedCount(), 2u);
  gone.release();
  EXPECT_EQ(ctx.attachedCount(), 1u);

  std::vector<std::thread> cancellers;
  for (int i = 0; i < 4; ++i) cancellers.emplace_back(cancel);
  for (auto& t : cancellers) t.join();
  cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(ctx.attachedCount(), 0u);

  // Registering on an ended context runs the callback at once, on this thread.
  std::thread::id ranOn;
  Registration late = ctx.onCancel([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Context, ReleaseWaitsForRunningCallback) {
  auto [ctx, cancel] = withCancel(Context::background());
  std::atomic<bool> started{false}, finished{false};
  Registration r = ctx.onCancel([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::thread canceller(cancel);
  while (!started) std::this_thread::yield();
  r.release();
  // Had release() not waited, the callback would still be asleep.
  EXPECT_TRUE(finished);
  canceller.join();
}

TEST(Context, ReleaseFromInsideTheCallbackDoesNotHang) {
  auto [ctx, cancel] = withCancel(Context::background());
  Registration self;
  bool ran = false;
  self = ctx.onCancel([&] {
    self.release();
    ran = true;
  });
  cancel();
  EXPECT_TRUE(ran);
}

TEST(Context, WaitEndsWhenAnotherThreadCancels) {
  auto [ctx, cancel] = withCancel(Context::background());
  EXPECT_FALSE(ctx.wait(10ms)) << "times out while nobody cancels";
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_TRUE(ctx.wait(kPatience));
  ctx.wait();  // returns at once now
  canceller.join();
}

TEST(Context, ShortLivedChildrenDoNotAccumulate) {
  auto [parent, cancelParent] = withCancel(Context::background());
  const size_t timersBefore = detail::pendingTimers();
  for (int i = 0; i < 10000; ++i) {
    auto [child, cancel] = withTimeout(parent, 1h);
    if (i % 2 == 0) cancel();  // the other half is merely dropped
  }
  EXPECT_EQ(parent.attachedCount(), 0u);
  EXPECT_EQ(detail::pendingTimers(), timersBefore);

  // Living children stay attached, and a kept cancel function does not pin a child.
  std::vector<Context> alive;
  std::vector<std::function<void()>> cancels;
  for (int i = 0; i < 3; ++i) {
    auto [child, cancel] = withCancel(parent);
    alive.push_back(child);
    cancels.push_back(cancel);
  }
  EXPECT_EQ(parent.attachedCount(), 3u);
  alive.clear();
  EXPECT_EQ(parent.attachedCount(), 0u);
  for (auto& c : cancels) c();  // harmless after the children are gone
  cancelParent();
}

// Children made on other threads while the parent is being cancelled must all end, and
// each of their callbacks must run exactly once.
TEST(Context, NoCancellationLostWhileChildrenAreMade) {
  auto [parent, cancelParent] = withCancel(Context::background());
  std::atomic<int> made{0}, ran{0};
  std::vector<std::thread> makers;
  std::vector<std::vector<std::pair<Context, Registration>>> kept(3);
  for (int t = 0; t < 3; ++t) {
    makers.emplace_back([&, t, parent = parent] {
      for (int i = 0; i < 2000; ++i) {
        auto [child, cancel] = withCancel(parent);
        Registration r = child.onCancel([&] { ++ran; });
        ++made;
        kept[t].emplace_back(child, std::move(r));
        if (parent.done() && i > 10) break;
      }
    });
  }
  while (made < 30) std::this_thread::yield();
  cancelParent();
  for (auto& m : makers) m.join();
  EXPECT_EQ(ran, made.load());
  for (auto& list : kept) {
    for (auto& [child, reg] : list) ASSERT_TRUE(is(child.err(), errCanceled));
  }
}

TEST(Every, TicksUntilTheContextEnds) {
  auto [ctx, cancel] = withCancel(Context::background());
  int ticks = 0;
  Error err = every(ctx, 2ms, [&, cancel = cancel] {
    if (++ticks == 3) cancel();
  });
  EXPECT_TRUE(is(err, errCanceled));
  EXPECT_EQ(ticks, 3);

  auto [timed, cancelTimed] = withTimeout(Context::background(), 30ms);
  EXPECT_TRUE(is(every(timed, 1ms, [] {}), errDeadlineExceeded));

  EXPECT_TRUE(every(ctx, 0ms, [] {}));
  EXPECT_FALSE(is(every(ctx, 0ms, [] {}), errCanceled)) << "refused before looking at the context";
}

TEST(Every, KeepsTheBeatOfAnEarlierStart) {
  // Work done between the start and the call (a first report, say) must not push the beat
  // back: with 300 ms of a 400 ms period gone, the first tick is due in about 100 ms.
  auto [ctx, cancel] = withCancel(Context::background());
  auto called = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firstAfter{};
  (void)every(ctx, 400ms, called - 300ms, [&, cancel = cancel] {  // ends by our own cancel
    firstAfter = std::chrono::steady_clock::now() - called;
    cancel();
  });
  EXPECT_LT(firstAfter, 300ms);
}

TEST(Timer, FiresOnceAfterReset) {
  const size_t timersBefore = detail::pendingTimers();
  auto [fired, markFired] = withCancel(Context::background());
  std::atomic<int> runs{0};
  Timer t([&, mark = markFired] {
    ++runs;
    mark();
  });
  t.reset(1h);
  t.reset(10ms);  // replaces the far firing
  EXPECT_EQ(detail::pendingTimers(), timersBefore + 1);
  EXPECT_TRUE(fired.wait(kPatience));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(detail::pendingTimers(), timersBefore);
  EXPECT_FALSE(t.stop()) << "nothing left to stop";

  t.reset(1h);
  EXPECT_TRUE(t.stop());
  EXPECT_EQ(detail::pendingTimers(), timersBefore);
}

TEST(Timer, StopWaitsForRunningCallback) {
  std::atomic<bool> started{false}, finished{false};
  Timer t([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  t.reset(1ms);
  while (!started) std::this_thread::yield();
  EXPECT_FALSE(t.stop());
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace jov

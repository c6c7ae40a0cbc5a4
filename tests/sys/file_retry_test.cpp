#include "sys/file_retry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using jov::Context;
using jov::Error;
using jov::sys::RetryWaits;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string text(const Error& e) { return e ? e.text() : "ok"; }

// A step that fails with the given error for its first `fails` tries, each try's error
// naming the try, and records when each try was made.
struct Step {
  uint32_t code = 0;
  int fails = 0;
  std::vector<Clock::time_point> at;
  Error operator()() {
    at.push_back(Clock::now());
    int n = static_cast<int>(at.size());
    if (n > fails) return {};
    std::string t = "try " + std::to_string(n);
    return code ? Error::system(code, t) : Error::make(t);
  }
  std::function<Error()> fn() {
    return [this] { return (*this)(); };
  }
};

constexpr RetryWaits quick{milliseconds(1), milliseconds(4), milliseconds(2000)};

TEST(RetryWhileHeld, TriesAgainOnlyWhileAnotherProgramHoldsTheFile) {
  struct Case {
    const char* what;
    uint32_t code;
    int fails;
    std::string want;
    size_t tries;
  } cases[] = {
      {"sharing violation", 32, 3, "ok", 4},
      {"lock violation", 33, 3, "ok", 4},
      {"access denied", 5, 3, "ok", 4},
      {"file not found", 2, 3, "try 1", 1},
      {"no system code", 0, 3, "try 1", 1},
      {"no failure", 32, 0, "ok", 1},
  };
  for (const Case& c : cases) {
    Step s{c.code, c.fails};
    EXPECT_EQ(text(jov::sys::retryWhileHeld(Context::background(), quick, s.fn())), c.want) << c.what;
    EXPECT_EQ(s.at.size(), c.tries) << c.what;
  }
}

// Held for good: the pauses grow up to the longest, the last try is made at the bound and
// its error comes back unchanged, still recognisable by its code.
TEST(RetryWhileHeld, GivesUpAtTheBoundWithTheLastError) {
  const RetryWaits waits{milliseconds(10), milliseconds(40), milliseconds(300)};
  Step s{32, 1000};
  const auto start = Clock::now();
  Error e = jov::sys::retryWhileHeld(Context::background(), waits, s.fn());
  const auto took = Clock::now() - start;
  ASSERT_GE(s.at.size(), 3u);
  EXPECT_EQ(text(e), "try " + std::to_string(s.at.size()));
  EXPECT_TRUE(jov::hasSystemCode(e, 32));
  EXPECT_GE(s.at.back() - s.at.front(), waits.bound);
  EXPECT_LT(took, milliseconds(2000));
  // A pause is never shorter than its turn asks: 10, 20, then 40 ms each.
  for (size_t i = 1; i + 1 < s.at.size(); ++i) {
    const milliseconds want = std::min(milliseconds(10 << (i - 1)), milliseconds(40));
    EXPECT_GE(s.at[i] - s.at[i - 1], want) << "pause " << i;
  }
  // 10 + 20 + 6 * 40 = 270 ms: the ninth pause is cut at the bound, for ten tries at most.
  EXPECT_LE(s.at.size(), 10u);
}

TEST(RetryWhileHeld, CancellationEndsTheWaitAtOnce) {
  const RetryWaits slow{milliseconds(5000), milliseconds(5000), milliseconds(10000)};
  {
    auto [ctx, cancel] = jov::withCancel(Context::background());
    Step s{32, 1000};
    std::thread canceller([&cancel] {
      std::this_thread::sleep_for(milliseconds(100));
      cancel();
    });
    const auto start = Clock::now();
    Error e = jov::sys::retryWhileHeld(ctx, slow, s.fn());
    const auto took = Clock::now() - start;
    canceller.join();
    EXPECT_LT(took, milliseconds(2000));
    EXPECT_EQ(s.at.size(), 1u);
    EXPECT_EQ(text(e), "try 1");
  }
  {
    // Ended before the first try: that try is still made, but no second.
    auto [ctx, cancel] = jov::withCancel(Context::background());
    cancel();
    Step s{32, 1};
    EXPECT_EQ(text(jov::sys::retryWhileHeld(ctx, slow, s.fn())), "try 1");
    EXPECT_EQ(s.at.size(), 1u);
  }
}

// The file steps take their context and waits from the innermost scope of their own
// thread, else the process's.
TEST(FileWaitScope, InnermostScopeOfTheThreadCounts) {
  jov::sys::setFileWaits({milliseconds(1), milliseconds(1), milliseconds(30)});
  struct Restore {
    ~Restore() { jov::sys::setFileWaits({}); }
  } restore;
  auto [ended, cancel] = jov::withCancel(Context::background());
  cancel();
  auto tries = [](int fails) {
    Step s{32, fails};
    (void)jov::sys::retryFileStep(s.fn());
    return s.at.size();
  };
  EXPECT_EQ(tries(3), 4u);  // the process's waits
  {
    jov::sys::FileWaitScope outer(ended);
    EXPECT_EQ(tries(3), 1u);  // its context has ended
    {
      jov::sys::FileWaitScope inner(Context::background(), {milliseconds(1), milliseconds(1), milliseconds(0)});
      EXPECT_EQ(tries(3), 1u);  // its bound has passed at once
    }
    EXPECT_EQ(tries(3), 1u);
    size_t elsewhere = 0;
    std::thread([&] { elsewhere = tries(3); }).join();
    EXPECT_EQ(elsewhere, 4u);  // another thread is not in this scope
  }
  EXPECT_EQ(tries(3), 4u);
}

}  // namespace

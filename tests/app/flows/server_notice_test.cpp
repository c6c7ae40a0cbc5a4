#include "app/flows/server_notice.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <regex>
#include <thread>

#include "../../support/fake_transport.h"
#include "app/view/notice.h"

namespace jov::app {
namespace {

using namespace std::chrono_literals;

bool outage(const uiState& s, const std::string& name) { return s.serviceOutages && s.serviceOutages->count(name); }

TEST(ServiceStatus, OutagesRevisionsAndTheNoticeLine) {
  uiState s;
  s.normalNotice = s.notice = "ประกาศ";
  setServiceAvailability(s, "runtime", Error::make("503"));
  setServiceAvailability(s, "presence", Error::make("500"));
  EXPECT_EQ(s.notice, outageNotice);
  s.noticeOffset = 40, s.noticeSpan = 900;

  // One of two recovers: the outage message stays and keeps scrolling where it was.
  setServiceAvailability(s, "runtime", {});
  EXPECT_EQ(s.notice, outageNotice);
  EXPECT_EQ(s.noticeOffset, 40);
  EXPECT_FALSE(outage(s, "runtime"));

  // A probe that started before a newer report is dropped; a current one applies.
  const uint64_t before = (*s.serviceRevisions)["presence"];
  setServiceAvailability(s, "presence", Error::make("500"));
  applyServiceProbe(s, "presence", before, true);
  EXPECT_TRUE(outage(s, "presence"));
  applyServiceProbe(s, "presence", before + 1, true);
  EXPECT_FALSE(outage(s, "presence"));
  EXPECT_EQ((*s.serviceRevisions)["presence"], before + 2);
  // All clear: the server notice returns and scrolls from its beginning.
  EXPECT_EQ(s.notice, "ประกาศ");
  EXPECT_EQ(s.noticeOffset, 0);
  // A name never reported counts as revision 0.
  applyServiceProbe(s, "launcher", 0, false);
  EXPECT_TRUE(outage(s, "launcher"));
}

TEST(ServiceProbe, ReadsTheAnnouncementFreshAndJudgesIt) {
  auto fake = std::make_shared<test::FakeTransport>();
  runtimepatch::Client c;
  c.updateHost = "localhost";
  c.URL = "https://localhost/jovdata/version.json";
  c.HTTP.transport = fake;
  const std::string launcherJSON = R"({"kind":"jov-launcher","latest":"1.0.26"})";
  fake->onPrefix("https://localhost/jovdata/launcher.json?t=", {{.body = launcherJSON}});
  fake->onPrefix("https://localhost/jovdata/version.json?t=",
                 {{.body = R"({"latest":"1.2.3"})"}, {.body = R"({"latest":"1.2"})"}, {.status = 503}});

  std::string judged;
  const announcementRule rule = [&](std::span<const uint8_t> body) {
    judged.assign(body.begin(), body.end());
    return Error::make("ประกาศ Launcher ไม่ถูกต้อง");
  };
  const Context bg;
  // A reachable announcement that fails the release rule counts as failing.
  Error err = probeUpdateService(bg, c, "launcher", rule);
  EXPECT_EQ(err.text(), "ประกาศ Launcher ไม่ถูกต้อง");
  EXPECT_EQ(judged, launcherJSON);
  EXPECT_TRUE(probeUpdateService(bg, c, "launcher", {}));  // a build without the rule
  EXPECT_FALSE(probeUpdateService(bg, c, "runtime", rule));
  EXPECT_TRUE(probeUpdateService(bg, c, "runtime", rule));  // "1.2" is no version
  EXPECT_TRUE(probeUpdateService(bg, c, "runtime", rule));  // 503
  EXPECT_EQ(probeUpdateService(bg, c, "presence", rule).text(), "unknown service");
  for (const auto& seen : fake->seen()) {
    EXPECT_TRUE(std::regex_match(seen.url, std::regex("https://localhost/jovdata/(launcher|version)\\.json\\?t=[0-9]{19}")))
        << seen.url;
  }
  EXPECT_EQ(fake->seen().size(), 5u);
}

// The loop's beats arrive on its own thread; the test runs them on "the UI thread" one at
// a time, and runs each probe batch when it chooses.
struct RecoveryFixture {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> ui;
  std::vector<std::function<void()>> batches;
  std::vector<std::vector<std::string>> probed;
  std::map<std::string, bool> failing;
  std::thread loop;
  const std::thread::id testThread = std::this_thread::get_id();
  std::vector<std::function<void()>> applies;
  uiState state;
  serviceRecoveryHost host;
  std::function<void()> cancel;
  Context ctx;

  RecoveryFixture() {
    std::tie(ctx, cancel) = withCancel(Context::background());
    host.post = [this](std::function<void()> f) {
      if (std::this_thread::get_id() == testThread) {  // a batch's apply step
        applies.push_back(std::move(f));
        return;
      }
      std::lock_guard l(mu);
      ui.push_back(std::move(f));
      cv.notify_all();
    };
    host.spawn = [this](std::function<void()> f) {
      if (!loop.joinable()) {
        loop = std::thread(std::move(f));
      } else {
        batches.push_back(std::move(f));  // spawned on the UI thread: no lock needed
      }
    };
    host.windowExists = [] { return true; };
    host.repaint = [] {};
    host.probe = [this](const Context&, const std::string& name) {
      probed.back().push_back(name);
      return failing[name] ? Error::make("down") : Error{};
    };
    host.period = 5ms;
    startServiceRecovery(ctx, host, state);
  }
  ~RecoveryFixture() {
    cancel();
    loop.join();
  }
  // Runs the next posted closure.
  void runNext() {
    std::unique_lock l(mu);
    cv.wait(l, [this] { return !ui.empty(); });
    auto f = std::move(ui.front());
    ui.pop_front();
    l.unlock();
    f();
  }
  // Runs a tick handler and tells how many batches it started (0 or 1).
  size_t tick() {
    const size_t before = batches.size();
    runNext();
    return batches.size() - before;
  }
  // Runs the last batch and then the apply step it posts.
  void runBatch() {
    probed.emplace_back();
    batches.back()();
    ASSERT_EQ(applies.size(), 1u);
    auto apply = std::move(applies.back());
    applies.clear();
    apply();
  }
};

TEST(ServiceRecovery, BeatsFullEveryFourthSkipsWhileBusyAndDropsStaleResults) {
  RecoveryFixture f;
  // Nothing in outage: beats 1 to 3 probe nothing; the 4th probes both announcements.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.tick(), 0u) << i;
  ASSERT_EQ(f.tick(), 1u);
  f.failing["launcher"] = true;
  f.runBatch();
  EXPECT_EQ(f.probed.back(), (std::vector<std::string>{"launcher", "runtime"}));
  EXPECT_TRUE(outage(f.state, "launcher"));
  EXPECT_EQ(f.state.notice, outageNotice);

  // Beat 5: only the failing one. Beat 6 comes while that batch still runs: skipped.
  ASSERT_EQ(f.tick(), 1u);
  EXPECT_TRUE(f.state.healthProbeBusy);
  EXPECT_EQ(f.tick(), 0u);
  f.failing["launcher"] = false;
  f.runBatch();
  EXPECT_EQ(f.probed.back(), (std::vector<std::string>{"launcher"}));
  EXPECT_FALSE(outage(f.state, "launcher"));
  EXPECT_FALSE(f.state.healthProbeBusy);

  // Beat 7 while an update runs: skipped, not made up; beat 8 is full all the same.
  f.state.busy = true;
  EXPECT_EQ(f.tick(), 0u);
  f.state.busy = false;
  ASSERT_EQ(f.tick(), 1u);
  // A report for "launcher" arrives while the batch runs: its probe result is dropped,
  // the "runtime" result of the same batch still applies.
  f.failing["runtime"] = true;
  setServiceAvailability(f.state, "launcher", Error::make("503"));
  f.runBatch();
  EXPECT_EQ(f.probed.back(), (std::vector<std::string>{"launcher", "runtime"}));
  EXPECT_TRUE(outage(f.state, "launcher"));
  EXPECT_TRUE(outage(f.state, "runtime"));
}

}  // namespace
}  // namespace jov::app

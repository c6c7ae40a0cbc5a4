// The presence client as the launcher builds it (WinHTTP, the build's presence host, no
// port) against the loopback server on 127.0.0.1:443 over real TLS: what the server receives,
// redirects, a run with its beat and its leave, and a leave that the server keeps waiting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <mutex>
#include <thread>

#include "../servers/update_server.h"
#include "../support/testutil.h"
#include "presence/presence.h"

namespace jov::presence {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Puts the presence client and a loopback TLS server side by side, then compares what the server
// recorded with what the client reported. The redirect test calls ping directly and reads the
// request list after each answer. The Run tests start run on a second thread, poll statusCount
// until enough outcomes are in, cancel the context, join, and only then check the requests.
// Callbacks append to statuses and notices while the test thread polls, so mu guards both until
// the join.
struct Live {
  test::UpdateServer srv{443};
  test::TempDir cache;
  Client c;
  std::mutex mu;
  std::vector<std::string> statuses, notices;

  Live() {
    Error e = New("1.0.25", c, NewOptions{cache.path(), nullptr});
    if (e) throw std::runtime_error("New: " + e.text());
    // The hook keeps this, so a Live must stay where it was built; its mutex member already rules
    // out copying and moving.
    c.OnStatus = [this](const Error& err) {
      std::lock_guard l(mu);
      // Success is stored as an empty string, so one list holds every outcome in order.
      statuses.push_back(err ? err.text() : "");
    };
  }
  // Compared with the received body as plain text, so field order and the absence of spaces count.
  // The id and session go in without JSON escaping.
  std::string body(const std::string& action) const {
    return R"({"id":")" + c.id + R"(","session":")" + c.session + R"(","version":"1.0.25","action":")" + action +
           R"("})";
  }
  // Goes straight to send, without Run's beat or leave, so the test decides when each request is
  // made.
  Error ping(std::optional<std::string>& notice) { return c.send(Context::background(), "ping", notice); }
  void run(const Context& ctx) {
    c.Run(ctx, [this](const std::string& n) {
      std::lock_guard l(mu);
      notices.push_back(n);
    });
  }
  size_t statusCount() {
    std::lock_guard l(mu);
    return statuses.size();
  }
  // What the server saw, for the test log.
  void print() const {
    for (const auto& r : srv.presenceRequests()) std::cout << r.method << " " << r.target << " " << r.body << "\n";
  }
};

TEST(LivePresence, SendsOverTlsAndFollowsOnlyAllowedRedirects) {
  Live l;
  ASSERT_EQ(l.c.endpoint, "https://localhost/jov_online.php");
  std::optional<std::string> notice;

  // The notice file is read again for every answer.
  l.srv.writeFile("notice.txt", "ปิดปรับปรุงเซิร์ฟเวอร์ 22:00");
  l.srv.script(R"({"presence": {"ping": {"notice_file": ")" + l.srv.unixPath("notice.txt") + R"("}}})");
  ASSERT_FALSE(l.ping(notice));
  EXPECT_EQ(notice, "ปิดปรับปรุงเซิร์ฟเวอร์ 22:00");
  auto seen = l.srv.presenceRequests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/jov_online.php");
  EXPECT_EQ(seen[0].body, l.body("ping"));
  EXPECT_THAT(seen[0].header("Content-Type"), ElementsAre("application/json"));
  EXPECT_THAT(seen[0].header("User-Agent"), ElementsAre("JOVLauncher/1.0.25"));

  // 307 repeats the POST with its body; 303 goes on as a GET without one.
  l.srv.script(R"({"presence": {"ping": [
    {"status": 307, "redirect": "https://localhost/jov_online.php?hop=307"},
    {"notice": "หลัง 307"}]}})");
  ASSERT_FALSE(l.ping(notice));
  EXPECT_EQ(notice, "หลัง 307");
  l.srv.script(R"({"presence": {"ping": {"status": 303, "redirect": "https://localhost/jov_online.php?hop=303"}}})");
  ASSERT_FALSE(l.ping(notice));
  // notice still held the text of the 307 answer, so the empty value shows that send clears it
  // when an answer brings none.
  EXPECT_EQ(notice, std::nullopt);
  seen = l.srv.presenceRequests();
  // The list grows across pings: one request for the first, two for the 307 chain, two for the 303
  // chain. Indexes 2 and 4 are therefore the second hops.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2].target, "/jov_online.php?hop=307");
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].body, l.body("ping"));
  EXPECT_EQ(seen[4].target, "/jov_online.php?hop=303");
  EXPECT_EQ(seen[4].method, "GET");
  EXPECT_EQ(seen[4].body, "");
  EXPECT_THAT(seen[4].header("Content-Type"), ::testing::IsEmpty());

  // The same server under another name, and with a port: refused before any request.
  for (const char* target : {"https://127.0.0.1/jov_online.php", "https://localhost:443/jov_online.php"}) {
    l.srv.script(R"({"presence": {"ping": {"status": 302, "redirect": ")" + std::string(target) + R"("}}})");
    Error e = l.ping(notice);
    EXPECT_TRUE(is(e, errInvalidRedirect)) << e.text();
  }
  // Five so far plus the first request of each refused ping. Had the redirects been followed to
  // this server, the count would be nine.
  EXPECT_EQ(l.srv.presenceRequests().size(), 7u);

  l.srv.script(R"({"presence": {"ping": {"status": 204}}})");
  // A success status is not enough: a 204 is reported as an error too.
  EXPECT_EQ(l.ping(notice).text(), "presence HTTP 204");
  l.print();
}

TEST(LivePresence, RunPingsOnTheBeatAndLeavesOnce) {
  Live l;
  // Set before the thread starts, because Run reads it there.
  l.c.interval = 300ms;
  l.srv.writeFile("notice.txt", "ข่าวแรก");
  l.srv.script(R"({"presence": {"ping": {"notice_file": ")" + l.srv.unixPath("notice.txt") +
               R"("}, "leave": {"notice": "ignored"}}})");
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([&l, ctx = ctx] { l.run(ctx); });
  while (l.statusCount() < 2) std::this_thread::sleep_for(10ms);
  // Two outcomes are in, so the first two notices carry the old text; the edit has to land before
  // the third ping, one 300 ms beat later.
  l.srv.writeFile("notice.txt", "ข่าวใหม่");  // edited while the server runs
  while (l.statusCount() < 3) std::this_thread::sleep_for(10ms);
  cancel();
  t.join();

  auto seen = l.srv.presenceRequests();
  // Three pings and the leave make four; another beat may slip in before the cancel, so this is a
  // lower bound.
  ASSERT_GE(seen.size(), 4u);
  for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].body, l.body("ping")) << i;
  EXPECT_EQ(seen.back().body, l.body("leave"));
  // Two beats of 300 ms make 0.6 s; the bound of 0.5 leaves room for timing jitter.
  EXPECT_GE(seen[2].time - seen[0].time, 0.5) << "the third ping waits for the second beat";
  // Held to the end of the test. print does not take mu, but calling statusCount from here would
  // deadlock.
  std::lock_guard lock(l.mu);
  for (const auto& s : l.statuses) EXPECT_EQ(s, "");
  ASSERT_GE(l.notices.size(), 3u);
  EXPECT_EQ(l.notices[0], "ข่าวแรก");
  EXPECT_EQ(l.notices[2], "ข่าวใหม่");
  l.print();
}

TEST(LivePresence, ASlowLeaveIsGivenUpAfterTwoSeconds) {
  Live l;
  // Only the leave is delayed, so the first status comes promptly and the time after the cancel
  // belongs to the leave.
  l.srv.script(R"({"presence": {"ping": {}, "leave": {"delay": 10}}})");
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([&l, ctx = ctx] { l.run(ctx); });
  while (l.statusCount() < 1) std::this_thread::sleep_for(10ms);
  auto cancelled = std::chrono::steady_clock::now();
  cancel();
  t.join();
  auto took = std::chrono::steady_clock::now() - cancelled;
  std::cout << "Run returned " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after the cancel\n";
  // Two seconds for the leave plus 1.5 s of slack for a busy machine.
  EXPECT_LT(took, 3500ms);
  auto seen = l.srv.presenceRequests();
  // The leave reached the server although its answer was not awaited. The default interval stays
  // in force here and must not bring a second ping before the cancel.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].body, l.body("leave"));
}

TEST(LivePresence, AFailingFirstPingIsReportedAndNeedsNoLeave) {
  Live l;
  l.srv.script(R"({"presence": {"ping": {"status": 500}}})");
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([&l, ctx = ctx] { l.run(ctx); });
  while (l.statusCount() < 1) std::this_thread::sleep_for(10ms);
  cancel();
  t.join();
  EXPECT_EQ(l.statuses[0], "presence HTTP 500");
  // Checks bodies, not a count, so further failed pings are allowed but a leave is not.
  for (const auto& r : l.srv.presenceRequests()) EXPECT_EQ(r.body, l.body("ping"));
}

}  // namespace
}  // namespace jov::presence

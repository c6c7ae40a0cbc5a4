// The presence reports against a scripted transport: what goes out, which answers count,
// where redirects may lead, and the ping/leave rhythm of a run.
#include "presence/presence.h"

// Cases name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../support/fake_transport.h"

namespace jov::presence {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeTransport;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const std::string kEndpoint = "https://localhost/jov_online.php";
const std::string kNext = "https://localhost/next";
// Upper case on purpose: the expected bodies then also show that an id is sent in the letters it
// was given.
const std::string kId = "00112233445566778899AABBCCDDEEFF";
const std::string kSession = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The exact bytes of a report, with fixed field order and no spaces. Tests compare whole strings,
// so a reordered field or an added blank counts as a failure.
std::string bodyFor(const std::string& action) {
  return R"({"id":")" + kId + R"(","session":")" + kSession + R"(","version":"1.0.25","action":")" + action + R"("})";
}

// A client filled in by hand instead of through New, so no id file is touched and the session is
// known in advance, which makes whole request bodies predictable.
struct Rig {
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  Client c;
  Rig() {
    c.host = "localhost";
    c.endpoint = kEndpoint;
    c.id = kId;
    c.session = kSession;
    c.version = "1.0.25";
    // Takes the host set above, so c.host must be assigned first. This client is what refuses
    // redirects that lead away from that host.
    c.http = presenceHTTPClient(fake, c.host);
  }
  Error send(std::optional<std::string>& notice, const std::string& action = "ping") {
    return c.send(Context::background(), action, notice);
  }
};

FakeAnswer ok(std::string body) { return FakeAnswer{.body = std::move(body)}; }
// A redirect answer. The location goes out as given, so a case can pass a relative one.
FakeAnswer moved(int status, std::string location) {
  return FakeAnswer{.status = status, .headers = {{"Location", std::move(location)}}};
}

TEST(Send, PostsTheCompactReportWithItsHeaders) {
  Rig r;
  r.fake->on(kEndpoint, {ok(R"({"ok":true})")});
  std::optional<std::string> notice;
  ASSERT_FALSE(r.send(notice, "leave"));
  auto seen = r.fake->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].url, kEndpoint);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, bodyFor("leave"));
  // ElementsAre also fixes number and order: a further header, or these two swapped, fails the
  // test.
  EXPECT_THAT(seen[0].headers, ElementsAre(http::Header{"Content-Type", "application/json"},
                                           http::Header{"User-Agent", "JOVLauncher/1.0.25"}));
}

TEST(Send, AnswersAndRedirects) {
  // The JSON object has 11 characters, so the padding brings the body to exactly 65,536 bytes, the
  // largest size accepted. One more blank makes 65,537 and must fail. White space after the value
  // is valid JSON, so size alone decides.
  const std::string padded = R"({"ok":true})" + std::string(65536 - 11, ' ');
  const Error broken = Error::make("connection reset");
  // One exchange and its expected outcome. The defaults describe the plain success: a single POST,
  // no error and no notice, so a row spells out only what differs.
  const struct Case {
    const char* name;
    std::vector<FakeAnswer> answers;     // of the endpoint
    std::vector<FakeAnswer> next = {};   // of kNext
    const char* err = nullptr;           // exact text; null: success
    std::optional<std::string> notice = std::nullopt;
    std::vector<std::string> methods = {"POST"};  // of the requests made, in order
  } cases[] = {
      {"notice", {ok(R"({"ok":true,"notice":"ปิดปรับปรุง 22:00"})")}, {}, nullptr, "ปิดปรับปรุง 22:00"},
      {"no notice", {ok(R"({"ok":true})")}},
      {"null notice", {ok(R"({"ok": true, "notice": null})")}},
      {"empty notice is passed on", {ok(R"({"ok":true,"notice":""})")}, {}, nullptr, ""},
      {"rejected, notice dropped", {ok(R"({"ok":false,"notice":"x"})")}, {}, "presence rejected"},
      {"no ok", {ok(R"({"notice":"x"})")}, {}, "presence rejected"},
      {"204", {FakeAnswer{.status = 204}}, {}, "presence HTTP 204"},
      {"500 with a good body", {FakeAnswer{.status = 500, .body = R"({"ok":true})"}}, {}, "presence HTTP 500"},
      {"65,536 bytes", {ok(padded)}},
      {"65,537 bytes", {ok(padded + " ")}, {}, "presence response too large"},
      {"65,537 bytes in small reads", {FakeAnswer{.body = padded + " ", .perRead = 1000}}, {}, "presence response too large"},
      {"body breaks off", {FakeAnswer{.body = R"({"ok":)", .failAfterBody = broken}}, {}, "connection reset"},
      // 307 and 308 repeat the POST; the other redirects go on as a GET.
      {"307", {moved(307, kNext)}, {ok(R"({"ok":true,"notice":"n"})")}, nullptr, "n", {"POST", "POST"}},
      {"308, relative", {moved(308, "/next")}, {ok(R"({"ok":true})")}, nullptr, std::nullopt, {"POST", "POST"}},
      {"301", {moved(301, kNext)}, {ok(R"({"ok":true})")}, nullptr, std::nullopt, {"POST", "GET"}},
      {"302", {moved(302, kNext)}, {ok(R"({"ok":true})")}, nullptr, std::nullopt, {"POST", "GET"}},
      {"303", {moved(303, kNext)}, {ok(R"({"ok":true})")}, nullptr, std::nullopt, {"POST", "GET"}},
      {"to plain http", {moved(307, "http://localhost/next")}, {}, "Post \"http://localhost/next\": invalid presence redirect"},
      {"to another host", {moved(302, "https://example.com/next")}, {}, "Post \"https://example.com/next\": invalid presence redirect"},
      {"with a port", {moved(307, "https://localhost:443/next")}, {}, "Post \"https://localhost:443/next\": invalid presence redirect"},
      {"with user information", {moved(307, "https://u@localhost/next")}, {}, "Post \"https://u@localhost/next\": invalid presence redirect"},
      {"host in other letters", {moved(307, "https://LOCALHOST/next")}, {}, "Post \"https://LOCALHOST/next\": invalid presence redirect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.fake->on(kEndpoint, c.answers);
    // Registered only for the rows that expect the redirect to be followed. The refused ones
    // expect a single POST, which shows that the check comes before the second request.
    if (!c.next.empty()) r.fake->on(kNext, c.next);
    // Starts with an old value, so the test notices if send leaves it in place. After an error, or
    // an answer without a notice, it must have been reset to nullopt.
    std::optional<std::string> notice = "stale";
    Error e = r.send(notice);
    if (c.err) {
      EXPECT_EQ(e.text(), c.err);
      EXPECT_EQ(notice, std::nullopt);
    } else {
      ASSERT_FALSE(e) << e.text();
      // An empty notice and a missing one differ here: "" must arrive as a set but empty optional,
      // while a JSON null counts as missing.
      EXPECT_EQ(notice, c.notice);
    }
    auto seen = r.fake->seen();
    std::vector<std::string> methods;
    for (const auto& s : seen) methods.push_back(s.method);
    EXPECT_THAT(methods, ElementsAreArray(c.methods));
    // Two requests mean that a redirect was followed; the row's method list has already settled
    // whether that was expected.
    if (seen.size() == 2) {
      // A repeated POST carries the same body and headers; a GET carries neither body nor
      // Content-Type, but still says who is asking.
      const auto& again = seen[1];
      EXPECT_EQ(again.url, kNext);
      if (again.method == "POST") {
        EXPECT_EQ(again.body, bodyFor("ping"));
        EXPECT_EQ(again.headers, seen[0].headers);
      } else {
        EXPECT_EQ(again.body, "");
        EXPECT_THAT(again.headers, ElementsAre(http::Header{"User-Agent", "JOVLauncher/1.0.25"}));
      }
    }
  }
}

TEST(Send, RefusesWhatIsNotOneJsonAnswer) {
  // The flag tells two kinds of failure apart: a complete first value with something after it
  // gives errTrailingData, while text that is no JSON or has a wrong type gives another reader
  // error.
  const struct {
    const char* body;
    bool trailing;
  } cases[] = {
      {R"({"ok":true} {"ok":true})", true},
      {R"({"ok":true}x)", true},
      {"<html>busy</html>", false},
      {R"({"ok":"yes"})", false},
      {R"({"ok":true,"notice":5})", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Rig r;
    r.fake->on(kEndpoint, {ok(c.body)});
    std::optional<std::string> notice;
    Error e = r.send(notice);
    ASSERT_TRUE(e);
    EXPECT_EQ(is(e, json::errTrailingData), c.trailing) << e.text();
    EXPECT_THAT(e.text(), ::testing::StartsWith("JSON ")) << "the reader's own error, unchanged";
  }
}

TEST(Send, OnlyTheExactHostOverHttps) {
  // The host must match letter for letter and stand alone: a port, even an empty one after the
  // colon, or user information is enough for a refusal, and so is a longer name that merely starts
  // with the host.
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://localhost/jov_online.php", true},
      {"HTTPS://localhost/jov_online.php", true},  // the scheme is case-blind by definition
      {"https://localhost/other?x=1", true},
      {"http://localhost/jov_online.php", false},
      {"https://localhost:443/jov_online.php", false},
      {"https://localhost:/jov_online.php", false},
      {"https://LocalHost/jov_online.php", false},
      {"https://user@localhost/jov_online.php", false},
      {"https://user:pw@localhost/jov_online.php", false},
      {"https://localhost.example/jov_online.php", false},
      {"https:///jov_online.php", false},
      {"/jov_online.php", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(allowed(c.url, "localhost"), c.ok);
    // The endpoint passes the same test before anything is sent.
    Rig r;
    r.c.endpoint = c.url;
    // The fake would answer whatever address is asked for, so a refusal can come only from the
    // client's own check. The request count below confirms that nothing went out for a refused
    // endpoint.
    r.fake->onPrefix("", {ok(R"({"ok":true})")});
    std::optional<std::string> notice;
    Error e = r.send(notice);
    EXPECT_EQ(e ? e.text() : "", c.ok ? "" : "invalid presence endpoint");
    EXPECT_EQ(r.fake->seen().size(), c.ok ? 1u : 0u);
  }
}

TEST(Send, OneDeadlineCoversTheWholeExchange) {
  // Headers come at once, then the body never does: the exchange still ends on time.
  Rig r;
  // Short enough to keep the test quick; the same limit has to cover reading the body, not just
  // waiting for the headers.
  r.c.timeout = 100ms;
  r.fake->on(kEndpoint, {FakeAnswer{.body = R"({"ok":true})", .silentAfter = 3}});
  std::optional<std::string> notice;
  Error e = r.send(notice);
  EXPECT_TRUE(is(e, errDeadlineExceeded)) << e.text();
}

TEST(Send, RedirectLoopsEnd) {
  Rig r;
  // The endpoint points at itself, an address that passes the redirect check, so nothing but the
  // count can end the loop.
  r.fake->on(kEndpoint, {moved(307, kEndpoint)});
  std::optional<std::string> notice;
  Error e = r.send(notice);
  EXPECT_THAT(e.text(), HasSubstr("stopped after 10 redirects"));
  // The first request plus nine followed redirects make ten; the tenth redirect answer is the one
  // no longer followed.
  EXPECT_EQ(r.fake->seen().size(), 10u);
}

// ---- Run ----

// Answers each report by its action; records what the client was told.
struct RunRig : Rig {
  // Guards statuses and notices while the callbacks fill them. Tests read both without the lock,
  // which is fine only after run has returned or its thread has been joined.
  std::mutex mu;
  std::vector<std::string> statuses;  // "" for none
  std::vector<std::string> notices;
  std::function<void(size_t)> afterStatus;  // with the number of statuses so far
  // Gets the number of the ping, counted from 1. Replace it before calling run, since the request
  // handler reads it without a lock.
  std::function<FakeAnswer(int)> pingAnswer = [](int) { return ok(R"({"ok":true})"); };
  FakeAnswer leaveAnswer = ok(R"({"ok":true,"notice":"bye"})");
  // Atomic because a test may watch it from its own thread while the run is still going on.
  std::atomic<int> pings{0};
  std::atomic<bool> leaveOnLiveContext{false};

  // The handlers installed here hold this object's address, so a RunRig must stay where it was
  // built.
  RunRig() {
    c.interval = 30ms;
    fake->onRequest([this](const http::Request& req) -> std::optional<FakeAnswer> {
      if (req.body.find(R"("action":"leave")") != std::string::npos) {
        // Noted at the moment the leave is sent: true if the context it travels on has not ended,
        // although the run's own context has by then.
        leaveOnLiveContext = !req.ctx.done();
        return leaveAnswer;
      }
      return pingAnswer(++pings);
    });
    c.OnStatus = [this](const Error& e) {
      size_t n;
      {
        // The lock ends with this block, before afterStatus is called, so the hook runs without
        // holding the mutex; the count is copied out while it is still protected.
        std::lock_guard l(mu);
        statuses.push_back(e ? e.text() : "");
        n = statuses.size();
      }
      if (afterStatus) afterStatus(n);
    };
  }
  // Blocks until the run is over, including its leave, so a test may inspect the records as soon
  // as this returns.
  void run(const Context& ctx) {
    c.Run(ctx, [this](const std::string& n) {
      std::lock_guard l(mu);
      notices.push_back(n);
    });
  }
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& s : fake->seen()) {
      // Compares whole bodies, not just the action. A report with a wrong id, session or version
      // turns up as "other: " with its text, which makes the failure readable.
      out.push_back(s.body == bodyFor("leave") ? "leave" : s.body == bodyFor("ping") ? "ping" : "other: " + s.body);
    }
    return out;
  }
};

TEST(Run, PingsOnTheBeatAndLeavesOnce) {
  RunRig r;
  // In order: a notice, a server failure, an empty notice, and a notice that comes too late. The
  // 503 must not stop the beat, and the empty notice must still be delivered.
  r.pingAnswer = [](int n) {
    switch (n) {
      case 1: return ok(R"({"ok":true,"notice":"first"})");
      case 2: return FakeAnswer{.status = 503};
      case 3: return ok(R"({"ok":true,"notice":""})");
      default: return ok(R"({"ok":true,"notice":"too late"})");
    }
  };
  auto [ctx, cancel] = withCancel(Context::background());
  // Closing the window while the fourth answer is handled: its notice must not arrive.
  r.afterStatus = [cancel = cancel](size_t n) {
    if (n == 4) cancel();
  };
  auto start = std::chrono::steady_clock::now();
  r.run(ctx);
  // Four pings have three gaps between them, so at 30 ms a beat the run takes at least 90 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * r.c.interval) << "pings wait for the beat";
  EXPECT_THAT(r.actions(), ElementsAre("ping", "ping", "ping", "ping", "leave"));
  EXPECT_THAT(r.statuses, ElementsAre("", "presence HTTP 503", "", ""));
  EXPECT_THAT(r.notices, ElementsAre("first", "")) << "the leave's answer is nobody's business";
}

TEST(Run, NoLeaveWithoutAGoodPing) {
  RunRig r;
  // A proper HTTP answer that says no. The server has not accepted a single ping, so there is
  // nothing to take leave from.
  r.pingAnswer = [](int) { return ok(R"({"ok":false})"); };
  auto [ctx, cancel] = withCancel(Context::background());
  r.afterStatus = [cancel = cancel](size_t n) {
    if (n == 3) cancel();
  };
  r.run(ctx);
  EXPECT_THAT(r.actions(), ElementsAre("ping", "ping", "ping"));
  EXPECT_THAT(r.statuses, ElementsAre("presence rejected", "presence rejected", "presence rejected"));

  // Cancelled before it starts: not even a ping.
  RunRig idle;
  // Reuses the context that the first run's hook has already cancelled.
  idle.run(ctx);
  EXPECT_TRUE(idle.fake->seen().empty());
}

TEST(Run, CancelMidPingTellsNobodyAndStillLeaves) {
  RunRig r;
  // Far longer than the test should take, so that it is the cancel and not the timeout that ends
  // the hanging ping.
  r.c.timeout = 10s;
  // The second ping hangs in its body until the run is cancelled.
  r.pingAnswer = [](int n) {
    // The first ping has to succeed, since without a good ping no leave would be sent.
    return n == 1 ? ok(R"({"ok":true,"notice":"hello"})") : FakeAnswer{.body = R"({"ok":true})", .silentAfter = 0};
  };
  auto [ctx, cancel] = withCancel(Context::background());
  // run blocks, so it needs a thread of its own while this one waits and cancels. The counter goes
  // up when a request reaches the fake, so a count of two means that the second ping is under way.
  std::thread t([&, ctx = ctx] { r.run(ctx); });
  while (r.pings.load() < 2) std::this_thread::sleep_for(1ms);
  cancel();
  // Must come before the checks: they read the records without the lock, and the leave is sent
  // during the last part of the run.
  t.join();
  EXPECT_THAT(r.statuses, ElementsAre("")) << "the cancelled ping is reported to nobody";
  EXPECT_THAT(r.notices, ElementsAre("hello"));
  // The leave still goes out on a context of its own, after the run's has ended.
  EXPECT_THAT(r.actions(), ElementsAre("ping", "ping", "leave"));
  EXPECT_TRUE(r.leaveOnLiveContext);
}

TEST(Run, TheLeaveHasAShortLimitOfItsOwn) {
  RunRig r;
  r.c.leaveTimeout = 100ms;
  // The leave's answer never completes, so without a limit run would not return.
  r.leaveAnswer = FakeAnswer{.body = R"({"ok":true})", .silentAfter = 0};
  auto [ctx, cancel] = withCancel(Context::background());
  // Cancels on the first status, by which time one ping has succeeded: exactly one ping and the
  // leave follow from that.
  r.afterStatus = [cancel = cancel](size_t) { cancel(); };
  auto start = std::chrono::steady_clock::now();
  r.run(ctx);
  // Well under the product's 2 s, so the shrunk limit is the one that ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_THAT(r.actions(), ElementsAre("ping", "leave"));
}

TEST(Run, ANonPositiveIntervalMeansTheUsualBeat) {
  // Zero and the smallest negative value sit on the edge of the rule; taken literally, either
  // would leave no pause between pings.
  for (auto interval : {0ns, -1ns}) {
    RunRig r;
    r.c.interval = interval;
    auto [ctx, cancel] = withCancel(Context::background());
    std::thread t([&, ctx = ctx] { r.run(ctx); });
    // Ten times the 30 ms beat the other runs use. A single ping in that time shows that the
    // interval was neither taken as it stands nor left at the rig's short value, and that the
    // cancel cuts the long wait short.
    std::this_thread::sleep_for(300ms);
    cancel();
    t.join();
    EXPECT_THAT(r.actions(), ElementsAre("ping", "leave"));
  }
}

}  // namespace
}  // namespace jov::presence

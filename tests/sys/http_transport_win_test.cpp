// The WinHTTP transport against the loopback HTTPS server: answers come back as they are
// (redirects included), bodies in every framing, time-outs and cancellation end at once.
// (Interim 100 answers are not scripted here: Wine's WinHTTP refuses them, where Windows
// skips them; the curl transport's tests cover them.)
#include "sys/http_transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "../servers/update_server.h"

namespace jov::http {
namespace {

using namespace std::chrono_literals;

struct Got {
  Error err;
  Response resp;
  std::string body;
  Error bodyErr;
};

Got fetch(Transport& t, const std::string& url, const Context& ctx = Context::background(),
          std::vector<Header> headers = {}) {
  Got g;
  Request req;
  req.url = url;
  req.headers = std::move(headers);
  req.ctx = ctx;
  g.err = t.roundTrip(req, g.resp);
  if (g.err) return g;
  std::vector<uint8_t> buf(32768);
  for (;;) {
    size_t n = 0;
    Error e = g.resp.body->read(buf.data(), buf.size(), n);
    g.body.append(reinterpret_cast<char*>(buf.data()), n);
    if (e) {
      g.bodyErr = e;
      break;
    }
    if (n == 0) break;
  }
  g.resp.body->close();
  return g;
}

std::shared_ptr<Transport> transport(SystemTransportOptions o = {}) {
  std::shared_ptr<Transport> t;
  Error e = newSystemHttpTransport(o, t);
  EXPECT_FALSE(e) << e.text();
  return t;
}

TEST(WinHttpTransport, ReturnsAnswersAsTheyCame) {
  test::UpdateServer srv;
  srv.script(R"({"routes": {
    "/len": {"body": "hello", "headers": [["X-Test", "1"]]},
    "/chunked": {"body": "chunked body here", "chunked": true, "chunk": 5},
    "/unframed": {"body": "to the end", "length": "none"},
    "/moved": {"redirect": "https://localhost:{port}/len"},
    "/missing": {"status": 404, "body": "gone"}
  }})");
  auto t = transport();
  Got g = fetch(*t, srv.origin() + "/len", Context::background(), {{"User-Agent", "JOVLauncher/1.0"}, {"Cache-Control", "no-cache"}});
  ASSERT_FALSE(g.err) << g.err.text();
  EXPECT_EQ(g.resp.status, 200);
  EXPECT_EQ(g.resp.contentLength, 5);
  EXPECT_EQ(g.resp.header("x-test"), "1");
  EXPECT_EQ(g.body, "hello");
  auto log = srv.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(R"(["User-Agent", "JOVLauncher/1.0"])"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find(R"(["Cache-Control", "no-cache"])"), std::string::npos) << log[0];

  const struct {
    const char* path;
    int status;
    const char* body;
    bool declared;
  } cases[] = {
      {"/chunked", 200, "chunked body here", false},
      {"/unframed", 200, "to the end", false},
      {"/moved", 302, "", true},
      {"/missing", 404, "gone", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Got r = fetch(*t, srv.origin() + c.path);
    ASSERT_FALSE(r.err) << r.err.text();
    EXPECT_FALSE(r.bodyErr) << r.bodyErr.text();
    EXPECT_EQ(r.resp.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.resp.contentLength.has_value(), c.declared);
  }
  Got moved = fetch(*t, srv.origin() + "/moved");
  EXPECT_EQ(moved.resp.header("Location"), srv.origin() + "/len");
  EXPECT_EQ(srv.count("/len"), 1u);  // the redirect was not followed
}

TEST(WinHttpTransport, ReportsASilentServerAsATimeout) {
  test::UpdateServer srv;
  srv.script(R"({"routes": {"/slow": {"delay": 5, "body": "late"}}})");
  // Wine's WinHTTP already waits for the answer inside the send, so every phase is short.
  SystemTransportOptions o;
  o.connectTimeout = 300ms;
  o.tlsHandshakeTimeout = 300ms;
  o.responseHeaderTimeout = 300ms;
  auto t = transport(o);
  Got g = fetch(*t, srv.origin() + "/slow");
  ASSERT_TRUE(g.err);
  const NetFlags* f = as<NetFlags>(g.err);
  ASSERT_TRUE(f) << g.err.text();
  EXPECT_TRUE(f->timeout);
}

TEST(WinHttpTransport, CancellationAbortsAPendingRead) {
  test::UpdateServer srv;
  srv.script(R"({"routes": {"/stall": {"body": "abc", "stall": 30}}})");
  auto t = transport();
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  Got g = fetch(*t, srv.origin() + "/stall", ctx);
  canceller.join();
  ASSERT_FALSE(g.err) << g.err.text();
  EXPECT_TRUE(is(g.bodyErr, errCanceled)) << g.bodyErr.text();
  EXPECT_EQ(g.body, "");
}

// A body given up while its bytes still arrive (closed after the first bytes, or its read
// cancelled) must leave the requests after it alone: WinHTTP hands a closed request's handle
// number to the next request at once, and the abandoned body's reader must not touch it.
TEST(WinHttpTransport, ABodyGivenUpLeavesTheNextRequestAlone) {
  test::UpdateServer srv;
  srv.script(R"({"routes": {
    "/drip": {"body_size": 65536, "drip": [64, 0.02]},
    "/len": {"body": "hello"}
  }})");
  auto t = transport();
  for (bool cancelRead : {false, true}) {
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::string(cancelRead ? "cancelled read, round " : "closed body, round ") + std::to_string(round));
      auto [ctx, cancel] = withCancel(Context::background());
      Request req;
      req.url = srv.origin() + "/drip";
      req.ctx = ctx;
      Response resp;
      ASSERT_FALSE(t->roundTrip(req, resp));
      std::vector<uint8_t> buf(4096);
      size_t n = 0;
      ASSERT_FALSE(resp.body->read(buf.data(), buf.size(), n));
      EXPECT_GT(n, 0u);
      if (cancelRead) {
        cancel();
        Error e = resp.body->read(buf.data(), buf.size(), n);
        EXPECT_TRUE(is(e, errCanceled)) << e.text();
      }
      resp.body->close();
      // The next exchanges start while the old one's reader still waits for its next bytes.
      for (int i = 0; i < 3; ++i) {
        Got g = fetch(*t, srv.origin() + "/len");
        ASSERT_FALSE(g.err) << g.err.text();
        EXPECT_FALSE(g.bodyErr) << g.bodyErr.text();
        EXPECT_EQ(g.body, "hello");
      }
    }
  }
}

// A failure the player may meet reads in our words with its code; Wine's WinHTTP has no
// message texts of its own, so a code without our words keeps its number there.
TEST(WinHttpTransport, AConnectionRefusedReadsInWords) {
  // Port 1 of the loopback address: no service of a test machine listens there.
  const std::string origin = "https://127.0.0.1:1";
  SystemTransportOptions o;
  o.connectTimeout = 5s;
  auto t = transport(o);
  Got g = fetch(*t, origin + "/x");
  ASSERT_TRUE(g.err);
  EXPECT_TRUE(hasSystemCode(g.err, 12029)) << g.err.text();
  EXPECT_EQ(g.err.text(), "เชื่อมต่อเซิร์ฟเวอร์ไม่ได้ กรุณาตรวจสอบอินเทอร์เน็ตหรือไฟร์วอลล์แล้วลองใหม่ (12029)");
}

TEST(WinHttpTransport, RefusesWhatItCannotSend) {
  auto t = transport();
  EXPECT_TRUE(fetch(*t, "http://localhost/x").err);
  Request post;
  post.method = "POST";
  post.url = "https://localhost/x";
  Response r;
  EXPECT_TRUE(t->roundTrip(post, r));
}

}  // namespace
}  // namespace jov::http

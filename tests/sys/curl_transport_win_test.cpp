// The system download transport over the scripted curl.exe stand-in: the command line, the
// refusals that start nothing, the parsing of what the tool prints, its exit codes and
// killing it on cancel.
#include "sys/curl_transport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "../support/fake_curl.h"

namespace jov::http {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kAnnouncement = test::FakeCurl::announcement;
using test::FakeCurl;

struct Got {
  Error err;
  Response resp;
  std::string body;
  Error bodyErr;
};

Got fetch(Transport& t, Request req) {
  Got g;
  g.err = t.roundTrip(req, g.resp);
  if (g.err) return g;
  uint8_t buf[4096];
  for (;;) {
    size_t n = 0;
    Error e = g.resp.body->read(buf, sizeof buf, n);
    g.body.append(reinterpret_cast<char*>(buf), n);
    if (e) {
      g.bodyErr = e;
      break;
    }
    if (n == 0) break;
  }
  g.resp.body->close();
  return g;
}

Request get(const std::string& url, std::vector<Header> headers = {}) {
  Request r;
  r.url = url;
  r.headers = std::move(headers);
  return r;
}

TEST(CurlTransport, PassesTheFixedArgumentsHeadersAndAddress) {
  FakeCurl f;
  f.script("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  Got g = fetch(*f.t, get("https://localhost/แพตช์ a b?q=\"x\"", {{"Cache-Control", "no-cache"}, {"User-Agent", "JOV Launcher \"1\\\""}}));
  ASSERT_FALSE(g.err) << g.err.text();
  EXPECT_EQ(g.body, "ok");
  std::vector<std::string> want = {"--disable", "--silent", "--show-error", "--globoff", "--http1.1",
                                   "--no-buffer", "--include", "--raw", "--suppress-connect-headers",
                                   "--proto", "=https", "--connect-timeout", "20", "--max-time", "600",
                                   "--speed-time", "45", "--speed-limit", "1",
                                   "--header", "Cache-Control: no-cache",
                                   "--header", "User-Agent: JOV Launcher \"1\\\"",
                                   "--url", "https://localhost/%E0%B9%81%E0%B8%9E%E0%B8%95%E0%B8%8A%E0%B9%8C%20a%20b?q=%22x%22"};
  EXPECT_EQ(f.args(), want);
}

TEST(CurlTransport, RefusesBeforeStartingTheTool) {
  FakeCurl f;
  f.script("HTTP/1.1 200 OK\r\n\r\n");
  const std::string refusal = "ปฏิเสธ URL ดาวน์โหลดที่ไม่ใช่ HTTPS ของ localhost";
  for (const char* url : {"http://localhost/a", "https://other.example/a", "https://localhost:8443/a",
                          "https://user@localhost/a"}) {
    EXPECT_EQ(fetch(*f.t, get(url)).err.text(), refusal) << url;
  }
  Request post = get("https://localhost/a");
  post.method = "POST";
  EXPECT_EQ(fetch(*f.t, post).err.text(), refusal);
  EXPECT_EQ(fetch(*f.t, get("https://localhost/a", {{"X", "a\nb"}})).err.text(), "invalid download header");
  EXPECT_EQ(fetch(*f.t, get("https://localhost/a", {{"X\r", "a"}})).err.text(), "invalid download header");
  EXPECT_FALSE(f.started());
}

TEST(CurlTransport, ParsesWhatTheToolPrints) {
  const struct {
    const char* name;
    std::string out;
    int exit;
    int status;
    std::string body;
  } cases[] = {
      {"interim answers skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", 0, 200, "body"},
      {"404 is a response", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 0, 404, "gone"},
      {"redirect is a response", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", 0, 302, ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 0, 200, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCurl f;
    f.script(c.out, c.exit);
    Got g = fetch(*f.t, get("https://localhost/a"));
    ASSERT_FALSE(g.err) << g.err.text();
    EXPECT_FALSE(g.bodyErr) << g.bodyErr.text();
    EXPECT_EQ(g.resp.status, c.status);
    EXPECT_EQ(g.body, c.body);
  }
}

TEST(CurlTransport, TurnsExitCodesIntoRetryableErrors) {
  {
    // Nothing printed: the tool's own failure, not the parser's.
    FakeCurl f;
    f.script("", 6, "curl: (6) Could not resolve host: localhost\r\n");
    Got g = fetch(*f.t, get("https://localhost/a"));
    EXPECT_EQ(g.err.text(), "Windows download failed (6): curl: (6) Could not resolve host: localhost");
    const systemDownloadError* s = as<systemDownloadError>(g.err);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->Temporary());
    EXPECT_FALSE(s->Timeout());
    EXPECT_TRUE(as<NetFlags>(g.err)->temporary);
  }
  {
    // Unframed body cut short: the end of data brings the exit code.
    FakeCurl f;
    f.script("HTTP/1.1 200 OK\r\n\r\npartial", 18, "curl: (18) transfer closed");
    Got g = fetch(*f.t, get("https://localhost/a"));
    ASSERT_FALSE(g.err) << g.err.text();
    EXPECT_EQ(g.body, "partial");
    EXPECT_EQ(g.bodyErr.text(), "Windows download failed (18): curl: (18) transfer closed");
  }
  {
    FakeCurl f;
    f.script("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", 18, "cut");
    Got g = fetch(*f.t, get("https://localhost/a"));
    EXPECT_TRUE(is(g.bodyErr, errUnexpectedEOF)) << g.bodyErr.text();
  }
  {
    FakeCurl f;
    f.script("HTTP/1.1 200 OK\r\n\r\nslow", 28, "curl: (28) Operation too slow");
    Got g = fetch(*f.t, get("https://localhost/a"));
    const systemDownloadError* s = as<systemDownloadError>(g.bodyErr);
    ASSERT_TRUE(s) << g.bodyErr.text();
    EXPECT_TRUE(s->Timeout());
    EXPECT_TRUE(as<NetFlags>(g.bodyErr)->timeout);
  }
  const struct {
    int code;
    bool temporary;
  } codes[] = {{5, true}, {7, true}, {35, true}, {52, true}, {55, true}, {56, true}, {92, true},
               {22, false}, {60, false}, {1, false}, {-1, false}};
  for (const auto& c : codes) {
    systemDownloadError s{c.code, ""};
    EXPECT_EQ(s.Temporary(), c.temporary) << c.code;
    EXPECT_FALSE(s.Timeout()) << c.code;
  }
}

TEST(CurlTransport, GivesUpAfterSixInterimAnswers) {
  std::string interim;
  for (int i = 0; i < 5; i++) interim += "HTTP/1.1 102 Processing\r\n\r\n";
  {
    FakeCurl f;  // five, then the answer: fine
    f.script(interim + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    Got g = fetch(*f.t, get("https://localhost/a"));
    ASSERT_FALSE(g.err) << g.err.text();
    EXPECT_EQ(g.body, "ok");
  }
  {
    // A sixth, and the tool still running: the refusal is about the answers, not about the
    // exit code the killed tool leaves behind.
    FakeCurl f;
    f.script(interim + "HTTP/1.1 100 Continue\r\n\r\n", 0, "", true);
    Got g = fetch(*f.t, get("https://localhost/a"));
    EXPECT_EQ(g.err.text(), "too many interim HTTP responses");
  }
}

TEST(CurlTransport, CancellationKillsTheTool) {
  FakeCurl f;
  f.script("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst", 0, "", true);
  auto [ctx, cancel] = withCancel(Context::background());
  Request r = get("https://localhost/a");
  r.ctx = ctx;
  Response resp;
  ASSERT_FALSE(f.t->roundTrip(r, resp));
  uint8_t buf[64];
  size_t n = 0;
  ASSERT_FALSE(resp.body->read(buf, sizeof buf, n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "first");
  // The tool now says nothing more and never ends by itself.
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  Error e = resp.body->read(buf, sizeof buf, n);
  canceller.join();
  EXPECT_TRUE(is(e, errCanceled)) << e.text();
  resp.body->close();
}

TEST(CurlTransport, NeedsARegularTool) {
  test::TempDir d;
  std::shared_ptr<Transport> t;
  Error e = newSystemDownloadTransport({(d.path() / "curl.exe").string(), kAnnouncement, "localhost"}, t);
  EXPECT_TRUE(e);
  EXPECT_FALSE(t);
  fs::create_directory(d.path() / "curl.exe");
  EXPECT_EQ(newSystemDownloadTransport({(d.path() / "curl.exe").string(), kAnnouncement, "localhost"}, t).text(),
            "Windows curl is unavailable");
}

}  // namespace
}  // namespace jov::http

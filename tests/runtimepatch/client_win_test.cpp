// The client's download rules over real TLS against the loopback update server, through the
// built-in WinHTTP transport: what a flaky or misconfigured server does to a download.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "../servers/update_server.h"
#include "live_client.h"
#include "runtimepatch/client.h"

namespace jov::runtimepatch {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;

const std::string kHttpFailure = "ดาวน์โหลดแพตช์ไม่สำเร็จ (HTTP %d)\nกรุณาตรวจสอบไฟล์แพตช์บนโฮสต์แล้วลองใหม่";
const std::string kNetFailure =
    "ดาวน์โหลดแพตช์ไม่สำเร็จ การเชื่อมต่อช้าหรือขาดช่วง\n"
    "ยังไม่ได้เปลี่ยนไฟล์เกม กรุณาตรวจสอบอินเทอร์เน็ตแล้วกดเริ่มเกมอีกครั้ง";

struct Live {
  test::UpdateServer srv;
  Client c;
  Live() {
    useLiveServer(c, srv.origin(), 700ms);
  }
  std::string url(const std::string& path) const { return srv.origin() + path; }
  Error download(const std::string& path, int64_t size, std::string* body = nullptr,
                 const Context& ctx = Context::background()) {
    std::vector<uint8_t> out;
    Error e = c.downloadPatch(ctx, nullptr, Artifact{url(path), "", "", size}, out);
    if (body) *body = std::string(out.begin(), out.end());
    return e;
  }
};

TEST(LiveClient, ReadsAndSniffsManifests) {
  Live l;
  l.srv.script(R"({"routes": {
    "/jovdata/version.json": {"body": "{\"latest\": \"1.0.0\"}\n", "bom": true},
    "/html": {"body": "<!DOCTYPE html><html><body>captive portal</body></html>"},
    "/big": {"body_size": 65537, "body_byte": " "},
    "/down": {"status": 503, "body": "busy"}
  }})");
  std::vector<uint8_t> out;
  ASSERT_FALSE(l.c.ReadManifest(Context::background(), l.c.URL + "?t=1", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "\xEF\xBB\xBF{\"latest\": \"1.0.0\"}\n");
  auto log = l.srv.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], ::testing::HasSubstr(R"("target": "/jovdata/version.json?t=1")"));
  EXPECT_THAT(log[0], ::testing::HasSubstr(R"(["Cache-Control", "no-cache"])"));
  EXPECT_THAT(log[0], ::testing::HasSubstr(R"(["User-Agent", "JOVLauncher/1.0"])"));

  EXPECT_EQ(l.c.ReadManifest(Context::background(), l.url("/html"), out).text(),
            "เซิร์ฟเวอร์ส่งหน้าเว็บแทนข้อมูลอัปเดต กรุณาลองใหม่ภายหลัง หรือติดต่อทีมงานหากยังพบปัญหา");
  EXPECT_EQ(l.c.ReadManifest(Context::background(), l.url("/big"), out).text(), "ไฟล์อัปเดตใหญ่เกินกำหนด");
  EXPECT_EQ(l.c.ReadManifest(Context::background(), l.url("/down"), out).text(), "HTTP 503");
  EXPECT_EQ(l.srv.count("/down"), 1u);
}

TEST(LiveClient, RetriesServerErrorsWithBackOff) {
  Live l;
  l.srv.script(R"({"routes": {
    "/p/busy.zip": {"status": 503},
    "/p/missing.zip": {"status": 404},
    "/p/flaky.zip": [{"status": 500}, {"body": "abcd"}]
  }})");
  auto start = std::chrono::steady_clock::now();
  Error e = l.download("/p/busy.zip", 4);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(e.text(), format(kHttpFailure, 503));
  EXPECT_EQ(l.srv.count("/p/busy.zip"), 3u);

  EXPECT_EQ(l.download("/p/missing.zip", 4).text(), format(kHttpFailure, 404));
  EXPECT_EQ(l.srv.count("/p/missing.zip"), 1u);

  std::string body;
  ASSERT_FALSE(l.download("/p/flaky.zip", 4, &body));
  EXPECT_EQ(body, "abcd");
}

TEST(LiveClient, RetriesAConnectionThatCannotBeMade) {
  Live l;
  l.c.URL = "https://localhost:1/jovdata/version.json";  // nothing listens there
  std::vector<int> attempts;
  l.c.OnDownload = [&attempts](const DownloadProgress& p) { attempts.push_back(p.Attempt); };
  std::vector<uint8_t> out;
  Error e = l.c.downloadPatch(Context::background(), nullptr, Artifact{"https://localhost:1/p/x.zip", "", "", 4}, out);
  EXPECT_EQ(e.text(), kNetFailure);
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
}

TEST(LiveClient, RetriesStallsAndCutBodies) {
  Live l;
  l.srv.script(R"({"routes": {
    "/p/stall.zip": [{"body": "abcdefgh", "stall": 5}, {"body": "abcdefgh"}],
    "/p/cut.zip": [{"body": "abcdefgh", "cut": 3}, {"body": "abcdefgh"}],
    "/p/cut-unframed.zip": [{"body": "abcdefgh", "cut": 3, "length": "none"}, {"body": "abcdefgh", "chunked": true, "chunk": 3}],
    "/p/always-cut.zip": {"body": "abcdefgh", "cut": 5}
  }})");
  for (const char* path : {"/p/stall.zip", "/p/cut.zip", "/p/cut-unframed.zip"}) {
    SCOPED_TRACE(path);
    std::string body;
    Error e = l.download(path, 8, &body);
    ASSERT_FALSE(e) << e.text();
    EXPECT_EQ(body, "abcdefgh");
    EXPECT_EQ(l.srv.count(path), 2u);
  }
  Error e = l.download("/p/always-cut.zip", 8);
  EXPECT_EQ(e.text(), kNetFailure);
  EXPECT_TRUE(is(as<downloadError>(e)->cause, errUnexpectedEOF)) << as<downloadError>(e)->cause.text();
  EXPECT_EQ(l.srv.count("/p/always-cut.zip"), 3u);

  // A stall on every attempt is reported as such.
  l.srv.script(R"({"routes": {"/p/dead.zip": {"body": "abcdefgh", "stall": 10}}})");
  e = l.download("/p/dead.zip", 8);
  EXPECT_EQ(as<downloadError>(e)->cause.text(), "การเชื่อมต่อหยุดส่งข้อมูล");
}

TEST(LiveClient, RefusesOversizeBodiesAtOnce) {
  Live l;
  l.srv.script(R"({"routes": {
    "/p/declared.zip": {"body_size": 100000},
    "/p/undeclared.zip": {"body_size": 100000, "length": "none"}
  }})");
  for (const char* path : {"/p/declared.zip", "/p/undeclared.zip"}) {
    Error e = l.download(path, 1000);
    EXPECT_EQ(as<downloadError>(e)->cause.text(), "ไฟล์อัปเดตใหญ่เกินกำหนด") << path;
    EXPECT_EQ(l.srv.count(path), 1u) << path;
  }
}

TEST(LiveClient, FollowsOnlySameHostRedirects) {
  Live l;
  l.srv.script(R"({"routes": {
    "/r/1": {"redirect": "https://localhost:{port}/r/2"},
    "/r/2": {"redirect": "/r/3", "status": 301},
    "/r/3": {"redirect": "https://LOCALHOST:{port}/r/4", "status": 307},
    "/r/4": {"redirect": "/r/5", "status": 308},
    "/r/5": {"body": "landed"},
    "/r/0": {"redirect": "/r/1"},
    "/loop": {"redirect": "/loop"},
    "/other-host": {"redirect": "https://127.0.0.1:{port}/r/5"},
    "/plain": {"redirect": "http://localhost:{port}/r/5"}
  }})");
  std::string body;
  ASSERT_FALSE(l.download("/r/1", 6, &body));
  EXPECT_EQ(body, "landed");

  for (const char* path : {"/r/0", "/loop", "/other-host", "/plain"}) {
    SCOPED_TRACE(path);
    Error e = l.download(path, 6);
    EXPECT_THAT(as<downloadError>(e)->cause.text(), EndsWith("ไม่อนุญาต redirect ของแพตช์"));
    EXPECT_EQ(e.text(), kNetFailure);
  }
  EXPECT_EQ(l.srv.count("/loop"), 5u);  // the first request and four redirects
  EXPECT_EQ(l.srv.count("/r/0"), 1u);   // refused at the fifth hop, never retried
}

TEST(LiveClient, CancellationEndsADownloadAtOnce) {
  Live l;
  l.c.StallTimeout = 60s;
  l.srv.script(R"({"routes": {"/p/slow.zip": {"body_size": 1000000, "drip": [1000, 0.2]}}})");
  auto [ctx, cancel] = withCancel(Context::background());
  std::atomic<int> records{0};
  l.c.OnDownload = [&](const DownloadProgress& p) {
    if (p.Received > 0 && records++ == 0) {
      std::thread([cancel] { cancel(); }).detach();
    }
  };
  Error e = l.download("/p/slow.zip", 1000000, nullptr, ctx);
  // The whole body would take 200 s to drip in.
  EXPECT_TRUE(is(as<downloadError>(e)->cause, errCanceled)) << e.text();
  EXPECT_EQ(l.srv.count("/p/slow.zip"), 1u);
}

}  // namespace
}  // namespace jov::runtimepatch

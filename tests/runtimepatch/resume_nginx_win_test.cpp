// A cut download resumed against a real web server's own Range handling: nginx on a free
// loopback port (tests/servers/nginx_server.py) serves the manifest and the patch. Its first
// answer slows to a standstill after 2 MiB, the client's stall rule cuts it, and the next
// attempt asks nginx for the rest with nginx's own ETag in If-Range.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../servers/update_server.h"
#include "live_client.h"
#include "release_fixture.h"

namespace jov::runtimepatch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Nginx {
 public:
  Nginx() {
    const std::string bin = std::getenv("JOV_BINARY_DIR");
    unixDir_ = bin + "/test-servers/nginx-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    const std::string certs = bin + "/test-certs";
    dir_ = test::windowsPath(unixDir_);
    fs::create_directories(dir_ / "www");
    port_ = test::startLoopbackServer("nginx_server.py", {"--dir", unixDir_, "--certs", certs, "--max-life", "300"}, dir_);
    test::trustTestCA(certs);
  }
  ~Nginx() {
    std::ofstream(dir_ / "stop") << "stop";
    for (int i = 0; i < 200 && !fs::exists(dir_ / "stopped"); i++) std::this_thread::sleep_for(50ms);
  }
  std::string origin() const { return "https://localhost:" + std::to_string(port_); }
  void put(const std::string& path, const std::string& content) const {
    fs::path p = dir_ / "www" / fs::path(path).relative_path();
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // The access log's lines for path: status, body bytes sent, Range and If-Range.
  struct Line {
    int status = 0;
    int64_t bytes = 0;
    std::string range, ifRange;
  };
  std::vector<Line> requestsFor(const std::string& path) const {
    std::vector<Line> out;
    std::ifstream f(dir_ / "access.log");
    for (std::string line; std::getline(f, line);) {
      // nginx writes the quotes inside a value as \x22.
      for (size_t at; (at = line.find("\\x22")) != std::string::npos;) line.replace(at, 4, "\"");
      if (!line.ends_with(" " + path)) continue;
      Line l;
      std::istringstream in(line);
      in >> l.status >> l.bytes;
      size_t a = line.find(" \"") + 2, b = line.find("\" \"", a);
      l.range = line.substr(a, b - a);
      size_t c = b + 3, d = line.rfind("\" ");
      l.ifRange = line.substr(c, d - c);
      out.push_back(l);
    }
    return out;
  }

 private:
  std::string unixDir_;
  fs::path dir_;
  int port_ = 0;
};

TEST(ResumeNginx, ACutDownloadGoesOnWhereItStopped) {
  Nginx nginx;
  Signer signer;
  const std::vector<uint8_t> zip = releaseZip("1.2.0", 2, 5u << 20);
  const int64_t size = static_cast<int64_t>(zip.size());
  nginx.put("/p/JOV_patch.zip", std::string(zip.begin(), zip.end()));
  nginx.put("/jovdata/version.json", manifestFor("1.2.0", zip, nginx.origin() + "/p/JOV_patch.zip", signer));

  auto folder = std::make_shared<Folder>();
  folder->version = "1.0.0";
  Client c;
  useLiveServer(c, nginx.origin(), 700ms);
  c.Key = signer.publicKey;
  c.Folder = folder;
  c.RetryWait = 10ms;
  Result result;
  Error e = c.Update(Context::background(), "C:/game", nullptr, result);
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(folder->installs, 1);

  // nginx logs a request when it ends, and the cut one ends only once nginx next tries to
  // write to the connection the client dropped: give it a moment to notice.
  auto lines = nginx.requestsFor("/p/JOV_patch.zip");
  for (int i = 0; i < 200 && lines.size() < 2; i++) {
    std::this_thread::sleep_for(50ms);
    lines = nginx.requestsFor("/p/JOV_patch.zip");
  }
  ASSERT_EQ(lines.size(), 2u);
  // The cut one may have ended after the one that resumed it.
  if (lines[0].status == 206) std::swap(lines[0], lines[1]);
  EXPECT_EQ(lines[0].status, 200);
  EXPECT_EQ(lines[0].range, "-");
  EXPECT_LT(lines[0].bytes, size);
  EXPECT_EQ(lines[1].status, 206);
  ASSERT_TRUE(lines[1].range.starts_with("bytes=")) << lines[1].range;
  const int64_t from = std::stoll(lines[1].range.substr(6));
  EXPECT_GE(from, 1 << 20);
  EXPECT_EQ(lines[1].range, "bytes=" + std::to_string(from) + "-");
  EXPECT_THAT(lines[1].ifRange, ::testing::MatchesRegex("\"\\w+-\\w+\""));  // nginx's own ETag
  EXPECT_EQ(lines[1].bytes, size - from);
  EXPECT_LE(lines[0].bytes + lines[1].bytes, size + 65536);
  std::printf("[ nginx    ] %lld + %lld body bytes for a %lld-byte package (resumed at %lld)\n",
              static_cast<long long>(lines[0].bytes), static_cast<long long>(lines[1].bytes),
              static_cast<long long>(size), static_cast<long long>(from));
}

}  // namespace
}  // namespace jov::runtimepatch

// Cut and resumed downloads over real TLS: whole update passes through WinHTTP against the
// loopback update server honouring Range and If-Range (the table the native suite runs too),
// and a resumed part fetched through the system download tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../servers/update_server.h"
#include "../support/fake_curl.h"
#include "live_client.h"
#include "release_fixture.h"
#include "resume_cases.h"
#include "runtimepatch/partial.h"

namespace jov::runtimepatch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 5u << 20 is 5 * 1,048,576 = 5,242,880. It only feeds releaseZip; the offsets in the cases come
// from the length of the finished zip, not from this number.
constexpr size_t kBulk = 5u << 20;

// One server for the whole suite: starting python under Wine is the slow part.
test::UpdateServer& server() {
  // Built on the first call and shared by every later one, so the files and the script that
  // publish writes replace those of the case before.
  static test::UpdateServer srv;
  return srv;
}

// The answers the server gave to path so far (sent.log), in order.
std::vector<json::Value> sentTo(const std::string& path) {
  // Reads the whole log again on each call and keeps the lines for one path, which is why each
  // case needs a path of its own. A line that is not a JSON object fails the test, but reading
  // goes on.
  std::vector<json::Value> out;
  std::ifstream f(server().path("sent.log"), std::ios::binary);
  for (std::string line; std::getline(f, line);) {
    json::Value v;
    if (json::parse(line, v) || !v.isObject()) {
      ADD_FAILURE() << "sent.log: " << line;
      continue;
    }
    if (v.find("path")->text() == path) out.push_back(v);
  }
  return out;
}

std::string textOf(const json::Value& v, const char* member) {
  const json::Value* m = v.find(member);
  // A missing member and a JSON null both become "", so a request without a range reads the same
  // either way.
  return m && !m->isNull() ? m->text() : "";
}

// The answer as update_server.py takes it.
json::Value answerJson(const resume::Answer& a, const std::string& release, const std::string& other) {
  std::vector<json::Value> headers;
  auto header = [&headers](const char* name, const std::string& value) {
    // An empty value leaves the header out instead of sending it blank.
    if (!value.empty()) headers.push_back(json::Value::array({json::Value::string(name), json::Value::string(value)}));
  };
  header("ETag", a.etag);
  header("Last-Modified", a.lastModified);
  std::vector<json::Value::Member> m{{"body_file", json::Value::string(a.file ? other : release)}};
  if (a.status == 416) {
    // Replaces the whole list, so body_file goes and the 416 answer carries an empty body.
    m = {{"status", json::Value::number(416)}, {"body", json::Value::string("")}};
  } else if (a.status == 206) {
    header("Content-Range", a.contentRange);
    m.emplace_back("status", json::Value::number(206));
  } else {
    m.emplace_back("ranges", json::Value::boolean(a.ranges));
    // A cut at 0 is a real cut; only a negative cutAt means the body is sent uncut.
    if (a.cutAt >= 0) m.emplace_back("cut_at", json::Value::number(a.cutAt));
  }
  m.emplace_back("headers", json::Value::array(headers));
  return json::Value::object(m);
}

// One package, one client and one install folder for a single case. Call publish before run, since
// run needs the manifest and the archive route in place; folder and partKept then show what the
// update left behind.
struct LiveResume {
  // Shared with the client, so the test can still read installs and the part files after the run.
  std::shared_ptr<Folder> folder = std::make_shared<Folder>();
  Signer signer;
  Client c;
  std::vector<uint8_t> zip;
  std::string path;  // the archive's path on the server
  LiveResume(const std::string& name) : path("/p/" + name + ".zip") {
    useLiveServer(c, server().origin(), 2s);
    // The same signer signs the manifest in publish, so the two must stay paired.
    c.Key = signer.publicKey;
    c.Folder = folder;
    c.RetryWait = 10ms;
    // Lower than the 1.2.0 that publish announces, so there is an update to fetch.
    folder->version = "1.0.0";
    zip = releaseZip("1.2.0", 2, kBulk);
  }
  int64_t size() const { return static_cast<int64_t>(zip.size()); }
  void publish(const std::vector<resume::Answer>& answers) {
    std::string other(zip.begin(), zip.end());
    // One flipped bit gives a file of the same length with other contents, so a length check alone
    // cannot tell the two apart.
    other[static_cast<size_t>(resume::otherFileFlip(size()))] ^= 1;
    server().writeFile("release.zip", std::string(zip.begin(), zip.end()));
    server().writeFile("other.zip", other);
    std::vector<json::Value> list;
    for (const resume::Answer& a : answers) {
      list.push_back(answerJson(a, server().unixPath("release.zip"), server().unixPath("other.zip")));
    }
    // The manifest is made from zip even when an answer serves other.zip.
    std::string manifest = manifestFor("1.2.0", zip, server().origin() + path, signer);
    server().script(json::encode(json::Value::object(
        {{"routes", json::Value::object({{"/jovdata/version.json", json::Value::object({{"body", json::Value::string(manifest)}})},
                                         {path, json::Value::array(list)}})}})));
  }
  Error run() {
    Result r;
    return c.Update(Context::background(), "C:/game", nullptr, r);
  }
  // Either file counts, so an expected false demands that both the part and its record are gone.
  bool partKept() const { return fs::exists(folder->partFile()) || fs::exists(folder->partRecord()); }
};

TEST(ResumeLive, CutsAndAnswersInOnePass) {
  // This instance is built only for its package length. The cases fit the later instances as long
  // as releaseZip gives the same length each time.
  const int64_t size = LiveResume("size").size();
  int n = 0;
  for (const resume::Case& c : resume::cases(size)) {
    SCOPED_TRACE(c.name);
    // The running number gives /p/case-0.zip, /p/case-1.zip and so on, which keeps the log entries
    // of the cases apart.
    LiveResume p("case-" + std::to_string(n++));
    p.publish(c.answers);
    Error e = p.run();
    EXPECT_EQ(e ? e.text() : "", c.installs ? "" : c.error);
    EXPECT_EQ(p.folder->installs, c.installs ? 1 : 0);
    std::vector<std::string> asked;
    int64_t sent = 0;
    for (const json::Value& s : sentTo(p.path)) {
      const std::string range = textOf(s, "range");
      // Range and If-Range are joined by a space, as in bytes=6- "v7"; a request for the whole
      // file becomes "". The comparison below thus checks the number, order and validators of the
      // requests.
      asked.push_back(range.empty() ? "" : range + " " + textOf(s, "if_range"));
      sent += s.find("bytes")->asInt64().value_or(0);
    }
    EXPECT_EQ(asked, c.requests);
    EXPECT_EQ(p.partKept(), c.partKept);
    // Zero means the case sets no limit on the bytes sent.
    if (c.sentAtMost > 0) {
      EXPECT_LE(sent, c.sentAtMost);
      std::printf("[ resume   ] %s: %lld body bytes sent for a %lld-byte package\n", c.name, static_cast<long long>(sent),
                  static_cast<long long>(size));
    }
  }
}

// The system download tool carries Range and If-Range as headers, and its 206 answer
// continues a part an earlier pass kept.
TEST(ResumeLive, TheSystemDownloadToolAsksForTheRest) {
  test::FakeCurl curl;
  test::TempDir root;
  const std::string body = "0123456789abcdef";
  const Artifact a{"https://localhost/jovdata/p.zip", Hash(body), "", static_cast<int64_t>(body.size())};
  {
    // Lives in its own block, so it is destroyed before the same folder is opened again below.
    std::unique_ptr<PartialDownload> earlier = partialDownload(sys::u8string(root.path()));
    ASSERT_FALSE(earlier->start(a, "\"v7\""));
    // Keeps the first six bytes, 012345, so the next byte wanted is at offset 6.
    ASSERT_FALSE(earlier->append(std::span(reinterpret_cast<const uint8_t*>(body.data()), 6)));
    ASSERT_FALSE(earlier->sync());
  }
  // Bytes 6 to 15 are ten bytes, matching Content-Length; with the six kept they make the full 16.
  curl.script("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 6-15/16\r\nContent-Length: 10\r\n\r\n6789abcdef");
  Client c;
  c.URL = test::FakeCurl::announcement;
  c.updateHost = "localhost";
  c.HTTP.transport = curl.t;
  std::unique_ptr<PartialDownload> part = partialDownload(sys::u8string(root.path()));
  std::vector<uint8_t> out;
  Error e = c.downloadPatch(Context::background(), nullptr, a, out, part.get());
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(std::string(out.begin(), out.end()), body);
  const std::vector<std::string> args = curl.args();
  auto has = [&args](const std::string& header) {
    // The value must directly follow its --header. Writing i + 1 < size avoids the wrap that size
    // - 1 would give on an empty list.
    for (size_t i = 0; i + 1 < args.size(); i++) {
      if (args[i] == "--header" && args[i + 1] == header) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("Range: bytes=6-"));
  // This pass was never handed the validator, so "v7" can only come from what the earlier pass
  // stored with the part.
  EXPECT_TRUE(has("If-Range: \"v7\""));
}

}  // namespace
}  // namespace jov::runtimepatch

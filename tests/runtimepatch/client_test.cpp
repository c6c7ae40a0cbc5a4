// The client's transfer rules against a scripted transport: address and redirect rules,
// limits, framing, stalls, retries and what the window is told along the way.
#include "runtimepatch/client.h"

// Cases name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "../support/fake_transport.h"

namespace jov::runtimepatch {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeTransport;
using ::testing::ElementsAre;

// Drives the update client with scripted answers instead of a network and checks error texts,
// request counts and progress reports. A test builds a Fixture, queues answers for an address with
// on, calls the client, then reads seen or count on the same fake. get shortens calls to request,
// and Recorder collects what downloadPatch tells the window. The rules that need no transport,
// safeURL, retryDownload and artifactName, are called directly.
const std::string kBase = "https://localhost/jovdata/version.json";
// Its last path element, JOV_patch.zip, is the name the progress records must carry.
const std::string kPatch = "https://localhost/jovdata/patch/JOV_patch.zip";

struct Fixture {
  // Shared with the client's HTTP settings, so the test scripts and inspects the very object that
  // answers the requests.
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  Client c;
  Fixture() {
    c.URL = kBase;
    c.updateHost = "localhost";
    c.HTTP.transport = fake;
    // Far above any pause a loaded machine puts between two reads: only the stall test
    // itself means to run into it.
    c.StallTimeout = 30s;
  }
};

Error get(const Client& c, const std::string& url, int64_t limit, std::string* body = nullptr,
          std::vector<int64_t>* progress = nullptr) {
  std::vector<uint8_t> out;
  std::function<void(int64_t)> p;
  // Without a progress list p stays an empty function, which request has to accept.
  if (progress) p = [progress](int64_t n) { progress->push_back(n); };
  Error e = c.request(Context::background(), url, limit, p, out);
  // Copied on failure as well, so a caller must check the error before relying on the body.
  if (body) *body = std::string(out.begin(), out.end());
  return e;
}

TEST(SafeURL, AdmitsOnlyHttpsToTheUpdateHost) {
  const struct {
    const char* target;
    const char* base;
    bool ok;
  } cases[] = {
      {"https://localhost/a.zip", "https://localhost/jovdata/version.json", true},
      {"HTTPS://LocalHost/a.zip?x=1", "https://localhost/v.json", true},
      {"https://localhost:8443/a", "https://LOCALHOST:8443/v.json", true},
      {"http://localhost/a.zip", "https://localhost/v.json", false},
      {"https://localhost/a", "http://localhost/v.json", false},
      {"https://user@localhost/a", "https://localhost/v.json", false},
      {"https://user:pw@localhost/a", "https://localhost/v.json", false},
      {"https://example.com/a", "https://localhost/v.json", false},
      {"https://localhost:444/a", "https://localhost/v.json", false},
      {"https://localhost/a", "https://localhost:444/v.json", false},
      {"https://example.com/a", "https://example.com/v.json", false},  // base not the update host
      {"/jovdata/a.zip", "https://localhost/v.json", false},
      {"https://local host/a", "https://localhost/v.json", false},
      {"https://localhost/a\n", "https://localhost/v.json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safeURL(c.target, c.base, "localhost"), c.ok) << c.target << " against " << c.base;
  }
}

TEST(Request, RefusesOtherAddressesWithoutSending) {
  Fixture f;
  for (const char* url : {"http://localhost/x", "https://evil.example/x", "https://u@localhost/x",
                          "https://localhost:8443/x"}) {
    Error e = get(f.c, url, 10);
    EXPECT_EQ(e.text(), "URL อัปเดตต้องเป็น HTTPS ของ localhost") << url;
  }
  // The error text alone would not show this: the address is checked before the transport is
  // called.
  EXPECT_TRUE(f.fake->seen().empty());
}

TEST(Request, SendsTheTwoHeadersAndReturnsTheBody) {
  Fixture f;
  // Body, declared length and limit are all 7, so a body that just fills the limit is accepted.
  f.fake->on(kPatch, {{.body = "payload", .length = 7}});
  std::string body;
  ASSERT_FALSE(get(f.c, kPatch, 7, &body));
  EXPECT_EQ(body, "payload");
  ASSERT_EQ(f.fake->seen().size(), 1u);
  EXPECT_THAT(f.fake->seen()[0].headers,
              ElementsAre(http::Header{"Cache-Control", "no-cache"}, http::Header{"User-Agent", "JOVLauncher/1.0"}));
}

// A declared length of 101 over an empty body must fail on the limit, not as a short body, so the
// declared length is judged before reading. Without a declared length the bytes are counted: 100
// pass and 101 fail. A body longer than declared gives the same error as one that is shorter.
TEST(Request, AppliesStatusLengthAndLimitRules) {
  const struct {
    const char* name;
    FakeAnswer answer;
    int64_t limit;
    std::string want;  // error text, or "=body" for success
  } cases[] = {
      {"404", {.status = 404, .body = "nope"}, 100, "HTTP 404"},
      {"unfollowed 300", {.status = 300, .headers = {{"Location", "/x"}}}, 100, "HTTP 300"},
      {"declared above limit", {.body = "", .length = 101}, 100, "ไฟล์อัปเดตใหญ่เกินกำหนด"},
      {"undeclared above limit", {.body = std::string(101, 'x')}, 100, "ไฟล์อัปเดตใหญ่เกินกำหนด"},
      {"exactly the limit", {.body = std::string(100, 'x')}, 100, "=" + std::string(100, 'x')},
      {"declared longer than sent", {.body = "abc", .length = 5}, 100, "unexpected EOF"},
      {"declared shorter than sent", {.body = "abcdef", .length = 5}, 100, "unexpected EOF"},
      {"stream error passes through", {.body = "ab", .failAfterBody = Error::make("reset")}, 100, "reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps answers queued by one from reaching the next.
    Fixture f;
    f.fake->on(kPatch, {c.answer});
    std::string body;
    Error e = get(f.c, kPatch, c.limit, &body);
    // The leading = marks an expected success and is cut off before the body is compared. Every
    // want is non-empty, so reading its first character is valid.
    if (c.want[0] == '=') {
      EXPECT_FALSE(e) << e.text();
      EXPECT_EQ(body, c.want.substr(1));
    } else {
      EXPECT_EQ(e.text(), c.want);
    }
  }
  Fixture f;
  f.fake->on(kPatch, {{.status = 503}});
  Error e = get(f.c, kPatch, 1);
  // The status must stay readable as a number inside the error, because the retry rule tells 503
  // from 404 by it.
  const httpStatusError* h = as<httpStatusError>(e);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 503);
}

TEST(Request, FollowsFourSameHostRedirectsAndNoMore) {
  // Queues one redirect per hop, starting at kPatch, and a final body at the last address. With 4
  // hops the path is kPatch, hop1, hop2, hop3, hop4. Even steps use 302 with an absolute Location,
  // odd ones 301 with a relative one.
  auto chain = [](Fixture& f, int hops) {
    for (int i = 0; i < hops; i++) {
      std::string from = i == 0 ? kPatch : "https://localhost/hop" + std::to_string(i);
      // Relative and absolute Location forms both resolve against the current address.
      std::string to = i % 2 ? "/hop" + std::to_string(i + 1) : "https://localhost/hop" + std::to_string(i + 1);
      f.fake->on(from, {{.status = i % 2 ? 301 : 302, .headers = {{"Location", to}}}});
    }
    f.fake->on("https://localhost/hop" + std::to_string(hops), {{.body = "end"}});
  };
  Fixture four;
  chain(four, 4);
  std::string body;
  ASSERT_FALSE(get(four.c, kPatch, 10, &body));
  EXPECT_EQ(body, "end");
  // The first request plus four followed redirects.
  EXPECT_EQ(four.fake->seen().size(), 5u);

  Fixture five;
  chain(five, 5);
  Error e = get(five.c, kPatch, 10);
  EXPECT_THAT(e.text(), ::testing::EndsWith("ไม่อนุญาต redirect ของแพตช์"));
  // The fifth request, to hop4, brings the fifth redirect; it is refused there, so hop5 is never
  // asked.
  EXPECT_EQ(five.fake->seen().size(), 5u);
}

TEST(Request, RefusesRedirectsOffTheUpdateHost) {
  for (const char* loc : {"http://localhost/x", "https://other.example/x", "https://localhost:8443/x",
                          "https://me@localhost/x"}) {
    Fixture f;
    f.fake->on(kPatch, {{.status = 307, .headers = {{"Location", loc}}}});
    Error e = get(f.c, kPatch, 10);
    EXPECT_THAT(e.text(), ::testing::EndsWith("ไม่อนุญาต redirect ของแพตช์")) << loc;
    // A refused redirect is final, so downloadPatch would not spend its other attempts on it.
    EXPECT_FALSE(retryDownload(e));
    // Only the original request went out; the redirect's target was not contacted.
    EXPECT_EQ(f.fake->seen().size(), 1u);
  }
}

TEST(Request, EndsASilentTransferAsStalled) {
  Fixture f;
  f.c.StallTimeout = 50ms;
  // One byte per read, then silence after three of six, so the stall begins in the middle of a
  // body that had already started to arrive.
  f.fake->on(kPatch, {{.body = "abcdef", .perRead = 1, .silentAfter = 3}});
  std::string body;
  Error e = get(f.c, kPatch, 6, &body);
  EXPECT_EQ(e.text(), "การเชื่อมต่อหยุดส่งข้อมูล");
  EXPECT_TRUE(as<transferStalledError>(e));
  // A stall may be retried, whereas the cancellation tested next may not, so the two must stay
  // distinct kinds of error.
  EXPECT_TRUE(retryDownload(e));

  // The caller's own cancellation is reported as such, not as a stall.
  f.c.StallTimeout = 60s;
  auto [ctx, cancel] = withCancel(Context::background());
  // request blocks this thread, so the cancel has to come from another. At 50 ms it is far ahead
  // of the 60 s stall limit, which leaves only one possible cause.
  std::thread t([&cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  std::vector<uint8_t> out;
  // The fake repeats its last answer, so this transfer falls silent after three bytes as well.
  e = f.c.request(ctx, kPatch, 6, nullptr, out);
  // Joined before the checks, since destroying a thread that is still joinable ends the process.
  t.join();
  EXPECT_TRUE(is(e, errCanceled)) << e.text();
  EXPECT_FALSE(as<transferStalledError>(e));
}

TEST(Request, ReportsProgressFirstAtTheLimitAndAtTheEnd) {
  Fixture f;
  // One byte per read makes 100 reads. Reads 2 to 99 bring no call, which rests on their following
  // each other quickly.
  f.fake->on(kPatch, {{.body = std::string(100, 'x'), .perRead = 1}});
  std::vector<int64_t> calls;
  ASSERT_FALSE(get(f.c, kPatch, 100, nullptr, &calls));
  // 100 quick reads: the first, the one that reaches the limit, and the end.
  EXPECT_THAT(calls, ElementsAre(1, 100, 100));
}

// One JSON object, with optional byte order mark and white space around it, is accepted. A body
// whose first character after those is < gets the message about a web page, and anything else, an
// empty body or an array included, gets the one about incomplete data.
TEST(ReadManifest, SniffsTheBody) {
  const std::string page = "เซิร์ฟเวอร์ส่งหน้าเว็บแทนข้อมูลอัปเดต กรุณาลองใหม่ภายหลัง หรือติดต่อทีมงานหากยังพบปัญหา";
  const std::string broken = "ข้อมูลอัปเดตจากเซิร์ฟเวอร์ไม่สมบูรณ์ กรุณาลองใหม่ภายหลัง หรือติดต่อทีมงานหากยังพบปัญหา";
  const struct {
    std::string body;
    std::string want;  // "" = accepted untouched
  } cases[] = {
      {"{\"latest\":\"1.0.0\"}", ""},
      {"\xEF\xBB\xBF \n{\"a\":[1,2.5e3,true,null,\"\\u0e01\"]}\r\n", ""},
      {"  <!DOCTYPE html><html>", page},
      {"\xEF\xBB\xBF<html>", page},
      {"{\"a\":1} trailing", broken},
      {"{\"a\":1}{}", broken},
      {"{\"a\":01}", broken},
      {"[1,2]", broken},
      {"", broken},
      {"{\"a\":\"\xff\"}", broken},
      {"{\"a\":", broken},
      // The same white space as every other reader: no-break and ideographic spaces too.
      {"\xC2\xA0\xE3\x80\x80{\"a\":1}\xC2\x85\v", ""},
      {"\xE2\x80\x83<html>", page},
      // Text must be well-formed UTF-8, not only shaped like it: an overlong form, a
      // surrogate and a value above U+10FFFF are refused; escapes stay as they are.
      {"{\"a\":\"\xE0\x80\xAF\"}", broken},
      {"{\"a\":\"\xED\xA0\x80\"}", broken},
      {"{\"\xF4\x90\x80\x80\":1}", broken},
      {"{\"a\":\"\\ud800 \xE0\xB8\x81\"}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Fixture f;
    f.fake->on(kBase, {{.body = c.body}});
    std::vector<uint8_t> out;
    Error e = f.c.ReadManifest(Context::background(), kBase, out);
    if (c.want.empty()) {
      EXPECT_FALSE(e) << e.text();
      // The mark and the white space are skipped for checking only; the caller receives the bytes
      // exactly as sent.
      EXPECT_EQ(std::string(out.begin(), out.end()), c.body);
    } else {
      EXPECT_EQ(e.text(), c.want);
    }
  }
  Fixture f;
  // Well-formed JSON, so only its size can refuse it: 65536 letters and 8 bytes of framing make
  // 65544 bytes.
  f.fake->on(kBase, {{.body = "{\"a\":\"" + std::string(65536, 'x') + "\"}"}});
  std::vector<uint8_t> out;
  EXPECT_EQ(f.c.ReadManifest(Context::background(), kBase, out).text(), "ไฟล์อัปเดตใหญ่เกินกำหนด");
  f.fake->on(kBase, {{.status = 503}});
  EXPECT_EQ(f.c.ReadManifest(Context::background(), kBase, out).text(), "HTTP 503");
  // Counts both calls above, one request each. With the three attempts of downloadPatch, the 503
  // alone would have added three and the total would be four.
  EXPECT_EQ(f.fake->count(kBase), 2u);  // no retry
}

// Statuses 408 and 429 and the server errors are worth another try, other client errors are not.
// The kind is found through wrapping, as with the 502 inside a Get error. Network errors count
// only when marked as timeout or temporary, so a plain refusal ends the download.
TEST(RetryDownload, FollowsTheErrorKinds) {
  const struct {
    Error err;
    bool retry;
  } cases[] = {
      {newHttpStatusError(408), true},
      {newHttpStatusError(429), true},
      {newHttpStatusError(500), true},
      {newHttpStatusError(503), true},
      {newHttpStatusError(404), false},
      {newHttpStatusError(403), false},
      {errorf("Get \"x\": %w", newHttpStatusError(502)), true},
      {errorf("wrapped: %w", errUnexpectedEOF), true},
      {errResumeRefused, true},
      {newTransferStalledError(), true},
      {http::netError("t", {.timeout = true}), true},
      {http::netError("t", {.temporary = true}), true},
      {http::netError("refused", {}), false},
      {Error::make("ไฟล์อัปเดตใหญ่เกินกำหนด"), false},
      {errCanceled, false},
  };
  for (const auto& c : cases) EXPECT_EQ(retryDownload(c.err), c.retry) << c.err.text();
}

// The size drives these tests: DownloadSigned checks its range before sending, and downloadPatch
// uses it both as the limit and as the exact length expected.
Artifact artifact(int64_t size) { return Artifact{kPatch, std::string(64, 'a'), "", size}; }

struct Recorder {
  std::vector<std::string> statuses;
  std::vector<DownloadProgress> records;
  // Joins text and fraction into one string, such as "... @0.20", so one comparison covers both
  // and rounding to two decimals hides floating-point noise. The function keeps this, so the
  // Recorder must outlive it.
  StatusFunc status() {
    return [this](const std::string& t, double f) { statuses.push_back(t + " @" + formatFixed(f, 2)); };
  }
};

TEST(DownloadPatch, TriesThreeTimesOnServerErrors) {
  Fixture f;
  Recorder r;
  f.c.OnDownload = [&r](const DownloadProgress& p) { r.records.push_back(p); };
  // One queued answer is enough for all three attempts, because the last one repeats.
  f.fake->on(kPatch, {{.status = 503}});
  std::vector<uint8_t> out;
  auto start = std::chrono::steady_clock::now();
  Error e = f.c.downloadPatch(Context::background(), r.status(), artifact(4), out);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(e.text(), "ดาวน์โหลดแพตช์ไม่สำเร็จ (HTTP 503)\nกรุณาตรวจสอบไฟล์แพตช์บนโฮสต์แล้วลองใหม่");
  ASSERT_TRUE(as<downloadError>(e));
  // The cause is kept whole inside downloadError, so the status can be read from it and not only
  // from the text.
  EXPECT_EQ(as<httpStatusError>(as<downloadError>(e)->cause)->status, 503);
  EXPECT_EQ(f.fake->count(kPatch), 3u);
  // Three attempts have two waits between them; none follows the last failure.
  EXPECT_GE(waited, 1500ms);  // the two back-off waits
  EXPECT_THAT(r.statuses, ElementsAre("กำลังเชื่อมต่อใหม่ (2/3) @0.20", "กำลังเชื่อมต่อใหม่ (3/3) @0.20"));
  // Each attempt opens with a record of zero bytes that carries its number in the last field. The
  // 503 answers bring no data, so no further records follow.
  EXPECT_THAT(r.records, ElementsAre(DownloadProgress{"JOV_patch.zip", 0, 4, 0, 1},
                                     DownloadProgress{"JOV_patch.zip", 0, 4, 0, 2},
                                     DownloadProgress{"JOV_patch.zip", 0, 4, 0, 3}));

  Fixture once;
  once.fake->on(kPatch, {{.status = 404}});
  // Runs without a status function or an OnDownload hook; both are optional.
  e = once.c.downloadPatch(Context::background(), nullptr, artifact(4), out);
  EXPECT_EQ(e.text(), "ดาวน์โหลดแพตช์ไม่สำเร็จ (HTTP 404)\nกรุณาตรวจสอบไฟล์แพตช์บนโฮสต์แล้วลองใหม่");
  EXPECT_EQ(once.fake->count(kPatch), 1u);
}

TEST(DownloadPatch, HoldsOneBufferOfTheDeclaredSize) {
  // A package arriving in many small reads must not grow its buffer step by step: the
  // declared length is reserved once, so the bytes are never held twice while copying.
  Fixture f;
  const std::string body(300000, 'x');
  f.fake->on(kPatch, {{.body = body, .length = 300000, .perRead = 4096}});
  std::vector<uint8_t> out;
  ASSERT_FALSE(f.c.downloadPatch(Context::background(), nullptr, artifact(300000), out));
  EXPECT_EQ(out.size(), 300000u);
  // At 4096 bytes a read, the body comes in 74 pieces. A buffer that doubled from 4096 would end
  // at 524288, so an exact capacity shows a single reservation.
  EXPECT_EQ(out.capacity(), 300000u);
}

TEST(DownloadPatch, RetriesAShortBodyAndReportsEachAttempt) {
  Fixture f;
  Recorder r;
  f.c.OnDownload = [&r](const DownloadProgress& p) { r.records.push_back(p); };
  // No declared length: only the byte count tells that the body came back short.
  f.fake->on(kPatch, {{.body = "ab"}, {.body = "abcd"}});
  std::vector<uint8_t> out;
  // The first answer gives 2 of 4 bytes and counts as an unexpected end, which is retryable; the
  // second is complete.
  ASSERT_FALSE(f.c.downloadPatch(Context::background(), r.status(), artifact(4), out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcd");
  // The fraction runs from 0.20 to 0.44 with the share received: 2 of 4 bytes give 0.20 + 0.24 *
  // 0.5 = 0.32. Each figure appears twice, once for the read and once for the end of the body.
  EXPECT_THAT(r.statuses, ElementsAre("ดาวน์โหลดแพตช์ 50% @0.32", "ดาวน์โหลดแพตช์ 50% @0.32",
                                      "กำลังเชื่อมต่อใหม่ (2/3) @0.20", "ดาวน์โหลดแพตช์ 100% @0.44",
                                      "ดาวน์โหลดแพตช์ 100% @0.44"));
  // Three records per attempt: the opening one with zero bytes, the read, and the end. Index 3
  // therefore opens the second attempt.
  ASSERT_EQ(r.records.size(), 6u);
  EXPECT_EQ(r.records[0].Attempt, 1);
  EXPECT_EQ(r.records[1].Received, 2);
  EXPECT_EQ(r.records[3].Attempt, 2);
  EXPECT_EQ(r.records[3].Received, 0);  // each attempt starts afresh
  EXPECT_EQ(r.records[5].Received, 4);
  // The speed depends on the clock, so only its sign can be checked.
  EXPECT_GT(r.records[5].BytesPerSecond, 0);
}

TEST(DownloadPatch, EndsAtOnceOnRefusalsAndCancellation) {
  Fixture f;
  // Seven bytes against a size of 4 pass the limit, and that error is not retryable, unlike a body
  // that is too short.
  f.fake->on(kPatch, {{.body = "toolong"}});
  std::vector<uint8_t> out;
  Error e = f.c.downloadPatch(Context::background(), nullptr, artifact(4), out);
  // Any cause without an HTTP status gives the same general text, so the real reason has to be
  // read from the cause.
  EXPECT_EQ(e.text(), downloadErrorText(Error::make("x")));
  EXPECT_EQ(as<downloadError>(e)->cause.text(), "ไฟล์อัปเดตใหญ่เกินกำหนด");
  EXPECT_EQ(f.fake->count(kPatch), 1u);

  // Cancelled during the back-off wait: the cause is the cancellation.
  Fixture g;
  g.fake->on(kPatch, {{.status = 500}});
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([&cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  e = g.c.downloadPatch(ctx, nullptr, artifact(4), out);
  t.join();
  EXPECT_TRUE(is(as<downloadError>(e)->cause, errCanceled)) << e.text();
  // The 500 comes back at once and the cancel falls into the first wait, so the wait ends early
  // and no second request is made.
  EXPECT_EQ(g.fake->count(kPatch), 1u);
}

TEST(DownloadSigned, RefusesImpossibleSizesBeforeSending) {
  Fixture f;
  std::vector<uint8_t> out;
  // One value just past each end of the allowed range, and a negative one; sizes from 1 to
  // maxPackageBytes remain.
  for (int64_t size : {int64_t(0), int64_t(-1), maxPackageBytes + 1}) {
    EXPECT_EQ(f.c.DownloadSigned(Context::background(), nullptr, artifact(size), out).text(), "ขนาดแพตช์ไม่ถูกต้อง");
  }
  EXPECT_TRUE(f.fake->seen().empty());
}

TEST(ArtifactName, TakesTheLastPathElement) {
  // The query is dropped and a trailing slash ignored. An address without a path gives ".", the
  // bare root gives "/", and one that cannot be parsed, here because of a control character, falls
  // back to a fixed name.
  EXPECT_EQ(artifactName("https://h/a/b/JOV.zip?x=1"), "JOV.zip");
  EXPECT_EQ(artifactName("https://h/a/b/"), "b");
  EXPECT_EQ(artifactName("https://h"), ".");
  EXPECT_EQ(artifactName("https://h/"), "/");
  EXPECT_EQ(artifactName("https://h/\x01"), "แพตช์ JOV");
  // Escapes are shown decoded when they make text, and as written otherwise.
  EXPECT_EQ(artifactName("https://h/p/JOV%20patch+1.zip"), "JOV patch+1.zip");
  EXPECT_EQ(artifactName("https://h/p/%E0%B9%81%E0%B8%9E%E0%B8%95%E0%B8%8A%E0%B9%8C.zip"), "แพตช์.zip");
  // Three escapes that stay as written: %FF is not valid UTF-8, %0A would put a line break into
  // the name, and the lone % is no complete escape.
  EXPECT_EQ(artifactName("https://h/p/%FF.zip"), "%FF.zip");
  EXPECT_EQ(artifactName("https://h/p/a%0Ab.zip"), "a%0Ab.zip");
  EXPECT_EQ(artifactName("https://h/p/50%.zip"), "50%.zip");
}

}  // namespace
}  // namespace jov::runtimepatch

// A cut download goes on where it stopped: within one pass through Range and If-Range, and
// across passes from the part kept in the game folder. Whole update passes against a
// scripted transport that answers ranges as the loopback server does, with the simulated
// game folder's part in a real folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "../support/fake_transport.h"
#include "../sys/link_maker.h"
#include "base/scope_exit.h"
#include "gamefolder_fixture.h"
#include "release_fixture.h"
#include "resume_cases.h"
#include "runtimepatch/partial.h"
#include "sys/file_write.h"
#include "sys/http_url.h"

// Cases name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace jov::runtimepatch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeTransport;
using ::testing::ElementsAre;

const std::string kBase = "https://localhost/jovdata/version.json";
const std::string kPatchURL = "https://localhost/jovdata/JOV_patch_1.2.0.zip";
constexpr size_t kBulk = 5u << 20;

std::string headerOf(const http::Request& req, std::string_view name) {
  for (const auto& [k, v] : req.headers) {
    if (http::equalFold(k, name)) return v;
  }
  return {};
}

// The archive's server as resume_cases.h describes it: what update_server.py does with
// "ranges", "cut_at" and fixed answers, over the scripted transport.
class RangeServer {
 public:
  void files(std::string release, std::string other) {
    std::lock_guard l(mu_);
    files_[0] = std::move(release);
    files_[1] = std::move(other);
  }
  void script(std::vector<resume::Answer> answers) {
    std::lock_guard l(mu_);
    answers_ = std::move(answers);
    next_ = 0;
  }
  // Each request's "Range If-Range" ("" without a range), and the body bytes sent in all.
  std::vector<std::string> asked() const {
    std::lock_guard l(mu_);
    return asked_;
  }
  int64_t sent() const {
    std::lock_guard l(mu_);
    return sent_;
  }

  FakeAnswer answer(const http::Request& req) {
    std::lock_guard l(mu_);
    const resume::Answer a = answers_.at(std::min(next_++, answers_.size() - 1));
    const std::string range = headerOf(req, "Range"), ifRange = headerOf(req, "If-Range");
    asked_.push_back(range.empty() ? "" : range + " " + ifRange);
    const std::string& body = files_[a.file];
    const int64_t size = static_cast<int64_t>(body.size());
    FakeAnswer out;
    if (!a.etag.empty()) out.headers.push_back({"ETag", a.etag});
    if (!a.lastModified.empty()) out.headers.push_back({"Last-Modified", a.lastModified});
    int64_t start = 0, stop = size;
    if (a.status == 416) {
      out.status = 416;
      out.length = 0;
      return out;
    }
    if (a.status == 206) {
      out.status = 206;
      out.headers.push_back({"Content-Range", a.contentRange});
    } else if (a.ranges && range.starts_with("bytes=") && range.ends_with("-") &&
               (ifRange.empty() || (!ifRange.starts_with("W/") && ifRange == a.etag) || ifRange == a.lastModified)) {
      start = std::stoll(range.substr(6));
      if (start >= size) {
        out.status = 416;
        out.length = 0;
        return out;
      }
      out.status = 206;
      out.headers.push_back({"Content-Range", format("bytes %d-%d/%d", static_cast<long long>(start),
                                                     static_cast<long long>(size - 1), static_cast<long long>(size))});
    }
    out.length = stop - start;
    if (a.cutAt >= 0) stop = std::max(start, std::min(stop, a.cutAt));
    out.body = body.substr(static_cast<size_t>(start), static_cast<size_t>(stop - start));
    out.perRead = 256u << 10;
    sent_ += static_cast<int64_t>(out.body.size());
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::string files_[2];
  std::vector<resume::Answer> answers_{resume::Answer{}};
  size_t next_ = 0;
  std::vector<std::string> asked_;
  int64_t sent_ = 0;
};

// A release with kBulk bytes of noise in it and its manifest, made once per version.
struct BulkRelease {
  std::vector<uint8_t> zip;
  std::string manifest;
};
const Signer& signer() {
  static Signer s;
  return s;
}
const BulkRelease& bulkRelease(const std::string& version) {
  static std::map<std::string, BulkRelease> made;
  auto [it, fresh] = made.try_emplace(version);
  if (fresh) {
    it->second.zip = releaseZip(version, 2, kBulk);
    it->second.manifest = manifestFor(version, it->second.zip, kPatchURL, signer());
  }
  return it->second;
}

// One update pass of a bulk release from 1.0.0, its archive answered by a RangeServer.
// Passes that share a folder share its part.
struct ResumePass {
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  std::shared_ptr<Folder> folder;
  Client c;
  RangeServer server;
  std::vector<uint8_t> zip;
  std::vector<DownloadProgress> records;
  std::vector<std::string> statuses;
  Result result;

  explicit ResumePass(std::shared_ptr<Folder> f = std::make_shared<Folder>(), const std::string& version = "1.2.0")
      : folder(std::move(f)) {
    folder->version = "1.0.0";
    c.URL = kBase;
    c.updateHost = "localhost";
    c.Key = signer().publicKey;
    c.HTTP.transport = fake;
    c.Folder = folder;
    c.StallTimeout = 500ms;
    c.RetryWait = 10ms;
    c.OnDownload = [this](const DownloadProgress& p) { records.push_back(p); };
    const BulkRelease& r = bulkRelease(version);
    zip = r.zip;
    std::string other(zip.begin(), zip.end());
    other[static_cast<size_t>(resume::otherFileFlip(size()))] ^= 1;
    server.files(std::string(zip.begin(), zip.end()), other);
    fake->onPrefix(kBase, {{.body = r.manifest}});
    fake->onRequest([this](const http::Request& req) -> std::optional<FakeAnswer> {
      if (req.url == kPatchURL) return server.answer(req);
      return std::nullopt;
    });
  }
  int64_t size() const { return static_cast<int64_t>(zip.size()); }
  Error run(const Context& ctx = Context::background()) {
    return c.Update(ctx, "C:/game", [this](const std::string& t, double) { statuses.push_back(t); }, result);
  }
  bool partKept() const { return fs::exists(folder->partFile()) || fs::exists(folder->partRecord()); }
};

TEST(Resume, CutsAndAnswersInOnePass) {
  const int64_t size = ResumePass().size();
  ASSERT_GE(size / 4, attemptFreeProgress);
  for (const resume::Case& c : resume::cases(size)) {
    SCOPED_TRACE(c.name);
    ResumePass p;
    p.server.script(c.answers);
    Error e = p.run();
    EXPECT_EQ(e ? e.text() : "", c.installs ? "" : c.error);
    EXPECT_EQ(p.folder->installs, c.installs ? 1 : 0);
    EXPECT_EQ(p.server.asked(), c.requests);
    EXPECT_EQ(p.partKept(), c.partKept);
    if (c.sentAtMost > 0) {
      EXPECT_LE(p.server.sent(), c.sentAtMost);
    }
  }
}

// The window shows the whole file: a resumed try starts at the bytes so far, its rate counts
// only its own bytes, and a cut after progress keeps the attempt number.
TEST(Resume, ProgressShowsTheWholeFileAndTheTrysOwnRate) {
  ResumePass p;
  const int64_t half = p.size() / 2;
  resume::Answer cut, whole;
  cut.cutAt = half;
  p.server.script({cut, whole});
  std::vector<std::pair<DownloadProgress, double>> seen;  // with seconds since the try's first record
  std::chrono::steady_clock::time_point tryStart;
  p.c.OnDownload = [&](const DownloadProgress& d) {
    auto now = std::chrono::steady_clock::now();
    if (d.BytesPerSecond == 0 && d.Received == half) tryStart = now;
    seen.emplace_back(d, std::chrono::duration<double>(now - tryStart).count());
  };
  ASSERT_FALSE(p.run());
  auto resumed = std::find_if(seen.begin(), seen.end(),
                              [&](const auto& s) { return s.first.Received == half && s.first.BytesPerSecond == 0; });
  ASSERT_NE(resumed, seen.end());
  EXPECT_EQ(resumed->first.Attempt, 1);
  EXPECT_EQ(resumed->first.Total, p.size());
  for (auto it = resumed + 1; it != seen.end(); ++it) {
    EXPECT_EQ(it->first.Attempt, 1);
    EXPECT_GT(it->first.Received, half);
    // Its own bytes over about the time we saw pass; counting the resumed half too would
    // give at least twice that.
    EXPECT_LE(it->first.BytesPerSecond, 1.5 * static_cast<double>(it->first.Received - half) / it->second);
  }
  EXPECT_EQ(seen.back().first.Received, p.size());
  EXPECT_THAT(p.statuses, ::testing::Contains("กำลังเชื่อมต่อใหม่ (1/3)"));
  EXPECT_THAT(p.statuses, ::testing::Not(::testing::Contains("กำลังเชื่อมต่อใหม่ (2/3)")));
}

// However a pass ends mid-download, its part is on the disk and the next pass asks only for
// the rest.
TEST(Resume, TheNextPassGoesOnFromThePart) {
  const struct {
    const char* name;
    std::function<Error(ResumePass&)> cutShort;
  } ends[] = {
      {"closed",
       [](ResumePass& p) {
         auto [ctx, cancel] = withCancel(Context::background());
         resume::Answer slow;
         slow.cutAt = p.size() / 3;
         p.server.script({slow});
         p.c.StallTimeout = 60s;
         p.fake->onRequest([&p](const http::Request& req) -> std::optional<FakeAnswer> {
           if (req.url != kPatchURL) return std::nullopt;
           FakeAnswer a = p.server.answer(req);
           a.silentAfter = a.body.size();  // holds the line open until the pass is closed
           return a;
         });
         // Closed once the bytes that came are in the part.
         std::thread closer([&p, cancel = cancel] {
           for (int i = 0; i < 1000; i++) {
             std::error_code ec;
             if (static_cast<int64_t>(fs::file_size(p.folder->partFile(), ec)) >= p.size() / 3 && !ec) break;
             std::this_thread::sleep_for(10ms);
           }
           cancel();
         });
         Error e = p.run(ctx);
         closer.join();
         return e;
       }},
      {"out of time",
       [](ResumePass& p) {
         resume::Answer cut;
         cut.cutAt = p.size() / 3;
         p.server.script({cut});
         p.c.DownloadTimeout = 300ms;
         p.c.StallTimeout = 60s;
         p.fake->onRequest([&p](const http::Request& req) -> std::optional<FakeAnswer> {
           if (req.url != kPatchURL) return std::nullopt;
           FakeAnswer a = p.server.answer(req);
           a.silentAfter = a.body.size();
           return a;
         });
         return p.run();
       }},
      {"attempts used up", [](ResumePass& p) {
         resume::Answer cut;
         cut.cutAt = p.size() / 3;
         p.server.script({cut});
         return p.run();
       }},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    auto folder = std::make_shared<Folder>();
    int64_t kept = 0;
    {
      ResumePass first(folder);
      Error e = end.cutShort(first);
      ASSERT_TRUE(as<downloadError>(e)) << e.text();
      EXPECT_EQ(folder->installs, 0);
      ASSERT_TRUE(fs::exists(folder->partFile()));
      kept = static_cast<int64_t>(fs::file_size(folder->partFile()));
      EXPECT_EQ(kept, first.size() / 3);
      EXPECT_EQ(test::readFile(folder->partFile()), std::string(first.zip.begin(), first.zip.begin() + kept));
      const std::string record = test::readFile(folder->partRecord());
      EXPECT_THAT(record, ::testing::HasSubstr("\"url\": \"" + kPatchURL + "\""));
      EXPECT_THAT(record, ::testing::HasSubstr("\"sha256\": \"" + Hash(first.zip) + "\""));
      EXPECT_THAT(record, ::testing::HasSubstr("\"validator\": \"\\\"release-1\\\"\""));
    }
    ResumePass next(folder);
    ASSERT_FALSE(next.run()) << next.result.Message;
    EXPECT_EQ(folder->installs, 1);
    EXPECT_THAT(next.server.asked(), ElementsAre(format("bytes=%d- \"release-1\"", static_cast<long long>(kept))));
    EXPECT_EQ(next.server.sent(), next.size() - kept);
    ASSERT_FALSE(next.records.empty());
    EXPECT_EQ(next.records.front().Received, kept);
    EXPECT_FALSE(next.partKept()) << "the part outlived the install";
  }
}

// A pass whose every attempt is cut half-way through, which leaves half the package in
// folder's part.
void leaveHalfAPart(const std::shared_ptr<Folder>& folder) {
  ResumePass first(folder);
  resume::Answer cut;
  cut.cutAt = first.size() / 2;
  first.server.script({cut});
  ASSERT_TRUE(first.run());
  ASSERT_EQ(static_cast<int64_t>(fs::file_size(folder->partFile())), first.size() / 2);
}

// A part that cannot be trusted is never joined to anything: it is deleted and the download
// starts from byte 0. One whose bytes were damaged is only found out by the checks at the
// end: that pass fails, and the next one starts over.
TEST(Resume, APartThatCannotBeTrustedIsNotUsed) {
  const struct {
    const char* name;
    // Damages what the pass kept; false when this system cannot make the damage (links).
    std::function<bool(const Folder&, const fs::path& outside)> damage;
    bool resumedThenRefused;
  } cases[] = {
      {"one byte flipped", [](const Folder& f, const fs::path&) {
         std::string part = test::readFile(f.partFile());
         part[part.size() / 2] ^= 0x20;
         test::writeFile(f.partFile(), part);
         return true;
       }, true},
      {"a record of another address", [](const Folder& f, const fs::path&) {
         std::string r = test::readFile(f.partRecord());
         r.replace(r.find("JOV_patch"), 9, "JOV_other");
         test::writeFile(f.partRecord(), r);
         return true;
       }, false},
      {"a record that is not JSON", [](const Folder& f, const fs::path&) {
         test::writeFile(f.partRecord(), "{\"url\":");
         return true;
       }, false},
      {"no record", [](const Folder& f, const fs::path&) { return fs::remove(f.partRecord()); }, false},
      {"a part longer than the package", [](const Folder& f, const fs::path&) {
         test::writeFile(f.partFile(), std::string(kBulk * 2, 'x'));
         return true;
       }, false},
      {"a link in the part's place", [](const Folder& f, const fs::path& outside) {
#ifdef _WIN32
         (void)f, (void)outside;
         return false;  // Wine shows a link to a file as the file itself
#else
         fs::rename(f.partFile(), outside / "part");
         return test::makeLink(outside / "part", f.partFile(), false);
#endif
       }, false},
      {"a link in the patcher folder's place", [](const Folder& f, const fs::path& outside) {
         fs::rename(f.partFile().parent_path(), outside / "patcher");
         return test::makeLink(outside / "patcher", f.partFile().parent_path(), true);
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LinkDir outside;
    auto folder = std::make_shared<Folder>();
    ASSERT_NO_FATAL_FAILURE(leaveHalfAPart(folder));
    if (!c.damage(*folder, outside.path())) {
      std::printf("[ skipped  ] %s: no link can be made here\n", c.name);
      continue;
    }
    // The links go before the folder that holds them does.
    ScopeExit unlink([&folder] {
      test::removeLink(folder->partFile());
      test::removeLink(folder->partFile().parent_path());
    });
    const auto outsideBefore = test::snapshot(outside.path());
    if (c.resumedThenRefused) {
      // The joined bytes fail the digest: the same pass fetches the file again from byte 0
      // and installs only that.
      ResumePass second(folder);
      ASSERT_FALSE(second.run()) << second.result.Message;
      EXPECT_EQ(folder->installs, 1);
      ASSERT_EQ(second.server.asked().size(), 2u);
      EXPECT_THAT(second.server.asked()[0], ::testing::StartsWith("bytes="));
      EXPECT_EQ(second.server.asked()[1], "") << "the second try did not start over";
      EXPECT_EQ(folder->installed.Version, "1.2.0");
      EXPECT_FALSE(second.partKept());
      EXPECT_EQ(test::snapshot(outside.path()), outsideBefore);
      continue;
    }
    ResumePass last(folder);
    ASSERT_FALSE(last.run()) << last.result.Message;
    EXPECT_EQ(folder->installs, 1);
    EXPECT_THAT(last.server.asked(), ElementsAre("")) << "the download did not start over";
    EXPECT_EQ(test::snapshot(outside.path()), outsideBefore) << "something behind a link was changed";
  }
}

// A part is of use only for the package it came from: another manifest deletes it, and so
// does one that needs no download.
TEST(Resume, AManifestThatDoesNotNeedThePartDeletesIt) {
  for (const char* next : {"1.3.0", "installed"}) {
    SCOPED_TRACE(next);
    auto folder = std::make_shared<Folder>();
    ASSERT_NO_FATAL_FAILURE(leaveHalfAPart(folder));
    if (std::string(next) == "installed") {
      ResumePass p(folder);
      folder->version = "1.2.0";
      ASSERT_FALSE(p.run());
      EXPECT_EQ(p.result.Message, "เป็นเวอร์ชันล่าสุดแล้ว");
      EXPECT_FALSE(p.partKept());
    } else {
      ResumePass p(folder, next);
      ASSERT_FALSE(p.run()) << p.result.Message;
      EXPECT_EQ(p.result.Version, "1.3.0");
      EXPECT_THAT(p.server.asked(), ElementsAre(""));
      EXPECT_FALSE(p.partKept());
    }
  }
}

// A finished download that may not be installed yet (the game runs) stays on the disk: the
// next pass installs it without fetching it again.
TEST(Resume, AFinishedPartWaitsForTheGameToClose) {
  auto folder = std::make_shared<Folder>();
  {
    ResumePass first(folder);
    first.c.BeforeInstall = [] { return Error::make("กรุณาปิดเกมและ VEL2Loader ก่อนติดตั้งแพตช์"); };
    EXPECT_EQ(first.run().text(), "กรุณาปิดเกมและ VEL2Loader ก่อนติดตั้งแพตช์");
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(folder->partFile())), first.size());
  }
  ResumePass next(folder);
  ASSERT_FALSE(next.run()) << next.result.Message;
  EXPECT_EQ(folder->installs, 1);
  EXPECT_TRUE(next.server.asked().empty());
  EXPECT_FALSE(next.partKept());
}

// The part is flushed at least every partFlushEvery bytes and at the end of every try; a
// part that cannot be written is given up while the download itself goes on.
TEST(Resume, ThePartIsFlushedAndItsFailuresDoNotStopTheDownload) {
  for (const char* failing : {"", "write", "flush"}) {
    SCOPED_TRACE(failing);
    test::TempDir root;
    const fs::path part = root.path() / "JOV_data" / "patcher" / "download.part";
    std::mutex mu;
    std::vector<uint64_t> flushedAt;
    sys::setFileStepHook([&](std::string_view step, const fs::path& p) -> Error {
      if (p != part) return {};
      if (step == failing) return Error::make("ดิสก์เต็ม");
      std::lock_guard l(mu);
      if (step == "flush") flushedAt.push_back(fs::file_size(part));
      return {};
    });
    const int64_t size = 20 << 20;
    std::string body(static_cast<size_t>(size), 'j');
    auto fake = std::make_shared<FakeTransport>();
    fake->on(kPatchURL, {{.headers = {{"ETag", "\"e\""}}, .body = body.substr(0, size / 2), .length = size},
                         {.status = 206,
                          .headers = {{"Content-Range", format("bytes %d-%d/%d", static_cast<long long>(size / 2),
                                                               static_cast<long long>(size - 1), static_cast<long long>(size))}},
                          .body = body.substr(size / 2),
                          .length = size / 2}});
    Client c;
    c.URL = kBase;
    c.updateHost = "localhost";
    c.HTTP.transport = fake;
    std::unique_ptr<PartialDownload> store = partialDownload(sys::u8string(root.path()));
    std::vector<uint8_t> out;
    Error e = c.downloadPatch(Context::background(), nullptr, Artifact{kPatchURL, Hash(body), "", size}, out, store.get());
    sys::setFileStepHook({});
    ASSERT_FALSE(e) << e.text();
    EXPECT_EQ(out.size(), body.size());
    if (*failing) {
      EXPECT_FALSE(fs::exists(part)) << "a part that failed was kept";
      continue;
    }
    EXPECT_EQ(fs::file_size(part), body.size());
    // At 8, 10 (the cut), 18 and 20 MiB.
    EXPECT_THAT(flushedAt, ElementsAre(8u << 20, 10u << 20, 18u << 20, 20u << 20));
  }
}

// Whatever it is handed, a part never grows past the package's announced size.
TEST(Resume, APartNeverGrowsPastThePackage) {
  test::TempDir root;
  std::unique_ptr<PartialDownload> part = partialDownload(sys::u8string(root.path()));
  const std::string bytes = "abcde";
  auto piece = [&](size_t from, size_t n) { return std::span(reinterpret_cast<const uint8_t*>(bytes.data()) + from, n); };
  ASSERT_FALSE(part->start(Artifact{kPatchURL, Hash(std::string_view("abcd")), "", 4}, "\"e\""));
  ASSERT_FALSE(part->append(piece(0, 3)));
  EXPECT_TRUE(part->append(piece(3, 2)));
  ASSERT_FALSE(part->sync());
  EXPECT_EQ(test::readFile(root.path() / "JOV_data" / "patcher" / "download.part"), "abc");
}

TEST(Resume, ValidatorsAndContentRanges) {
  auto response = [](std::vector<http::Header> h) {
    http::Response r;
    r.headers = std::move(h);
    return r;
  };
  EXPECT_EQ(resumeValidator(response({{"ETag", "\"a1\""}, {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}})), "\"a1\"");
  EXPECT_EQ(resumeValidator(response({{"etag", "W/\"a1\""}, {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}})),
            "Mon, 01 Jan 2024 00:00:00 GMT");
  EXPECT_EQ(resumeValidator(response({{"ETag", "W/\"a1\""}})), "");
  EXPECT_EQ(resumeValidator(response({{"ETag", "\"\xE0\xB8\x81\""}})), "");  // not sendable back as it came
  EXPECT_EQ(resumeValidator(response({})), "");

  const struct {
    const char* range;
    bool ok;
  } ranges[] = {
      {"bytes 10-99/100", true},     {"Bytes 10-99/100", true},  {" bytes 10-99/100 ", true},
      {"bytes 11-99/100", false},    {"bytes 10-98/100", false}, {"bytes 10-99/101", false},
      {"bytes 10-99/*", false},      {"bytes */100", false},     {"bytes 010-99/100", false},
      {"bytes  10-99/100", false},   {"items 10-99/100", false}, {"bytes 10-99/100, 0-9/100", false},
  };
  for (const auto& r : ranges) EXPECT_EQ(continuesAt(r.range, 10, 100), r.ok) << r.range;
}

}  // namespace
}  // namespace jov::runtimepatch

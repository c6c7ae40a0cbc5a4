// Prepare against a scripted update server, in a real launcher folder: what it reports,
// what it leaves in the work folder, and that the update guard is free again after every
// way it can fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <regex>

#include "../support/fake_transport.h"
#include "../sys/link_maker.h"
#include "../support/testutil.h"
#include "fixture.h"
#include "launcherupdate/release.h"
#include "launcherupdate/worker.h"
#include "sys/file_write.h"
#include "sys/fs.h"

namespace jov::launcherupdate {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::FakeAnswer;

using Reports = std::vector<std::pair<std::string, std::string>>;  // service, error text ("" for none)

// Above 2^53 and odd: a trip through a double would change it.
constexpr uint64_t kCreated = 0x01DA2B3C4D5E6F71ull;
constexpr uint32_t kPid = 4242;

// Gives success a text of its own, so a table can hold "ok" as a wanted result and a failed
// comparison prints both sides.
std::string textOf(const Error& e) { return e ? e.text() : "ok"; }

// One launcher folder with its own signing key, fake server and client. Member order matters: root
// is built from dir, so dir must come first. The callbacks set in the constructor capture this, so
// a LauncherFolder has to stay where it was built.
struct LauncherFolder {
  test::LinkDir dir;
  fs::path root = dir.path() / "เกม JOV";
  runtimepatch::Signer signer;
  std::shared_ptr<test::FakeTransport> fake = std::make_shared<test::FakeTransport>();
  std::shared_ptr<runtimepatch::Client> rc = std::make_shared<runtimepatch::Client>();
  Client client;
  // Guards reports and progress while the client's callbacks add to them. The tests read both
  // without the lock, which holds only because they look after Prepare has returned.
  std::mutex mu;
  Reports reports;
  std::vector<std::pair<std::string, double>> progress;
  // Image of the launcher that is "running". Its version has to agree with the default current of
  // prepare(), "1.0.25".
  const Bytes A = test::launcherImage({1, 0, 25, 0}, "A");

  // The host "localhost" here must be the one used by announce() and downloads(), or the client
  // would ask for addresses the fake does not know.
  LauncherFolder() {
    test::writeFile(root / "JOVLauncher.exe", test::str(A));
    rc->updateHost = "localhost";
    rc->URL = runtimepatch::manifestURL("localhost");
    rc->Key = signer.publicKey;
    rc->HTTP.transport = fake;
    rc->OnServerStatus = [this](const std::string& service, const Error& err) {
      std::lock_guard l(mu);
      reports.emplace_back(service, err ? err.text() : "");
    };
    client.Runtime = rc;
    // The process that really runs is the test program, so the path of the launcher is supplied
    // here. Two cases below replace this function to give a wrong name or an error.
    client.host.executable = [this](fs::path& exe) {
      exe = root / "JOVLauncher.exe";
      return Error();
    };
    // A fixed process id and creation time let request.json be compared as exact text.
    client.host.processId = [] { return kPid; };
    client.host.created = [](const sys::Process&, uint64_t& c) {
      c = kCreated;
      return Error();
    };
  }
  fs::path work() const { return workDir(root); }

  static FakeAnswer answer(const std::string& body, int status = 200) {
    FakeAnswer a;
    a.status = status;
    a.body = body;
    return a;
  }
  // Matched by prefix, so whatever the client puts after "?t=" gets this answer.
  void announce(const std::string& body, int status = 200) {
    fake->onPrefix(announcementURL("localhost") + "?t=", {answer(body, status)});
  }
  // Serves r.announcement as it stands. A test that alters r.manifest afterwards must encode it
  // again, or the server goes on announcing the old values.
  void publish(const test::LauncherRelease& r) {
    announce(r.announcement);
    fake->on(r.manifest.Patch.URL, {answer(test::str(r.zip))});
  }
  // Counts requests for the release ZIP of that version, so 0 shows that Prepare stopped before
  // the download.
  size_t downloads(const std::string& version) const { return fake->count(releaseURL("localhost", version)); }

  // Runs Prepare the way most tests need it and records the progress texts. When there is no
  // update or an error, plan is expected to stay empty.
  Error prepare(std::optional<Plan>& plan, const Context& ctx = Context::background(),
                const std::string& current = "1.0.25") {
    return client.Prepare(ctx, root, current,
                          [this](const std::string& text, double f) {
                            std::lock_guard l(mu);
                            progress.emplace_back(text, f);
                          },
                          plan);
  }

  // The guard is free: a first taker gets it (and lets go at once).
  bool guardFree() const {
    // guard() yields an error when the folder is already taken. When it succeeds, release() must
    // be called, or this probe would itself keep the guard and the next Prepare would be refused.
    std::function<void()> release;
    if (guard(root, false, release)) return false;
    release();
    return true;
  }
};

// Relative path to content for the regular files below dir, so two states of a folder compare with
// ==. A missing folder gives an empty map, and empty subfolders do not show.
std::map<std::string, std::string> filesUnder(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[sys::u8string(e.path().lexically_relative(dir))] = test::readFile(e.path());
  }
  return out;
}

// One complete pass, then a second one on the same folder while the first plan still holds the
// guard, then the release of that guard.
TEST(Prepare, LaysOutTheWorkFolderAndKeepsTheGuard) {
  LauncherFolder f;
  const Bytes B = test::launcherImage({1, 0, 26, 0}, "B");
  test::LauncherRelease r = test::launcherRelease("1.0.26", B, f.signer);
  f.publish(r);

  std::optional<Plan> plan;
  Error e = f.prepare(plan);
  ASSERT_FALSE(e) << e.text();
  ASSERT_TRUE(plan);
  // The plan holds the canonical root, which may be spelled differently from f.root, so the
  // expected value goes through canonicalRoot too.
  fs::path canonical;
  ASSERT_FALSE(canonicalRoot(f.root, canonical));
  EXPECT_EQ(plan->Root, canonical);
  EXPECT_EQ(f.reports, (Reports{{"launcher", ""}, {"launcher-download", ""}}));
  // Only the first two steps and the last are pinned down; the number of download steps between
  // them is left open.
  ASSERT_GE(f.progress.size(), 3u);
  EXPECT_EQ(f.progress[0], (std::pair<std::string, double>{"กำลังตรวจเวอร์ชัน Launcher", 0.01}));
  EXPECT_EQ(f.progress[1], (std::pair<std::string, double>{"กำลังดาวน์โหลด Launcher 1.0.26", 0.1}));
  EXPECT_EQ(f.progress.back().first, "ดาวน์โหลดแพตช์ 100%");
  EXPECT_EQ(f.downloads("1.0.26"), 1u);

  const fs::path W = f.work();
  // The worker is a copy of the old launcher A, while the new image B waits as candidate.bin.
  // Prepare itself leaves the installed EXE alone.
  EXPECT_EQ(test::readFile(W / "worker" / "JOVLauncher.exe"), test::str(f.A));
  EXPECT_EQ(test::readFile(W / "candidate.bin"), test::str(B));
  EXPECT_EQ(test::readFile(W / "release.zip"), test::str(r.zip));
  EXPECT_EQ(test::readFile(f.root / "JOVLauncher.exe"), test::str(f.A));

  // The request, member by member in its order, "created" exact.
  const std::string text = test::readFile(W / "request.json");
  // The token is not known beforehand, so it is taken from the file and put into the expected
  // text. The pattern still demands exactly 32 lowercase hex digits.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\"token\":\"([0-9a-f]{32})\""))) << text;
  // Compared as raw text because parsing would hide a changed member order or a rounded number.
  const std::string want = "{\"schema\":1,\"parent\":4242,\"created\":" + std::to_string(kCreated) + ",\"token\":\"" +
                           m[1].str() + "\",\"old_version\":\"1.0.25\",\"old_hash\":\"" + runtimepatch::Hash(f.A) +
                           "\",\"release\":{\"kind\":\"jov-launcher\",\"latest\":\"1.0.26\",\"patch\":{\"url\":\"" +
                           r.manifest.Patch.URL + "\",\"sha256\":\"" + r.manifest.Patch.SHA256 +
                           "\",\"signature\":\"" + r.manifest.Patch.Signature +
                           "\",\"size\":" + std::to_string(r.zip.size()) + "}}}";
  EXPECT_EQ(text, want);
  // Reading back checks the other direction: the parser must keep "created" exact as well.
  request back;
  ASSERT_FALSE(readJSON(W / "request.json", back));
  EXPECT_EQ(back.Created, kCreated);

  // A second window of the same folder is refused and changes nothing.
  const auto before = filesUnder(W);
  std::optional<Plan> second;
  // Reports pile up over both calls, so this marks where the second begins. That one adds a clean
  // "launcher" report and no "launcher-download": the announcement is fetched again, but the
  // refusal comes before the download.
  const size_t reportsBefore = f.reports.size();
  EXPECT_EQ(textOf(f.prepare(second)), "อีกหน้าต่างกำลังอัปเดต Launcher กรุณารอสักครู่");
  EXPECT_FALSE(second);
  EXPECT_EQ(filesUnder(W), before);
  EXPECT_EQ(f.downloads("1.0.26"), 1u);
  EXPECT_EQ(Reports(f.reports.begin() + static_cast<long>(reportsBefore), f.reports.end()), (Reports{{"launcher", ""}}));

  EXPECT_FALSE(f.guardFree());
  plan->Close();
  EXPECT_TRUE(f.guardFree());
  plan->Close();  // nothing left to let go
  EXPECT_TRUE(f.guardFree());
}

// A release download cut half-way asks for the rest only, in the same pass; nothing of it
// is kept on the disk for a later one.
TEST(Prepare, ACutReleaseDownloadGoesOnWhereItStopped) {
  LauncherFolder f;
  // Keeps the pause before the second attempt short.
  f.rc->RetryWait = std::chrono::milliseconds(10);
  const Bytes B = test::launcherImage({1, 0, 26, 0}, "B");
  test::LauncherRelease r = test::launcherRelease("1.0.26", B, f.signer);
  f.publish(r);
  const std::string zip = test::str(r.zip);
  // With a ZIP of 1001 bytes, half is 500: the first answer carries bytes 0 to 499 and the second
  // is labelled "bytes 500-1000/1001". The last position is inclusive, hence size() - 1.
  const size_t half = zip.size() / 2;
  FakeAnswer cut = LauncherFolder::answer(zip.substr(0, half));
  cut.headers = {{"ETag", "\"launcher-1\""}};
  // Declares the full length over half a body, which is what marks the answer as cut short.
  cut.length = static_cast<int64_t>(zip.size());
  FakeAnswer rest = LauncherFolder::answer(zip.substr(half), 206);
  rest.headers = {{"Content-Range", "bytes " + std::to_string(half) + "-" + std::to_string(zip.size() - 1) + "/" +
                                        std::to_string(zip.size())}};
  // Takes the place of the single answer set by publish(); the two are handed out in order.
  f.fake->on(r.manifest.Patch.URL, {cut, rest});

  std::optional<Plan> plan;
  Error e = f.prepare(plan);
  ASSERT_FALSE(e) << e.text();
  ASSERT_TRUE(plan);
  EXPECT_EQ(test::readFile(f.work() / "candidate.bin"), test::str(B));
  std::vector<std::vector<http::Header>> asked;
  for (const auto& s : f.fake->seen()) {
    if (s.url == r.manifest.Patch.URL) asked.push_back(s.headers);
  }
  ASSERT_EQ(asked.size(), 2u);
  // The tag from the first answer must come back in If-Range, quotes included. With it a server
  // sends the rest only if the file is still the same, so halves of two different releases cannot
  // be joined.
  EXPECT_THAT(asked[1], ::testing::IsSupersetOf({http::Header{"Range", "bytes=" + std::to_string(half) + "-"},
                                                 http::Header{"If-Range", "\"launcher-1\""}}));
  for (const auto& e : fs::recursive_directory_iterator(f.root)) {
    EXPECT_NE(e.path().filename(), "download.part") << e.path();
  }
  plan->Close();
}

// Each case gets a fresh folder and must leave no plan, a free guard and an untouched launcher,
// whether Prepare ends with an error or simply finds nothing to install.
TEST(Prepare, EndsWithoutAPlanAndWithTheGuardFree) {
  runtimepatch::Signer other;
  const Bytes B = test::launcherImage({1, 0, 26, 0}, "B");
  struct Case {
    const char* name;
    std::function<void(LauncherFolder&)> setup;
    std::string want;  // "ok" for (none, none)
    Reports reports;
    // Can be 0 beside a clean "launcher-download" report: with the same or an older version that
    // stage ends well without fetching anything.
    size_t downloads;
  };
  // Version 1.0.3 counts as older than 1.0.25 because 3 is less than 25 as a number; compared as
  // text it would come out newer. Cases that expect one download fail on something checked only
  // after the ZIP was requested.
  const Case cases[] = {
      {"announcement missing", [](LauncherFolder& f) { f.announce("not here", 404); }, "ok", {{"launcher", "HTTP 404"}},
       0},
      {"a web page instead",
       [](LauncherFolder& f) { f.announce("<html>maintenance</html>"); },
       "ok",
       {{"launcher",
         "เซิร์ฟเวอร์ส่งหน้าเว็บแทนข้อมูลอัปเดต กรุณาลองใหม่ภายหลัง หรือติดต่อทีมงานหากยังพบปัญหา"}},
       0},
      {"not JSON",
       [](LauncherFolder& f) { f.announce("{\"kind\":"); },
       "ok",
       {{"launcher", "ข้อมูลอัปเดตจากเซิร์ฟเวอร์ไม่สมบูรณ์ กรุณาลองใหม่ภายหลัง หรือติดต่อทีมงานหากยังพบปัญหา"}},
       0},
      {"same version",
       [&](LauncherFolder& f) { f.publish(test::launcherRelease("1.0.25", B, f.signer)); },
       "ok",
       {{"launcher", ""}, {"launcher-download", ""}},
       0},
      {"older version",
       [&](LauncherFolder& f) { f.publish(test::launcherRelease("1.0.3", B, f.signer)); },
       "ok",
       {{"launcher", ""}, {"launcher-download", ""}},
       0},
      {"announcement refused",
       [&](LauncherFolder& f) {
         test::LauncherRelease r = test::launcherRelease("1.0.26", B, f.signer);
         // The trailing space is the whole difference: the kind must match exactly. The manifest
         // is encoded again because r.announcement was made before the change.
         r.manifest.Kind = "jov-launcher ";
         f.announce(json::encode(r.manifest));
       },
       "ประกาศ Launcher ไม่ถูกต้อง",
       {{"launcher", "ประกาศ Launcher ไม่ถูกต้อง"}},
       0},
      {"signed with another key",
       [&](LauncherFolder& f) { f.publish(test::launcherRelease("1.0.26", B, other)); },
       "ลายเซ็นแพตช์ไม่ถูกต้อง",
       {{"launcher", ""}, {"launcher-download", "ลายเซ็นแพตช์ไม่ถูกต้อง"}},
       1},
      {"a third file in the ZIP",
       [&](LauncherFolder& f) {
         test::LauncherRelease r = test::launcherRelease("1.0.26", B, f.signer);
         zip::Writer w;
         w.add("patch.json", test::packageList("1.0.26", B));
         w.add("JOVLauncher.exe", B);
         w.add("readme.txt", std::string_view("hi"));
         r.zip = w.finish();
         // Hash, signature and size are redone for the new ZIP, and the announcement after them.
         // Otherwise one of those checks would refuse the patch first and the file count would
         // never be reached.
         r.manifest.Patch.SHA256 = runtimepatch::Hash(r.zip);
         r.manifest.Patch.Signature = f.signer.sign(r.zip);
         r.manifest.Patch.Size = static_cast<int64_t>(r.zip.size());
         r.announcement = json::encode(r.manifest);
         f.publish(r);
       },
       "แพตช์ Launcher ต้องมีสองไฟล์เท่านั้น",
       {{"launcher", ""}, {"launcher-download", "แพตช์ Launcher ต้องมีสองไฟล์เท่านั้น"}},
       1},
      {"version resource with a fourth number",
       [](LauncherFolder& f) {
         // A fourth number other than 0 makes the version unreadable, so the wanted message has an
         // empty version, hence its two spaces, followed by the reason.
         f.publish(test::launcherRelease("1.0.26", test::launcherImage({1, 0, 26, 1}), f.signer));
       },
       "เวอร์ชัน EXE ภายในแพตช์ไม่ตรง:  (ข้อมูลเวอร์ชัน EXE ไม่ถูกต้อง)",
       {{"launcher", ""}, {"launcher-download", ""}},
       1},
      {"version resource of the running launcher",
       [](LauncherFolder& f) {
         // Here the version is readable but is 1.0.25 instead of 1.0.26, so the message names it
         // and shows "<nil>" where a read error would stand.
         f.publish(test::launcherRelease("1.0.26", test::launcherImage({1, 0, 25, 0}, "B"), f.signer));
       },
       "เวอร์ชัน EXE ภายในแพตช์ไม่ตรง: 1.0.25 (<nil>)",
       {{"launcher", ""}, {"launcher-download", ""}},
       1},
      {"launcher run under another name",
       [&](LauncherFolder& f) {
         f.publish(test::launcherRelease("1.0.26", B, f.signer));
         // Same bytes as the real launcher, so only the file name can be the reason for the
         // refusal.
         test::writeFile(f.root / "JOVLauncher - Copy.exe", test::str(f.A));
         f.client.host.executable = [&f](fs::path& exe) {
           exe = f.root / "JOVLauncher - Copy.exe";
           return Error();
         };
       },
       "กรุณาเปิดโปรแกรมด้วยชื่อ JOVLauncher.exe เดิมก่อนอัปเดต",
       {{"launcher", ""}, {"launcher-download", ""}},
       1},
      {"own path unknown",
       [&](LauncherFolder& f) {
         f.publish(test::launcherRelease("1.0.26", B, f.signer));
         f.client.host.executable = [](fs::path&) { return Error::make("no path"); };
       },
       "no path",
       {{"launcher", ""}, {"launcher-download", ""}},
       1},
  };
  for (const Case& c : cases) {
    LauncherFolder f;
    c.setup(f);
    std::optional<Plan> plan;
    EXPECT_EQ(textOf(f.prepare(plan)), c.want) << c.name;
    EXPECT_FALSE(plan) << c.name;
    EXPECT_EQ(f.reports, c.reports) << c.name;
    EXPECT_EQ(f.downloads("1.0.26"), c.downloads) << c.name;
    EXPECT_TRUE(f.guardFree()) << c.name;
    // Without a download the work folder must not even be created. guardFree() has just run, so
    // this also shows that taking the guard leaves no such folder behind.
    if (c.downloads == 0) {
      EXPECT_FALSE(fs::exists(f.work())) << c.name;
    }
    EXPECT_EQ(test::readFile(f.root / "JOVLauncher.exe"), test::str(f.A)) << c.name;
  }
}

TEST(Prepare, AWrongCandidateStaysForTheNextRunToOverwrite) {
  LauncherFolder f;
  const Bytes wrong = test::launcherImage({1, 0, 25, 0}, "not B");
  f.publish(test::launcherRelease("1.0.26", wrong, f.signer));
  std::optional<Plan> plan;
  EXPECT_EQ(textOf(f.prepare(plan)), "เวอร์ชัน EXE ภายในแพตช์ไม่ตรง: 1.0.25 (<nil>)");
  EXPECT_EQ(test::readFile(f.work() / "candidate.bin"), test::str(wrong));
  // The request is missing because the version check comes before it is written. A plan cannot
  // start without one, so the wrong candidate is never handed to a worker.
  EXPECT_FALSE(fs::exists(f.work() / "request.json"));
}

TEST(Prepare, CancelledNeitherReportsNorKeepsTheGuard) {
  const Bytes B = test::launcherImage({1, 0, 26, 0}, "B");
  {
    // Cancelled while the announcement is on its way.
    LauncherFolder f;
    f.publish(test::launcherRelease("1.0.26", B, f.signer));
    FakeAnswer silent = LauncherFolder::answer("{}");
    // No byte of the body arrives, so only the 50 ms deadline can end the wait.
    silent.silentAfter = 0;
    // Registered after publish() under the same prefix; the test relies on this answer replacing
    // the earlier one.
    f.fake->onPrefix(announcementURL("localhost") + "?t=", {silent});
    auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::milliseconds(50));
    std::optional<Plan> plan;
    Error e = f.prepare(plan, ctx);
    EXPECT_TRUE(is(e, errDeadlineExceeded)) << textOf(e);
    // Giving up is not a fault of the server, so it must not be reported as one.
    EXPECT_TRUE(f.reports.empty());
    EXPECT_EQ(f.downloads("1.0.26"), 0u);
  }
  {
    // Cancelled as the download begins: only the announcement was reported.
    LauncherFolder f;
    f.publish(test::launcherRelease("1.0.26", B, f.signer));
    auto [ctx, cancel] = withCancel(Context::background());
    std::optional<Plan> plan;
    // Calls the client directly because the progress callback has to do the cancelling, from
    // inside the running Prepare.
    Error e = f.client.Prepare(ctx, f.root, "1.0.25",
                               [&cancel](const std::string& text, double) {
                                 // This text is shown just before the download starts, which
                                 // places the cancel between the two reports.
                                 if (text.starts_with("กำลังดาวน์โหลด Launcher")) cancel();
                               },
                               plan);
    EXPECT_TRUE(is(e, errCanceled)) << textOf(e);
    EXPECT_FALSE(plan);
    EXPECT_EQ(f.reports, (Reports{{"launcher", ""}}));
    EXPECT_TRUE(f.guardFree());
  }
}

TEST(Prepare, RefusesAWorkFolderBehindALinkAndFileErrorsPassThrough) {
  const Bytes B = test::launcherImage({1, 0, 26, 0}, "B");
  {
    LauncherFolder f;
    f.publish(test::launcherRelease("1.0.26", B, f.signer));
    // The hook outlives this LauncherFolder, so it must be cleared below or later writes would
    // meet it too. Keep to EXPECT in between: a failing ASSERT would return before the reset.
    sys::setFileStepHook([](std::string_view step, const fs::path& p) -> Error {
      // Hits files written directly in launcher-update; the worker copy lies one folder deeper and
      // is let through.
      return step == "write" && p.parent_path().filename() == "launcher-update" ? Error::make("disk full") : Error();
    });
    std::optional<Plan> plan;
    EXPECT_EQ(textOf(f.prepare(plan)), "disk full");
    sys::setFileStepHook({});
    EXPECT_TRUE(f.guardFree());
  }
  {
    LauncherFolder f;
    f.publish(test::launcherRelease("1.0.26", B, f.signer));
    const fs::path elsewhere = f.dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // Can be linked because JOV_data does not exist yet: the constructor writes only the EXE and
    // publish() only sets up the fake. Where links cannot be made, the test counts as skipped
    // although the block above has run.
    if (!test::makeLink(elsewhere, f.root / "JOV_data", true)) GTEST_SKIP() << "no folder links here";
    std::optional<Plan> plan;
    EXPECT_EQ(textOf(f.prepare(plan)), "เส้นทางอัปเดตต้องไม่เป็นลิงก์");
    // The refusal must come before the first write, or files would already have landed behind the
    // link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(f.guardFree());
  }
}

}  // namespace
}  // namespace jov::launcherupdate

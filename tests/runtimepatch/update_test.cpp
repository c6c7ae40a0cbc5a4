// The update pass's decisions against a scripted server and a simulated game folder: every
// row of the decision table, what is reported for which service, and what reaches the disk.
#include "runtimepatch/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "../support/fake_transport.h"
#include "release_fixture.h"

// Cases name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace jov::runtimepatch {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeTransport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The manifest, the patch and c.updateHost all name localhost. A manifest that points its patch at
// another host is refused, so these three must change together.
const std::string kBase = "https://localhost/jovdata/version.json";
const std::string kPatchURL = "https://localhost/jovdata/JOV_patch_1.2.0.zip";

// One update pass with its scripted server, game folder and key. A test sets the installed
// version, calls publish() or manifest(), then run(), and reads reports, statuses, result and the
// folder's counters. Cases build a new Pass each, so counters start from zero.
struct Pass {
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  std::shared_ptr<Folder> folder = std::make_shared<Folder>();
  Signer signer;
  Client c;
  std::vector<std::string> reports;   // "service: error text" ("<nil>" for none)
  std::vector<std::string> statuses;  // "text @fraction"
  Result result;
  Pass() {
    c.URL = kBase;
    c.updateHost = "localhost";
    c.Key = signer.publicKey;
    c.HTTP.transport = fake;
    c.Folder = folder;
    c.StallTimeout = 30s;  // nothing here stalls on purpose; a loaded machine must not either
    // The callback holds this, so a Pass has to stay where it was built; a copy would keep
    // reporting into the original's list.
    c.OnServerStatus = [this](const std::string& s, const Error& e) { reports.push_back(s + ": " + e.text()); };
  }
  // Publishes a release: the archive at kPatchURL and a manifest naming it.
  void publish(const std::string& version, int schema = 2, const std::string& extra = "",
               const std::string& url = kPatchURL) {
    // Digest, signature and size are all taken from these same bytes, so the package passes every
    // check unless a test deliberately changes one side.
    std::vector<uint8_t> zip = releaseZip(version, schema);
    fake->on(kPatchURL, {{.body = std::string(zip.begin(), zip.end())}});
    // extra is pasted in right after the version, so it must start with its own comma. url changes
    // only what the manifest says; the archive stays at kPatchURL.
    manifest("{\"latest\":\"" + version + "\"" + extra + ",\"patch\":{\"url\":\"" + url + "\",\"sha256\":\"" +
             Hash(zip) + "\",\"signature\":\"" + signer.sign(zip) + "\",\"size\":" + std::to_string(zip.size()) + "}}");
  }
  // Only stores the text. run() hands it to the fake, so a call after publish() replaces the
  // manifest and leaves the archive in place.
  void manifest(const std::string& body) {
    // The pass adds a fresh "t"; the fake matches any address on the manifest path.
    manifestBody = body;
  }
  // Runs the pass with the manifest stored last. The outcome goes to the member result, which can
  // be read after a failure too, for instance for the notice of a blocked release.
  Error run(const Context& ctx = Context::background()) {
    // Route whatever manifest address the pass asks for.
    fake->onPrefix(kBase, {{.body = manifestBody}});
    // Two decimals give the fractions a fixed spelling, so statuses can be compared as plain
    // strings.
    return c.Update(ctx, "C:/game", [this](const std::string& t, double f) {
      statuses.push_back(t + " @" + formatFixed(f, 2));
    }, result);
  }
  std::string manifestBody;
};

TEST(Update, InstallsANewerReleaseAndSaysSoStepByStep) {
  Pass p;
  p.folder->version = "1.1.0";
  p.publish("1.2.0");
  ASSERT_FALSE(p.run()) << p.result.Message;
  EXPECT_TRUE(p.result.Updated);
  EXPECT_EQ(p.result.Version, "1.2.0");
  EXPECT_EQ(p.result.Message, "อัปเดตสำเร็จ 1.2.0");
  EXPECT_EQ(p.folder->installs, 1);
  EXPECT_EQ(p.folder->installed.Version, "1.2.0");
  EXPECT_EQ(p.folder->locks, 1);
  EXPECT_EQ(p.folder->releases, 1);
  // One report for each service, in the order the pass reaches them: first the manifest, then the
  // archive.
  EXPECT_THAT(p.reports, ElementsAre("runtime: <nil>", "runtime-download: <nil>"));
  // The list is exact, the repeated 100% line included. It also fixes the order of work: local
  // files, version, download, signature, install. The download moves the bar from 0.20 to 0.44,
  // just short of the 0.45 of the signature check.
  EXPECT_THAT(p.statuses, ElementsAre("กำลังตรวจไฟล์โปรแกรมและ VEL2_DATA @0.02", "กำลังตรวจเวอร์ชัน @0.05",
                                      "กำลังดาวน์โหลดแพตช์ 1.2.0 @0.20", "ดาวน์โหลดแพตช์ 100% @0.44",
                                      "ดาวน์โหลดแพตช์ 100% @0.44", "กำลังตรวจลายเซ็นและไฟล์ @0.45",
                                      "กำลังสำรองและติดตั้ง @0.65", "อัปเดตสำเร็จ 1.2.0 @1.00"));
}

// The manifest announces 1.2.0 in each row; only the installed version and the state of the local
// files vary. Damaged files of the same version are repaired by installing it again, but damaged
// files of 1.3.0 are left alone and the error returned, since 1.2.0 would be a downgrade.
TEST(Update, FollowsTheDecisionTable) {
  const Error damaged = Error::make("ไฟล์เสีย: VELClient2.dll");
  const struct {
    const char* name;
    std::string installed;
    bool ready;
    std::string wantErr;  // "" = no error
    std::string wantMessage;
    bool installs;
    // Ready files that need no download still give a "runtime-download: <nil>" report. Only the
    // row that ends in the local error stops after "runtime".
    std::vector<std::string> reports;
  } cases[] = {
      {"newer local, ready", "1.3.0", true, "", "ไฟล์ในเครื่องใหม่กว่าประกาศ", false,
       {"runtime: <nil>", "runtime-download: <nil>"}},
      {"newer local, not ready", "1.3.0", false, damaged.text(), "", false, {"runtime: <nil>"}},
      {"current, ready", "1.2.0", true, "", "เป็นเวอร์ชันล่าสุดแล้ว", false,
       {"runtime: <nil>", "runtime-download: <nil>"}},
      {"current, not ready: repair", "1.2.0", false, "", "อัปเดตสำเร็จ 1.2.0", true,
       {"runtime: <nil>", "runtime-download: <nil>"}},
      {"older, ready", "1.0.9", true, "", "อัปเดตสำเร็จ 1.2.0", true, {"runtime: <nil>", "runtime-download: <nil>"}},
      {"nothing installed", "0.0.0", false, "", "อัปเดตสำเร็จ 1.2.0", true,
       {"runtime: <nil>", "runtime-download: <nil>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pass p;
    p.folder->version = c.installed;
    // An error in local makes the folder's own check fail; left unset, the files count as ready.
    if (!c.ready) p.folder->local = damaged;
    p.publish("1.2.0");
    Error e = p.run();
    EXPECT_EQ(e ? e.text() : "", c.wantErr);
    // Matching text is not enough here: is() must find the folder's own error in what the pass
    // returns.
    if (!c.wantErr.empty()) EXPECT_TRUE(is(e, damaged));  // returned as it came
    EXPECT_EQ(p.result.Message, c.wantMessage);
    EXPECT_EQ(p.folder->installs, c.installs ? 1 : 0);
    EXPECT_EQ(p.result.Updated, c.installs);
    // Without an install the result names the version on disk, not the announced one: 1.3.0 stays
    // 1.3.0.
    EXPECT_EQ(p.result.Version, c.installs ? "1.2.0" : c.installed);
    // The archive is requested exactly when it will be installed, so a pass with nothing to do
    // costs only the manifest request.
    EXPECT_EQ(p.fake->count(kPatchURL), c.installs ? 1u : 0u);
    EXPECT_EQ(p.reports, c.reports);
  }
}

// With the manifest out of reach, the local files alone decide: ready files let the pass succeed
// as offline, others turn it into an error that gives both reasons.
TEST(Update, GoesOfflineOnlyWithReadyFiles) {
  for (bool ready : {true, false}) {
    SCOPED_TRACE(ready);
    Pass p;
    p.folder->version = ready ? "1.0.0" : "0.0.0";
    if (!ready) p.folder->local = Error::make("ยังไม่มีรายการไฟล์ VEL2_DATA ที่ตรวจสอบได้ กรุณาเชื่อมต่อเพื่อติดตั้งแพตช์ครั้งแรก");
    p.fake->onPrefix(kBase, {{.exchangeError = http::netError("connection refused", {})}});
    // Calls Update directly because run() would script a manifest answer over the connection
    // failure. It also covers a pass without a status callback.
    Error e = p.c.Update(Context::background(), "C:/game", nullptr, p.result);
    ASSERT_EQ(p.reports.size(), 1u);
    // The address ends in the current time, so only the part before it can be compared.
    EXPECT_THAT(p.reports[0], HasSubstr("runtime: Get \"https://localhost/jovdata/version.json?t="));
    EXPECT_EQ(p.result.Version, p.folder->version);
    if (ready) {
      EXPECT_FALSE(e) << e.text();
      EXPECT_TRUE(p.result.Offline);
      EXPECT_EQ(p.result.Message, "ตรวจอัปเดตไม่ได้ · ตรวจไฟล์ในเครื่องผ่านแล้ว");
    } else {
      ASSERT_TRUE(e);
      EXPECT_FALSE(p.result.Offline);
      std::string t = e.text();
      // The first line break separates the server's failure from the local one, and each half is
      // checked by itself.
      size_t lf = t.find('\n');
      ASSERT_NE(lf, std::string::npos);
      EXPECT_THAT(t.substr(0, lf), ::testing::StartsWith("ตรวจเซิร์ฟเวอร์อัปเดตไม่ได้: Get \""));
      EXPECT_EQ(t.substr(lf + 1),
                "ยังเข้าเกมไม่ได้ เนื่องจากไฟล์ในเครื่องยังไม่พร้อม: ยังไม่มีรายการไฟล์ VEL2_DATA ที่ตรวจสอบได้ "
                "กรุณาเชื่อมต่อเพื่อติดตั้งแพตช์ครั้งแรก");
    }
  }
}

// Each row spoils one thing and must end before the archive is requested. In the digest rows 64
// times 'a' has the form of a SHA-256, so the host or the size is what gets refused; 64 times 'g'
// has the right length but no hexadecimal digit.
TEST(Update, RefusesManifestsThatCannotBeUsed) {
  const struct {
    const char* name;
    std::string manifest;
    std::string installed;
    std::string want;
    // A manifest that was read but cannot be used still reports "runtime: <nil>", because the
    // server did its part. An unreadable latest such as 1.02.0 is reported as the server's error.
    std::vector<std::string> reports;
  } cases[] = {
      {"blocked without reason", R"({"latest":"1.2.0","blocked":true,"notice":"ปิดปรับปรุง"})", "1.2.0",
       "ผู้ดูแลพักการใช้งานชั่วคราว", {"runtime: <nil>"}},
      {"blocked with reason", R"({"latest":"1.2.0","blocked":true,"blockReason":"พักเซิร์ฟเวอร์"})", "1.2.0",
       "พักเซิร์ฟเวอร์", {"runtime: <nil>"}},
      {"minimum above latest", R"({"latest":"1.2.0","minimum":"1.3.0"})", "1.2.0",
       "minimum ไม่ตรงกับเวอร์ชันล่าสุด", {"runtime: <nil>"}},
      {"minimum not a version", R"({"latest":"1.2.0","minimum":"1.x"})", "1.2.0",
       "minimum ไม่ตรงกับเวอร์ชันล่าสุด", {"runtime: <nil>"}},
      {"latest not a version", R"({"latest":"1.02.0"})", "1.2.0", "เวอร์ชันไม่ถูกต้อง: 1.02.0",
       {"runtime: เวอร์ชันไม่ถูกต้อง: 1.02.0"}},
      {"no patch", R"({"latest":"1.3.0"})", "1.2.0", "ไม่มีแพ็กเกจ JOV ที่ใช้ได้", {"runtime: <nil>"}},
      {"patch on another host",
       R"({"latest":"1.3.0","patch":{"url":"https://cdn.example/p.zip","sha256":")" + std::string(64, 'a') +
           R"(","signature":"","size":10}})",
       "1.2.0", "ไม่มีแพ็กเกจ JOV ที่ใช้ได้", {"runtime: <nil>"}},
      {"patch size zero",
       R"({"latest":"1.3.0","patch":{"url":")" + kPatchURL + R"(","sha256":")" + std::string(64, 'a') +
           R"(","signature":"","size":0}})",
       "1.2.0", "ไม่มีแพ็กเกจ JOV ที่ใช้ได้", {"runtime: <nil>"}},
      {"digest not hexadecimal",
       R"({"latest":"1.3.0","patch":{"url":")" + kPatchURL + R"(","sha256":")" + std::string(64, 'g') +
           R"(","signature":"","size":10}})",
       "1.2.0", "SHA-256 ในประกาศไม่ถูกต้อง", {"runtime: <nil>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pass p;
    p.folder->version = c.installed;
    p.manifest(c.manifest);
    Error e = p.run();
    // An absent error has the text "<nil>", so a manifest accepted by mistake fails here as well.
    EXPECT_EQ(e.text(), c.want);
    EXPECT_EQ(p.reports, c.reports);
    EXPECT_EQ(p.fake->count(kPatchURL), 0u);
    EXPECT_EQ(p.folder->installs, 0);
  }
  Pass p;
  p.manifest(R"({"latest":"1.2.0","blocked":true,"notice":"ปิดปรับปรุง"})");
  EXPECT_TRUE(p.run());
  EXPECT_EQ(p.result.Notice, "ปิดปรับปรุง");  // the notice survives the refusal
  EXPECT_TRUE(p.result.NoticePresent);

  Pass bad;
  // latest is a number instead of a string, so the manifest fails while being decoded. The detail
  // after the prefix belongs to the JSON reader and is not compared.
  bad.manifest(R"({"latest":1})");
  Error e = bad.run();
  EXPECT_THAT(e.text(), ::testing::StartsWith("ประกาศอัปเดตไม่ถูกต้อง: "));
  ASSERT_EQ(bad.reports.size(), 1u);
  EXPECT_THAT(bad.reports[0], ::testing::StartsWith("runtime: "));
  EXPECT_NE(bad.reports[0], "runtime: <nil>");
}

// An empty notice is present, while null counts the same as a missing member. The second row also
// starts with a UTF-8 byte order mark and spells the key in capitals; both must be accepted.
TEST(Update, TellsWhetherTheNoticeIsPresent) {
  const struct {
    std::string manifest;
    bool present;
    std::string notice;
  } cases[] = {
      {R"({"latest":"1.2.0","notice":""})", true, ""},
      {"\xEF\xBB\xBF{\"latest\":\"1.2.0\",\"NOTICE\":\"ข่าว\"}", true, "ข่าว"},
      {R"({"latest":"1.2.0","notice":null})", false, ""},
      {R"({"latest":"1.2.0"})", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    Pass p;
    // The installed version equals latest, so the pass succeeds although these manifests name no
    // patch.
    p.folder->version = "1.2.0";
    p.manifest(c.manifest);
    ASSERT_FALSE(p.run());
    EXPECT_EQ(p.result.NoticePresent, c.present);
    EXPECT_EQ(p.result.Notice, c.notice);
  }
}

// Each block lets the pass get as far as the archive and then breaks one condition; the folder
// must see no install.
TEST(Update, ChecksThePackageBeforeTouchingTheFolder) {
  {
    Pass p;
    p.folder->version = "1.0.0";
    p.publish("1.2.0", 1);
    EXPECT_EQ(p.run().text(), "แพตช์บนเว็บยังไม่รวม VEL2_DATA กรุณาอัปโหลดแพตช์รุ่นใหม่ที่รวมโฟลเดอร์นี้");
    EXPECT_EQ(p.folder->installs, 0);
    // The archive arrived intact, so the download is reported as good; the old schema is found
    // only afterwards.
    EXPECT_THAT(p.reports, ElementsAre("runtime: <nil>", "runtime-download: <nil>"));
  }
  {
    // Signed by another key.
    Pass p;
    p.folder->version = "1.0.0";
    p.publish("1.2.0");
    Signer other;
    // The archive keeps the signature of p.signer while the client now checks with another key.
    // Unlike the schema, a bad signature is reported against the download service.
    p.c.Key = other.publicKey;
    EXPECT_EQ(p.run().text(), "ลายเซ็นแพตช์ไม่ถูกต้อง");
    EXPECT_EQ(p.folder->installs, 0);
    EXPECT_THAT(p.reports, ElementsAre("runtime: <nil>", "runtime-download: ลายเซ็นแพตช์ไม่ถูกต้อง"));
  }
  {
    // The archive announces another release than the manifest.
    Pass p;
    p.folder->version = "1.0.0";
    // Digest, signature and size all belong to this 1.1.0 archive, so only the comparison with the
    // announced 1.2.0 can refuse it.
    std::vector<uint8_t> zip = releaseZip("1.1.0", 2);
    p.fake->on(kPatchURL, {{.body = std::string(zip.begin(), zip.end())}});
    p.manifest(R"({"latest":"1.2.0","patch":{"url":")" + kPatchURL + R"(","sha256":")" + Hash(zip) +
               R"(","signature":")" + p.signer.sign(zip) + R"(","size":)" + std::to_string(zip.size()) + "}}");
    EXPECT_EQ(p.run().text(), "เวอร์ชันแพตช์ไม่ตรงกับประกาศ");
    EXPECT_EQ(p.folder->installs, 0);
  }
  {
    Pass p;
    p.folder->version = "1.0.0";
    p.publish("1.2.0");
    // An error from BeforeInstall ends the pass with that text, before the folder is changed.
    p.c.BeforeInstall = [] { return Error::make("กรุณาปิดเกมและ VEL2Loader ก่อนติดตั้งแพตช์"); };
    EXPECT_EQ(p.run().text(), "กรุณาปิดเกมและ VEL2Loader ก่อนติดตั้งแพตช์");
    EXPECT_EQ(p.folder->installs, 0);
  }
  {
    Pass p;
    p.folder->version = "1.0.0";
    p.publish("1.2.0");
    // Takes the place of the archive answer that publish() set; the manifest still names the same
    // address.
    p.fake->on(kPatchURL, {{.status = 404}});
    EXPECT_EQ(p.run().text(), "ดาวน์โหลดแพตช์ไม่สำเร็จ (HTTP 404)\nกรุณาตรวจสอบไฟล์แพตช์บนโฮสต์แล้วลองใหม่");
    ASSERT_EQ(p.reports.size(), 2u);
    EXPECT_EQ(p.reports[1], "runtime-download: ดาวน์โหลดแพตช์ไม่สำเร็จ (HTTP 404)\nกรุณาตรวจสอบไฟล์แพตช์บนโฮสต์แล้วลองใหม่");
  }
}

// The lock comes first, then recovery, then the network. Both passes have a good release
// published, so an empty request list shows that they stopped before asking for it.
TEST(Update, StopsAtTheLockAndTheRecovery) {
  Pass locked;
  locked.folder->lockErr = Error::make("อีกหน้าต่างกำลังตรวจอัปเดต กรุณารอสักครู่");
  locked.publish("1.2.0");
  EXPECT_EQ(locked.run().text(), "อีกหน้าต่างกำลังตรวจอัปเดต กรุณารอสักครู่");
  EXPECT_TRUE(locked.fake->seen().empty());

  Pass recovery;
  recovery.folder->recoverErr = Error::make("กู้คืนไม่สำเร็จ");
  recovery.publish("1.2.0");
  EXPECT_EQ(recovery.run().text(), "กู้คืนไม่สำเร็จ");
  EXPECT_EQ(recovery.folder->releases, 1);  // the lock is given back on every path
  EXPECT_TRUE(recovery.fake->seen().empty());
}

TEST(Update, CancellationReportsNothingAndInstallsNothing) {
  Pass p;
  p.folder->version = "1.0.0";
  p.publish("1.2.0");
  // Longer than the test needs, so the silent server below cannot end the download as a stall
  // before the cancellation does.
  p.c.StallTimeout = 60s;
  std::string zip = p.fake->body(kPatchURL);
  // Serves the same archive 16 bytes at a time and falls silent after 32, so the download cannot
  // complete and only the cancellation can end it.
  p.fake->on(kPatchURL, {{.body = zip, .perRead = 16, .silentAfter = 32}});
  auto [ctx, cancel] = withCancel(Context::background());
  p.c.OnDownload = [cancel](const DownloadProgress& d) {
    // Waits for the first bytes, so the cancellation lands inside the download and not before it.
    if (d.Received > 0) cancel();
  };
  Error e = p.run(ctx);
  // Has to be an ASSERT: the next line dereferences the pointer that as<> returns.
  ASSERT_TRUE(as<downloadError>(e)) << e.text();
  EXPECT_TRUE(is(as<downloadError>(e)->cause, errCanceled));
  // A cancelled download says nothing about the server, so no runtime-download report may appear.
  EXPECT_THAT(p.reports, ElementsAre("runtime: <nil>"));
  EXPECT_EQ(p.folder->installs, 0);
}

TEST(ManifestAddress, SetsAFreshTimeAndSortsTheQuery) {
  std::string out;
  ASSERT_FALSE(manifestAddress("https://localhost/jovdata/version.json", 1700000000, out));
  EXPECT_EQ(out, "https://localhost/jovdata/version.json?t=1700000000");
  // The old t=5 gives way to 42, the members are sorted by key, and the space written as %20 comes
  // back as '+'. The port is kept.
  ASSERT_FALSE(manifestAddress("https://localhost:8443/v.json?z=1&t=5&a=b%20c", 42, out));
  EXPECT_EQ(out, "https://localhost:8443/v.json?a=b+c&t=42&z=1");
  // A malformed member is dropped; the members after it stay.
  ASSERT_FALSE(manifestAddress("https://localhost/v.json?b=%zz&c=3;x&a=1", 7, out));
  // Both b=%zz, a broken escape, and c=3;x, with its semicolon, are gone, while a=1 behind them is
  // kept.
  EXPECT_EQ(out, "https://localhost/v.json?a=1&t=7");
  // The same query without the semicolon: c=3 now stays and only b is dropped.
  ASSERT_FALSE(manifestAddress("https://localhost/v.json?b=%zz&c=3&a=1", 7, out));
  EXPECT_EQ(out, "https://localhost/v.json?a=1&c=3&t=7");
}

}  // namespace
}  // namespace jov::runtimepatch

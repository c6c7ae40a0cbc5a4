// Whole update passes over real TLS against the loopback update server (WinHTTP under Wine),
// with a simulated game folder: each outcome of the decision table and the download
// failures a real server produces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../servers/update_server.h"
#include "base/zip.h"
#include "gamefolder_fixture.h"
#include "live_client.h"
#include "release_fixture.h"
#include "runtimepatch/install.h"
#include "runtimepatch/local.h"

namespace jov::runtimepatch {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Rows with this text had an HTTP answer with a failing status; kNetFailure below stands for
// transfers that broke off, grew too large or were led to another host.
const std::string kHttp503 = "ดาวน์โหลดแพตช์ไม่สำเร็จ (HTTP 503)\nกรุณาตรวจสอบไฟล์แพตช์บนโฮสต์แล้วลองใหม่";
const std::string kNetFailure =
    "ดาวน์โหลดแพตช์ไม่สำเร็จ การเชื่อมต่อช้าหรือขาดช่วง\n"
    "ยังไม่ได้เปลี่ยนไฟล์เกม กรุณาตรวจสอบอินเทอร์เน็ตแล้วกดเริ่มเกมอีกครั้ง";

// One server for the whole suite: starting python under Wine is the slow part.
test::UpdateServer& server() {
  // Started by the first test that asks for it and kept until the process ends. Its request log is
  // never cleared, so tests use a different archive name for each case or compare with an earlier
  // count.
  static test::UpdateServer srv;
  return srv;
}

// The counterpart of a scripted pass for the real server: publish() writes the archive into the
// server's folder and replaces its script, run() performs the update, and reports, result and the
// folder's counters hold the outcome.
struct LivePass {
  std::shared_ptr<Folder> folder = std::make_shared<Folder>();
  Signer signer;
  Client c;
  std::vector<std::string> reports;
  Result result;
  LivePass() {
    useLiveServer(c, server().origin(), 700ms);
    c.Key = signer.publicKey;
    c.Folder = folder;
    // Holds this, so a LivePass must not be moved or copied once built.
    c.OnServerStatus = [this](const std::string& s, const Error& e) { reports.push_back(s + ": " + e.text()); };
  }
  // Publishes a release under /p/<name>.zip with the given answer options for the archive
  // (a JSON list of answers, or one answer) and extra manifest members.
  void publish(const std::string& name, const std::string& version, int schema = 2,
               const std::string& archiveAnswers = "", const std::string& extra = "",
               const std::string& url = "") {
    std::vector<uint8_t> zip = releaseZip(version, schema);
    // The temporary stream closes at the end of this statement, so the archive is complete on disk
    // before the script that names it is put in place.
    std::ofstream(server().path(name + ".zip"), std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
    // The test writes through the Windows path, but the server is a Unix program and needs the
    // Unix form of the same file.
    std::string file = "\"body_file\": \"" + server().unixPath(name + ".zip") + "\"";
    std::string answers = archiveAnswers.empty() ? "{" + file + "}" : archiveAnswers;
    // Each FILE in the answers becomes the body_file member. The search starts over after every
    // replacement, so neither name nor the server's folder may contain "FILE", or the loop would
    // not end.
    size_t at;
    while ((at = answers.find("FILE")) != std::string::npos) answers.replace(at, 4, file);
    std::string patchUrl = url.empty() ? server().origin() + "/p/" + name + ".zip" : url;
    std::string manifest = manifestFor(version, zip, patchUrl, signer, extra);
    // The manifest is JSON carried inside a JSON string, so its quotes and backslashes need
    // escaping: {"latest" is written as {\"latest\".
    std::string escaped;
    for (char ch : manifest) {
      if (ch == '"' || ch == '\\') escaped += '\\';
      escaped += ch;
    }
    // The script is replaced as a whole: after this call only this manifest and this archive are
    // routed.
    server().script("{\"routes\": {\"/jovdata/version.json\": {\"body\": \"" + escaped + "\"}, \"/p/" + name +
                    ".zip\": " + answers + "}}");
  }
  Error run(const Context& ctx = Context::background(), const std::string& root = "C:/game") {
    return c.Update(ctx, root, nullptr, result);
  }
};

TEST(LiveUpdate, DecisionTable) {
  const Error damaged = Error::make("ไฟล์เสีย: VEL2Loader.exe");
  const struct {
    const char* name;
    std::string installed;
    bool ready;
    std::string want;  // error text, else the message
    bool installs;
  } cases[] = {
      {"newer-ready", "2.0.0", true, "ไฟล์ในเครื่องใหม่กว่าประกาศ", false},
      {"newer-damaged", "2.0.0", false, damaged.text(), false},
      {"current", "1.2.0", true, "เป็นเวอร์ชันล่าสุดแล้ว", false},
      {"repair", "1.2.0", false, "อัปเดตสำเร็จ 1.2.0", true},
      {"older", "1.1.0", true, "อัปเดตสำเร็จ 1.2.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LivePass p;
    p.folder->version = c.installed;
    if (!c.ready) p.folder->local = damaged;
    // The row's name becomes the archive's path, which keeps the request count below separate for
    // each row on the shared server.
    p.publish(c.name, "1.2.0");
    Error e = p.run();
    // One column covers both outcomes: the error's text if the pass failed, otherwise the message
    // of the result.
    EXPECT_EQ(e ? e.text() : p.result.Message, c.want);
    EXPECT_EQ(p.folder->installs, c.installs ? 1 : 0);
    EXPECT_EQ(server().count(std::string("/p/") + c.name + ".zip"), c.installs ? 1u : 0u);
  }
}

TEST(LiveUpdate, ManifestOutcomes) {
  {
    LivePass p;
    p.folder->version = "1.2.0";
    // The extra members begin with a comma because they are added to a manifest that already has
    // others.
    p.publish("blocked", "1.2.0", 2, "", R"(,"blocked":true,"notice":"ปิดปรับปรุง")");
    EXPECT_EQ(p.run().text(), "ผู้ดูแลพักการใช้งานชั่วคราว");
    EXPECT_EQ(p.result.Notice, "ปิดปรับปรุง");
  }
  {
    LivePass p;
    p.folder->version = "1.2.0";
    p.publish("minimum", "1.2.0", 2, "", R"(,"minimum":"1.3.0")");
    EXPECT_EQ(p.run().text(), "minimum ไม่ตรงกับเวอร์ชันล่าสุด");
  }
  {
    LivePass p;
    p.folder->version = "1.0.0";
    p.publish("schema1", "1.2.0", 1);
    EXPECT_EQ(p.run().text(), "แพตช์บนเว็บยังไม่รวม VEL2_DATA กรุณาอัปโหลดแพตช์รุ่นใหม่ที่รวมโฟลเดอร์นี้");
    EXPECT_EQ(p.folder->installs, 0);
    EXPECT_THAT(p.reports, ElementsAre("runtime: <nil>", "runtime-download: <nil>"));
  }
  {
    LivePass p;
    p.folder->version = "1.0.0";
    // The address leads to this same server, by number instead of by name. It is refused because
    // the host differs from localhost, and the count of zero shows that it was not tried.
    p.publish("elsewhere", "1.2.0", 2, "", "", "https://127.0.0.1:" + std::to_string(server().port()) + "/p/elsewhere.zip");
    EXPECT_EQ(p.run().text(), "ไม่มีแพ็กเกจ JOV ที่ใช้ได้");
    EXPECT_EQ(server().count("/p/elsewhere.zip"), 0u);
  }
  {
    // A manifest address that nothing answers on: offline, with and without ready files.
    for (bool ready : {true, false}) {
      LivePass p;
      // Replaces the address set by the constructor. Nothing is published, as no request of this
      // pass gets an answer.
      p.c.URL = "https://localhost:1/jovdata/version.json";
      p.folder->version = "1.2.0";
      if (!ready) p.folder->local = Error::make("ยังไม่มีรายการไฟล์ VEL2_DATA ที่ตรวจสอบได้ กรุณาเชื่อมต่อเพื่อติดตั้งแพตช์ครั้งแรก");
      Error e = p.run();
      ASSERT_EQ(p.reports.size(), 1u);
      EXPECT_THAT(p.reports[0], StartsWith("runtime: Get \"https://localhost:1/jovdata/version.json?t="));
      if (ready) {
        EXPECT_FALSE(e) << e.text();
        EXPECT_TRUE(p.result.Offline);
        EXPECT_EQ(p.result.Message, "ตรวจอัปเดตไม่ได้ · ตรวจไฟล์ในเครื่องผ่านแล้ว");
      } else {
        // Only the end is compared, since the first part carries the connection error in the
        // system's own words.
        EXPECT_THAT(e.text(), EndsWith("\nยังเข้าเกมไม่ได้ เนื่องจากไฟล์ในเครื่องยังไม่พร้อม: ยังไม่มีรายการไฟล์ "
                                       "VEL2_DATA ที่ตรวจสอบได้ กรุณาเชื่อมต่อเพื่อติดตั้งแพตช์ครั้งแรก"));
      }
    }
  }
}

// A broken transfer or a 503 is tried up to three times; a 404, an oversized body and a redirect
// to another host end the download at the first request.
TEST(LiveUpdate, DownloadFailuresAndRecoveries) {
  const struct {
    const char* name;
    // A list answers successive requests in turn, so two cut answers and a whole one succeed at
    // the third request. A single answer is repeated: always-cut uses up its three requests.
    std::string answers;
    std::string want;  // error text, or "" for an installed update
    size_t requests;
  } cases[] = {
      {"busy", R"({"status": 503})", kHttp503, 3},
      {"missing", R"({"status": 404})", "ดาวน์โหลดแพตช์ไม่สำเร็จ (HTTP 404)\nกรุณาตรวจสอบไฟล์แพตช์บนโฮสต์แล้วลองใหม่", 1},
      {"stall-then-ok", R"([{FILE, "stall": 5}, {FILE}])", "", 2},
      {"cut-then-ok", R"([{FILE, "cut": 100}, {FILE, "cut": 100, "length": "none"}, {FILE}])", "", 3},
      {"always-cut", R"({FILE, "cut": 100})", kNetFailure, 3},
      {"oversize", R"({"body_size": 2000000})", kNetFailure, 1},
      {"redirected", R"({"redirect": "/p/redirected-2.zip"})", "", 1},
      {"off-host", R"({"redirect": "https://127.0.0.1:{port}/p/off-host.zip"})", kNetFailure, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LivePass p;
    p.folder->version = "1.0.0";
    p.publish(c.name, "1.2.0", 2, c.answers);
    // This row needs a third route, which publish() cannot add, so the whole script is written
    // again with the manifest signed by the same key.
    if (std::string(c.name) == "redirected") {
      // The archive itself sits one same-host redirect away.
      std::vector<uint8_t> zip = releaseZip("1.2.0", 2);
      std::string manifest = manifestFor("1.2.0", zip, server().origin() + "/p/redirected.zip", p.signer);
      std::ofstream(server().path("r2.zip"), std::ios::binary)
          .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
      std::string escaped;
      for (char ch : manifest) {
        if (ch == '"') escaped += '\\';
        escaped += ch;
      }
      // The manifest names the first address and r2.zip is served at the second. count() matches
      // the complete path, so the row's one request is the first hop alone.
      server().script("{\"routes\": {\"/jovdata/version.json\": {\"body\": \"" + escaped +
                      "\"}, \"/p/redirected.zip\": {\"redirect\": \"/p/redirected-2.zip\"}, \"/p/redirected-2.zip\": "
                      "{\"body_file\": \"" + server().unixPath("r2.zip") + "\"}}}");
    }
    Error e = p.run();
    EXPECT_EQ(e ? e.text() : "", c.want);
    EXPECT_EQ(p.folder->installs, c.want.empty() ? 1 : 0);
    EXPECT_EQ(server().count(std::string("/p/") + c.name + ".zip"), c.requests);
    if (!c.want.empty()) {
      // Exactly two reports: three failed attempts at the archive are still one runtime-download
      // report, made with the final error.
      ASSERT_EQ(p.reports.size(), 2u);
      EXPECT_EQ(p.reports[1], "runtime-download: " + c.want);
    }
  }
}

TEST(LiveUpdate, CancellationMidDownloadReportsNothingAndInstallsNothing) {
  LivePass p;
  p.folder->version = "1.0.0";
  // Overrides the short timeout of the live client, so a slow archive is ended by the cancellation
  // and not as a stall.
  p.c.StallTimeout = 60s;
  p.publish("slow", "1.2.0", 2, R"({FILE, "drip": [64, 0.2]})");
  auto [ctx, cancel] = withCancel(Context::background());
  p.c.OnDownload = [cancel](const DownloadProgress& d) {
    // The first bytes trigger the cancellation, while most of the dripping archive is still to
    // come.
    if (d.Received > 0) cancel();
  };
  Error e = p.run(ctx);
  ASSERT_TRUE(as<downloadError>(e)) << e.text();
  EXPECT_TRUE(is(as<downloadError>(e)->cause, errCanceled));
  EXPECT_THAT(p.reports, ElementsAre("runtime: <nil>"));
  EXPECT_EQ(p.folder->installs, 0);
}

// The same passes on a real folder, with the launcher's own folder operations and its
// game-running check: first install, nothing to do, repair, and a cancelled download that
// leaves every byte where it was.
TEST(LiveUpdate, RealGameFolder) {
  // The blocks below share this folder and build on each other: each starts from the files the one
  // before it left, so their order matters.
  test::TempDir dir;
  const std::string root = test::rootText(dir.path());
  auto pass = [&](const std::string& version, const std::string& answers = "") {
    // Kept on the heap because the report callback points at the object; handing over the pointer
    // leaves the LivePass where it is.
    auto p = std::make_unique<LivePass>();
    // Takes the place of the simulated folder, so the install counters stay untouched and the
    // checks look at the disk instead.
    p->c.Folder = realGameFolder();
    p->c.BeforeInstall = InUse;
    p->publish("real-" + version, version, 2, answers);
    return p;
  };
  // The files a release should leave behind, read from the archive itself. patch.json is left out
  // because it does not end up among the game files.
  const auto release = [](const std::string& version) {
    std::map<std::string, std::string> files;
    zip::Reader r;
    std::vector<uint8_t> z = releaseZip(version, 2);
    // EXPECT and not ASSERT, since a lambda that returns a value cannot use the fatal form.
    EXPECT_FALSE(zip::Reader::open(z, r));
    for (const auto& e : r.entries()) {
      std::vector<uint8_t> data;
      EXPECT_FALSE(r.read(e, 1 << 20, data));
      if (e.name != "patch.json") files[e.name] = std::string(data.begin(), data.end());
    }
    return files;
  };
  // Leaves out JOV_data/, which is not part of a release, so the rest can be compared with
  // release() file for file.
  auto gameFiles = [&] {
    auto all = test::snapshot(dir.path());
    std::erase_if(all, [](const auto& kv) { return kv.first.starts_with("JOV_data/"); });
    return all;
  };

  {  // an empty folder: nothing installed, so the first release is installed
    auto p = pass("1.2.0");
    ASSERT_FALSE(p->run(Context::background(), root)) << p->result.Message;
    EXPECT_EQ(p->result.Message, "อัปเดตสำเร็จ 1.2.0");
    EXPECT_TRUE(p->result.Updated);
    // Compares both maps whole: a missing, altered or surplus file fails alike.
    EXPECT_EQ(gameFiles(), release("1.2.0"));
    EXPECT_EQ(ReadInstalled(root).Version, "1.2.0");
    EXPECT_FALSE(LocalReady(root));
  }
  {  // the same release again: nothing fetched but the manifest
    // The log still holds the first install's request, so the check is that the count does not
    // grow, not that it is zero.
    const size_t fetched = server().count("/p/real-1.2.0.zip");
    auto p = pass("1.2.0");
    ASSERT_FALSE(p->run(Context::background(), root));
    EXPECT_EQ(p->result.Message, "เป็นเวอร์ชันล่าสุดแล้ว");
    EXPECT_EQ(server().count("/p/real-1.2.0.zip"), fetched);
  }
  {  // one damaged file: the same release is installed again
    // The recorded version is still 1.2.0, so the version alone would call this folder current;
    // only the check of the files' contents leads to the repair.
    test::writeFile(dir.path() / "VEL2_DATA" / "VELP" / "effects.dat", "damaged");
    auto p = pass("1.2.0");
    ASSERT_FALSE(p->run(Context::background(), root));
    EXPECT_EQ(p->result.Message, "อัปเดตสำเร็จ 1.2.0");
    EXPECT_EQ(gameFiles(), release("1.2.0"));
  }
  {  // cancelled half-way through the next release's download
    // The full snapshot, JOV_data/ included, so the cancelled pass may not leave a partial
    // download or a changed record there either.
    const auto before = test::snapshot(dir.path());
    auto p = pass("1.3.0", R"({FILE, "drip": [64, 0.2]})");
    p->c.StallTimeout = 60s;
    auto [ctx, cancel] = withCancel(Context::background());
    p->c.OnDownload = [cancel](const DownloadProgress& d) {
      if (d.Received > 0) cancel();
    };
    Error e = p->run(ctx, root);
    ASSERT_TRUE(as<downloadError>(e)) << e.text();
    EXPECT_THAT(p->reports, ElementsAre("runtime: <nil>"));
    EXPECT_EQ(test::snapshot(dir.path()), before);
    // The folder still counts as 1.2.0, so a later pass would be offered 1.3.0 again.
    EXPECT_EQ(ReadInstalled(root).Version, "1.2.0");
  }
}

}  // namespace
}  // namespace jov::runtimepatch

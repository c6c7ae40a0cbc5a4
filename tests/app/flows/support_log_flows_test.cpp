// The support log as the flows write it: the real update pass, install, loader start and
// hand-over code in a scratch launcher folder, the update server scripted, the UI queue
// drained by hand and tasks run inline. Each flow must leave its events in order, every
// error with its whole chain of causes and the text the player saw, and none of what must
// never be written.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../runtimepatch/release_fixture.h"
#include "../../support/fake_transport.h"
#include "../../support/log_lines.h"
#include "../../support/testutil.h"
#include "app/game/loader_launch.h"
#include "app/flows/game_start.h"
#include "app/flows/presence_status.h"
#include "app/flows/update_check.h"
#include "app/flows/server_notice.h"
#include "launcherupdate/release.h"
#include "launcherupdate/worker.h"
#include "runtimepatch/update.h"
#include "sys/file_write.h"
#include "sys/fs.h"
#include "sys/support_log.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kManifestURL = "https://localhost/jovdata/version.json";
const std::string kPatchURL = "https://localhost/jovdata/download/JOV_patch.zip";

// A launcher folder with its log, a shell over it whose tasks run inline, and the real
// runtime patch client on a scripted transport.
struct LoggedFlow {
  // Declared first so it is destroyed last, after the shell, client and state that use paths
  // inside it.
  test::TempDir dir;
  // The name holds Thai letters and a space, so paths built from the root go through the code for
  // non-ASCII folders.
  fs::path root = dir.path() / sys::u8path("เกม JOV");
  uiState state;
  // The shell works on the state member declared above it, which is why the tests can read a
  // flow's result from f.state. The callbacks set in the constructor capture this, so a LoggedFlow
  // must stay where it was built.
  shell sh{root, "1.0.25", state, Context::background(), ""};
  std::vector<std::function<void()>> queue;
  std::vector<std::string> boxes;
  std::shared_ptr<test::FakeTransport> transport = std::make_shared<test::FakeTransport>();
  runtimepatch::Signer signer;
  std::shared_ptr<flowCalls> calls = std::make_shared<flowCalls>();
  std::string manifest;  // the last one published

  LoggedFlow() {
    fs::create_directories(root);
    // The root folder is created before the log is opened on it. The log is process-wide rather
    // than part of the shell, so one LoggedFlow must be gone before the next is built.
    sys::openSupportLog({.root = root, .linger = 50ms});
    // Together with spawn below this keeps the order fixed: a task runs to its end inside the call
    // that spawns it, while whatever it posts for the UI waits in the queue until drain.
    sh.post = [this](std::function<void()> f) { queue.push_back(std::move(f)); };
    sh.spawn = [](std::function<void()> task) { task(); };
    sh.windowExists = [] { return true; };
    sh.repaint = [] {};
    sh.showError = [this](std::string_view t) { boxes.emplace_back(t); };
    sh.close = [] {};
    sh.client->URL = kManifestURL;
    // The key belongs to the signer that publish uses, so manifests signed by the fixture pass the
    // client's real signature check.
    sh.client->Key = signer.publicKey;
    sh.client->HTTP.transport = transport;
    sh.client->updateHost = "localhost";
    sh.client->Folder = runtimepatch::realGameFolder();
    // What the flows call besides the pieces under test: nothing to do.
    calls->refreshGameActivity = [](uiState&) {};
    // Succeeds without filling in a launcher plan, so the update pass goes on to the game patch.
    // The hand-over case replaces this with a version that does supply one.
    calls->Prepare = [](auto&&...) { return Error(); };
    // The one entry here that forwards to the real client, so download, verification, install and
    // rollback write their own log lines.
    calls->Update = [](const Context& ctx, const runtimepatch::Client& c, const fs::path& r,
                       const runtimepatch::StatusFunc& status, runtimepatch::Result& result) {
      return c.Update(ctx, sys::u8string(r), status, result);
    };
    calls->reconcileReturnedShader = [](const fs::path&, bool&) { return Error(); };
    calls->loadGameOptions = [](const fs::path&, uiState&) {};
    // No game is ever reported as running, whatever happens on the machine that runs the tests.
    calls->probeGameActivity = [](bool& running) {
      running = false;
      return Error();
    };
    calls->requireGameSettingsIdle = [] { return Error(); };
    calls->preparePerfectSound = [](const fs::path&, bool) { return Error(); };
    calls->ensureLoginBackground = [](const fs::path&) { return Error(); };
    calls->prepareVELLaunchConfig = [](const fs::path&, const std::function<Error()>&) { return Error(); };
    // The shell shares this object instead of copying it, so a case can still replace an entry
    // through f.calls before it starts its flow.
    sh.calls = calls;
  }
  // The file step hook is global and would otherwise fail file steps in later tests. The log is
  // closed here, before the members are destroyed, so it is no longer in use when the temporary
  // folder goes. After log() this is a second close, which must do no harm.
  ~LoggedFlow() {
    sys::setFileStepHook({});
    sys::closeSupportLog();
  }

  // Announces a signed release of version at url.
  void publish(const std::string& version, const std::string& url, const std::string& extra = "") {
    const std::vector<uint8_t> zip = runtimepatch::releaseZip(version, 2);
    manifest = runtimepatch::manifestFor(version, zip, url, signer, extra);
    transport->onPrefix(kManifestURL, {{.body = manifest}});
    transport->on(url, {{.body = std::string(zip.begin(), zip.end())}});
  }
  // Closures may post more closures, so each round takes the whole queue away before running it;
  // growing the vector during the loop would invalidate the iteration. The outer loop goes on
  // until a round posts nothing.
  void drain() {
    while (!queue.empty()) {
      auto q = std::move(queue);
      queue.clear();
      for (auto& f : q) f();
    }
  }
  // Closes the log before reading it, so lines still waiting to be written are in the file. Call
  // it once, after the last event a test wants to see.
  std::string log() {
    sys::closeSupportLog();
    return test::supportLog(root);
  }
};

TEST(SupportLogFlows, EachFlowLeavesItsEventsAndTheWholeCause) {
  struct Case {
    const char* name;
    std::function<void(LoggedFlow&)> run;
    // Expected in this order, with other lines allowed in between. Parts that differ from run to
    // run, such as elapsed seconds, are written as … in the expected text.
    std::vector<std::string> lines;
    std::vector<std::string> absent = {};
  };
  const Case cases[] = {
      {"a failed download",
       [](LoggedFlow& f) {
         f.publish("1.0.0", kPatchURL + "?sig=QUERYSECRET");
         // Takes the place of the zip reply that publish scripted for the same address. The two
         // attempts fail for different reasons, and the final error must carry the last one, HTTP
         // 404. Its text has a line break, which the log writes as \n to keep the entry on one
         // line, while the player is shown just the part before it.
         f.transport->on(kPatchURL + "?sig=QUERYSECRET", {{.status = 503}, {.status = 404}});
         checkForUpdates(f.sh, true);
         f.drain();
       },
       {"info  update: manual update check started", "warn  update: the local files are not ready | cause: ",
        "info  update: manifest: latest 1.0.0, installed 0.0.0", "info  update: update to 1.0.0",
        "info  download: https://localhost/jovdata/download/JOV_patch.zip: ",
        "warn  download: attempt 1/3 failed after 0 bytes in …s | cause: HTTP 503",
        "warn  download: attempt 2/3 failed after 0 bytes in …s | cause: HTTP 404",
        "error update: the update check failed | cause: ดาวน์โหลดแพตช์ไม่สำเร็จ (HTTP 404)\\nกรุณาตรวจสอบไฟล์แพตช์บนโฮสต์แล้วลองใหม่ "
        "<- HTTP 404 | shown: \"ตรวจไฟล์หรือตั้งค่าแสงไม่สำเร็จ กรุณาลองอีกครั้ง / ดาวน์โหลดแพตช์ไม่สำเร็จ (HTTP 404)"}},
      {"a download cut half way that resumes",
       [](LoggedFlow& f) {
         const std::vector<uint8_t> zip = runtimepatch::releaseZip("1.0.0", 2);
         // The reply is scripted by hand instead of through publish because the zip has to arrive
         // in two pieces.
         const std::string all(zip.begin(), zip.end()), half = all.substr(0, all.size() / 2);
         f.manifest = runtimepatch::manifestFor("1.0.0", zip, kPatchURL, f.signer);
         f.transport->onPrefix(kManifestURL, {{.body = f.manifest}});
         // The first reply promises the full length but delivers half, which the client sees as a
         // cut. The second continues from there under the same ETag, the sign that both halves
         // belong to one file. Content-Range counts from zero with an inclusive end: for a zip of
         // 11 bytes, half is 5 and the header reads bytes 5-10/11.
         f.transport->on(kPatchURL,
                         {{.headers = {{"ETag", "\"v1\""}},
                           .body = half,
                           .length = static_cast<int64_t>(all.size())},
                          {.status = 206,
                           .headers = {{"ETag", "\"v1\""},
                                       {"Content-Range", "bytes " + std::to_string(half.size()) + "-" +
                                                             std::to_string(all.size() - 1) + "/" +
                                                             std::to_string(all.size())}},
                           .body = all.substr(half.size())}});
         checkForUpdates(f.sh, false);
         f.drain();
       },
       {"info  download: https://localhost/jovdata/download/JOV_patch.zip: ",
        "warn  download: attempt 1/3 failed after … bytes in …s | cause: ",
        "info  download: resuming at byte ",
        "info  download: …bytes in …attempt 2/3; resumed at byte ",
        "info  install: installing 1.0.0: 5 files"}},
      {"a rolled-back install",
       [](LoggedFlow& f) {
         f.publish("1.0.0", kPatchURL);
         // Fails just the replacement of this one file, in the middle of an install that has
         // already made its backup, so the real rollback has to run. Other steps and files get an
         // empty error and proceed normally.
         sys::setFileStepHook([](std::string_view step, const fs::path& p) {
           if (step == "replace" && p.filename() == "VELClient2.dll") return Error::system(112, "ดิสก์เต็ม");
           return Error();
         });
         checkForUpdates(f.sh, false);
         f.drain();
       },
       {"info  update: automatic update check started", "info  download: ", "info  download: …bytes in …attempt 1/3",
        "info  update: the package's size, SHA-256 and signature are right",
        "info  install: installing 1.0.0: 5 files; backup release-",
        "error install: the install failed; rolling back from release-… | cause: ติดตั้ง VELClient2.dll ไม่สำเร็จ: "
        "ดิสก์เต็ม <- ดิสก์เต็ม [code 112]",
        "info  install: rolled back: the game folder is as it was",
        "error update: the update check failed | cause: ติดตั้ง VELClient2.dll ไม่สำเร็จ: ดิสก์เต็ม <- ดิสก์เต็ม "
        "[code 112] | shown: \"ตรวจไฟล์หรือตั้งค่าแสงไม่สำเร็จ กรุณาลองอีกครั้ง / ติดตั้ง VELClient2.dll ไม่สำเร็จ: ดิสก์เต็ม\""}},
      {"a refused elevation",
       [](LoggedFlow& f) {
         // The launch code needs a loader file in the root; it is never executed, since both ways
         // of starting it are replaced below.
         test::writeFile(f.root / "VEL2Loader.exe", "MZ");
         f.calls->launchGameAndWait = [](const Context&, const fs::path& root, void*) {
           // The first callable is the plain start, which answers that elevation is required
           // (740). That leads to the second, the elevated start, where the player declines
           // (1223). The log must show both steps, and the player a cancelled start rather than a
           // crash or a missing file.
           return launchVELLoaderWith(
               root, [](auto&&...) { return Error::system(errorElevationRequired, "ต้องใช้สิทธิ์ผู้ดูแล"); },
               [](auto&&...) { return Error::system(errorCancelled, "ผู้ใช้ยกเลิก"); });
         };
         // No update check runs in this case, so the ready flag is set by hand.
         f.state.ready = true;
         startGame(f.sh);
         f.drain();
       },
       {"info  game: game start; Perfect Sound off",
        "info  game: Windows asks for elevation: elevated start with \"runas\" | cause: ต้องใช้สิทธิ์ผู้ดูแล [code 740]",
        "warn  game: elevated start refused | cause: ผู้ใช้ยกเลิก [code 1223]",
        "error game: the game start failed | cause: ยกเลิกการขอสิทธิ์ผู้ดูแลแล้ว ยังไม่ได้เปิดเกม กดเริ่มเกมเพื่อลองอีกครั้ง | "
        "shown: \"ยกเลิกการเปิดเกม · กดเริ่มเกมเพื่อลองใหม่ / ยกเลิกการขอสิทธิ์ผู้ดูแลแล้ว"}},
      {"a hand-over that the worker acknowledges",
       [](LoggedFlow& f) {
         // The request must be in the worker's folder before the plan starts, and the
         // acknowledgement below repeats its token so that the two can be matched.
         const fs::path W = launcherupdate::workDir(f.root);
         launcherupdate::request req;
         req.Token = "00112233445566778899aabbccddeeff";
         test::writeFile(W / "request.json", json::encode(req));
         // The worker stands in: it acknowledges as it starts and runs on until the test ends.
         auto ended = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
         auto plan = std::make_shared<launcherupdate::Plan>();
         plan->Root = f.root;
         plan->command = [](const fs::path&) { return sys::ProcessOptions{}; };
         // Writes the acknowledgement before returning, so it is already there when the launcher
         // starts to wait for it. The process object is left untouched, which is why the expected
         // line says process 0.
         plan->host.start = [W, req](const sys::ProcessOptions&, sys::Process&) {
           test::writeFile(W / "ready.json", json::encode(launcherupdate::ready{req.Token, 4242}));
           return Error();
         };
         // A wait that runs to its limit reports the worker as still running; the notify after the
         // drain reports it as ended. The launcher must therefore go by the acknowledgement, not
         // by the worker's exit.
         plan->host.waitFor = [ended](const sys::Process&, std::chrono::milliseconds limit, bool& done) {
           std::unique_lock l(ended->first);
           done = ended->second.wait_for(l, limit) == std::cv_status::no_timeout;
           return Error();
         };
         f.calls->Prepare = [plan](const Context&, const std::shared_ptr<const runtimepatch::Client>&, const fs::path&,
                                   const std::string&, const runtimepatch::StatusFunc&,
                                   std::optional<launcherPlan>& out) {
           // Both closures hold the shared plan, so it stays alive as long as the flow keeps
           // either of them. Supplying a plan sends the check down the hand-over path, and no game
           // release is published for this case.
           out = launcherPlan{[plan](const Context& c) { return plan->Start(c); }, [plan] { plan->Close(); }};
           return Error();
         };
         checkForUpdates(f.sh, false);
         f.drain();
         ended->second.notify_all();
       },
       {"info  update: automatic update check started", "info  selfupdate: hand-over to the update worker",
        "info  selfupdate: worker started (process 0); waiting for its acknowledgement",
        "info  selfupdate: the worker acknowledged the hand-over",
        "info  selfupdate: the worker has taken over; the launcher closes"}},
      {"a presence outage: its start with the cause, then its end",
       [](LoggedFlow& f) {
         // The first failure opens the outage and is logged with its cause. The second arrives
         // while the outage is open and must add no line, hence the absent text. The empty error
         // closes it.
         setServiceAvailability(f.state, "presence", Error::wrap("presence HTTP 500", Error::system(12002, "time-out")));
         setServiceAvailability(f.state, "presence", Error::make("still failing"));
         setServiceAvailability(f.state, "presence", {});
       },
       {"warn  presence: service \"presence\" outage begins | cause: presence HTTP 500 <- time-out [code 12002]",
        "info  presence: service \"presence\" answers again; its outage ends"},
       {"still failing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder, log and hook for each case; the destructor resets the process-wide parts
    // before the next round.
    LoggedFlow f;
    c.run(f);
    const std::string log = f.log();
    test::expectInOrder(log, c.lines);
    EXPECT_EQ(log.find("QUERYSECRET"), std::string::npos) << log;
    for (const std::string& s : c.absent) EXPECT_EQ(log.find(s), std::string::npos) << s << " in:\n" << log;
  }
}

// A whole update with the patch signed and the manifest carrying a notice, then presence
// starting: the log names what happened, but no key, signature, file content, query, notice
// or whole installation id.
TEST(SupportLogFlows, NeverWritesSecretsOrContents) {
  LoggedFlow f;
  const std::string notice = "ประกาศที่อยู่ในไฟล์";
  // Plants two things to look for later: a token in the download query and a notice in the
  // manifest.
  f.publish("1.0.0", kPatchURL + "?token=QUERYSECRET", ",\"notice\":\"" + notice + "\"");
  checkForUpdates(f.sh, true);
  f.drain();
  // Stops here unless the install really succeeded. After an early failure the checks for absent
  // text would pass merely because little had been logged.
  ASSERT_EQ(f.state.patchMessage, "อัปเดตสำเร็จ 1.0.0 · พร้อมเข้าเกม");
  const std::string id = "0123456789abcdef0123456789abcdef";
  auto presence = std::make_shared<presence::Client>();
  presence->id = id;
  auto [cancelled, cancel] = withCancel(Context::background());
  // Tasks run inline on this thread, so the context is cancelled before presence starts; its start
  // line is logged, but it cannot keep reporting and hold up the test. The update above needed the
  // live context, so the swap comes after it.
  cancel();
  f.sh.context = cancelled;
  startPresence(f.sh, presence);
  const std::string& manifest = f.manifest;
  const std::string log = f.log();
  test::expectInOrder(log, {"update: manual update check started", "install: installed 1.0.0: 5 files replaced",
                      "presence: presence reports start for installation 01234567…"});
  const std::string key = f.signer.publicKey.substr(0, 44);
  // The 13 skips the characters of "signature":" and lands on the first one of the value; the next
  // quote ends it. This relies on the manifest having no space after the colon.
  const size_t sig = manifest.find("\"signature\":\"") + 13;
  // The log may show the first eight characters of the installation id, 01234567, so the check
  // looks for nine, 012345678. The ?t= entry is the query the client itself adds to the manifest
  // address.
  const std::vector<std::string> never = {
      key, manifest.substr(sig, manifest.find('"', sig) - sig), "QUERYSECRET", "?t=", notice, id.substr(0, 9),
      "MZclient 1.0.0", "[VEL2]"};
  for (const std::string& s : never) EXPECT_EQ(log.find(s), std::string::npos) << s << " in:\n" << log;
}

// A log that cannot be written: the same flow ends exactly as with a working one, without a
// box of its own.
TEST(SupportLogFlows, AnUnwritableLogChangesNoOutcome) {
  struct Outcome {
    bool busy, ready;
    std::string message;
    std::vector<std::string> boxes;
  };
  auto run = [](bool writable) {
    LoggedFlow f;
    // A plain file where the log folder belongs keeps that folder from being created. It is put
    // there after the constructor has opened the log, so this relies on the folder being made only
    // when something is written.
    if (!writable) test::writeFile(f.root / "JOV_data" / "logs", "a file where the folder should be");
    f.publish("1.0.0", kPatchURL);
    // Replaces the zip reply with a 404 so that the manual check fails and has an error to show.
    f.transport->on(kPatchURL, {{.status = 404}});
    checkForUpdates(f.sh, true);
    f.drain();
    // Proves that the setup worked both ways: the blocked log is really empty and the normal one
    // is not.
    EXPECT_EQ(f.log().empty(), !writable);
    return Outcome{f.state.busy, f.state.ready, f.state.patchMessage, f.boxes};
  };
  const Outcome good = run(true), bad = run(false);
  EXPECT_EQ(bad.busy, good.busy);
  EXPECT_EQ(bad.ready, good.ready);
  EXPECT_EQ(bad.message, good.message);
  EXPECT_EQ(bad.boxes, good.boxes);
  // With the comparison above, this means one box in both runs: the failed download raises it and
  // the unwritable log adds none.
  EXPECT_EQ(good.boxes.size(), 1u);
}

}  // namespace
}  // namespace jov::app

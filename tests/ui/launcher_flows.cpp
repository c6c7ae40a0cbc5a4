// The launcher's flows end to end: the real JOVLauncher.exe in a scratch game folder, real
// clicks, the loopback server on 127.0.0.1:443 with releases signed by the build's key, the
// fake loader and game. Run by run-gui-test: argv[1] is the launcher, argv[2] a folder for
// screenshots (unused). The settings and the outage notice are in launcher_flows_settings.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "flows_support.h"
#include "runtimepatch/local.h"
#include "sys/fs.h"

namespace {

namespace fs = std::filesystem;
using namespace jov::test::flows;
using LauncherFlows = FlowsTest;

// An empty folder: the launcher's own release is asked about before the patch, the patch
// is installed, the window ends ready, and presence gets a new installation id; the next
// start keeps the id, opens a new session and downloads nothing again. version.json
// announces a notice too, but the presence server's notice, on screen before the patch has
// arrived, is the one that stays.
TEST_F(LauncherFlows, EmptyFolderInstallsThePatchAndReportsPresence) {
  ASSERT_TRUE(server_);
  const std::string presenceNotice = "ข่าวจากเซิร์ฟเวอร์ออนไลน์", manifestNotice = "ประกาศจากไฟล์แพตช์";
  jov::test::ReadyRelease noticed;
  jov::Error packed = jov::test::packReadyRelease(launcherExe(), noticed, jov::test::kReadyPatchVersion, manifestNotice);
  ASSERT_FALSE(packed) << packed.text();
  release_ = std::move(noticed);
  server_->script(scriptOf(withRoute(routes(), patchZip(), R"({"delay": 2})"),
                           R"({"ping": {"notice": "ข่าวจากเซิร์ฟเวอร์ออนไลน์"}})"));
  std::error_code ec;
  fs::remove(idFile(), ec);
  jov::test::TempDir dir;
  const std::string patchZip = this->patchZip();
  Report first;
  {
    Launcher l(dir.path());
    ASSERT_TRUE(l.ready());
    EXPECT_TRUE(l.waitLine(2, presenceNotice, 3000)) << "the notice line: " << l.line(2);
    const std::vector<std::string> paths = requestedPaths(*server_);
    const size_t launcherAt = firstIndex(paths, "/jovdata/launcher.json"), patchAt = firstIndex(paths, "/jovdata/version.json");
    ASSERT_LT(launcherAt, paths.size()) << "launcher.json never asked for";
    ASSERT_LT(patchAt, paths.size()) << "version.json never asked for";
    EXPECT_LT(launcherAt, patchAt) << "version.json asked for before launcher.json";
    EXPECT_EQ(server_->count(patchZip), 1u);

    EXPECT_EQ(jov::runtimepatch::ReadInstalled(jov::sys::u8string(dir.path())).Version, jov::test::kReadyPatchVersion);
    EXPECT_EQ(jov::test::readFile(dir.path() / "VEL2Loader.exe"),
              jov::test::readFile(jov::test::fakesFolder() / "VEL2Loader.exe"));
    EXPECT_EQ(jov::test::readFile(dir.path() / "VELClient2.dll"), std::string("MZ client ") + jov::test::kReadyPatchVersion);
    EXPECT_TRUE(fs::exists(dir.path() / "VEL2_DATA" / "vel2config.ini"));

    ASSERT_TRUE(waitUntil([&] { return !reports(*server_, "ping").empty(); }, 10000)) << "no ping";
    ASSERT_TRUE(fs::exists(idFile())) << "no id file";
    const std::string id = jov::test::readFile(idFile());
    EXPECT_TRUE(lowerHex(id, 32)) << "id file: [" << id << "]";
    first = reports(*server_, "ping").front();
    EXPECT_EQ(first.id, id);
    EXPECT_TRUE(lowerHex(first.session, 32)) << first.session;
    int code = -1;
    EXPECT_GE(l.closeAndTime(code).count(), 0);
    EXPECT_EQ(code, 0);
  }
  {
    Launcher l(dir.path());
    ASSERT_TRUE(l.ready());
    EXPECT_EQ(server_->count(patchZip), 1u) << "the installed patch was downloaded again";
    ASSERT_TRUE(waitUntil([&] { return reports(*server_, "ping").size() >= 2; }, 10000)) << "no ping on the next start";
    const Report second = reports(*server_, "ping").back();
    EXPECT_EQ(second.id, first.id);
    EXPECT_NE(second.session, first.session);
  }
}

// The start button opens a new game window from the folder and says so.
TEST_F(LauncherFlows, StartButtonOpensTheGame) {
  ASSERT_TRUE(server_);
  jov::test::FakeGame game;
  Launcher l(game.path());
  ASSERT_TRUE(l.ready());
  l.click(288, 388);  // "เริ่มเกม"
  EXPECT_TRUE(waitUntil([&] { return l.line(0) == "กำลังเปิดตัวเกม..."; }, 5000)) << l.line(0);
  EXPECT_TRUE(waitUntil([&] { return l.line(1) == "เปิดเกมแล้ว · กดเริ่มเกมเพื่อเปิดจอถัดไป"; }, 60000))
      << "the window says: " << l.text();
  const std::vector<uint32_t> games = game.processes("Vevidada.exe");
  ASSERT_EQ(games.size(), 1u);
  EXPECT_NE(visibleWindow(games[0], L"FakeGameWindow"), nullptr);
  EXPECT_EQ(game.log("VEL2Loader").size(), 1u);
}

// Closing sends one leave with the run's id and session, and a leave the server holds
// for 10 s keeps the process no longer than the launcher's bounded wait.
TEST_F(LauncherFlows, CloseSendsOneLeaveWithoutWaitingForIt) {
  ASSERT_TRUE(server_);
  server_->script(scriptOf(routes(), R"({"leave": {"delay": 10}})"));
  jov::test::TempDir dir;
  Launcher l(dir.path());
  ASSERT_TRUE(l.ready());
  ASSERT_TRUE(waitUntil([&] { return !reports(*server_, "ping").empty(); }, 10000)) << "no ping";
  const Report ping = reports(*server_, "ping").front();
  int code = -1;
  const std::chrono::milliseconds after = l.closeAndTime(code);
  std::printf("[ shutdown ] the process ended %lld ms after its window\n", static_cast<long long>(after.count()));
  ASSERT_GE(after.count(), 0) << "the process did not end";
  EXPECT_LE(after.count(), 2200);
  EXPECT_EQ(code, 0);
  const std::vector<Report> leaves = reports(*server_, "leave");
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].id, ping.id);
  EXPECT_EQ(leaves[0].session, ping.session);
}

// A valid replacement sound: "RIFF", a size, "WAVE" and more than 44 bytes in all.
std::string wav(const std::string& name) { return "RIFF0000WAVEfmt " + name + std::string(64, '.'); }

constexpr char kOpened[] = "เปิดเกมแล้ว · กดเริ่มเกมเพื่อเปิดจอถัดไป";
constexpr char kWaiting[] = "รอปิดเกมครบทุกจอเพื่อตรวจอัปเดต";

bool endsReady(const std::string& status) {
  const std::string tail = " · พร้อมเข้าเกม";
  return status.size() > tail.size() && status.compare(status.size() - tail.size(), tail.size(), tail) == 0;
}

// Every fake game of the folder told to quit; true once none runs (the quit file is then
// taken away, so the folder's game can be started again).
bool quitGames(const jov::test::FakeGame& game) {
  jov::test::writeFile(game.path() / "Vevidada.quit", "");
  const bool gone = waitUntil([&] { return game.processes("Vevidada.exe").empty(); }, 15000);
  std::error_code ec;
  fs::remove(game.path() / "Vevidada.quit", ec);
  return gone;
}

// Perfect Sound on: the start fetches both sounds, keeps the game's own and puts the
// replacements in. A second press while that game runs only opens another window: no file
// changes, nothing is fetched, and the settings and the help tab meanwhile refuse. Then,
// with the patch damaged and two games running at start, the start-up check waits without
// asking the server and the start button's manual check waits too, with its message; once
// the last game has quit the check runs by itself and repairs the patch.
TEST_F(LauncherFlows, PerfectSoundStartSecondWindowAndChecksThatWait) {
  ASSERT_TRUE(server_);
  jov::json::Value r = routes();
  for (const char* name : {"effect_p1.wav", "effect_p2.wav"}) {
    server_->writeFile(name, wav(name));
    r.members().emplace_back("/jovdata/sound/" + std::string(name),
                             jov::json::Value::object({{"body_file", jov::json::Value::string(server_->unixPath(name))}}));
  }
  server_->script(scriptOf(r));
  jov::test::FakeGame game;
  const fs::path sound = game.path() / "sound", data = game.path() / "JOV_data";
  jov::test::writeFile(sound / "effect_p1.wav", "the game's own first sound");  // and no second one
  {
    Launcher l(game.path());
    ASSERT_TRUE(l.ready());
    l.click(300, 147);  // "Perfect Sound"
    l.click(288, 388);  // "เริ่มเกม"
    ASSERT_TRUE(l.waitLine(1, kOpened, 60000)) << "the window says: " << l.text();
    EXPECT_EQ(server_->count("/jovdata/sound/effect_p1.wav"), 1u);
    EXPECT_EQ(server_->count("/jovdata/sound/effect_p2.wav"), 1u);
    EXPECT_EQ(content(data / "perfect_sound" / "effect_p1.wav"), wav("effect_p1.wav"));
    EXPECT_EQ(content(sound / "effect_p1.wav"), wav("effect_p1.wav"));
    EXPECT_EQ(content(sound / "effect_p2.wav"), wav("effect_p2.wav"));
    EXPECT_EQ(content(data / "backups" / "perfect_sound" / "effect_p1.wav"), "the game's own first sound");
    jov::json::Value record;
    ASSERT_FALSE(jov::json::parse(content(data / "backups" / "perfect_sound" / "originals.json"), record));
    const jov::json::Value* originals = record.find("originals");
    ASSERT_TRUE(originals && originals->find("effect_p1.wav") && originals->find("effect_p2.wav"));
    EXPECT_TRUE(originals->find("effect_p1.wav")->asBool());
    EXPECT_FALSE(originals->find("effect_p2.wav")->asBool());
    ASSERT_EQ(game.processes("Vevidada.exe").size(), 1u);

    const auto files = snapshot(game.path());
    const size_t asked = server_->requests().size();
    // The game runs: the help tab, window mode, old lighting, bulletin "ทั้งหมด" and effects
    // "ปิด" refuse (had the tab opened, the last press would have hit the update button).
    for (POINT p : {POINT{300, 68}, POINT{100, 147}, POINT{250, 226}, POINT{373, 264}, POINT{362, 186}}) {
      l.click(p.x, p.y);
    }
    l.click(288, 388);  // "เริ่มเกม" again
    EXPECT_TRUE(waitUntil([&] { return game.log("VEL2Loader").size() == 2; }, 10000)) << "the loader did not start again";
    EXPECT_TRUE(waitUntil([&] { return game.processes("Vevidada.exe").size() == 2; }, 30000)) << "no second game";
    EXPECT_TRUE(l.waitLine(0, "เริ่มเกม", 60000)) << "the window says: " << l.text();
    EXPECT_EQ(l.line(1), kOpened);
    EXPECT_EQ(snapshot(game.path()), files) << "a file changed while the game ran";
    EXPECT_EQ(server_->requests().size(), asked) << "the server was asked while the game ran";
    ASSERT_TRUE(quitGames(game));
    int code = -1;
    EXPECT_GE(l.closeAndTime(code).count(), 0);
    EXPECT_EQ(code, 0);
  }

  fs::remove(game.path() / "VELClient2.dll");
  ASSERT_TRUE(jov::test::startIn(game.path() / "Vevidada.exe"));
  ASSERT_TRUE(jov::test::startIn(game.path() / "Vevidada.exe"));
  ASSERT_TRUE(waitUntil([&] { return game.processes("Vevidada.exe").size() == 2; }, 10000));
  const size_t asked = server_->requests().size();
  Launcher l(game.path(), false);
  ASSERT_NE(l.main(), nullptr);
  EXPECT_TRUE(l.waitLine(1, kWaiting, 10000)) << "the window says: " << l.text();
  EXPECT_EQ(l.line(0), "ตรวจอัปเดตอีกครั้ง");
  l.click(288, 388);  // not ready: a manual check
  EXPECT_EQ(l.takeMessage(), "ไฟล์ในเครื่องยังไม่พร้อม กรุณาปิดเกมทุกจอก่อนตรวจและติดตั้งอัปเดต");
  EXPECT_EQ(l.line(1), kWaiting);

  // One game ended: the other still runs, so the check still waits.
  {
    jov::sys::Process first;
    ASSERT_FALSE(jov::sys::openProcess(game.processes("Vevidada.exe").front(), first,
                                       PROCESS_TERMINATE | jov::sys::processQueryAndWait));
    ASSERT_FALSE(first.kill());
    bool ended = false;
    (void)first.waitFor(std::chrono::seconds(5), ended);
  }
  Sleep(1500);  // three looks of the activity monitor
  EXPECT_EQ(server_->requests().size(), asked) << "the server was asked while a game ran";
  EXPECT_EQ(l.line(1), kWaiting);

  ASSERT_TRUE(quitGames(game));
  EXPECT_TRUE(waitUntil([&] { return l.line(0) == "เริ่มเกม" && endsReady(l.line(1)); }, 30000))
      << "no check after the last game quit; the window says: " << l.text();
  EXPECT_EQ(server_->count(patchZip()), 2u);
  EXPECT_EQ(jov::test::readFile(game.path() / "VELClient2.dll"), std::string("MZ client ") + jov::test::kReadyPatchVersion);
}

// Closing while the patch is still arriving: the process ends within the bounded wait with
// exit code 0 and no message box, and with no good ping in the run no leave is sent. The
// next start fetches the patch again and installs it.
TEST_F(LauncherFlows, CloseMidDownloadThenTheNextStartInstalls) {
  ASSERT_TRUE(server_);
  server_->script(scriptOf(withRoute(routes(), patchZip(), R"({"drip": [2048, 0.05]})"), R"({"ping": {"status": 500}})"));
  jov::test::TempDir dir;
  {
    Launcher l(dir.path(), false);
    ASSERT_NE(l.main(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return server_->count(patchZip()) == 1; }, 30000)) << "the patch was never asked for";
    ASSERT_TRUE(waitUntil([&] { return !reports(*server_, "ping").empty(); }, 10000)) << "no ping";
    Sleep(1000);  // well into the download
    ASSERT_NE(l.line(0), "เริ่มเกม") << "the download ended before the close";
    int code = -1;
    const std::chrono::milliseconds after = l.closeAndTime(code);
    std::printf("[ shutdown ] mid-download: the process ended %lld ms after its window\n",
                static_cast<long long>(after.count()));
    ASSERT_GE(after.count(), 0) << "the process did not end";
    EXPECT_LE(after.count(), 2200);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(reports(*server_, "leave").empty()) << "a leave without a good ping";
    EXPECT_FALSE(fs::exists(dir.path() / "VELClient2.dll")) << "installed although the download was cut";
  }
  server_->script(scriptOf(routes()));
  {
    Launcher l(dir.path());
    ASSERT_TRUE(l.ready());
    EXPECT_EQ(server_->count(patchZip()), 2u);
    EXPECT_EQ(jov::runtimepatch::ReadInstalled(jov::sys::u8string(dir.path())).Version, jov::test::kReadyPatchVersion);
    EXPECT_EQ(jov::test::readFile(dir.path() / "VELClient2.dll"), std::string("MZ client ") + jov::test::kReadyPatchVersion);
    EXPECT_EQ(jov::test::readFile(dir.path() / "VEL2Loader.exe"),
              jov::test::readFile(jov::test::fakesFolder() / "VEL2Loader.exe"));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    fprintf(stderr, "usage: ui_launcher_flows LAUNCHER.exe ARTIFACT-DIR\n");
    return 2;
  }
  launcherExe() = argv[1];
  return RUN_ALL_TESTS();
}

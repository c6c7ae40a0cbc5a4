// The launcher's settings and its outage notice end to end: the real JOVLauncher.exe in a
// scratch game folder, real clicks and real dialogs, the loopback server on 127.0.0.1:443.
// Run by run-gui-test: argv[1] is the launcher, argv[2] a folder for screenshots (unused).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../app/picture_fixture.h"
#include "app/notice.h"
#include "flows_support.h"
#include "sys/fs.h"

namespace {

namespace fs = std::filesystem;
using namespace jov::test::flows;
using LauncherSettingsFlows = FlowsTest;

// One value of an INI file as the system reads it.
std::string profileValue(const fs::path& file, const wchar_t* section, const wchar_t* key) {
  wchar_t buf[256] = {};
  GetPrivateProfileStringW(section, key, L"", buf, 256, file.c_str());
  return jov::narrow(buf);
}

// launcher.json answering 503 and the first ping 500: the outage message is on the notice
// line from the start (the patch check still runs and ends ready). Once both answer again,
// the recovery probe and the next ping take it away within 40 s, and the server's notice
// shows instead.
TEST_F(LauncherSettingsFlows, OutageFromTheStartEndsOnceBothServicesAnswer) {
  ASSERT_TRUE(server_);
  server_->script(scriptOf(withRoute(routes(), "/jovdata/launcher.json", R"({"status": 503})"),
                           R"({"ping": {"status": 500}})"));
  jov::test::TempDir dir;
  Launcher l(dir.path());
  ASSERT_TRUE(l.ready());
  EXPECT_TRUE(l.waitLine(2, std::string(jov::app::outageNotice), 10000)) << "the notice line: " << l.line(2);
  ASSERT_TRUE(waitUntil([&] { return !reports(*server_, "ping").empty(); }, 10000)) << "no ping";
  EXPECT_EQ(l.line(2), jov::app::outageNotice);

  server_->script(scriptOf(routes(), R"({"ping": {"notice": "ระบบกลับมาใช้งานได้แล้ว"}})"));
  const Clock::time_point healthy = Clock::now();
  const bool gone = l.waitLine(2, "ระบบกลับมาใช้งานได้แล้ว", 45000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - healthy);
  std::printf("[ outage   ] the outage message went %lld ms after both services answered\n",
              static_cast<long long>(took.count()));
  ASSERT_TRUE(gone) << "the notice line: " << l.line(2);
  EXPECT_LE(took.count(), 40000);
  EXPECT_GE(server_->count("/jovdata/launcher.json"), 2u) << "the launcher announcement was never probed again";
}

// Presses "เลือกภาพ" and the rules box's OK; the picture dialog, or null.
HWND openPictureDialog(const Launcher& l) {
  l.click(200, 301);
  HWND rules = nullptr;
  waitUntil([&] { return (rules = visibleWindow(l.pid(), L"#32770", "เงื่อนไขการเลือกภาพ")) != nullptr; });
  if (!rules) return nullptr;
  clickOn(GetDlgItem(rules, IDOK));
  HWND dialog = nullptr;
  waitUntil([&] { return (dialog = visibleWindow(l.pid(), L"#32770", "เลือกภาพหน้า Login")) != nullptr; });
  return dialog;
}

// Every settings control by click, each checked in the files it changes: the theme, the
// window mode, both effects, both lightings, a bulletin choice, the login picture chosen in
// the dialog, the dialog cancelled and the picture restored; then an effects choice whose
// pack is damaged shows its message and changes nothing.
TEST_F(LauncherSettingsFlows, EverySettingByClickChangesItsFiles) {
  ASSERT_TRUE(server_);
  jov::test::TempDir dir, pictures;
  const fs::path root = dir.path();
  const fs::path config = root / "VEL2_DATA" / "vel2config.ini", gameConfig = root / "Config.ini";
  const fs::path velp = root / "VEL2_DATA" / "VELP", intro = root / "data" / "intro.jpg";
  jov::test::writeFile(velp / "Original-EF.velp", "on");
  jov::test::writeFile(velp / "Original-CEF.velp", "off");
  jov::test::writeFile(config,
                       "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-EF.velp\r\nBulletinBlockMode=0\r\n"
                       "DisableShader=0\r\n");
  jov::test::writeFile(gameConfig, "[CONFIG]\r\nWINMODE=0\r\n");
  jov::test::writeFile(root / "ShaderFX" / "Light.fx", "light");
  jov::test::writeFile(intro, "the game's own picture");
  const std::string mine = jov::test::loginPicture("mine");
  const fs::path minePath = pictures.path() / jov::sys::u8path("ภาพหน้า Login.jpg");
  jov::test::writeFile(minePath, mine);

  Launcher l(root);
  ASSERT_TRUE(l.ready());

  l.click(275, 23);  // the theme switch
  EXPECT_TRUE(waitUntil([&] { return content(root / "JOV_data" / "ui-settings.json") == "{\"theme\":\"dark\"}\n"; }, 5000))
      << content(root / "JOV_data" / "ui-settings.json");

  struct Step {
    const char* what;
    POINT at;
    fs::path file;
    const wchar_t* section;
    const wchar_t* key;
    std::string want;
    int shaderLive = -1;  // 1: ShaderFX in the game folder, 0: moved aside, -1: not looked at
  };
  const std::vector<Step> steps = {
      {"window mode", {100, 147}, gameConfig, L"CONFIG", L"WINMODE", "1"},
      {"effects off", {362, 186}, config, L"VEL2", L"VelpAutoloadFile", "Original-CEF.velp"},
      {"effects on", {250, 186}, config, L"VEL2", L"VelpAutoloadFile", "Original-EF.velp"},
      {"old lighting", {250, 226}, config, L"VEL2", L"DisableShader", "1", 0},
      {"new lighting", {362, 226}, config, L"VEL2", L"DisableShader", "0", 1},
      {"bulletin ตอนกดเล่น", {287, 264}, config, L"VEL2", L"BulletinBlockMode", "1"},
  };
  for (const Step& s : steps) {
    l.click(s.at.x, s.at.y);
    EXPECT_TRUE(waitUntil([&] { return profileValue(s.file, s.section, s.key) == s.want; }, 5000))
        << s.what << ": " << profileValue(s.file, s.section, s.key);
    if (s.shaderLive == 0) {
      EXPECT_FALSE(fs::exists(root / "ShaderFX")) << s.what;
      EXPECT_EQ(content(root / "jov backup" / "ShaderFX" / "Light.fx"), "light") << s.what;
    } else if (s.shaderLive == 1) {
      EXPECT_EQ(content(root / "ShaderFX" / "Light.fx"), "light") << s.what;
      EXPECT_FALSE(fs::exists(root / "jov backup" / "ShaderFX")) << s.what;
    }
    if (HWND box = jov::test::alertBox(l.pid())) FAIL() << s.what << ": " << jov::test::boxText(box);
  }
  EXPECT_EQ(profileValue(config, L"VEL2", L"UseVelpAutoload"), "1");

  // The picture chosen in the dialog: the game's file replaced, the profile written.
  HWND dialog = openPictureDialog(l);
  ASSERT_NE(dialog, nullptr) << "no picture dialog";
  clickOn(GetDlgItem(dialog, 0x47c));  // the file name field
  typeText(minePath.wstring());
  pressKey(VK_RETURN);
  // A dialog shown for the first time in a fresh prefix may miss the key: press Open then.
  if (!waitUntil([&] { return !IsWindow(dialog); }, 5000)) clickOn(GetDlgItem(dialog, IDOK));
  ASSERT_TRUE(waitUntil([&] { return !IsWindow(dialog); }, 10000)) << "the dialog stayed";
  EXPECT_TRUE(l.waitLine(1, "ตั้งภาพหน้า Login แล้ว · ใช้เมื่อเข้าเกมผ่าน JOV")) << l.text();
  EXPECT_EQ(content(intro), mine);
  const std::string profile = content(root / "JOV_data" / "login-background.json");
  EXPECT_NE(profile, "<absent>");

  // Cancelled: nothing changes, the status included.
  dialog = openPictureDialog(l);
  ASSERT_NE(dialog, nullptr) << "no picture dialog the second time";
  clickOn(GetDlgItem(dialog, IDCANCEL));
  ASSERT_TRUE(waitUntil([&] { return !IsWindow(dialog); }, 5000)) << "the dialog stayed";
  Sleep(500);
  EXPECT_EQ(l.line(1), "ตั้งภาพหน้า Login แล้ว · ใช้เมื่อเข้าเกมผ่าน JOV");
  EXPECT_EQ(content(intro), mine);
  EXPECT_EQ(content(root / "JOV_data" / "login-background.json"), profile);

  l.click(350, 301);  // "คืนภาพเดิม"
  EXPECT_TRUE(l.waitLine(1, "คืนภาพหน้า Login ของเกมแล้ว")) << l.text();
  EXPECT_EQ(content(intro), "the game's own picture");

  // The effects "off" pack emptied from outside: the choice shows why and writes nothing.
  const std::string before = content(config);
  jov::test::writeFile(velp / "Original-CEF.velp", "");
  l.click(362, 186);
  EXPECT_EQ(l.takeMessage(), "ไฟล์ Original-CEF.velp ไม่สมบูรณ์หรือเป็นลิงก์ กรุณาตรวจอัปเดต");
  EXPECT_EQ(content(config), before);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    fprintf(stderr, "usage: ui_launcher_flows_settings LAUNCHER.exe ARTIFACT-DIR\n");
    return 2;
  }
  launcherExe() = argv[1];
  return RUN_ALL_TESTS();
}

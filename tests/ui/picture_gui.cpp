// The login picture in the real JOVLauncher.exe, driven with real input: the rules box, a
// Thai file name typed into the open-file dialog, the restore button, a refused picture
// and a refusal while the game's converter runs. The game folder's name has Thai letters
// and a space. Run by run-gui-test: argv[1] is the launcher, argv[2] the screenshot folder.
// The launcher's start-up check meets the loopback server on 443 and ends ready first.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../app/picture_fixture.h"
#include "input_win.h"
#include "ready_server.h"
#include "screenshot_win.h"
#include "base/encoding.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "ui/gdi_win.h"

namespace {

namespace fs = std::filesystem;

fs::path gLauncher;
fs::path gArtifacts;

bool waitUntil(const std::function<bool()>& cond, int ms = 15000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (cond()) return true;
    Sleep(50);
  }
  return cond();
}

using jov::test::visibleWindow;

HWND waitWindow(DWORD pid, const std::wstring& cls, const std::string& title = {}) {
  HWND h = nullptr;
  waitUntil([&] { return (h = visibleWindow(pid, cls, title)) != nullptr; });
  return h;
}

// The texts of a dialog's static controls (not its buttons), joined by line feeds.
std::string childTexts(HWND box) {
  std::string out;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[32] = {};
    GetClassNameW(c, cls, 32);
    if (_wcsicmp(cls, L"Static") != 0) continue;
    wchar_t text[2048] = {};
    GetWindowTextW(c, text, 2048);
    if (text[0]) out += jov::narrow(text) + "\n";
  }
  return out;
}

using jov::test::clickOn;
using jov::test::mouseAt;
using jov::test::pressKey;
using jov::test::typeText;

// A window's pixels as a 24-bit BMP in the artifacts folder (run-gui-test makes PNGs).
void screenshot(HWND h, const std::string& name) {
  RECT r{};
  GetWindowRect(h, &r);
  jov::test::saveScreenBmp(r, gArtifacts / (name + ".bmp"));
}

// Read with every sharing right, as the game would: a plain stream read holds the file without
// FILE_SHARE_DELETE, and the launcher's replace that happens meanwhile is refused.
std::string content(const fs::path& p) {
  std::string data;
  if (!fs::exists(p)) return "<absent>";
  if (jov::sys::readFile(p, data)) return "<unreadable>";
  return data;
}

constexpr int kRowY = 286 + 15;  // the middle of the picture row

class LauncherInFolder {
 public:
  explicit LauncherInFolder(const fs::path& dir) : dir_(dir) {
    fs::copy_file(gLauncher, dir / "JOVLauncher.exe", fs::copy_options::overwrite_existing);
    jov::sys::ProcessOptions o;
    o.program = dir / "JOVLauncher.exe";
    o.workDir = dir;
    if (jov::Error e = jov::sys::startProcess(o, p_)) ADD_FAILURE() << "start failed: " << e.text();
    main_ = waitWindow(p_.pid(), L"JOV.Main");
    if (main_) {
      std::string why = jov::test::waitStartReady(p_.pid(), GetWindow(main_, GW_CHILD));
      if (!why.empty()) ADD_FAILURE() << why;
      SetForegroundWindow(main_);
      Sleep(500);  // the first layout fix
    }
  }
  ~LauncherInFolder() {
    if (HWND box = jov::test::alertBox(p_.pid())) ADD_FAILURE() << "an unexpected message box: " << jov::test::boxText(box);
    bool ended = false;
    (void)p_.kill();  // one that has ended already is left alone
    (void)p_.waitFor(std::chrono::seconds(10), ended);
  }
  HWND main() const { return main_; }
  DWORD pid() const { return p_.pid(); }
  void click(int x, int y) const {
    RECT r{};
    GetWindowRect(main_, &r);
    SetForegroundWindow(main_);
    mouseAt(r.left + x, r.top + y);
  }
  COLORREF pixel(int x, int y) const {
    RECT r{};
    GetWindowRect(main_, &r);
    jov::ui::WindowDc screen(nullptr);
    return GetPixel(screen.get(), r.left + x, r.top + y);
  }

 private:
  fs::path dir_;
  jov::sys::Process p_;
  HWND main_ = nullptr;
};

// Whether the restore button shows: the choose button then ends before x = 286, where its
// top edge runs while it spans the whole row, and the card shows through there.
bool restoreShown(const LauncherInFolder& l) { return l.pixel(286, 286) == l.pixel(150, 288); }

// Presses "เลือกภาพ", accepts the rules and types path into the picture dialog.
void choose(const LauncherInFolder& l, const fs::path& path, const std::string& shot) {
  l.click(200, kRowY);
  HWND rules = waitWindow(l.pid(), L"#32770", "เงื่อนไขการเลือกภาพ");
  ASSERT_NE(rules, nullptr) << "no rules box";
  EXPECT_EQ(GetWindow(rules, GW_OWNER), l.main());
  EXPECT_NE(childTexts(rules).find("• ขนาดภาพ 1024 × 768 พิกเซลเท่านั้น"), std::string::npos) << childTexts(rules);
  Sleep(400);  // painted
  screenshot(rules, shot + "-rules");
  clickOn(GetDlgItem(rules, IDOK));
  HWND dialog = waitWindow(l.pid(), L"#32770", "เลือกภาพหน้า Login");
  ASSERT_NE(dialog, nullptr) << "no picture dialog";
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), l.main());
  HWND name = GetDlgItem(dialog, 0x47c);
  ASSERT_NE(name, nullptr);
  clickOn(name);
  typeText(path.wstring());
  screenshot(dialog, shot + "-dialog");
  pressKey(VK_RETURN);
  // A dialog shown for the first time in a fresh prefix may still be busy when the key
  // arrives and miss it: press its Open button once more before calling it stuck.
  if (!waitUntil([&] { return !IsWindow(dialog); }, 5000)) clickOn(GetDlgItem(dialog, IDOK));
  if (!waitUntil([&] { return !IsWindow(dialog); }, 10000)) {
    screenshot(dialog, shot + "-dialog-stayed");
    ADD_FAILURE() << "the dialog stayed";
  }
}

// The message box that reports an error; its text, after a screenshot, closed with OK.
std::string takeMessage(const LauncherInFolder& l, const std::string& shot) {
  HWND box = waitWindow(l.pid(), L"#32770", "แจ้งเตือน");
  if (!box) return "<no message box>";
  EXPECT_EQ(GetWindow(box, GW_OWNER), l.main());
  std::string text = childTexts(box);
  Sleep(400);  // painted
  screenshot(box, shot);
  clickOn(GetDlgItem(box, IDOK));
  waitUntil([&] { return !IsWindow(box); }, 5000);
  return text;
}

TEST(LoginPictureWindow, ChooseRestoreAndRefusals) {
  const fs::path base = fs::temp_directory_path() / ("jov-gui-pic-" + std::to_string(GetTickCount64()));
  const fs::path game = base / jov::sys::u8path("เกม ทดสอบ");
  const fs::path pictures = base / jov::sys::u8path("ภาพ ของฉัน");
  fs::create_directories(game / "data");
  fs::create_directories(pictures);
  const std::string own = "the game's own picture";
  jov::test::writeFile(game / "data" / "intro.jpg", own);
  const std::string mine = jov::test::loginPicture("mine");
  const fs::path minePath = pictures / jov::sys::u8path("ภาพหน้า ใหม่.JPG");
  jov::test::writeFile(minePath, mine);
  const fs::path tallPath = pictures / jov::sys::u8path("สูงเกิน.jpg");
  jov::test::writeFile(tallPath, jov::test::withHeight(mine, 769));
  {
    LauncherInFolder l(game);
    ASSERT_NE(l.main(), nullptr) << "no launcher window";
    EXPECT_FALSE(restoreShown(l));
    screenshot(l.main(), "picture-1-start");

    // Choose: the picture's bytes in place, the restore button beside the choose button.
    choose(l, minePath, "picture-2");
    EXPECT_TRUE(waitUntil([&] { return content(game / "data" / "intro.jpg") == mine; })) << "intro.jpg not replaced";
    EXPECT_TRUE(waitUntil([&] { return restoreShown(l); }, 5000)) << "no restore button";
    Sleep(300);
    screenshot(l.main(), "picture-3-chosen");

    // Restore: the game's own picture back, the restore button gone.
    l.click(350, kRowY);
    EXPECT_TRUE(waitUntil([&] { return content(game / "data" / "intro.jpg") == own; })) << "not restored";
    EXPECT_TRUE(waitUntil([&] { return !restoreShown(l); }, 5000)) << "restore button left";
    Sleep(300);
    screenshot(l.main(), "picture-4-restored");

    // A picture one pixel too tall: the message, nothing changed.
    choose(l, tallPath, "picture-5");
    EXPECT_EQ(takeMessage(l, "picture-5-message"), "รูป JPG ต้องมีขนาด 1024 × 768 พิกเซลเท่านั้น (ภาพนี้ 1024 × 769)\n");
    EXPECT_EQ(content(game / "data" / "intro.jpg"), own);
    screenshot(l.main(), "picture-6-after-refusal");

    // The game's converter running from anywhere: refused by the idle check.
    const char* bin = std::getenv("JOV_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    std::string fakes = std::string(bin) + "/fakes";
    if (fakes.starts_with("/")) fakes = "Z:" + fakes;
    const fs::path other = base / "other";
    fs::create_directories(other);
    fs::copy_file(fs::path(fakes) / "velrconvert.exe", other / "velrconvert.exe");
    jov::sys::ProcessOptions o;
    o.program = other / "velrconvert.exe";
    jov::sys::Process converter;
    ASSERT_FALSE(jov::sys::startProcess(o, converter));
    Sleep(500);
    choose(l, minePath, "picture-7");
    const std::string refused = takeMessage(l, "picture-7-message");
    EXPECT_EQ(refused.rfind("กรุณาปิดเกมและ Patcher ก่อนเปลี่ยนภาพหน้า Login: ", 0), 0u) << refused;
    EXPECT_EQ(content(game / "data" / "intro.jpg"), own);
    std::ofstream(other / "velrconvert.quit") << "quit";
    bool ended = false;
    (void)converter.waitFor(std::chrono::seconds(10), ended);
  }
  std::error_code ec;
  fs::remove_all(base, ec);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    fprintf(stderr, "usage: ui_picture_gui LAUNCHER.exe ARTIFACT-DIR\n");
    return 2;
  }
  gLauncher = argv[1];
  gArtifacts = argv[2];
  ::testing::AddGlobalTestEnvironment(new jov::test::ReadyServerEnvironment(gLauncher));
  return RUN_ALL_TESTS();
}

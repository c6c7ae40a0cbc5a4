// Drives the real JOVLauncher.exe with real input (SendInput) and checks what is on the
// screen. Run by run-gui-test inside a private Xvfb: argv[1] is the launcher to copy into
// a scratch game folder, argv[2] the folder for the screenshots. The launcher checks for
// updates and reports presence at start: the loopback server on 443 serves it a ready
// release, and every window test starts once that check has ended on "เริ่มเกม".
#include <windows.h>
#include <tlhelp32.h>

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

#include "../support/fake_game.h"
#include "input_win.h"
#include "launcher_look.h"
#include "ready_server.h"
#include "screenshot_win.h"
#include "base/encoding.h"
#include "launcherupdate/worker.h"
#include "sys/handle.h"
#include "sys/process.h"
#include "ui/gdi_win.h"
#include "ui/toolkit.h"

namespace {

namespace fs = std::filesystem;

fs::path gLauncher;
fs::path gArtifacts;

constexpr unsigned kTrayCallback = WM_APP + 0x42;

COLORREF hex(unsigned rrggbb) { return RGB((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF); }

bool waitUntil(const std::function<bool()>& cond, int ms = 15000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (cond()) return true;
    Sleep(50);
  }
  return cond();
}

struct FindArgs {
  DWORD pid;
  const wchar_t* cls;
  HWND found;
};

BOOL CALLBACK findProc(HWND h, LPARAM lp) {
  auto* a = reinterpret_cast<FindArgs*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  if (pid == a->pid && wcscmp(cls, a->cls) == 0) {
    a->found = h;
    return FALSE;
  }
  return TRUE;
}

HWND findWindowOf(DWORD pid, const wchar_t* cls) {
  FindArgs a{pid, cls, nullptr};
  EnumWindows(findProc, reinterpret_cast<LPARAM>(&a));
  return a.found;
}

// The display's notification area, when run-gui-test found one: JOV_GUI_TRAY names the
// tray-icon helper, a Unix program. Wine starts it without a process handle, so its one-line
// verdict ("ok ..." or "fail ...") is read from its output, redirected into a file.
std::string trayHelper() {
  const char* v = std::getenv("JOV_GUI_TRAY");
  return v ? v : "";
}

std::string runTrayHelper(const std::string& action) {
  fs::path out = fs::temp_directory_path() / ("jov-tray-" + action + "-" + std::to_string(GetTickCount64()) + ".txt");
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  jov::sys::Handle file(CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &sa, CREATE_ALWAYS, 0, nullptr));
  if (!file) return "fail: cannot create " + out.string();
  // A Unix program: Wine finds it through the command line alone, which the process starter
  // (a full Windows path for every program) does not do.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = si.hStdError = file.get();
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"Z:\\bin\\bash \"" + jov::widen(trayHelper()) + L"\" " + jov::widen(action);
  BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  file.reset();
  if (!started) return "fail: cannot start the tray helper, error " + std::to_string(GetLastError());
  jov::sys::Handle process(pi.hProcess), thread(pi.hThread);
  std::string verdict;
  waitUntil([&] {
    std::ifstream in(out);
    std::getline(in, verdict);
    return in.good();  // a whole line, ended by its line feed
  }, 20000);
  std::error_code ec;
  fs::remove(out, ec);
  return verdict.empty() ? "fail: the tray helper gave no verdict within 20 s" : verdict;
}

// A launcher started in its own scratch game folder.
class Launcher {
 public:
  // prepare fills the game folder before the launcher starts.
  explicit Launcher(bool dark, const std::function<void(const fs::path& dir)>& prepare = {}) {
    dir_ = fs::temp_directory_path() / ("jov-gui-" + std::to_string(GetTickCount64()));
    fs::create_directories(dir_ / "JOV_data");
    if (prepare) prepare(dir_);
    fs::copy_file(gLauncher, dir_ / "JOVLauncher.exe");
    if (dark) std::ofstream(dir_ / "JOV_data" / "ui-settings.json") << "{\"theme\":\"dark\"}\n";
    jov::sys::ProcessOptions o;
    o.program = dir_ / "JOVLauncher.exe";
    o.workDir = dir_;
    if (jov::Error e = jov::sys::startProcess(o, process_)) {
      ADD_FAILURE() << "start failed: " << e.text();
      return;
    }
    // Poll closely: the window must never be seen on screen anywhere but centred.
    for (int waited = 0; waited < 30000; ++waited) {
      main_ = findWindowOf(process_.pid(), L"JOV.Main");
      if (main_ && IsWindowVisible(main_)) {
        RECT r{};
        GetWindowRect(main_, &r);
        firstVisible_ = r;
        break;
      }
      Sleep(1);
    }
    if (main_ && !IsWindowVisible(main_)) main_ = nullptr;
    if (main_) {
      view_ = GetWindow(main_, GW_CHILD);
      std::string why = jov::test::waitStartReady(process_.pid(), view_);
      if (!why.empty()) ADD_FAILURE() << why;
      SetForegroundWindow(main_);
    }
  }
  ~Launcher() {
    if (HWND box = process_ ? jov::test::alertBox(process_.pid()) : nullptr) {
      ADD_FAILURE() << "an unexpected message box: " << jov::test::boxText(box);
    }
    if (process_) {
      bool ended = false;
      (void)process_.kill();  // one that has ended already is left alone
      (void)process_.waitFor(std::chrono::seconds(10), ended);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  HWND main() const { return main_; }
  RECT firstVisible() const { return firstVisible_; }
  HWND view() const { return view_; }
  const jov::sys::Process& process() const { return process_; }
  DWORD pid() const { return process_.pid(); }
  const fs::path& dir() const { return dir_; }

  RECT rect() const {
    RECT r{};
    GetWindowRect(main_, &r);
    return r;
  }

  COLORREF pixel(int x, int y) const {
    RECT r = rect();
    jov::ui::WindowDc screen(nullptr);
    return GetPixel(screen.get(), r.left + x, r.top + y);
  }

  bool waitPixel(int x, int y, COLORREF want) const {
    return waitUntil([&] { return pixel(x, y) == want; }, 5000);
  }

  void moveTo(int x, int y) const {
    RECT r = rect();
    SetCursorPos(r.left + x, r.top + y);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_MOVE;
    SendInput(1, &in, sizeof in);
    Sleep(50);
  }

  void mouseButton(bool down) const {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    SendInput(1, &in, sizeof in);
    Sleep(50);
  }

  void click(int x, int y) const {
    moveTo(x, y);
    mouseButton(true);
    mouseButton(false);
  }

  void key(WORD vk) const { jov::test::pressKey(vk); }

  // The window's pixels as a 24-bit BMP in the artifacts folder.
  void screenshot(const std::string& name) const { jov::test::saveScreenBmp(rect(), gArtifacts / (name + ".bmp")); }

 private:
  fs::path dir_;
  jov::sys::Process process_;
  HWND main_ = nullptr;
  HWND view_ = nullptr;
  RECT firstVisible_{};
};

using jov::test::darkLook;
using jov::test::expectPage;
using jov::test::lightLook;
using jov::test::Look;

TEST(LauncherWindow, PlacementStyleLooksThemeAndPages) {
  Launcher l(false);
  ASSERT_NE(l.main(), nullptr) << "no visible launcher window";

  RECT r = l.rect();
  EXPECT_EQ(r.right - r.left, 440);
  EXPECT_EQ(r.bottom - r.top, 420);
  RECT work{};
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(l.main(), MONITOR_DEFAULTTOPRIMARY), &mi);
  work = mi.rcWork;
  EXPECT_EQ(r.left, work.left + std::max<LONG>(0, (work.right - work.left - 440) / 2));
  EXPECT_EQ(r.top, work.top + std::max<LONG>(0, (work.bottom - work.top - 420) / 2));
  EXPECT_EQ(l.firstVisible().left, r.left) << "shown before it was centred";
  EXPECT_EQ(l.firstVisible().top, r.top) << "shown before it was centred";
  LONG style = GetWindowLongW(l.main(), GWL_STYLE);
  LONG ex = GetWindowLongW(l.main(), GWL_EXSTYLE);
  EXPECT_EQ(style & 0x00CF0000, 0) << std::hex << style;
  EXPECT_NE(ex & WS_EX_APPWINDOW, 0);
  EXPECT_EQ(ex & WS_EX_TOOLWINDOW, 0);
  RECT client{};
  GetClientRect(l.main(), &client);
  EXPECT_EQ(client.right, 440);
  EXPECT_EQ(client.bottom, 420);
  wchar_t title[64] = {};
  GetWindowTextW(l.main(), title, 64);
  EXPECT_STREQ(title, L"Orvane v1.0.25");

  expectPage(l, lightLook, 0, "light settings");
  l.screenshot("light-settings");

  l.click(300, 68);  // the help tab
  expectPage(l, lightLook, 1, "light help");
  l.screenshot("light-help");

  l.click(275, 23);  // the theme switch
  expectPage(l, darkLook, 1, "dark help");
  l.screenshot("dark-help");
  EXPECT_TRUE(waitUntil([&] {
    std::ifstream in(l.dir() / "JOV_data" / "ui-settings.json");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    return s == "{\"theme\":\"dark\"}\n";
  }));

  l.click(100, 68);  // back to the settings tab
  expectPage(l, darkLook, 0, "dark settings");
  l.screenshot("dark-settings");
}

TEST(LauncherWindow, SavedDarkThemeKeyboardDragTrayAndClose) {
  Launcher l(true);
  ASSERT_NE(l.main(), nullptr);
  expectPage(l, darkLook, 0, "dark at start");

  // Tab walks min, hide, close, theme, tab0, tab1; Enter presses the help tab.
  l.click(100, 300);  // an empty spot of the card: gives the view the keyboard, acts on nothing
  for (int i = 0; i < 6; ++i) l.key(VK_TAB);
  l.key(VK_RETURN);
  expectPage(l, darkLook, 1, "after Tab x6 + Enter");
  // The page change cleared the focus, so Tab starts again at "min"; the fourth is "theme".
  for (int i = 0; i < 4; ++i) l.key(VK_TAB);
  l.key(VK_SPACE);
  expectPage(l, lightLook, 1, "after Space on the theme switch");

  // A press on the empty title strip moves the window with the mouse.
  RECT before = l.rect();
  l.moveTo(120, 20);
  l.mouseButton(true);
  RECT r = l.rect();
  for (int step = 1; step <= 5; ++step) {
    SetCursorPos(r.left + 120 + 12 * step, r.top + 20 + 8 * step);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_MOVE;
    SendInput(1, &in, sizeof in);
    Sleep(60);
  }
  l.mouseButton(false);
  EXPECT_TRUE(waitUntil([&] {
    RECT now = l.rect();
    return now.left == before.left + 60 && now.top == before.top + 40;
  }, 5000)) << "window did not follow the drag";
  RECT moved = l.rect();
  EXPECT_EQ(moved.right - moved.left, 440);
  EXPECT_EQ(moved.bottom - moved.top, 420);

  // Hide to the tray, then a left click on the tray icon restores the window. The icon is
  // in the notification area only while the window is hidden.
  const bool realTray = !trayHelper().empty();
  auto expectOk = [](const std::string& verdict, const char* what) {
    EXPECT_EQ(verdict.rfind("ok", 0), 0u) << what << ": " << verdict;
  };
  if (realTray) expectOk(runTrayHelper("none"), "tray icon shown beside the window");
  l.click(320, 20);
  EXPECT_TRUE(waitUntil([&] { return !IsWindowVisible(l.main()); }, 5000)) << "hide did not hide";
  if (realTray) {
    std::string clicked = runTrayHelper("click");
    std::printf("[ tray     ] %s\n", clicked.c_str());
    expectOk(clicked, "tray icon click");
  } else {
    const char* why = std::getenv("JOV_GUI_NO_TRAY");
    std::printf("[ tray     ] no notification area on this display (%s): posting the icon's click message\n",
                why && *why ? why : "not started by run-gui-test");
    HWND tray = findWindowOf(l.pid(), L"JOV.Tray");
    ASSERT_NE(tray, nullptr);
    PostMessageW(tray, kTrayCallback, 1, WM_LBUTTONDOWN);
    PostMessageW(tray, kTrayCallback, 1, WM_LBUTTONUP);
  }
  EXPECT_TRUE(waitUntil([&] { return IsWindowVisible(l.main()) != 0; }, 5000)) << "tray click did not restore";
  if (realTray) expectOk(runTrayHelper("none"), "tray icon left after the restore");

  // The close control ends the process with exit code 0.
  SetForegroundWindow(l.main());
  l.click(410, 20);
  bool ended = false;
  ASSERT_FALSE(l.process().waitFor(std::chrono::seconds(15), ended));
  ASSERT_TRUE(ended);
  int code = 1234;
  ASSERT_FALSE(l.process().exitCode(code));
  EXPECT_EQ(code, 0);
}

// One value of an INI file as the system reads it.
std::wstring profileValue(const fs::path& file, const wchar_t* section, const wchar_t* key) {
  wchar_t buf[256] = {};
  GetPrivateProfileStringW(section, key, L"", buf, 256, file.c_str());
  return buf;
}

// Files in VEL2_DATA left by a change: its scratch copy or the replacement's temporary.
int leftovers(const fs::path& data) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(data)) n += e.path().filename().wstring().rfind(L".jov-", 0) == 0;
  return n;
}

// The game settings rows show what is on disk and change it: the window mode check box,
// a bulletin choice and the effects choice.
TEST(LauncherSettings, RowsShowAndChangeTheGameFiles) {
  auto prepare = [](const fs::path& dir) {
    fs::create_directories(dir / "VEL2_DATA" / "VELP");
    std::ofstream(dir / "VEL2_DATA" / "VELP" / "Original-EF.velp") << "on";
    std::ofstream(dir / "VEL2_DATA" / "VELP" / "Original-CEF.velp") << "off";
    std::ofstream(dir / "VEL2_DATA" / "vel2config.ini", std::ios::binary)
        << "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-EF.velp\r\nBulletinBlockMode=0\r\n";
    std::ofstream(dir / "Config.ini", std::ios::binary) << "[CONFIG]\r\nWINMODE=1\r\n";
  };
  Launcher l(false, prepare);
  ASSERT_NE(l.main(), nullptr);
  const fs::path config = l.dir() / "VEL2_DATA" / "vel2config.ini";
  const COLORREF accentSoft = hex(0xFDEDEF);
  // Inside the check box, clear of its inner mark; inside a choice, left of its label.
  const POINT windowBox{32, 141}, effectsOn{202, 186}, effectsOff{314, 186}, bulletin0{166, 264}, bulletin2{338, 264};
  auto at = [&](POINT p) { return l.pixel(p.x, p.y); };

  EXPECT_TRUE(l.waitPixel(windowBox.x, windowBox.y, lightLook.primary)) << "WINMODE=1 shows checked";
  EXPECT_EQ(at(effectsOn), accentSoft);
  EXPECT_EQ(at(effectsOff), lightLook.surface);
  EXPECT_EQ(at(bulletin0), accentSoft);

  // Changed from outside: the next press re-reads the files first and the view shows it.
  std::ofstream(l.dir() / "Config.ini", std::ios::binary) << "[CONFIG]\r\nWINMODE=0\r\n";
  l.click(100, 68);  // the settings tab, already shown
  EXPECT_TRUE(waitUntil([&] { return at(windowBox) == lightLook.surface; }, 1000)) << "not repainted in a second";

  l.click(100, 147);  // "Window mode"
  EXPECT_TRUE(waitUntil([&] { return profileValue(l.dir() / "Config.ini", L"CONFIG", L"WINMODE") == L"1"; }, 5000));
  EXPECT_TRUE(l.waitPixel(windowBox.x, windowBox.y, lightLook.primary));

  l.click(373, 264);  // bulletin "ทั้งหมด"
  EXPECT_TRUE(waitUntil([&] { return profileValue(config, L"VEL2", L"BulletinBlockMode") == L"2"; }, 5000));
  EXPECT_TRUE(l.waitPixel(bulletin2.x, bulletin2.y, accentSoft));
  EXPECT_EQ(at(bulletin0), lightLook.surface);

  l.click(362, 186);  // effects "ปิด"
  EXPECT_TRUE(waitUntil([&] { return profileValue(config, L"VEL2", L"VelpAutoloadFile") == L"Original-CEF.velp"; },
                        5000));
  EXPECT_EQ(profileValue(config, L"VEL2", L"UseVelpAutoload"), L"1");
  EXPECT_TRUE(l.waitPixel(effectsOff.x, effectsOff.y, accentSoft));
  EXPECT_EQ(at(effectsOn), lightLook.surface);
  EXPECT_EQ(leftovers(l.dir() / "VEL2_DATA"), 0);
  l.moveTo(200, 30);  // off the controls, so no hover shows in the picture
  Sleep(200);
  l.screenshot("light-settings-game-options");
}

// The lighting choice moves "ShaderFX" aside and back and writes the key, with the
// launcher itself running from the game folder (never counted as a program there).
TEST(LauncherSettings, LightingMovesTheShaderFolderBothWays) {
  auto prepare = [](const fs::path& dir) {
    fs::create_directories(dir / "VEL2_DATA");
    fs::create_directories(dir / "ShaderFX" / "sub");
    std::ofstream(dir / "ShaderFX" / "sub" / "Light.fx") << "light";
    std::ofstream(dir / "VEL2_DATA" / "vel2config.ini", std::ios::binary) << "[VEL2]\r\nDisableShader=0\r\n";
  };
  Launcher l(false, prepare);
  ASSERT_NE(l.main(), nullptr);
  const fs::path config = l.dir() / "VEL2_DATA" / "vel2config.ini";
  const fs::path live = l.dir() / "ShaderFX", backup = l.dir() / "jov backup" / "ShaderFX";
  const COLORREF accentSoft = hex(0xFDEDEF);
  const POINT oldChoice{202, 226}, newChoice{314, 226};  // inside each choice, left of its label
  auto at = [&](POINT p) { return l.pixel(p.x, p.y); };
  l.moveTo(5, 405);
  EXPECT_TRUE(l.waitPixel(newChoice.x, newChoice.y, accentSoft)) << "new lighting shows chosen";
  EXPECT_EQ(at(oldChoice), lightLook.surface);

  l.click(250, 226);  // "แสงแบบเก่า"
  EXPECT_TRUE(waitUntil([&] { return profileValue(config, L"VEL2", L"DisableShader") == L"1"; }, 5000));
  EXPECT_FALSE(fs::exists(live));
  EXPECT_TRUE(fs::exists(backup / "sub" / "Light.fx"));
  l.moveTo(5, 405);
  EXPECT_TRUE(l.waitPixel(oldChoice.x, oldChoice.y, accentSoft));
  EXPECT_EQ(at(newChoice), lightLook.surface);
  Sleep(200);
  l.screenshot("light-settings-old-lighting");

  l.click(362, 226);  // "แสงแบบใหม่"
  EXPECT_TRUE(waitUntil([&] { return profileValue(config, L"VEL2", L"DisableShader") == L"0"; }, 5000));
  EXPECT_TRUE(fs::exists(live / "sub" / "Light.fx"));
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(fs::is_directory(l.dir() / "jov backup"));
  l.moveTo(5, 405);
  EXPECT_TRUE(l.waitPixel(newChoice.x, newChoice.y, accentSoft));
  EXPECT_EQ(at(oldChoice), lightLook.surface);
  // No error box came up on the way.
  EXPECT_EQ(findWindowOf(l.pid(), L"#32770"), nullptr);
}

// The game activity monitor in the real launcher: a game started meanwhile locks the
// settings within a look or two, and its end unlocks them.
TEST(LauncherWindow, RunningGameLocksTheSettingsUntilItEnds) {
  Launcher l(false);
  ASSERT_NE(l.main(), nullptr);
  l.moveTo(5, 405);  // the pointer off every control: no hover colours
  // The lighting choice at (400, 218): the card's colour while usable, the inset's while locked.
  EXPECT_TRUE(l.waitPixel(400, 218, lightLook.surface)) << "usable at start";
  fs::copy_file(jov::test::fakesFolder() / "Vevidada.exe", l.dir() / "Vevidada.exe");
  ASSERT_TRUE(jov::test::startIn(l.dir() / "Vevidada.exe"));
  EXPECT_TRUE(l.waitPixel(400, 218, lightLook.inset)) << "still usable while a game runs";
  l.screenshot("game-running");
  std::ofstream(l.dir() / "Vevidada.quit") << "";
  EXPECT_TRUE(waitUntil([] { return !jov::test::running("Vevidada.exe"); }));
  EXPECT_TRUE(l.waitPixel(400, 218, lightLook.surface)) << "still locked after the game ended";
}

// Starts the launcher copied into dir with the given arguments.
jov::sys::Process startIn(const fs::path& dir, const std::vector<std::string>& args) {
  fs::copy_file(gLauncher, dir / "JOVLauncher.exe", fs::copy_options::overwrite_existing);
  jov::sys::ProcessOptions o;
  o.program = dir / "JOVLauncher.exe";
  o.args = args;
  o.workDir = dir;
  jov::sys::Process p;
  if (jov::Error e = jov::sys::startProcess(o, p)) ADD_FAILURE() << "start failed: " << e.text();
  return p;
}

// Waits (at most 15 s) for p to end; its exit code, or -1.
int exitOf(const jov::sys::Process& p) {
  bool ended = false;
  int code = -1;
  if (p.waitFor(std::chrono::seconds(15), ended) || !ended || p.exitCode(code)) return -1;
  return code;
}

struct ScratchDir {
  fs::path path = fs::temp_directory_path() / ("jov-gui-s-" + std::to_string(GetTickCount64()));
  ScratchDir() { fs::create_directories(path); }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(LauncherStart, WorkerSwitchWithoutWindow) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--jov-update-worker"}, {"--jov-update-worker", "C:\\x", "C:\\y"}, {"--jov-update-worker", "C:\\x"}}) {
    ScratchDir dir;
    jov::sys::Process p = startIn(dir.path, args);
    ASSERT_TRUE(p);
    bool sawWindow = false, ended = false;
    while (!p.waitFor(std::chrono::milliseconds(5), ended) && !ended) {
      sawWindow |= findWindowOf(p.pid(), L"JOV.Main") != nullptr;
    }
    // A wrong argument count, or (the last row) a launcher folder that does not exist:
    // every worker start ends with 1.
    EXPECT_EQ(exitOf(p), 1) << args.size();
    EXPECT_FALSE(sawWindow) << args.size();
  }
}

TEST(LauncherStart, RestartedHiddenAfterAnUpdateStillShows) {
  // The update worker restarts the launcher with the hide command in its start-up
  // information, which Windows applies to the first ShowWindow.
  ScratchDir dir;
  fs::copy_file(gLauncher, dir.path / "JOVLauncher.exe");
  jov::sys::Process p;
  jov::Error e = jov::sys::startProcess(
      jov::launcherupdate::hiddenCommand(dir.path / "JOVLauncher.exe", {"--jov-update-finished"}), p);
  ASSERT_FALSE(e) << e.text();
  HWND w = nullptr;
  EXPECT_TRUE(waitUntil([&] {
    w = findWindowOf(p.pid(), L"JOV.Main");
    return w && IsWindowVisible(w);
  }, 30000)) << (w ? "the window stayed hidden" : "no window");
  (void)p.kill();
  bool ended = false;
  (void)p.waitFor(std::chrono::seconds(10), ended);
}

// The DLLs that WinHTTP and the TLS stack load by name only when the first connection
// needs them, planted beside the launcher: its start-up check talks TLS to the server, ends
// ready, and not one of the copies was ever loaded.
TEST(LauncherStart, DllsPlantedBesideItAreNeverLoaded) {
  const fs::path planted = jov::test::fakesFolder() / "jov_planted.dll";
  {  // A copy loaded by its path leaves its mark.
    ScratchDir control;
    fs::copy_file(planted, control.path / "control.dll");
    HMODULE m = LoadLibraryW((control.path / "control.dll").c_str());
    ASSERT_NE(m, nullptr) << GetLastError();
    FreeLibrary(m);
    ASSERT_TRUE(fs::exists(control.path / "control.dll.loaded"));
  }
  const std::vector<std::string> names = {
      "winhttp.dll",  "jsproxy.dll", "oleaut32.dll", "bcrypt.dll",   "ncrypt.dll",   "crypt32.dll", "msasn1.dll",
      "cryptsp.dll",  "rsaenh.dll",  "secur32.dll",  "sspicli.dll",  "schannel.dll", "kerberos.dll", "msv1_0.dll",
      "netapi32.dll", "dnsapi.dll",  "iphlpapi.dll", "nsi.dll",      "winnsi.dll",   "mswsock.dll", "dhcpcsvc.dll"};
  Launcher l(false, [&](const fs::path& dir) {
    for (const std::string& n : names) fs::copy_file(planted, dir / n);
  });
  ASSERT_NE(l.main(), nullptr);
  for (const std::string& n : names) EXPECT_FALSE(fs::exists(l.dir() / (n + ".loaded"))) << n << " was loaded";
  // Nor is any other module of the process taken from its folder, the exe aside.
  jov::sys::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, l.pid()));
  ASSERT_TRUE(snap);
  MODULEENTRY32W m{};
  m.dwSize = sizeof m;
  int modules = 0;
  for (BOOL more = Module32FirstW(snap.get(), &m); more; more = Module32NextW(snap.get(), &m)) {
    ++modules;
    const fs::path module = m.szExePath;
    if (module.filename() == L"JOVLauncher.exe") continue;
    EXPECT_FALSE(fs::equivalent(module.parent_path(), l.dir())) << jov::narrow(m.szExePath);
  }
  EXPECT_GT(modules, 5);
}

TEST(LauncherStart, DataFolderThatIsAFileShowsTheMessageAndEnds) {
  ScratchDir dir;
  std::ofstream(dir.path / "JOV_data") << "not a folder";
  jov::sys::Process p = startIn(dir.path, {});
  ASSERT_TRUE(p);
  HWND box = nullptr;
  bool sawMain = false;
  waitUntil([&] {
    sawMain |= findWindowOf(p.pid(), L"JOV.Main") != nullptr;
    box = findWindowOf(p.pid(), L"#32770");
    return box && IsWindowVisible(box);
  });
  ASSERT_NE(box, nullptr) << "no message box";
  wchar_t title[64] = {};
  GetWindowTextW(box, title, 64);
  EXPECT_STREQ(title, L"แจ้งเตือน");
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
  // The text starts with the folder message; the system's reason follows it.
  bool textFound = false;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t text[512] = {};
    GetWindowTextW(c, text, 512);
    textFound |= std::wstring(text).rfind(L"สร้างโฟลเดอร์ JOV_data ไม่สำเร็จ: ", 0) == 0;
  }
  EXPECT_TRUE(textFound);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(exitOf(p), 0);
  EXPECT_FALSE(sawMain);
  EXPECT_EQ(findWindowOf(p.pid(), L"JOV.Main"), nullptr);
}

// The UI-thread queue: closures from another thread run in posting order while the loop
// runs, and nothing posted after the loop has ended ever runs.
TEST(UiQueue, OrderAndDropAfterLoop) {
  jov::Error err;
  auto w = jov::ui::Window::create("queue", 100, 100, {}, {}, {}, &err);
  ASSERT_TRUE(w) << err.text();
  std::vector<int> seen;
  std::thread producer([&] {
    for (int i = 0; i < 500; ++i) jov::ui::post([&seen, i] { seen.push_back(i); });
    jov::ui::post([&] { w->requestClose(); });
  });
  EXPECT_EQ(w->run(), 0);
  producer.join();
  ASSERT_EQ(seen.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);

  bool ranLate = false;
  jov::ui::post([&] { ranLate = true; });
  MSG msg;
  for (int i = 0; i < 20; ++i) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(5);
  }
  EXPECT_FALSE(ranLate);
  EXPECT_TRUE(w->disposed());
}

// The open-file dialog: modal to the window; cancelling chooses nothing and is no error;
// a file typed into the name field comes back as its full path.
TEST(FileDialog, CancelAndChoose) {
  ScratchDir dir;
  std::ofstream(dir.path / "picture.jpg") << "x";
  jov::Error err;
  auto w = jov::ui::Window::create("dialog owner", 200, 200, {}, {}, {}, &err);
  ASSERT_TRUE(w) << err.text();
  std::vector<jov::ui::FileChoice> results;
  std::thread driver([&] {
    for (int round = 0; round < 2; ++round) {
      HWND box = nullptr;
      waitUntil([&] {
        box = findWindowOf(GetCurrentProcessId(), L"#32770");
        return box && IsWindowVisible(box);
      });
      if (!box) break;
      if (round == 0) {
        PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
      } else {
        SetDlgItemTextW(box, 0x47c /* file name */, (dir.path / "picture.jpg").wstring().c_str());
        PostMessageW(box, WM_COMMAND, IDOK, 0);
      }
      waitUntil([&] { return !IsWindow(box); }, 5000);
    }
    jov::ui::post([&] { w->requestClose(); });
  });
  jov::ui::post([&] {
    for (int i = 0; i < 2; ++i) results.push_back(jov::ui::openFileDialog(w.get(), "เลือกภาพ", "JPEG", "*.jpg;*.jpeg"));
  });
  w->run();
  driver.join();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].chosen);
  EXPECT_FALSE(results[0].err) << results[0].err.text();
  EXPECT_TRUE(results[1].chosen) << results[1].err.text();
  EXPECT_EQ(fs::path(jov::widen(results[1].path)).filename(), "picture.jpg");
}


}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    fprintf(stderr, "usage: ui_launcher_gui LAUNCHER.exe ARTIFACT-DIR\n");
    return 2;
  }
  gLauncher = argv[1];
  gArtifacts = argv[2];
  ::testing::AddGlobalTestEnvironment(new jov::test::ReadyServerEnvironment(gLauncher));
  return RUN_ALL_TESTS();
}

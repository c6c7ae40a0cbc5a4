// The window on a scaled display. Run by run-gui-test in a prefix whose system resolution is
// JOV_GUI_DPI (96 when unset): argv[1] is the launcher, argv[2] the folder for screenshots.
// At that resolution: no text of the view is wider or taller than its rectangle with the
// launcher's own fonts; the real launcher's client area is 440 x 420 scaled, and clicks at
// scaled positions reach the same controls; and a window told of another resolution
// (WM_DPICHANGED) takes the suggested size, new fonts and new layers.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../app/view/recording_canvas.h"
#include "launcher_look.h"
#include "ready_server.h"
#include "screenshot_win.h"
#include "app/view/light_ui.h"
#include "app/view/notice.h"
#include "base/encoding.h"
#include "sys/process.h"
#include "ui/gdi_win.h"
#include "ui/toolkit.h"

namespace {

namespace fs = std::filesystem;
using jov::app::uiState;
using jov::ui::Rect;
using jov::ui::Scale;

fs::path gLauncher, gArtifacts;
int gDpi = 96;

COLORREF hex(unsigned rrggbb) { return RGB((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF); }

bool waitUntil(const std::function<bool()>& cond, int ms = 15000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (cond()) return true;
    Sleep(50);
  }
  return cond();
}

// The test sees the launcher's window in device pixels, as the launcher itself does.
void beResolutionAware() {
  using Fn = BOOL(WINAPI*)(HANDLE);
  auto set = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (!set || !set(reinterpret_cast<HANDLE>(-4) /* per monitor, v2 */)) SetProcessDPIAware();
}

int systemDpi() {
  jov::ui::WindowDc screen(nullptr);
  return GetDeviceCaps(screen.get(), LOGPIXELSY);
}

jov::app::viewHost quietHost() {
  return {[] {}, [](Rect) {}, [](bool) {}, [] {}, [] {}, [] {}};
}

TEST(Resolution, IsTheOneAsked) { EXPECT_EQ(systemDpi(), gDpi); }

// Every state's texts, recorded with their rectangles, then measured with the fonts the
// launcher makes at this resolution against the scaled rectangle. The scrolling notice is
// left out: it is cut at its area on purpose.
TEST(Resolution, NoTextIsClipped) {
  jov::ui::Font regular = jov::ui::createFont("Tahoma", 9, false);
  jov::ui::Font bold = jov::ui::createFont("Tahoma", 10, true);
  ASSERT_TRUE(regular && bold);
  const Scale scale{gDpi};
  jov::ui::WindowDc screen(nullptr);
  jov::ui::MemoryDc dc(CreateCompatibleDC(screen.get()));

  struct Case {
    const char* name;
    std::function<void(uiState&)> set;
  };
  const std::vector<Case> cases{
      {"settings", [](uiState&) {}},
      {"settings, check failed", [](uiState& s) { s.gameCheckFailed = true; }},
      {"settings, game running", [](uiState& s) { s.gameRunning = true; }},
      {"settings, picture", [](uiState& s) { s.loginBackground = true; }},
      {"settings, no notice", [](uiState& s) {
         s.notice.clear();
         s.patchMessage = "เปิดเกมแล้ว · กดเริ่มเกมเพื่อเปิดจอถัดไป";
       }},
      {"settings, not ready", [](uiState& s) { s.ready = false; }},
      {"help", [](uiState& s) { s.page = 1; }},
      {"busy", [](uiState& s) {
         s.busy = true;
         s.patchMessage = "ตรวจไฟล์หรือตั้งค่าแสงไม่สำเร็จ กรุณาลองอีกครั้ง";
       }},
      {"launching", [](uiState& s) {
         s.busy = s.launching = true;
         s.patchMessage = "กำลังเปิดตัวเกม...";
       }},
      {"download", [](uiState& s) {
         s.busy = true;
         s.progress = 0.3;
         s.download = {"JOV_Runtime_v1.0.10.zip", 1234567890, 2345678901, 0, 3};
       }},
      {"download, speed", [](uiState& s) {
         s.busy = true;
         s.progress = 0.5;
         s.patchMessage = "กำลังตรวจสอบไฟล์";
         s.download = {"JOV_Runtime_v1.0.10.zip", 12345678, 23456789, 987654321, 2};
       }},
  };
  int texts = 0;
  for (const Case& c : cases) {
    uiState s;
    s.ready = true;
    s.patchVersion = "10.10.10";
    s.patchMessage = "พร้อมเข้าเกม";
    jov::app::setNotice(s, jov::app::outageNotice);
    c.set(s);
    auto view = jov::app::newLightView(s, quietHost(), {}, std::nullopt, "10.10.10", nullptr);
    for (int hoverOrFocus = 0; hoverOrFocus < 2; ++hoverOrFocus) {
      jov::test::RecordingCanvas rec;
      rec.scaleOf = scale;
      view->paintUncached(rec);
      for (const auto& op : rec.texts()) {
        if (op.text == s.notice) continue;
        ++texts;
        std::wstring w = jov::widen(op.text);
        RECT need{0, 0, 100000, 100000};
        jov::ui::Selection font(dc.get(), (op.font == jov::ui::FontKind::Bold ? bold : regular).get());
        DrawTextExW(dc.get(), w.data(), static_cast<int>(w.size()), &need,
                    DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_EDITCONTROL, nullptr);
        const Rect room = scale.rect(op.r);
        EXPECT_TRUE(need.right <= room.W && need.bottom <= room.H)
            << c.name << ": \"" << op.text << "\" needs " << need.right << " x " << need.bottom << " but has "
            << room.W << " x " << room.H << " at " << gDpi << " DPI";
      }
      view->keyDown(jov::app::keyTab);  // the second look has a focused control
    }
  }
  std::printf("[ measured ] %d texts at %d DPI\n", texts, gDpi);
}

// A launcher in a scratch game folder, once its start-up check has ended.
class Launcher {
 public:
  Launcher() {
    dir_ = fs::temp_directory_path() / ("jov-dpi-" + std::to_string(GetTickCount64()));
    fs::create_directories(dir_ / "JOV_data");
    fs::copy_file(gLauncher, dir_ / "JOVLauncher.exe");
    jov::sys::ProcessOptions o;
    o.program = dir_ / "JOVLauncher.exe";
    o.workDir = dir_;
    if (jov::Error e = jov::sys::startProcess(o, process_)) {
      ADD_FAILURE() << "start failed: " << e.text();
      return;
    }
    waitUntil([&] {
      main_ = FindWindowW(L"JOV.Main", nullptr);
      return main_ && IsWindowVisible(main_);
    }, 30000);
    if (!main_) return;
    std::string why = jov::test::waitStartReady(process_.pid(), GetWindow(main_, GW_CHILD));
    if (!why.empty()) ADD_FAILURE() << why;
    SetForegroundWindow(main_);
  }
  ~Launcher() {
    bool ended = false;
    (void)process_.kill();
    (void)process_.waitFor(std::chrono::seconds(10), ended);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  HWND main() const { return main_; }
  RECT rect() const {
    RECT r{};
    GetWindowRect(main_, &r);
    return r;
  }
  // At a point given in view pixels, scaled like the launcher scales it.
  COLORREF pixel(int x, int y) const {
    const Scale s{gDpi};
    RECT r = rect();
    jov::ui::WindowDc screen(nullptr);
    return GetPixel(screen.get(), r.left + s.px(x), r.top + s.px(y));
  }
  bool waitPixel(int x, int y, COLORREF want) const {
    return waitUntil([&] { return pixel(x, y) == want; }, 5000);
  }
  // The middle of the device pixels of view pixel (x, y).
  void click(int x, int y) const {
    const Scale s{gDpi};
    RECT r = rect();
    SetCursorPos(r.left + (s.px(x) + s.px(x + 1)) / 2, r.top + (s.px(y) + s.px(y + 1)) / 2);
    INPUT in[3]{};
    in[0].type = in[1].type = in[2].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    for (auto& i : in) {
      SendInput(1, &i, sizeof i);
      Sleep(50);
    }
  }
  void screenshot(const std::string& name) const { jov::test::saveScreenBmp(rect(), gArtifacts / (name + ".bmp")); }

 private:
  fs::path dir_;
  jov::sys::Process process_;
  HWND main_ = nullptr;
};

using jov::test::darkLook;
using jov::test::expectPage;
using jov::test::lightLook;
using jov::test::Look;

TEST(Resolution, LauncherWindowScalesAndClicksHitTheSameControls) {
  Launcher l;
  ASSERT_NE(l.main(), nullptr) << "no visible launcher window";
  const Scale s{gDpi};
  RECT client{};
  GetClientRect(l.main(), &client);
  EXPECT_EQ(client.right, s.px(440));
  EXPECT_EQ(client.bottom, s.px(420));
  RECT r = l.rect();
  EXPECT_EQ(r.right - r.left, s.px(440));
  EXPECT_EQ(r.bottom - r.top, s.px(420));

  expectPage(l, lightLook, 0, "light settings");
  l.screenshot("dpi" + std::to_string(gDpi) + "-settings");
  l.click(300, 68);  // the help tab
  expectPage(l, lightLook, 1, "light help");
  l.click(70, 300);  // an empty spot: no hover in the picture
  Sleep(200);
  l.screenshot("dpi" + std::to_string(gDpi) + "-help");
  l.click(275, 23);  // the theme switch
  expectPage(l, darkLook, 1, "dark help");
  l.click(100, 68);  // the settings tab
  expectPage(l, darkLook, 0, "dark settings");
  // The tabs meet at view x 220: the last pixel of the first and the first of the second.
  l.click(219, 60);
  expectPage(l, darkLook, 0, "the settings tab's last column");
  l.click(220, 60);
  expectPage(l, darkLook, 1, "the help tab's first column");
}

// A window in this process is told it is now on a display of another resolution.
TEST(Resolution, MovedToAnotherResolution) {
  const int next = gDpi == 96 ? 144 : 96;
  const Scale before{gDpi}, after{next};
  jov::ui::Font regular = jov::ui::createFont("Tahoma", 9, false);
  jov::ui::Font bold = jov::ui::createFont("Tahoma", 10, true);
  uiState s;
  s.ready = true;
  jov::app::setNotice(s, jov::app::outageNotice);
  std::unique_ptr<jov::ui::Window> window;
  jov::app::viewHost host{[&] { window->repaintView(); }, [&](Rect r) { window->repaintView(r); }, [](bool) {},
                          [] {}, [] {}, [] {}};
  auto view = jov::app::newLightView(s, host, {}, std::nullopt, "1.0.25", nullptr);
  jov::ui::WindowEvents events;
  events.paint = [&](jov::ui::Canvas& c) { view->paint(c); };
  events.mouseDown = [&](int x, int y, jov::ui::Button) { view->mouseDown(x, y, jov::app::MouseButton::Left); };
  jov::Error err;
  window = jov::ui::Window::create("dpi", 440, 420, regular, bold, std::move(events), &err);
  ASSERT_TRUE(window) << err.text();
  window->makeBorderless(440, 420);
  ASSERT_FALSE(window->setBounds({10, 10, before.px(440), before.px(420)}));
  // The launcher's icon, from its own file.
  HMODULE exe = LoadLibraryExW(gLauncher.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);
  jov::ui::Icon icon(LoadImageW(exe, MAKEINTRESOURCEW(101), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  ASSERT_TRUE(icon);
  ASSERT_FALSE(window->setIcon(icon));
  HWND mainWindow = static_cast<HWND>(window->handle());
  auto iconWidth = [&](WPARAM which) {
    ICONINFO ii{};
    HICON h = reinterpret_cast<HICON>(SendMessageW(mainWindow, WM_GETICON, which, 0));
    if (!h || !GetIconInfo(h, &ii)) return 0;
    BITMAP bm{};
    GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    return static_cast<int>(bm.bmWidth);
  };
  // Each icon at the size the system shows at the resolution, from the resource's images.
  const int smallBefore = iconWidth(ICON_SMALL), bigBefore = iconWidth(ICON_BIG);
  EXPECT_EQ(smallBefore, before.px(16));
  EXPECT_EQ(bigBefore, before.px(32));
  window->show();
  HWND main = static_cast<HWND>(window->handle()), viewWindow = static_cast<HWND>(window->viewHandle());

  auto onUi = [&](std::function<void()> fn) {
    std::promise<void> done;
    jov::ui::post([&] {
      fn();
      done.set_value();
    });
    done.get_future().get();
  };
  int64_t spanBefore = 0, spanAfter = 0, pageAfterClick = -1;
  int smallAfter = 0, bigAfter = 0;
  RECT placed{}, client{};
  COLORREF atStart = 0;
  std::thread driver([&] {
    onUi([&] { UpdateWindow(viewWindow); });
    spanBefore = s.noticeSpan;
    RECT suggested{30, 40, 30 + after.px(440), 40 + after.px(420)};
    SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(next, next), reinterpret_cast<LPARAM>(&suggested));
    onUi([&] {
      UpdateWindow(viewWindow);
      spanAfter = s.noticeSpan;
      smallAfter = iconWidth(ICON_SMALL);
      bigAfter = iconWidth(ICON_BIG);
      GetWindowRect(main, &placed);
      GetClientRect(viewWindow, &client);
    });
    Sleep(300);
    // The start button, drawn where the new scale puts it.
    waitUntil([&] {
      jov::ui::WindowDc screen(nullptr);
      atStart = GetPixel(screen.get(), placed.left + after.px(160), placed.top + after.px(375));
      return atStart == lightLook.primary;
    }, 3000);
    // A press on the help tab in the new device pixels.
    PostMessageW(viewWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(after.px(300), after.px(68)));
    PostMessageW(viewWindow, WM_LBUTTONUP, 0, MAKELPARAM(after.px(300), after.px(68)));
    onUi([&] { pageAfterClick = s.page; });
    jov::ui::post([&] { window->requestClose(); });
  });
  window->run();
  driver.join();
  EXPECT_EQ(window->dpi(), next);
  EXPECT_EQ(smallAfter, after.px(16));
  EXPECT_EQ(bigAfter, after.px(32));
  FreeLibrary(exe);
  EXPECT_EQ(placed.left, 30);
  EXPECT_EQ(placed.top, 40);
  EXPECT_EQ(placed.right - placed.left, after.px(440));
  EXPECT_EQ(placed.bottom - placed.top, after.px(420));
  EXPECT_EQ(client.right, after.px(440));
  EXPECT_EQ(client.bottom, after.px(420));
  EXPECT_EQ(atStart, lightLook.primary);
  EXPECT_EQ(pageAfterClick, 1);
  // Fonts made for the new resolution measure the notice about as wide in view pixels; the
  // old fonts would measure it in the ratio of the resolutions.
  ASSERT_GT(spanBefore, 0);
  EXPECT_NEAR(static_cast<double>(spanAfter) / spanBefore, 1.0, 0.08) << spanBefore << " then " << spanAfter;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  beResolutionAware();
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    fprintf(stderr, "usage: ui_dpi_gui LAUNCHER.exe ARTIFACT-DIR\n");
    return 2;
  }
  gLauncher = argv[1];
  gArtifacts = argv[2];
  if (const char* d = std::getenv("JOV_GUI_DPI")) gDpi = std::atoi(d);
  ::testing::AddGlobalTestEnvironment(new jov::test::ReadyServerEnvironment(gLauncher));
  return RUN_ALL_TESTS();
}

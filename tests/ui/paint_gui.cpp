// The view's cached paint against its uncached paint, pixel for pixel, with real GDI and the
// launcher's fonts: off-screen through one view that goes from state to state (so every
// layer is redrawn or kept as it would be in use), and on screen through a real window whose
// notice ticker repaints the notice text alone.
// Run by run-gui-test: argv[1] is the launcher (unused), argv[2] the folder for pictures of
// a mismatch.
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

#include "app/view/light_ui.h"
#include "app/view/notice.h"
#include "ui/gdi_canvas_win.h"
#include "ui/gdi_win.h"
#include "ui/toolkit.h"

namespace {

namespace fs = std::filesystem;
using jov::app::uiState;
using jov::ui::Rect;

fs::path gArtifacts;

// Every pixel vector here holds W * H values, row by row from the top, so index i is the pixel (i
// % W, i / W): 2 * W + 5 is (5, 2).
constexpr int W = jov::app::viewRect.W, H = jov::app::viewRect.H;

constexpr char kLongNotice[] =
    "ประกาศจากเซิร์ฟเวอร์: ปิดปรับปรุงระบบคืนนี้ เวลา 02:00 ถึง 04:00 น. ระหว่างนี้จะเข้าเกมไม่ได้ ขออภัยในความไม่สะดวก";

// Callbacks that do nothing, for a test that paints by hand and has no window to invalidate.
jov::app::viewHost quietHost() {
  return {[] {}, [](Rect) {}, [](bool) {}, [] {}, [] {}, [] {}};
}

// Without JOV_SOURCE_DIR the view gets no logo. Both paints come from the same view, so they stay
// comparable either way.
std::shared_ptr<jov::ui::Image> logo() {
  const char* src = std::getenv("JOV_SOURCE_DIR");
  if (!src) return nullptr;
  std::ifstream in(fs::path(src) / "src" / "resources" / "logo.png", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return jov::ui::decodePng(bytes);
}

// A W x H off-screen surface like the screen's, read back as 32-bit pixels.
class Surface {
 public:
  // The bitmap is made from the screen's DC, because a new memory DC holds a 1 x 1 monochrome
  // bitmap and one made from it would be monochrome too.
  Surface() : screen_(nullptr), dc_(CreateCompatibleDC(screen_.get())), bmp_(CreateCompatibleBitmap(screen_.get(), W, H)),
              sel_(dc_.get(), bmp_.get()) {}
  HDC dc() const { return dc_.get(); }
  // Junk first, so a part that a paint leaves out shows.
  void clear(COLORREF junk) {
    jov::ui::Brush b(CreateSolidBrush(junk));
    RECT rc{0, 0, W, H};
    FillRect(dc_.get(), &rc, b.get());
  }
  std::vector<uint32_t> pixels() const { return readPixels(dc_.get(), 0, 0); }

  // Copies a W x H block of from, starting at (x, y), into a DIB whose bits can be read directly.
  // The result is empty if the DIB could not be made.
  static std::vector<uint32_t> readPixels(HDC from, int x, int y) {
    jov::ui::WindowDc screen(nullptr);
    jov::ui::MemoryDc mem(CreateCompatibleDC(screen.get()));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = W;
    // A negative height puts the top row first in memory; a positive one would store the picture
    // bottom up and turn the coordinates in differences() around.
    bi.bmiHeader.biHeight = -H;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    jov::ui::Bitmap dib(CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    std::vector<uint32_t> out;
    if (!dib) return out;
    jov::ui::Selection s(mem.get(), dib.get());
    BitBlt(mem.get(), 0, 0, W, H, from, x, y, SRCCOPY);
    // GDI may batch the BitBlt, so it must be finished before the bits are read through the
    // pointer.
    GdiFlush();
    out.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + W * H);
    // The top byte of a 32-bit pixel is no colour and may differ between sources, so only the 24
    // colour bits are kept for comparing.
    for (auto& p : out) p &= 0xFFFFFF;
    return out;
  }

 private:
  // Members are built in this order and destroyed in reverse, so the selection goes before the
  // bitmap and the DC it refers to.
  jov::ui::WindowDc screen_;
  jov::ui::MemoryDc dc_;
  jov::ui::Bitmap bmp_;
  jov::ui::Selection sel_;
};

void saveBmp(const std::vector<uint32_t>& px, const std::string& name) {
  fs::create_directories(gArtifacts);
  BITMAPFILEHEADER fh{};
  BITMAPINFOHEADER ih{};
  ih.biSize = sizeof ih;
  ih.biWidth = W;
  ih.biHeight = -H;
  ih.biPlanes = 1;
  ih.biBitCount = 32;
  fh.bfType = 0x4D42;
  // The pixels follow the two headers directly: 14 + 40 = 54 bytes.
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + W * H * 4;
  std::ofstream out(gArtifacts / (name + ".bmp"), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
  out.write(reinterpret_cast<const char*>(&ih), sizeof ih);
  out.write(reinterpret_cast<const char*>(px.data()), W * H * 4);
}

// The number of differing pixels; the first one is described in where.
int differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, std::string* where) {
  // Vectors of unequal size give -1 and not 0, so callers that test n != 0 count it as a mismatch.
  if (a.size() != b.size()) {
    *where = "sizes differ";
    return -1;
  }
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    // The post-increment lets only the first mismatch fill where, while n goes on counting. In the
    // text a is what was found and b what was wanted.
    if (n++ == 0) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "first at (%zu, %zu): %06X instead of %06X", i % W, i / W, a[i], b[i]);
      *where = buf;
    }
  }
  return n;
}

// The canvases get only the raw handles from r() and b(), so a Fonts object has to outlive them;
// both tests declare it first.
struct Fonts {
  jov::ui::Font regular = jov::ui::createFont("Tahoma", 9, false);
  jov::ui::Font bold = jov::ui::createFont("Tahoma", 10, true);
  HFONT r() const { return static_cast<HFONT>(regular.get()); }
  HFONT b() const { return static_cast<HFONT>(bold.get()); }
};

// One step of the walk: a change to the state or the view, then the notice offsets to look at
// (a negative one counts back from the end of the cycle).
struct Step {
  const char* name;
  // Gets the same state object the view was made with, so a change shows in the next paint without
  // a new view.
  std::function<void(uiState&, jov::app::LightView&)> change;
};

TEST(CachedPaint, SameAsUncachedThroughPagesThemesStatesHoverAndFocus) {
  Fonts fonts;
  uiState s;
  s.ready = true;
  s.patchVersion = "1.0.0";
  s.patchMessage = "พร้อมเล่น";
  s.effectsKnown = true;
  s.bulletin = 1;
  jov::app::setNotice(s, kLongNotice);
  auto view = jov::app::newLightView(s, quietHost(), {}, std::nullopt, "1.0.25", logo());
  Surface cached, direct;
  jov::ui::GdiCanvas onCached(cached.dc(), fonts.r(), fonts.b()), onDirect(direct.dc(), fonts.r(), fonts.b());

  // The order matters: each step changes only what it names and inherits the rest. "dark
  // download", for example, is still busy because "dark busy" set it.
  const std::vector<Step> steps{
      {"light settings", [](uiState&, jov::app::LightView&) {}},
      {"hover start", [](uiState&, jov::app::LightView& v) { v.mouseMove(200, 380); }},
      {"focus tab", [](uiState&, jov::app::LightView& v) {
         for (int i = 0; i < 5; ++i) v.keyDown(jov::app::keyTab);
       }},
      {"hover choice", [](uiState&, jov::app::LightView& v) { v.mouseMove(250, 186); }},
      {"light help", [](uiState& st, jov::app::LightView&) { st.page = 1; }},
      {"dark help", [](uiState& st, jov::app::LightView&) { st.darkTheme = true; }},
      {"dark hover update", [](uiState&, jov::app::LightView& v) { v.mouseMove(100, 200); }},
      {"dark settings focus theme", [](uiState& st, jov::app::LightView& v) {
         st.page = 0;
         v.mouseMove(5, 405);
         for (int i = 0; i < 4; ++i) v.keyDown(jov::app::keyTab);
       }},
      {"dark game running", [](uiState& st, jov::app::LightView&) { st.gameRunning = true; }},
      {"dark busy", [](uiState& st, jov::app::LightView&) {
         st.gameRunning = false;
         st.busy = true;
         st.patchMessage = "กำลังตรวจสอบไฟล์";
         st.progress = 0.4;
       }},
      {"dark download", [](uiState& st, jov::app::LightView&) {
         st.download = {"runtime-1.0.1.zip", 5 << 20, 12 << 20, 1.5e6, 2};
         st.progress = 0.3;
       }},
      {"light download later", [](uiState& st, jov::app::LightView&) {
         st.darkTheme = false;
         // Theme and received bytes change here, from 5 MiB to 9 MiB, while progress stays at the
         // 0.3 of the step before.
         st.download.Received = 9 << 20;
       }},
      {"light launching", [](uiState& st, jov::app::LightView&) {
         st.download = {};
         st.launching = true;
         st.progress = 1.0;
         st.patchMessage = "กำลังเปิดตัวเกม...";
       }},
      {"light outage", [](uiState& st, jov::app::LightView&) {
         st.busy = st.launching = false;
         st.serviceOutages = std::map<std::string, bool>{{"presence", true}};
         jov::app::refreshDisplayedNotice(st);
       }},
      {"dark outage", [](uiState& st, jov::app::LightView&) { st.darkTheme = true; }},
      {"short notice", [](uiState& st, jov::app::LightView&) {
         // The arrow needs a map to be there; "light outage" put it in, so this step cannot come
         // before that one.
         st.serviceOutages->clear();
         jov::app::setNotice(st, "ข่าว");
       }},
      {"no notice", [](uiState& st, jov::app::LightView&) { jov::app::setNotice(st, ""); }},
      {"notice again", [](uiState& st, jov::app::LightView&) {
         st.darkTheme = false;
         jov::app::setNotice(st, kLongNotice);
       }},
  };
  int compared = 0;
  for (const Step& step : steps) {
    step.change(s, *view);
    // The span is known after the first paint of a notice.
    cached.clear(RGB(255, 0, 255));
    view->paint(onCached);
    const int64_t span = s.noticeSpan;
    std::vector<int64_t> offsets{s.noticeOffset};
    // A start, a middle and three places near the end of the cycle, where the text wraps. A span
    // of 400 gives 0, 37, 70, 393 and 399; without a span only the current offset is compared.
    if (span > 0) offsets = {0, 37, span - 330, span - 7, span - 1};
    for (int64_t offset : offsets) {
      // A span below 330 makes one offset negative, such as 200 - 330 = -130; it is skipped.
      if (offset < 0) continue;
      s.noticeOffset = offset;
      // The two surfaces get different junk colours, so a pixel that both paints leave out still
      // counts as a difference.
      cached.clear(RGB(255, 0, 255));
      direct.clear(RGB(0, 255, 0));
      view->paint(onCached);
      view->paintUncached(onDirect);
      GdiFlush();
      std::vector<uint32_t> a = cached.pixels(), b = direct.pixels();
      std::string where;
      int n = differences(a, b, &where);
      EXPECT_EQ(n, 0) << step.name << " at offset " << offset << ": " << where;
      if (n != 0) {
        // The name holds the step but not the offset, so the pictures of a later mismatch in the
        // same step replace the earlier ones.
        saveBmp(a, std::string("cached-") + step.name);
        saveBmp(b, std::string("uncached-") + step.name);
      }
      ++compared;
    }
    // The next step may bring a shorter notice, so its first paint must not start from an offset
    // near the end of this one.
    s.noticeOffset = 0;
  }
  std::printf("[ compared ] %d frames\n", compared);
}

// The real window: each ticker step repaints only the notice text, and what is on screen is
// the uncached paint of the same state, through a wrap of the marquee and a hover change.
TEST(CachedPaint, WindowTicksShowTheUncachedFrame) {
  Fonts fonts;
  uiState s;
  s.ready = true;
  s.patchVersion = "1.0.0";
  jov::app::setNotice(s, "ข่าวสั้น ๆ จากเซิร์ฟเวอร์");
  std::unique_ptr<jov::ui::Window> window;
  std::vector<Rect> areas;
  int full = 0;
  // The view needs its host before the window exists, so the lambdas capture window by reference.
  // No repaint may be asked for until create() has filled it.
  jov::app::viewHost host{[&] {
                            ++full;
                            window->repaintView();
                          },
                          [&](Rect r) {
                            areas.push_back(r);
                            window->repaintView(r);
                          },
                          [](bool) {}, [] {}, [] {}, [] {}};
  auto view = jov::app::newLightView(s, host, {}, std::nullopt, "1.0.25", logo());
  jov::ui::WindowEvents events;
  // The window is painted through the cached path, which puts that path's result on screen to be
  // held against paintUncached().
  events.paint = [&](jov::ui::Canvas& c) { view->paint(c); };
  jov::Error err;
  window = jov::ui::Window::create("paint", W, H, fonts.regular, fonts.bold, std::move(events), &err);
  ASSERT_TRUE(window) << err.text();
  window->makeBorderless(W, H);
  ASSERT_FALSE(window->setBounds({0, 0, W, H}));
  window->show();
  window->bringToFront();

  Surface direct;
  jov::ui::GdiCanvas onDirect(direct.dc(), fonts.r(), fonts.b());
  HWND viewWindow = static_cast<HWND>(window->viewHandle());
  // Runs fn on the UI thread, paints what it invalidated and returns the uncached frame.
  auto step = [&](std::function<void()> fn) {
    // Waits for the UI thread, so it may be called only from another thread; on the UI thread the
    // posted function would never get to run. The wait also keeps done and fn alive while they are
    // used by reference.
    std::promise<std::vector<uint32_t>> done;
    jov::ui::post([&] {
      fn();
      // Paints the pending invalid area at once, so the screen is drawn from the same state as the
      // uncached frame made next.
      UpdateWindow(viewWindow);
      direct.clear(RGB(0, 255, 0));
      view->paintUncached(onDirect);
      GdiFlush();
      done.set_value(direct.pixels());
    });
    return done.get_future().get();
  };
  auto onScreen = [&] {
    RECT r;
    GetWindowRect(viewWindow, &r);
    jov::ui::WindowDc screen(nullptr);
    return Surface::readPixels(screen.get(), r.left, r.top);
  };
  // Filled by the driver thread and read only after join(), so it needs no lock.
  std::vector<std::string> failures;
  std::thread driver([&] {
    auto expectScreen = [&](const std::vector<uint32_t>& want, const std::string& what) {
      std::string where;
      int n = -1;
      // The screen may lag behind the paint, so it is read up to 40 times, 25 ms apart, about a
      // second in all, until it matches.
      for (int i = 0; i < 40 && n != 0; ++i, Sleep(25)) n = differences(onScreen(), want, &where);
      if (n != 0) {
        failures.push_back(what + ": " + std::to_string(n) + " pixels differ, " + where);
        // The number is taken after the push, so the first failure saves screen-1 and uncached-1
        // as a pair.
        saveBmp(onScreen(), "screen-" + std::to_string(failures.size()));
        saveBmp(want, "uncached-" + std::to_string(failures.size()));
      }
    };
    Sleep(300);
    expectScreen(step([] {}), "first frame");
    // 200 steps of 2 pixels cross the end of the 328-pixel cycle.
    for (int i = 1; i <= 200; ++i) {
      std::vector<uint32_t> want = step([&] { view->noticeTick(); });
      // Tick 164 reaches 164 * 2 = 328, the end of the cycle, and tick 165 is the first beyond it.
      // With every 20th tick that makes 12 comparisons.
      if (i % 20 == 0 || i == 164 || i == 165) expectScreen(want, "tick " + std::to_string(i));
    }
    // Both changes go into one step, so a whole repaint and a text repaint are pending together
    // when UpdateWindow paints.
    expectScreen(step([&] {
                   view->mouseMove(200, 380);  // hover start: the whole view again
                   view->noticeTick();
                 }),
                 "hover and tick");
    expectScreen(step([&] { view->noticeTick(); }), "tick after hover");
    // Closing lets run() return on the main thread, which then reaches join().
    jov::ui::post([&] { window->requestClose(); });
  });
  // Runs the functions that the driver posts, so it has to come before join(); the other way round
  // both threads would wait forever.
  window->run();
  driver.join();
  for (const auto& f : failures) ADD_FAILURE() << f;
  // The driver makes 202 ticks: 200 in the loop and two around the hover change.
  EXPECT_GE(areas.size(), 200u);
  // A partial repaint of any other area would mean that a tick redraws more than the notice text.
  for (const Rect& r : areas) EXPECT_EQ(r, jov::app::noticeTextArea);
  EXPECT_GE(full, 1);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already taken its own flags out of argc and argv, so the count and argv[2]
  // refer to the program's own arguments.
  if (argc < 3) {
    fprintf(stderr, "usage: ui_paint_gui LAUNCHER.exe ARTIFACT-DIR\n");
    return 2;
  }
  gArtifacts = argv[2];
  return RUN_ALL_TESTS();
}

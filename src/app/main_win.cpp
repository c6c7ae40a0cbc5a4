// The window side of the normal start: the real toolkit behind launcherPlatform. The order
// of the steps and what each failure does are decided in main.cpp; here each step is the
// few toolkit calls it takes. Background tasks only ever post to the UI thread, and what
// they post after the loop has ended never runs.
#include <windows.h>

#include <cstdio>
#include <thread>

#include "app/view/light_ui.h"
#include "app/main.h"
#include "app/view/notice.h"
#include "app/view/tray.h"
#include "resources/resource_ids.h"
#include "base/encoding.h"
#include "sys/process.h"
#include "ui/toolkit.h"

namespace jov::app {

namespace {

// The notice moves 2 pixels every 50 ms while the window is on screen, on the window's own
// timer: the step runs on the UI thread and no other thread wakes for it. A step repaints
// the notice text alone (the view asks for more when more has changed). With nothing to
// move (no notice, or the window hidden or minimised, where nobody sees the line move) the
// timer slows to twice a second and only looks again, so an idle launcher is not woken 20
// times a second; a notice that arrives starts moving within half a second. The timer ends
// with the window.
constexpr std::chrono::milliseconds kNoticeStep{50}, kNoticeIdleLook{500};

void startNoticeTicker(const Context& ctx, ui::Window& window, uiState& state, LightView& view) {
  window.tick(kNoticeStep, [ctx, &window, &state, &view] {
    if (ctx.done() || window.disposed() || !window.visible() || state.notice.empty()) return kNoticeIdleLook;
    view.noticeTick();
    return kNoticeStep;
  });
}

// The folder of the running executable. The only place in the launcher that asks the
// system for its own path.
Error executableFolder(std::filesystem::path& out) {
  std::filesystem::path exe;
  if (Error err = sys::currentExecutable(exe)) return err;
  out = exe.parent_path();
  return {};
}

// What the window says, one line each: the start button, the status and the notice. It is
// the view's window text, which screen readers read out; set only when it changes, since
// the notice ticker repaints 20 times a second. The UTF-8 lines are compared first, so an
// unchanged text costs no conversion.
struct windowText {
  std::string button, message, notice;
  bool set = false;
};

void mirrorWindowText(void* view, const uiState& s, windowText& last) {
  if (!view) return;
  std::string button = startButtonLabel(s);
  if (last.set && button == last.button && s.patchMessage == last.message && s.notice == last.notice) return;
  last = {std::move(button), s.patchMessage, s.notice, true};
  std::wstring text = widen(last.button + "\n" + last.message + "\n" + last.notice);
  SetWindowTextW(static_cast<HWND>(view), text.c_str());
}

// Everything the window side makes during a start, released in the order main.cpp gives.
struct windowSide {
  void* monitor = nullptr;
  ui::Font regular, bold;
  std::string version;
  Context context;
  uiState* state = nullptr;
  std::unique_ptr<LightView> view;
  std::unique_ptr<ui::Window> window;
  ui::Icon windowIcon;
  std::unique_ptr<trayController> tray;
  std::thread layoutFix;
  windowText viewText;  // what the view's window text says now
};

// The view's requests, carried out on the window while it exists.
viewHost hostFor(windowSide& w) {
  auto with = [&w](auto f) {
    return [&w, f](auto... args) {
      if (w.window) f(*w.window, args...);
    };
  };
  viewHost h;
  h.repaint = with([](ui::Window& win) { win.repaintView(); });
  h.repaintArea = with([](ui::Window& win, ui::Rect r) { win.repaintView(r); });
  h.setHandCursor = with([](ui::Window& win, bool hand) { win.setHandCursor(hand); });
  h.beginWindowDrag = with([](ui::Window& win) { win.beginCaptionDrag(); });
  h.minimise = with([](ui::Window& win) { win.minimise(); });
  h.requestClose = with([](ui::Window& win) { win.requestClose(); });
  return h;
}

MouseButton buttonOf(ui::Button b) {
  return b == ui::Button::Left ? MouseButton::Left : b == ui::Button::Right ? MouseButton::Right : MouseButton::Middle;
}

Error createWindow(windowSide& w, shell& sh, windowWiring wiring) {
  w.version = sh.launcherVersion;
  w.context = sh.context;
  w.state = &sh.state;
  auto logo = ui::decodePng(ui::resourceBytes(JOV_IDR_LOGO));
  w.view = newLightView(sh.state, hostFor(w), std::move(wiring.actions), std::move(wiring.background),
                        sh.launcherVersion, logo);

  ui::WindowEvents events;
  LightView* view = w.view.get();
  events.paint = [view, &w](ui::Canvas& c) {
    view->paint(c);
    if (w.window) mirrorWindowText(w.window->viewHandle(), *w.state, w.viewText);
  };
  events.mouseDown = [view](int x, int y, ui::Button b) { view->mouseDown(x, y, buttonOf(b)); };
  events.mouseMove = [view](int x, int y) { view->mouseMove(x, y); };
  events.keyDown = [view](int vk) { view->keyDown(vk); };
  events.sizeChanged = [&w] {
    if (!w.window) return;  // the first WM_SIZE comes while the window is being made
    w.window->pinViewBounds();
    w.window->repaintView();
  };
  events.disposing = std::move(wiring.disposing);
  events.starting = std::move(wiring.starting);

  Error err;
  w.window = ui::Window::create("Orvane", viewRect.W, viewRect.H, w.regular, w.bold, std::move(events), &err);
  if (!w.window) return err;

  sh.owner = w.window.get();
  sh.showError = [&w](std::string_view text) { ui::showError(w.window.get(), text); };
  sh.repaint = [&w] {
    if (w.window) w.window->repaintView();
  };
  sh.windowExists = [&w] { return w.window && !w.window->disposed(); };
  sh.close = [&w] {
    if (w.window) w.window->requestClose();
  };
  sh.windowHandle = [&w]() -> void* { return w.window ? w.window->handle() : nullptr; };
  return {};
}

launcherPlatform windowsPlatform(windowSide& w) {
  launcherPlatform p;
  p.programFolder = executableFolder;
  p.printError = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  p.showUnowned = [](std::string_view text) { ui::showError(nullptr, text); };
  p.takeStartMonitor = [&w] { w.monitor = ui::startMonitor(); };
  // A font that cannot be made stays null: the toolkit then draws with the default font.
  p.createFonts = [&w] {
    w.regular = ui::createFont("Tahoma", 9, false);
    w.bold = ui::createFont("Tahoma", 10, true);
  };
  p.releaseFonts = [&w] {
    ui::releaseFont(w.bold);
    ui::releaseFont(w.regular);
  };
  p.post = ui::post;
  p.createWindow = [&w](shell& sh, windowWiring wiring) { return createWindow(w, sh, std::move(wiring)); };
  p.disposeWindow = [&w] { w.window.reset(); };
  p.setWindowIcon = [&w] { return configureWindowIcon(*w.window, &w.windowIcon); };
  p.releaseWindowIcon = [&w] { ui::releaseIcon(w.windowIcon); };
  p.createTray = [&w]() -> Error {
    Error err;
    w.tray = newTrayController(*w.window, w.version, &err);
    if (!w.tray) return err ? err : Error::make("");
    return {};
  };
  p.hideToTray = [&w] { return w.tray->Hide(); };
  p.disposeTray = [&w] { w.tray->Dispose(); };
  p.makeBorderless = [&w] {
    w.window->setTitle("Orvane v" + w.version);
    w.window->makeBorderless(viewRect.W, viewRect.H);
  };
  // The toolkit's first layout may place the view differently once the frame is gone.
  p.startLayoutFix = [&w] {
    w.layoutFix = std::thread([&w, ctx = w.context] {
      if (ctx.wait(std::chrono::milliseconds(150))) return;
      ui::post([&w] {
        if (w.window->disposed()) return;
        w.window->pinViewBounds();
        w.window->repaintView();
      });
    });
  };
  p.centreWindow = [&w] { return centerWindow(*w.window, w.monitor); };
  p.showWindow = [&w] {
    w.window->show();
    // A launcher started from another program's window still takes the keyboard at once.
    w.window->bringToFront();
  };
  p.startNoticeTicker = [&w] { startNoticeTicker(w.context, *w.window, *w.state, *w.view); };
  // The process ends with 0 however the loop ended.
  p.runMessageLoop = [&w] { (void)w.window->run(); };
  p.joinWindowTasks = [&w] {
    if (w.layoutFix.joinable()) w.layoutFix.join();
  };
  return p;
}

}  // namespace

int runLauncher(const std::vector<std::string>& args, const launcherHooks& hooks) {
  windowSide w;
  return runLauncher(args, windowsPlatform(w), hooks);
}

}  // namespace jov::app

// The normal start builds everything the window needs in a fixed order, runs the message
// loop, and tears down in a fixed order once the window is gone. Background tasks only
// ever post to the UI thread, and what they post after the loop has ended never runs.
#include <windows.h>

#include <cstdio>
#include <thread>

#include "app/appearance.h"
#include "app/light_ui.h"
#include "app/main.h"
#include "app/notice.h"
#include "app/tray.h"
#include "appversion/appversion.h"
#include "base/context.h"
#include "resources/resource_ids.h"
#include "ui/toolkit.h"

namespace jov::app {

namespace {

constexpr int kWidth = 440, kHeight = 420;

// The notice moves 2 pixels every 50 ms while the window is on screen. The task only posts
// steps; the state is read and written on the UI thread. A minimised window counts as off
// screen too: nobody sees the line move, so it is not repainted 20 times a second.
std::thread startNoticeTicker(const Context& ctx, ui::Window& window, uiState& state) {
  return std::thread([ctx, &window, &state] {
    (void)every(ctx, std::chrono::milliseconds(50), [&window, &state] {
      ui::post([&window, &state] {
        if (window.disposed() || !window.visible() || state.notice.empty()) return;
        advanceNotice(state);
        window.repaintView();
      });
    });
  });
}

class WindowHost : public ViewHost {
 public:
  ui::Window* window = nullptr;
  void repaint() override {
    if (window) window->repaintView();
  }
  void setHandCursor(bool hand) override {
    if (window) window->setHandCursor(hand);
  }
  void beginWindowDrag() override {
    if (window) window->beginCaptionDrag();
  }
  void minimise() override {
    if (window) window->minimise();
  }
  void requestClose() override {
    if (window) window->requestClose();
  }
};

bool executableFolder(std::filesystem::path* out) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return false;
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    if (buf.size() > 32768) return false;
    buf.resize(buf.size() * 2);
  }
  *out = std::filesystem::path(buf).parent_path();
  return true;
}

int normalStart(const launcherHooks& hooks) {
  std::filesystem::path root;
  if (!executableFolder(&root)) {
    std::fprintf(stderr, "JOVLauncher: cannot determine the program's path (error %lu)\n", GetLastError());
    return 2;
  }
  const std::string version = appversion::Version();

  std::string pendingFailure = hooks.consumeResult ? hooks.consumeResult(root) : std::string();

  auto made = withCancel(Context::background());
  std::function<void()> cancelApp = made.second;
  uiState state;
  shell sh{root, version, state, made.first, pendingFailure};
  state.patchMessage = "กำลังตรวจอัปเดต";
  state.darkTheme = loadDarkTheme(root);
  if (hooks.loadState) hooks.loadState(sh);

  void* monitor = ui::startMonitor();

  ui::Font regular = ui::createFont("Tahoma", 9, false);
  ui::Font bold = ui::createFont("Tahoma", 10, true);

  std::error_code ec;
  std::filesystem::create_directories(root / "JOV_data" / "perfect_sound", ec);
  if (ec) {
    ui::showError(nullptr, "สร้างโฟลเดอร์ JOV_data ไม่สำเร็จ: " + ec.message());
    ui::releaseFont(bold);
    ui::releaseFont(regular);
    return 0;
  }

  const Context& appContext = sh.context;
  WindowHost host;
  std::unique_ptr<ui::Window> window;
  std::unique_ptr<trayController> tray;
  Error trayErr;

  viewActions actions;
  actions.hide = [&] {
    if (!tray) {
      ui::showError(window.get(), "สร้างไอคอนถาดระบบไม่ได้: " + trayErr.text());
      return;
    }
    if (Error err = tray->Hide()) ui::showError(window.get(), "ซ่อนโปรแกรมไม่ได้: " + err.text());
  };
  sh.showError = [&](std::string_view text) { ui::showError(window.get(), text); };
  sh.repaint = [&] {
    if (window) window->repaintView();
  };
  sh.windowExists = [&] { return window && !window->disposed(); };
  sh.close = [&] {
    if (window) window->requestClose();
  };
  actions.theme = [&] { themeAction(sh); };
  // The flows of later parts; without them their controls stay inert.
  auto plain = [&](const std::function<void(shell&)>& f) -> std::function<void()> {
    if (!f) return nullptr;
    return [&sh, f] { f(sh); };
  };
  actions.startGame = plain(hooks.startGame);
  actions.manualCheck = plain(hooks.manualCheck);
  actions.windowMode = plain(hooks.windowMode);
  if (hooks.bulletin) actions.bulletin = [&](int64_t m) { hooks.bulletin(sh, m); };
  if (hooks.lighting) actions.lighting = [&](bool n) { hooks.lighting(sh, n); };
  backgroundActions bg;
  bg.choose = plain(hooks.choosePicture);
  bg.restore = plain(hooks.restorePicture);
  if (hooks.effects) bg.effects = [&](bool on) { hooks.effects(sh, on); };
  bg.beforeAction = [&](const std::string& id) { return actionGuard(sh, hooks, id); };

  auto logo = ui::decodePng(ui::resourceBytes(JOV_IDR_LOGO));
  auto view = newLightView(state, host, actions, bg, version, logo);

  ui::WindowEvents events;
  events.paint = [&](ui::Canvas& c) { view->paint(c); };
  events.mouseDown = [&](int x, int y, ui::Button b) {
    view->mouseDown(x, y, b == ui::Button::Left ? MouseButton::Left : b == ui::Button::Right ? MouseButton::Right
                                                                                          : MouseButton::Middle);
  };
  events.mouseMove = [&](int x, int y) { view->mouseMove(x, y); };
  events.keyDown = [&](int vk) { view->keyDown(vk); };

  std::thread ticker;
  events.sizeChanged = [&] {
    if (!window) return;  // the first WM_SIZE comes while the window is being made
    window->pinViewBounds();
    window->repaintView();
  };
  events.disposing = [&] { cancelApp(); };
  events.starting = [&] {
    if (hooks.refreshGameActivity) hooks.refreshGameActivity(sh);
    (void)centerWindow(*window, monitor);
    window->show();
    // A launcher started from another program's window still takes the keyboard at once.
    window->bringToFront();
    if (hooks.autoCheck) hooks.autoCheck(sh);
    ticker = startNoticeTicker(appContext, *window, state);
    if (hooks.started) hooks.started(sh);
  };

  Error err;
  window = ui::Window::create("Orvane", kWidth, kHeight, regular, bold, std::move(events), &err);
  if (!window) {
    std::fprintf(stderr, "JOVLauncher: %s\n", err.text().c_str());
    ui::releaseFont(bold);
    ui::releaseFont(regular);
    return 2;
  }
  host.window = window.get();

  ui::Icon windowIcon;
  if (Error e = configureWindowIcon(*window, &windowIcon)) {
    ui::showError(window.get(), "กำหนดไอคอนโปรแกรมไม่สำเร็จ: " + e.text());
    window.reset();
    cancelApp();
    ui::releaseFont(bold);
    ui::releaseFont(regular);
    return 0;
  }

  tray = newTrayController(*window, version, &trayErr);

  window->setTitle("Orvane v" + version);
  window->makeBorderless(kWidth, kHeight);

  // The toolkit's first layout may place the view differently once the frame is gone.
  std::thread pinTask([&] {
    if (appContext.wait(std::chrono::milliseconds(150))) return;
    ui::post([&] {
      if (window->disposed()) return;
      window->pinViewBounds();
      window->repaintView();
    });
  });

  int code = window->run();

  // Shutdown, in order. The disposing event has already cancelled the context.
  if (tray) tray->Dispose();
  ui::releaseIcon(windowIcon);
  cancelApp();
  if (sh.presenceDone) (void)sh.presenceDone->wait(presenceShutdownWait);
  if (ticker.joinable()) ticker.join();
  if (pinTask.joinable()) pinTask.join();
  ui::releaseFont(bold);
  ui::releaseFont(regular);
  (void)code;
  return 0;
}

}  // namespace

int runLauncher(const std::vector<std::string>& args, const launcherHooks& hooks) {
  if (startModeFor(args) != StartMode::Normal) return runWorkerMode(args, hooks);
  return normalStart(hooks);
}

}  // namespace jov::app

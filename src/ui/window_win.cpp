// The top-level window and its one custom-drawn view. The view never erases its background
// and composes each paint from off-screen layers, so the window does not flicker when the
// notice ticker repaints it 20 times a second.
#include <windows.h>
#include <windowsx.h>

#include "ui/dispatch_win.h"
#include "ui/gdi_canvas_win.h"
#include "ui/gdi_win.h"
#include "ui/toolkit.h"
#include "ui/wide_win.h"

namespace jov::ui {

struct Window::Impl {
  HWND main = nullptr;
  HWND view = nullptr;
  int width = 0, height = 0;  // view pixels
  // The caller's fonts, made for the system resolution (fontDpi), are borrowed; at another
  // resolution the window makes fonts of the same size for it and uses those.
  HFONT baseRegular = nullptr, baseBold = nullptr;
  int fontDpi = 96;
  Font ownRegular, ownBold;
  HFONT regular = nullptr, bold = nullptr;  // the fonts the view paints with now
  Scale scale;                              // the window's resolution
  HICON icon = nullptr;                     // borrowed from the caller
  IconObject iconBig, iconSmall;            // its images at the sizes shown at this resolution
  WindowEvents events;
  std::function<std::chrono::milliseconds()> tick;  // the caller's step, on the window's timer
  UINT tickPeriod = 0;                               // the timer's period now (ms)
  bool hand = false;
  bool started = false;
};

namespace {

constexpr wchar_t kMainClass[] = L"JOV.Main";
constexpr wchar_t kViewClass[] = L"JOV.View";
constexpr UINT_PTR kTickTimer = 1;

int systemDpi() {
  WindowDc screen(nullptr);
  return screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 96;
}

// The window's own resolution; systems before per-monitor resolutions have only the system's.
int windowDpi(HWND h) {
  using Fn = UINT(WINAPI*)(HWND);
  static const Fn getDpiForWindow =
      reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow && h) {
    if (UINT dpi = getDpiForWindow(h)) return static_cast<int>(dpi);
  }
  return systemDpi();
}

// base, or a font of the same face, weight and point size made for dpi into own.
HFONT fontFor(HFONT base, int baseDpi, int dpi, Font& own) {
  own.reset();
  LOGFONTW lf{};
  if (!base || dpi == baseDpi || !GetObjectW(base, sizeof lf, &lf) || lf.lfHeight >= 0) return base;
  const int points = MulDiv(-lf.lfHeight, 72, baseDpi);
  lf.lfHeight = -MulDiv(points, dpi, 72);
  lf.lfWidth = 0;
  own = Font(CreateFontIndirectW(&lf));
  // A font that cannot be made leaves the base one: text at the wrong size rather than none.
  return own ? static_cast<HFONT>(own.get()) : base;
}

int metricForDpi(int index, int dpi) {
  using Fn = int(WINAPI*)(int, UINT);
  static const Fn forDpi = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  return forDpi ? forDpi(index, static_cast<UINT>(dpi)) : MulDiv(GetSystemMetrics(index), dpi, systemDpi());
}

// The window's big and small icons at the sizes the system shows at the window's resolution,
// each taken from the icon resource's own image of that size; the icon as given where a
// copy cannot be made.
void applyIcons(Window::Impl* w) {
  if (!w->icon || !w->main) return;
  auto sized = [w](int cx, int cy) {
    const int dpi = w->scale.dpi;
    return IconObject(static_cast<HICON>(
        CopyImage(w->icon, IMAGE_ICON, metricForDpi(cx, dpi), metricForDpi(cy, dpi), LR_COPYFROMRESOURCE)));
  };
  IconObject big = sized(SM_CXICON, SM_CYICON), small = sized(SM_CXSMICON, SM_CYSMICON);
  SendMessageW(w->main, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big ? big.get() : w->icon));
  SendMessageW(w->main, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small ? small.get() : w->icon));
  // The window shows the new ones now: the old copies can go.
  w->iconBig = std::move(big);
  w->iconSmall = std::move(small);
}

// Everything the window draws and measures follows the new resolution from here on.
void applyDpi(Window::Impl* w, int dpi) {
  if (dpi <= 0) dpi = 96;
  // The same resolution again keeps the fonts: layers drawn with them stay valid.
  if (w->regular && dpi == w->scale.dpi) return;
  w->scale = Scale{dpi};
  w->regular = fontFor(w->baseRegular, w->fontDpi, w->scale.dpi, w->ownRegular);
  w->bold = fontFor(w->baseBold, w->fontDpi, w->scale.dpi, w->ownBold);
}

Window::Impl* implOf(HWND h) { return reinterpret_cast<Window::Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA)); }

// Both windows carry the shared record from creation on; before it is attached (and while
// WM_NCCREATE attaches it) the default handling applies.
Window::Impl* attachedImpl(HWND h, UINT msg, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return nullptr;
  }
  return implOf(h);
}

LRESULT CALLBACK viewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window::Impl* w = attachedImpl(h, msg, lp);
  if (!w) return DefWindowProcW(h, msg, wp, lp);
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // the paint covers everything itself
    case WM_PAINT: {
      // The view composes its frame from layers it keeps and copies them in whole, so it
      // paints straight onto the window; the system limits the paint to the invalid part.
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (dc) {
        GdiCanvas canvas(dc, w->regular, w->bold, w->scale);
        if (w->events.paint) w->events.paint(canvas);
      }
      EndPaint(h, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
      SetFocus(h);
      Button b = msg == WM_LBUTTONDOWN ? Button::Left : msg == WM_RBUTTONDOWN ? Button::Right : Button::Middle;
      if (w->events.mouseDown) w->events.mouseDown(w->scale.view(GET_X_LPARAM(lp)), w->scale.view(GET_Y_LPARAM(lp)), b);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (w->events.mouseMove) w->events.mouseMove(w->scale.view(GET_X_LPARAM(lp)), w->scale.view(GET_Y_LPARAM(lp)));
      return 0;
    case WM_KEYDOWN:
      if (w->events.keyDown) w->events.keyDown(static_cast<int>(wp));
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTALLKEYS;
    case WM_SETCURSOR:
      if (LOWORD(lp) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, w->hand ? IDC_HAND : IDC_ARROW));
        return TRUE;
      }
      break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK mainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Window::Impl* w = attachedImpl(h, msg, lp);
  if (!w) return DefWindowProcW(h, msg, wp, lp);
  switch (msg) {
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      mm->ptMinTrackSize = {w->scale.px(w->width), w->scale.px(w->height)};
      mm->ptMaxTrackSize = mm->ptMinTrackSize;
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved to a display of another resolution (or its scale changed): new fonts, and the
      // size the system suggests, which keeps the window where the user put it.
      applyDpi(w, HIWORD(wp));
      applyIcons(w);
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      if (w->view) {
        MoveWindow(w->view, 0, 0, w->scale.px(w->width), w->scale.px(w->height), FALSE);
        InvalidateRect(w->view, nullptr, FALSE);
      }
      return 0;
    }
    case WM_TIMER:
      if (wp == kTickTimer && w->tick) {
        // The step may replace the timer's function; it runs from a copy.
        auto step = w->tick;
        const UINT next = static_cast<UINT>(step().count());
        // Set again only when the period changes: each setting is a call into the system.
        if (w->tick && next != w->tickPeriod && w->main) {
          w->tickPeriod = next;
          SetTimer(w->main, kTickTimer, next, nullptr);
        }
      }
      return 0;
    case WM_SIZE:
      if (w->events.sizeChanged && wp != SIZE_MINIMIZED) w->events.sizeChanged();
      return 0;
    case WM_SETFOCUS:
    case WM_ACTIVATE:
      if (w->view && (msg == WM_SETFOCUS || LOWORD(wp) != WA_INACTIVE)) SetFocus(w->view);
      if (msg == WM_SETFOCUS) return 0;
      break;
    case WM_DESTROY:
      if (w->events.disposing) w->events.disposing();
      w->main = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// Registers the two window classes once per process. A class that is already there (a
// second window in the same run) is fine; any other refusal means no window can be made.
Error registerClasses() {
  static Error result = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpfnWndProc = mainProc;
    wc.lpszClassName = kMainClass;
    auto add = [&wc]() -> Error {
      if (RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) return {};
      return lastError("register the window class");
    };
    if (Error err = add()) return err;
    wc.lpfnWndProc = viewProc;
    wc.lpszClassName = kViewClass;
    wc.style = CS_HREDRAW | CS_VREDRAW;  // repaint whenever resized
    return add();
  }();
  return result;
}

}  // namespace

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Window::~Window() {
  if (impl_->main) DestroyWindow(impl_->main);
}

std::unique_ptr<Window> Window::create(std::string_view title, int width, int height, const Font& regular,
                                       const Font& bold, WindowEvents events, Error* err) {
  if (!startDispatcher()) {
    if (err) *err = lastError("create the UI queue");
    return nullptr;
  }
  if (Error e = registerClasses()) {
    if (err) *err = e;
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->width = width;
  impl->height = height;
  impl->baseRegular = impl->regular = static_cast<HFONT>(regular.get());
  impl->baseBold = impl->bold = static_cast<HFONT>(bold.get());
  impl->fontDpi = systemDpi();
  impl->events = std::move(events);
  Impl* raw = impl.get();
  std::wstring wt = wide(title);
  HWND main = CreateWindowExW(0, kMainClass, wt.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, width, height,
                              nullptr, nullptr, GetModuleHandleW(nullptr), raw);
  if (!main) {
    if (err) *err = lastError("create the main window");
    return nullptr;
  }
  raw->main = main;
  applyDpi(raw, windowDpi(main));
  RECT rc;
  GetClientRect(main, &rc);
  HWND view = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, rc.right, rc.bottom,
                              main, nullptr, GetModuleHandleW(nullptr), raw);
  if (!view) {
    if (err) *err = lastError("create the view");
    DestroyWindow(main);
    return nullptr;
  }
  raw->view = view;
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

void* Window::handle() const { return impl_->main; }
void* Window::viewHandle() const { return impl_->view; }
int Window::dpi() const { return impl_->scale.dpi; }
bool Window::disposed() const { return impl_->main == nullptr; }
bool Window::visible() const { return impl_->main && IsWindowVisible(impl_->main) && !IsIconic(impl_->main); }

void Window::setTitle(std::string_view title) {
  if (impl_->main) SetWindowTextW(impl_->main, wide(title).c_str());
}
void Window::show() {
  if (!impl_->main) return;
  ShowWindow(impl_->main, SW_SHOW);
  // A program started with a show command in its start-up information gets that command
  // instead of ours at its first ShowWindow. The self-update restarts the launcher with
  // the hide command (meant for the worker's own start), which would leave the restarted
  // window invisible: the second call is taken as asked.
  if (!IsWindowVisible(impl_->main)) ShowWindow(impl_->main, SW_SHOW);
  // Painted now, not when the loop next gets to it: the start-up work that follows the show
  // (the update check, presence) would otherwise hold back the first picture.
  UpdateWindow(impl_->main);
}
void Window::hide() {
  if (impl_->main) ShowWindow(impl_->main, SW_HIDE);
}
void Window::minimise() {
  if (impl_->main) ShowWindow(impl_->main, SW_MINIMIZE);
}
void Window::restore() {
  if (impl_->main) ShowWindow(impl_->main, SW_RESTORE);
}
void Window::bringToFront() {
  if (impl_->main) SetForegroundWindow(impl_->main);
}
void Window::requestClose() {
  if (impl_->main) PostMessageW(impl_->main, WM_CLOSE, 0, 0);
}
void Window::beginCaptionDrag() {
  if (!impl_->main) return;
  ReleaseCapture();
  SendMessageW(impl_->main, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}
void Window::repaintView() {
  if (impl_->view) InvalidateRect(impl_->view, nullptr, FALSE);
}
void Window::repaintView(Rect area) {
  if (!impl_->view) return;
  const Rect r = impl_->scale.rect(area);
  RECT rc{r.X, r.Y, r.X + r.W, r.Y + r.H};
  InvalidateRect(impl_->view, &rc, FALSE);
}
void Window::setHandCursor(bool hand) {
  impl_->hand = hand;
  SetCursor(LoadCursorW(nullptr, hand ? IDC_HAND : IDC_ARROW));
}

void Window::tick(std::chrono::milliseconds period, std::function<std::chrono::milliseconds()> step) {
  if (!impl_->main) return;
  impl_->tick = std::move(step);
  impl_->tickPeriod = static_cast<UINT>(period.count());
  SetTimer(impl_->main, kTickTimer, impl_->tickPeriod, nullptr);
}

Rect Window::bounds() const {
  RECT r{};
  if (impl_->main) GetWindowRect(impl_->main, &r);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Error Window::setBounds(Rect r) {
  if (!impl_->main) return Error::make("window disposed");
  if (!SetWindowPos(impl_->main, nullptr, r.X, r.Y, r.W, r.H, SWP_NOZORDER | SWP_NOACTIVATE))
    return lastError("SetWindowPos");
  return {};
}

void Window::makeBorderless(int width, int height) {
  HWND h = impl_->main;
  if (!h) return;
  LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  // Caption, system menu, sizing frame, minimise and maximise boxes go.
  style &= static_cast<LONG_PTR>(0xFF30FFFF);
  SetWindowLongPtrW(h, GWL_STYLE, style);
  const int cw = impl_->scale.px(width), ch = impl_->scale.px(height);
  SetWindowPos(h, nullptr, 0, 0, cw, ch, SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
  RECT want{0, 0, cw, ch};
  AdjustWindowRectEx(&want, static_cast<DWORD>(style), FALSE, static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE)));
  SetWindowPos(h, nullptr, 0, 0, want.right - want.left, want.bottom - want.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  pinViewBounds();
}

void Window::pinViewBounds() {
  if (impl_->view) MoveWindow(impl_->view, 0, 0, impl_->scale.px(impl_->width), impl_->scale.px(impl_->height), TRUE);
}

Error Window::setIcon(const Icon& icon) {
  HWND h = impl_->main;
  if (!h) return Error::make("window disposed");
  impl_->icon = static_cast<HICON>(icon.get());
  applyIcons(impl_.get());
  LONG_PTR ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
  ex = (ex & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW)) | WS_EX_APPWINDOW;
  SetWindowLongPtrW(h, GWL_EXSTYLE, ex);
  return {};
}

int Window::run() {
  if (!impl_->started) {
    impl_->started = true;
    // The starting event is the first thing the loop does.
    post([this] {
      if (impl_->events.starting) impl_->events.starting();
    });
  }
  MSG msg;
  int code = 0;
  while (true) {
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    if (r == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  stopDispatcher();
  return code;
}

void* startMonitor() {
  HWND fg = GetForegroundWindow();
  return MonitorFromWindow(fg, MONITOR_DEFAULTTOPRIMARY);
}

bool monitorWorkArea(void* monitor, Rect* out) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;  // 40 bytes
  if (!monitor || !GetMonitorInfoW(static_cast<HMONITOR>(monitor), &mi)) return false;
  *out = {mi.rcWork.left, mi.rcWork.top, mi.rcWork.right - mi.rcWork.left, mi.rcWork.bottom - mi.rcWork.top};
  return true;
}

}  // namespace jov::ui

// The notification-area icon. It lives from start-up to shutdown but stays hidden except
// while the main window is hidden. An icon nobody has seen yet is kept here only (picture,
// tip, state): it enters the notification area the first time it is shown, so a start that
// never hides the window never loads the shell. Once added it is hidden with NIS_HIDDEN.
// Its callbacks go to a small hidden window of its own so the main window's procedure
// stays about the view.
#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "sys/system_dll.h"
#include "ui/gdi_win.h"
#include "ui/toolkit.h"
#include "ui/wide_win.h"

namespace jov::ui {

struct TrayIcon::Impl {
  HWND owner = nullptr;
  HWND sink = nullptr;
  NOTIFYICONDATAW nid{};
  bool added = false;
  HMENU menu = nullptr;
  IconObject image;  // the icon's small image, as the notification area shows it
  std::vector<std::function<void()>> actions;
  std::function<void()> leftClick;
};

namespace {

constexpr wchar_t kTrayClass[] = L"JOV.Tray";
constexpr UINT kFirstMenuId = 1000;

// Shell_NotifyIconW from shell32 in the system folder, loaded with the tray icon rather than
// with the program. FALSE when shell32 cannot be loaded: no icon then, as for any refusal.
BOOL notifyIcon(DWORD message, NOTIFYICONDATAW* data) {
  static const decltype(&::Shell_NotifyIconW) notify = [] {
    decltype(&::Shell_NotifyIconW) f = nullptr;
    // Without shell32 there is no notification area to talk to: every call fails below.
    (void)JOV_SYSTEM_FUNCTION("shell32.dll", Shell_NotifyIconW, f);
    return f;
  }();
  return notify ? notify(message, data) : FALSE;
}

LRESULT CALLBACK trayProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* t = reinterpret_cast<TrayIcon::Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(h, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    return DefWindowProcW(h, msg, wp, lp);
  }
  if (t && msg == trayCallbackMessage) {
    UINT mouse = LOWORD(lp);
    if (mouse == WM_LBUTTONUP || mouse == WM_LBUTTONDOWN) {
      if (mouse == WM_LBUTTONUP && t->leftClick) t->leftClick();
    } else if ((mouse == WM_RBUTTONUP || mouse == WM_CONTEXTMENU) && t->menu) {
      POINT pt;
      GetCursorPos(&pt);
      SetForegroundWindow(h);  // so the menu closes when the user clicks elsewhere
      UINT id = TrackPopupMenu(t->menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x, pt.y, 0, h, nullptr);
      PostMessageW(h, WM_NULL, 0, 0);
      if (id >= kFirstMenuId && id - kFirstMenuId < t->actions.size()) t->actions[id - kFirstMenuId]();
    }
    return 0;
  }
  if (t && msg == WM_COMMAND) {
    UINT id = LOWORD(wp);
    if (id >= kFirstMenuId && id - kFirstMenuId < t->actions.size()) t->actions[id - kFirstMenuId]();
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() { dispose(); }

std::unique_ptr<TrayIcon> TrayIcon::create(Window& owner, Error* err) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = trayProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kTrayClass;
    RegisterClassW(&wc);
    registered = true;
  }
  auto impl = std::make_unique<Impl>();
  impl->owner = static_cast<HWND>(owner.handle());
  impl->sink = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleW(nullptr), impl.get());
  if (!impl->sink) {
    if (err) *err = lastError("create the tray window");
    return nullptr;
  }
  NOTIFYICONDATAW& nid = impl->nid;
  nid.cbSize = sizeof nid;
  nid.hWnd = impl->sink;
  nid.uID = 1;
  nid.uFlags = NIF_MESSAGE | NIF_STATE;
  nid.uCallbackMessage = trayCallbackMessage;
  nid.dwState = NIS_HIDDEN;
  nid.dwStateMask = NIS_HIDDEN;
  impl->menu = CreatePopupMenu();
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

Error TrayIcon::setImage(const Icon& icon) {
  NOTIFYICONDATAW nid = impl_->nid;
  nid.uFlags = NIF_ICON;
  // The resource's own small image rather than the big one shrunk; the icon as given where
  // no copy can be made.
  IconObject small(static_cast<HICON>(CopyImage(icon.get(), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_COPYFROMRESOURCE)));
  nid.hIcon = small ? small.get() : static_cast<HICON>(icon.get());
  if (impl_->added && !notifyIcon(NIM_MODIFY, &nid)) return Error::make("Shell_NotifyIcon NIF_ICON failed");
  impl_->nid.uFlags |= NIF_ICON;
  impl_->nid.hIcon = nid.hIcon;
  impl_->image = std::move(small);
  return {};
}

Error TrayIcon::setTooltip(std::string_view text) {
  NOTIFYICONDATAW nid = impl_->nid;
  nid.uFlags = NIF_TIP;
  std::wstring w = wide(text).substr(0, 127);
  wcsncpy(nid.szTip, w.c_str(), 127);
  if (impl_->added && !notifyIcon(NIM_MODIFY, &nid)) return Error::make("Shell_NotifyIcon NIF_TIP failed");
  impl_->nid.uFlags |= NIF_TIP;
  wcsncpy(impl_->nid.szTip, w.c_str(), 127);
  return {};
}

Error TrayIcon::addMenuEntry(std::string label, std::function<void()> action) {
  if (!impl_->menu) return lastError("CreatePopupMenu");
  UINT id = kFirstMenuId + static_cast<UINT>(impl_->actions.size());
  if (!AppendMenuW(impl_->menu, MF_STRING, id, wide(label).c_str())) return lastError("AppendMenu");
  impl_->actions.push_back(std::move(action));
  return {};
}

void TrayIcon::onLeftClick(std::function<void()> fn) { impl_->leftClick = std::move(fn); }

Error TrayIcon::setVisible(bool visible) {
  if (!impl_->added) {
    if (!visible) return {};  // not in the notification area: already invisible
    // First shown: added with everything set so far, visible at once.
    NOTIFYICONDATAW nid = impl_->nid;
    nid.dwState = 0;
    if (!notifyIcon(NIM_ADD, &nid)) return Error::make("Shell_NotifyIcon NIM_ADD failed");
    impl_->added = true;
    return {};
  }
  NOTIFYICONDATAW nid = impl_->nid;
  nid.uFlags = NIF_STATE;
  nid.dwState = visible ? 0 : NIS_HIDDEN;
  nid.dwStateMask = NIS_HIDDEN;
  if (!notifyIcon(NIM_MODIFY, &nid)) return Error::make("Shell_NotifyIcon NIF_STATE failed");
  return {};
}

void TrayIcon::dispose() {
  if (impl_->menu) DestroyMenu(impl_->menu);
  impl_->menu = nullptr;
  if (impl_->added) notifyIcon(NIM_DELETE, &impl_->nid);
  impl_->added = false;
  if (impl_->sink) DestroyWindow(impl_->sink);
  impl_->sink = nullptr;
}

void* TrayIcon::callbackWindow() const { return impl_->sink; }

}  // namespace jov::ui

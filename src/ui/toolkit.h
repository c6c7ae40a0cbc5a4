// Our thin Win32 toolkit: one top-level window holding one custom-drawn view, the
// UI-thread queue, message boxes, fonts, icons, the tray icon and the logo decoder.
// Everything here is called on the UI thread except post(). The header stays free of
// <windows.h>: handles are opaque pointers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_handle.h"
#include "ui/canvas.h"

namespace jov::ui {

// ---- the UI thread queue ----------------------------------------------------------------

// Runs fn on the UI thread, after every closure posted before it. Safe from any thread.
// Closures posted after the message loop has ended are dropped.
void post(std::function<void()> fn);

// ---- fonts, icons, pictures -------------------------------------------------------------

// A font or an icon of our own, given back to the system when its owner goes; get() is
// the HFONT or HICON. An empty font means the system default.
struct FontHandleKind {
  using Value = void*;
  static bool free(void* hfont);
};
struct IconHandleKind {
  using Value = void*;
  static bool free(void* hicon);
};
using Font = UniqueHandle<FontHandleKind>;
using Icon = UniqueHandle<IconHandleKind>;

// A font by face name and point size at the system's resolution (a window on a display of
// another resolution makes its own copy for it).
Font createFont(std::string_view face, int points, bool bold, Error* err = nullptr);
// Deletes the font now rather than when its owner goes.
inline void releaseFont(Font& f) { f.reset(); }

// The program's icon resource at the system's default icon size.
Icon loadAppIcon(int resourceId, Error* err);
// Destroys the icon now rather than when its owner goes.
inline void releaseIcon(Icon& icon) { icon.reset(); }

// Bytes of an RCDATA resource of the program, empty when missing.
std::string_view resourceBytes(int resourceId);

// Decodes a PNG (with its alpha) through the system's imaging codecs; null on failure.
std::shared_ptr<Image> decodePng(std::string_view bytes);

// ---- message boxes ----------------------------------------------------------------------

class Window;

// Modal, titled "แจ้งเตือน", OK button and information icon; owner may be null.
void showError(Window* owner, std::string_view text);

// Modal, with the given title, OK and Cancel buttons and the information icon; owner may be
// null. True only when the user pressed OK.
bool askOkCancel(Window* owner, std::string_view title, std::string_view text);

// The system's open-file dialog, modal to owner. chosen is false when the user cancelled;
// err is set only when the dialog itself failed.
struct FileChoice {
  std::string path;
  bool chosen = false;
  Error err;
};
FileChoice openFileDialog(Window* owner, std::string_view title, std::string_view filterName,
                          std::string_view patterns);

// ---- the window -------------------------------------------------------------------------

enum class Button { Left, Right, Middle };

struct WindowEvents {
  std::function<void(Canvas&)> paint;
  std::function<void(int x, int y, Button b)> mouseDown;
  std::function<void(int x, int y)> mouseMove;
  std::function<void(int vk)> keyDown;
  std::function<void()> starting;     // once, when the message loop starts
  std::function<void()> sizeChanged;
  std::function<void()> disposing;    // the window is being destroyed
};

class Window {
 public:
  // A hidden top-level window of the given size (view pixels) with min and max size fixed
  // to it, holding one view that fills it. Fonts are borrowed (the caller keeps them alive).
  static std::unique_ptr<Window> create(std::string_view title, int width, int height, const Font& regular,
                                        const Font& bold, WindowEvents events, Error* err);
  ~Window();

  void* handle() const;      // HWND of the top-level window, null once disposed
  void* viewHandle() const;  // HWND of the view
  // The window's resolution: the view and its sizes are in view pixels (96 to the inch),
  // scaled by dpi / 96 on the screen; mouse positions reach the view in view pixels.
  int dpi() const;
  bool disposed() const;
  bool visible() const;

  void setTitle(std::string_view title);
  void show();
  void hide();
  void minimise();
  void restore();          // SW_RESTORE
  void bringToFront();
  void requestClose();     // WM_CLOSE, like any other close
  void beginCaptionDrag(); // hand a press on the title strip to the system's move loop
  void repaintView();
  void repaintView(Rect area);  // only this part of the view
  void setHandCursor(bool hand);
  // Calls step on the UI thread first after period, then again after whatever period each
  // call returns, while the window exists (a system timer, so no thread wakes for it). A
  // second call replaces the first.
  void tick(std::chrono::milliseconds period, std::function<std::chrono::milliseconds()> step);

  Rect bounds() const;
  Error setBounds(Rect r);

  // Borderless and fixed: style & 0xFF30FFFF, frame recalculated, client and view pinned.
  void makeBorderless(int width, int height);
  void pinViewBounds();

  // Clears WS_EX_TOOLWINDOW and sets WS_EX_APPWINDOW so the borderless window keeps its
  // taskbar button; sets the icon (big and small, each the resource's image of the size
  // shown at the window's resolution). The icon is borrowed (the caller keeps it alive while
  // the window shows it).
  Error setIcon(const Icon& icon);

  // Runs the message loop until the window is gone; returns the quit code.
  int run();

  struct Impl;

 private:
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The monitor holding the foreground window, or the primary one.
void* startMonitor();
// Work area of a monitor; false when the system cannot tell.
bool monitorWorkArea(void* monitor, Rect* out);

// ---- the tray icon ----------------------------------------------------------------------

struct TrayMenuEntry {
  std::string label;
  std::function<void()> action;
};

class TrayIcon {
 public:
  // An invisible notification-area icon owned by the window.
  static std::unique_ptr<TrayIcon> create(Window& owner, Error* err);
  ~TrayIcon();
  Error setImage(const Icon& icon);  // borrowed, like the window's
  Error setTooltip(std::string_view text);
  Error addMenuEntry(std::string label, std::function<void()> action);
  void onLeftClick(std::function<void()> fn);
  Error setVisible(bool visible);
  void dispose();
  void* callbackWindow() const;  // receives the shell's callback messages

  struct Impl;

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Message the tray's callback window receives from the shell (lParam = mouse message).
inline constexpr unsigned trayCallbackMessage = 0x8000 + 0x42;  // WM_APP + 0x42

}  // namespace jov::ui

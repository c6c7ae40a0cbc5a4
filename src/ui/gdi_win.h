// Owners for the drawing handles of GDI and user32: each is given back the way its kind
// needs, when its owner goes. Selection puts back what a device context held before.
//
//   Brush b(CreateSolidBrush(c));
//   Selection s(dc, b.get());      // declared after the brush: undone before it is deleted
//   ...
#pragma once

#include <windows.h>

#include "base/unique_handle.h"

namespace jov::ui {

template <class H>
struct GdiKind {
  using Value = H;
  static bool free(H h) { return DeleteObject(h) != 0; }
};
struct MemoryDcKind {
  using Value = HDC;
  static bool free(HDC h) { return DeleteDC(h) != 0; }
};
struct IconObjectKind {
  using Value = HICON;
  static bool free(HICON h) { return DestroyIcon(h) != 0; }
};

// Brushes, pens, fonts, bitmaps and regions.
template <class H>
using GdiObject = UniqueHandle<GdiKind<H>>;
using Brush = GdiObject<HBRUSH>;
using Pen = GdiObject<HPEN>;
using FontObject = GdiObject<HFONT>;
using Bitmap = GdiObject<HBITMAP>;
using Region = GdiObject<HRGN>;

// A device context made by CreateCompatibleDC / CreateDC: deleted.
using MemoryDc = UniqueHandle<MemoryDcKind>;

// An icon made by LoadImage, CreateIcon or the like: destroyed.
using IconObject = UniqueHandle<IconObjectKind>;

// The device context of a window (null: the screen) from GetDC: released to the window.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~WindowDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

// An object selected into a device context for the length of a scope (not for regions:
// SelectClipRgn copies those).
class Selection {
 public:
  Selection(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
  ~Selection() {
    if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  bool ok() const { return old_ && old_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace jov::ui

// Owners for the drawing handles of GDI and user32: each is given back the way its kind
// needs, when its owner goes. Selection puts back what a device context held before.
//
//   Brush b(CreateSolidBrush(c));
//   Selection s(dc, b.get());      // declared after the brush: undone before it is deleted
//   ...
#pragma once

#include <windows.h>

#include <utility>

namespace jov::ui {

template <class H, class Free>
class Owned {
 public:
  Owned() = default;
  explicit Owned(H h) : h_(h) {}
  ~Owned() { reset(); }
  Owned(Owned&& other) noexcept : h_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  H get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  H release() { return std::exchange(h_, nullptr); }
  void reset(H h = nullptr) {
    H old = std::exchange(h_, h);
    if (old && old != h) Free{}(old);
  }

 private:
  H h_ = nullptr;
};

struct DeleteGdiObject {
  void operator()(HGDIOBJ h) const { DeleteObject(h); }
};
struct DeleteMemoryDc {
  void operator()(HDC h) const { DeleteDC(h); }
};
struct DestroyIconHandle {
  void operator()(HICON h) const { DestroyIcon(h); }
};

// Brushes, pens, fonts, bitmaps and regions.
template <class H>
using GdiObject = Owned<H, DeleteGdiObject>;
using Brush = GdiObject<HBRUSH>;
using Pen = GdiObject<HPEN>;
using FontObject = GdiObject<HFONT>;
using Bitmap = GdiObject<HBITMAP>;
using Region = GdiObject<HRGN>;

// A device context made by CreateCompatibleDC / CreateDC: deleted.
using MemoryDc = Owned<HDC, DeleteMemoryDc>;

// An icon made by LoadImage, CreateIcon or the like: destroyed.
using IconObject = Owned<HICON, DestroyIconHandle>;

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

// An object selected into a device context for the length of a scope.
class Selection {
 public:
  Selection(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
  ~Selection() {
    if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace jov::ui

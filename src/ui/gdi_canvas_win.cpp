#include "ui/gdi_canvas_win.h"

#include "ui/wide_win.h"

namespace jov::ui {

HFONT GdiCanvas::font(FontKind f) const {
  HFONT h = f == FontKind::Bold ? bold_ : regular_;
  return h ? h : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void GdiCanvas::fill(Rect r, Color c, int radius) {
  if (r.W <= 0 || r.H <= 0) return;
  HBRUSH b = CreateSolidBrush(c);
  if (radius <= 0) {
    RECT rc{r.X, r.Y, r.X + r.W, r.Y + r.H};
    FillRect(dc_, &rc, b);
  } else {
    // Without a pen GDI leaves out the right and bottom edge: one more pixel covers the rectangle.
    HGDIOBJ ob = SelectObject(dc_, b);
    HGDIOBJ op = SelectObject(dc_, GetStockObject(NULL_PEN));
    RoundRect(dc_, r.X, r.Y, r.X + r.W + 1, r.Y + r.H + 1, radius, radius);
    SelectObject(dc_, op);
    SelectObject(dc_, ob);
  }
  DeleteObject(b);
}

void GdiCanvas::outline(Rect r, Color c, int e) {
  HPEN p = CreatePen(PS_SOLID, 1, c);
  HGDIOBJ op = SelectObject(dc_, p);
  HGDIOBJ ob = SelectObject(dc_, GetStockObject(NULL_BRUSH));
  RoundRect(dc_, r.X, r.Y, r.X + r.W, r.Y + r.H, e, e);
  SelectObject(dc_, ob);
  SelectObject(dc_, op);
  DeleteObject(p);
}

void GdiCanvas::ellipse(Rect r, Color c) {
  HBRUSH b = CreateSolidBrush(c);
  HGDIOBJ ob = SelectObject(dc_, b);
  HGDIOBJ op = SelectObject(dc_, GetStockObject(NULL_PEN));
  Ellipse(dc_, r.X, r.Y, r.X + r.W + 1, r.Y + r.H + 1);
  SelectObject(dc_, op);
  SelectObject(dc_, ob);
  DeleteObject(b);
}

void GdiCanvas::ellipseOutline(Rect r, Color c) {
  HPEN p = CreatePen(PS_SOLID, 1, c);
  HGDIOBJ op = SelectObject(dc_, p);
  HGDIOBJ ob = SelectObject(dc_, GetStockObject(NULL_BRUSH));
  Ellipse(dc_, r.X, r.Y, r.X + r.W, r.Y + r.H);
  SelectObject(dc_, ob);
  SelectObject(dc_, op);
  DeleteObject(p);
}

void GdiCanvas::line(int x1, int y1, int x2, int y2, Color c) {
  HPEN p = CreatePen(PS_SOLID, 1, c);
  HGDIOBJ op = SelectObject(dc_, p);
  MoveToEx(dc_, x1, y1, nullptr);
  LineTo(dc_, x2, y2);
  SelectObject(dc_, op);
  DeleteObject(p);
}

void GdiCanvas::text(Rect r, std::string_view s, FontKind f, Color c, Align a) {
  std::wstring w = wide(s);
  RECT rc{r.X, r.Y, r.X + r.W, r.Y + r.H};
  HGDIOBJ of = SelectObject(dc_, font(f));
  SetBkMode(dc_, TRANSPARENT);
  SetTextColor(dc_, c);
  UINT flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_EDITCONTROL;
  if (a == Align::Center) flags |= DT_CENTER;
  DrawTextExW(dc_, w.data(), static_cast<int>(w.size()), &rc, flags, nullptr);
  SelectObject(dc_, of);
}

std::optional<int> GdiCanvas::measure(std::string_view s, FontKind f) {
  std::wstring w = wide(s);
  RECT rc{0, 0, 100000, 20};
  HGDIOBJ of = SelectObject(dc_, font(f));
  int h = DrawTextExW(dc_, w.data(), static_cast<int>(w.size()), &rc,
                      DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_EDITCONTROL, nullptr);
  SelectObject(dc_, of);
  if (h == 0) return std::nullopt;
  return rc.right - rc.left;
}

void GdiCanvas::clip(Rect r) {
  HRGN rgn = CreateRectRgn(r.X, r.Y, r.X + r.W, r.Y + r.H);
  SelectClipRgn(dc_, rgn);
  DeleteObject(rgn);
}

void GdiCanvas::unclip() { SelectClipRgn(dc_, nullptr); }

const Pixels& PixelImage::at(int w, int h) const {
  if (w == full_.width && h == full_.height) return full_;
  if (scaled_.width != w || scaled_.height != h) scaled_ = scaleArea(full_, w, h);
  return scaled_;
}

PixelImage::~PixelImage() {
  if (bitmap_) DeleteObject(bitmap_);
}

HBITMAP PixelImage::bitmap(HDC dc, int w, int h) const {
  if (bitmap_ && bitmapW_ == w && bitmapH_ == h) return bitmap_;
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = nullptr;
  const Pixels& px = at(w, h);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = px.width;
  bi.bmiHeader.biHeight = -px.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bmp) return nullptr;
  memcpy(bits, px.bgra.data(), px.bgra.size() * 4);
  bitmap_ = bmp;
  bitmapW_ = w;
  bitmapH_ = h;
  return bitmap_;
}

void GdiCanvas::image(const Image& img, Rect r) {
  auto* pi = dynamic_cast<const PixelImage*>(&img);
  if (!pi || r.W <= 0 || r.H <= 0) return;
  HBITMAP bmp = pi->bitmap(dc_, r.W, r.H);
  if (!bmp) return;
  HDC src = CreateCompatibleDC(dc_);
  HGDIOBJ old = SelectObject(src, bmp);
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  GdiAlphaBlend(dc_, r.X, r.Y, r.W, r.H, src, 0, 0, r.W, r.H, bf);
  SelectObject(src, old);
  DeleteDC(src);
}

}  // namespace jov::ui

#include "ui/gdi_canvas_win.h"

#include "ui/wide_win.h"

namespace jov::ui {

HFONT GdiCanvas::font(FontKind f) const {
  HFONT h = f == FontKind::Bold ? bold_ : regular_;
  return h ? h : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

HPEN GdiCanvas::pen(Color c) const {
  const int w = s_.px(1);
  return CreatePen(w > 1 ? PS_INSIDEFRAME : PS_SOLID, w > 1 ? w : 1, c);
}

void GdiCanvas::fill(Rect view, Color c, int radius) {
  const Rect r = s_.rect(view);
  if (r.W <= 0 || r.H <= 0) return;
  Brush b(CreateSolidBrush(c));
  if (radius <= 0) {
    RECT rc{r.X, r.Y, r.X + r.W, r.Y + r.H};
    FillRect(dc_, &rc, b.get());
  } else {
    // Without a pen GDI leaves out the right and bottom edge: one more pixel covers the rectangle.
    const int e = s_.px(radius);
    Selection brush(dc_, b.get());
    Selection pen(dc_, GetStockObject(NULL_PEN));
    RoundRect(dc_, r.X, r.Y, r.X + r.W + 1, r.Y + r.H + 1, e, e);
  }
}

void GdiCanvas::outline(Rect view, Color c, int ellipse) {
  const Rect r = s_.rect(view);
  const int e = s_.px(ellipse);
  Pen p(pen(c));
  Selection chosen(dc_, p.get());
  Selection brush(dc_, GetStockObject(NULL_BRUSH));
  RoundRect(dc_, r.X, r.Y, r.X + r.W, r.Y + r.H, e, e);
}

void GdiCanvas::ellipse(Rect view, Color c) {
  const Rect r = s_.rect(view);
  Brush b(CreateSolidBrush(c));
  Selection brush(dc_, b.get());
  Selection pen(dc_, GetStockObject(NULL_PEN));
  Ellipse(dc_, r.X, r.Y, r.X + r.W + 1, r.Y + r.H + 1);
}

void GdiCanvas::ellipseOutline(Rect view, Color c) {
  const Rect r = s_.rect(view);
  Pen p(pen(c));
  Selection chosen(dc_, p.get());
  Selection brush(dc_, GetStockObject(NULL_BRUSH));
  Ellipse(dc_, r.X, r.Y, r.X + r.W, r.Y + r.H);
}

void GdiCanvas::line(int x1, int y1, int x2, int y2, Color c) {
  Pen p(pen(c));
  Selection chosen(dc_, p.get());
  MoveToEx(dc_, s_.px(x1), s_.px(y1), nullptr);
  LineTo(dc_, s_.px(x2), s_.px(y2));
}

void GdiCanvas::text(Rect view, std::string_view s, FontKind f, Color c, Align a) {
  const Rect r = s_.rect(view);
  std::wstring w = wide(s);
  RECT rc{r.X, r.Y, r.X + r.W, r.Y + r.H};
  Selection chosen(dc_, font(f));
  SetBkMode(dc_, TRANSPARENT);
  SetTextColor(dc_, c);
  UINT flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_EDITCONTROL;
  if (a == Align::Center) flags |= DT_CENTER;
  DrawTextExW(dc_, w.data(), static_cast<int>(w.size()), &rc, flags, nullptr);
}

std::optional<int> GdiCanvas::measure(std::string_view s, FontKind f) {
  std::wstring w = wide(s);
  RECT rc{0, 0, 100000, s_.px(20)};
  int h = 0;
  {
    Selection chosen(dc_, font(f));
    h = DrawTextExW(dc_, w.data(), static_cast<int>(w.size()), &rc,
                    DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_EDITCONTROL, nullptr);
  }
  if (h == 0) return std::nullopt;
  return s_.viewLength(rc.right - rc.left);
}

void GdiCanvas::clip(Rect view) {
  const Rect r = s_.rect(view);
  // The DC keeps a copy of the region: ours can go at once.
  Region rgn(CreateRectRgn(r.X, r.Y, r.X + r.W, r.Y + r.H));
  SelectClipRgn(dc_, rgn.get());
}

void GdiCanvas::unclip() { SelectClipRgn(dc_, nullptr); }

GdiLayer::GdiLayer(HDC like, int w, int h, HFONT regular, HFONT bold, Scale scale)
    : w_(w), h_(h), dc_(CreateCompatibleDC(like)), bitmap_(CreateCompatibleBitmap(like, scale.px(w), scale.px(h))),
      canvas_(dc_.get(), regular, bold, scale) {
  if (!dc_ || !bitmap_) return;
  selection_ = std::make_unique<Selection>(dc_.get(), bitmap_.get());
  selected_ = selection_->ok();
}

std::unique_ptr<Layer> GdiCanvas::makeLayer(int w, int h) {
  if (w <= 0 || h <= 0) return nullptr;
  auto layer = std::make_unique<GdiLayer>(dc_, w, h, regular_, bold_, s_);
  if (!layer->ok()) return nullptr;
  return layer;
}

void GdiCanvas::blit(const Layer& src, Rect from, int x, int y) {
  auto* l = dynamic_cast<const GdiLayer*>(&src);
  const Rect to = s_.rect({x, y, from.W, from.H});
  if (!l || to.W <= 0 || to.H <= 0) return;
  BitBlt(dc_, to.X, to.Y, to.W, to.H, l->dc(), s_.px(from.X), s_.px(from.Y), SRCCOPY);
}

const Pixels& PixelImage::at(int w, int h) const {
  if (w == full_.width && h == full_.height) return full_;
  if (scaled_.width != w || scaled_.height != h) scaled_ = scaleArea(full_, w, h);
  return scaled_;
}

PixelImage::~PixelImage() = default;

HBITMAP PixelImage::bitmap(HDC dc, int w, int h) const {
  if (bitmap_ && bitmapW_ == w && bitmapH_ == h) return bitmap_.get();
  bitmap_.reset();
  const Pixels& px = at(w, h);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = px.width;
  bi.bmiHeader.biHeight = -px.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  Bitmap bmp(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bmp) return nullptr;
  memcpy(bits, px.bgra.data(), px.bgra.size() * 4);
  bitmap_ = std::move(bmp);
  bitmapW_ = w;
  bitmapH_ = h;
  return bitmap_.get();
}

void GdiCanvas::image(const Image& img, Rect view) {
  const Rect r = s_.rect(view);
  auto* pi = dynamic_cast<const PixelImage*>(&img);
  if (!pi || r.W <= 0 || r.H <= 0) return;
  HBITMAP bmp = pi->bitmap(dc_, r.W, r.H);
  if (!bmp) return;
  MemoryDc src(CreateCompatibleDC(dc_));
  Selection picture(src.get(), bmp);
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  GdiAlphaBlend(dc_, r.X, r.Y, r.W, r.H, src.get(), 0, 0, r.W, r.H, bf);
}

}  // namespace jov::ui

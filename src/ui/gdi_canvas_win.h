// The Canvas over a GDI device context. Every brush and pen is made for one shape and
// released right after; only the logo's bitmap is kept between paints. Coordinates come in
// view pixels and are scaled here, in one place, to the device: rectangles, radii, line
// widths and pictures; the fonts are made for the same resolution by their owner.
#pragma once

#include <windows.h>

#include <memory>

#include "ui/canvas.h"
#include "ui/gdi_win.h"
#include "ui/pixels.h"

namespace jov::ui {

class GdiCanvas : public Canvas {
 public:
  GdiCanvas(HDC dc, HFONT regular, HFONT bold, Scale scale = {})
      : dc_(dc), regular_(regular), bold_(bold), s_(scale) {}
  void fill(Rect r, Color c, int radius) override;
  void outline(Rect r, Color c, int ellipse) override;
  void ellipse(Rect r, Color c) override;
  void ellipseOutline(Rect r, Color c) override;
  void line(int x1, int y1, int x2, int y2, Color c) override;
  void text(Rect r, std::string_view s, FontKind f, Color c, Align a) override;
  std::optional<int> measure(std::string_view s, FontKind f) override;
  void clip(Rect r) override;
  void unclip() override;
  void image(const Image& img, Rect r) override;
  // A compatible bitmap with a device context of its own, drawn with the same fonts.
  std::unique_ptr<Layer> makeLayer(int w, int h) override;
  void blit(const Layer& src, Rect from, int x, int y) override;
  Scale scale() const override { return s_; }

 private:
  HFONT font(FontKind f) const;
  // A solid pen as wide as one view pixel, drawn inside the shapes it outlines.
  HPEN pen(Color c) const;
  HDC dc_;
  HFONT regular_, bold_;
  Scale s_;
};

// A GdiCanvas layer: the bitmap stays selected into its own memory device context for as
// long as the layer lives.
class GdiLayer : public Layer {
 public:
  // w x h view pixels, as many device pixels as the scale makes of them.
  GdiLayer(HDC like, int w, int h, HFONT regular, HFONT bold, Scale scale);
  bool ok() const { return dc_ && bitmap_ && selected_; }
  int width() const override { return w_; }
  int height() const override { return h_; }
  Canvas& canvas() override { return canvas_; }
  HDC dc() const { return dc_.get(); }

 private:
  int w_, h_;
  MemoryDc dc_;
  Bitmap bitmap_;
  std::unique_ptr<Selection> selection_;  // declared after the bitmap: undone before it goes
  bool selected_ = false;
  GdiCanvas canvas_;
};

// The decoded logo: premultiplied pixels plus a cache of the last scaled copy, kept as a
// GDI bitmap so that a paint only blends it (making the bitmap each time cost about a tenth
// of a whole paint, 20 times a second while the notice scrolls).
class PixelImage : public Image {
 public:
  explicit PixelImage(Pixels p) : full_(std::move(p)) {}
  ~PixelImage() override;
  PixelImage(const PixelImage&) = delete;
  PixelImage& operator=(const PixelImage&) = delete;
  int width() const override { return full_.width; }
  int height() const override { return full_.height; }
  const Pixels& at(int w, int h) const;
  // The w x h copy as a 32-bit top-down bitmap; null when GDI cannot make one.
  HBITMAP bitmap(HDC dc, int w, int h) const;

 private:
  Pixels full_;
  mutable Pixels scaled_;
  mutable Bitmap bitmap_;
  mutable int bitmapW_ = 0, bitmapH_ = 0;
};

}  // namespace jov::ui

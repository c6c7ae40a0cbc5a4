// The drawing surface the launcher's view paints on. The window toolkit implements it
// over GDI; tests implement it with a recorder. Kept free of <windows.h> so the paint
// procedure builds and runs natively.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace jov::ui {

// A rectangle in view pixels (device pixels at 96 DPI); (x, y) is inside when X <= x < X + W and Y <= y < Y + H.
struct Rect {
  int X = 0, Y = 0, W = 0, H = 0;
  bool contains(int x, int y) const { return X <= x && x < X + W && Y <= y && y < Y + H; }
  bool operator==(const Rect&) const = default;
};

// The view is laid out in view pixels, 96 to the inch; a display of another resolution
// draws every length scaled by dpi / 96, rounded to the nearest device pixel. Rectangles
// are scaled by their edges, so rectangles that meet in view pixels meet on the device too.
struct Scale {
  int dpi = 96;
  // Device pixels for a view length or coordinate (halves round away from zero).
  int px(int v) const {
    const long long n = static_cast<long long>(v) * dpi;
    return static_cast<int>(n >= 0 ? (n + 48) / 96 : -((-n + 48) / 96));
  }
  Rect rect(Rect r) const { return {px(r.X), px(r.Y), px(r.X + r.W) - px(r.X), px(r.Y + r.H) - px(r.Y)}; }
  // The view pixel holding a device pixel: the last v whose scaled start is not past it, so
  // a device point lies in rect(r) exactly when its view point lies in r.
  int view(int device) const {
    const long long n = static_cast<long long>(device) * 96;
    int v = static_cast<int>(n >= 0 ? n / dpi : -((-n + dpi - 1) / dpi));
    while (px(v + 1) <= device) ++v;
    while (px(v) > device) --v;
    return v;
  }
  // A device length in view pixels, rounded up, so that the view's room for it is enough.
  int viewLength(int device) const { return static_cast<int>((static_cast<long long>(device) * 96 + dpi - 1) / dpi); }
  bool operator==(const Scale&) const = default;
};

// 0x00BBGGRR: red in the lowest byte, like a Windows COLORREF.
using Color = uint32_t;

constexpr Color rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

enum class FontKind { Regular, Bold };
enum class Align { Left, Center };

// A decoded picture with transparency, drawn scaled.
class Image {
 public:
  virtual ~Image() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

class Canvas;

// Pixels kept between paints: an off-screen surface made by a canvas, drawn on through its
// own canvas and copied back with Canvas::blit. Sizes are in the same pixels as the canvas
// that made it.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual Canvas& canvas() = 0;
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  // Solid area without outline; radius > 0 rounds the corners with r x r ellipses.
  virtual void fill(Rect r, Color c, int radius) = 0;
  // 1-pixel line along a rounded rectangle with ellipse x ellipse corners, no fill.
  virtual void outline(Rect r, Color c, int ellipse) = 0;
  // Solid ellipse filling r, no outline.
  virtual void ellipse(Rect r, Color c) = 0;
  // 1-pixel ellipse outline of r, no fill.
  virtual void ellipseOutline(Rect r, Color c) = 0;
  // 1-pixel line from (x1, y1) towards (x2, y2), the end point excluded.
  virtual void line(int x1, int y1, int x2, int y2, Color c) = 0;
  // One line of text, vertically centred, transparent, no prefix processing, cut at r.
  virtual void text(Rect r, std::string_view s, FontKind f, Color c, Align a) = 0;
  // Width of s as one line; nullopt when measuring failed.
  virtual std::optional<int> measure(std::string_view s, FontKind f) = 0;
  virtual void clip(Rect r) = 0;
  virtual void unclip() = 0;
  virtual void image(const Image& img, Rect r) = 0;
  // How this surface maps view pixels to its own.
  virtual Scale scale() const { return {}; }
  // A w x h layer that this canvas can blit; null when the surface keeps none (the caller
  // then draws directly).
  virtual std::unique_ptr<Layer> makeLayer(int /*w*/, int /*h*/) { return nullptr; }
  // Copies the part `from` of a layer made by this canvas to (x, y), pixel for pixel. On a
  // scaled surface the copy fills exactly the scaled destination rectangle, taking as many
  // device pixels from the scaled corner of `from`.
  virtual void blit(const Layer& /*src*/, Rect /*from*/, int /*x*/, int /*y*/) {}
};

}  // namespace jov::ui

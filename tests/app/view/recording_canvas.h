// A canvas that records every drawing call, so paint tests can look for the shapes and
// texts they expect in order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/canvas.h"

namespace jov::test {

struct DrawOp {
  std::string op;  // fill, outline, ellipse, ellipseOutline, line, text, clip, unclip, image
  ui::Rect r{};
  ui::Color c = 0;
  int radius = 0;  // fill radius or outline corner ellipse
  std::string text;
  ui::FontKind font = ui::FontKind::Regular;
  ui::Align align = ui::Align::Left;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int layer = -1;  // blit: the index of the copied layer in RecordingCanvas::layers
};

class RecordingCanvas : public ui::Canvas {
 public:
  std::vector<DrawOp> ops;
  // Width a measured text reports; nullopt makes measuring fail.
  std::optional<int> measuredWidth = 100;

  void fill(ui::Rect r, ui::Color c, int radius) override { ops.push_back({"fill", r, c, radius}); }
  void outline(ui::Rect r, ui::Color c, int e) override { ops.push_back({"outline", r, c, e}); }
  void ellipse(ui::Rect r, ui::Color c) override { ops.push_back({"ellipse", r, c}); }
  void ellipseOutline(ui::Rect r, ui::Color c) override { ops.push_back({"ellipseOutline", r, c}); }
  void line(int x1, int y1, int x2, int y2, ui::Color c) override {
    DrawOp o{"line", {}, c};
    o.x1 = x1, o.y1 = y1, o.x2 = x2, o.y2 = y2;
    ops.push_back(o);
  }
  void text(ui::Rect r, std::string_view s, ui::FontKind f, ui::Color c, ui::Align a) override {
    DrawOp o{"text", r, c};
    o.text = std::string(s), o.font = f, o.align = a;
    ops.push_back(o);
  }
  std::optional<int> measure(std::string_view, ui::FontKind) override { return measuredWidth; }
  void clip(ui::Rect r) override { ops.push_back({"clip", r}); }
  void unclip() override { ops.push_back({"unclip"}); }
  void image(const ui::Image&, ui::Rect r) override { ops.push_back({"image", r}); }

  // With keepsLayers set, makeLayer gives layers that record into canvases of their own,
  // listed in layers in the order they were made; a blit is recorded with its destination
  // in r and the source corner in x1, y1.
  bool keepsLayers = false;
  ui::Scale scaleOf;  // the resolution the canvas reports
  ui::Scale scale() const override { return scaleOf; }
  std::vector<std::shared_ptr<RecordingCanvas>> layers;
  std::unique_ptr<ui::Layer> makeLayer(int w, int h) override;
  void blit(const ui::Layer& src, ui::Rect from, int x, int y) override;

  std::vector<DrawOp> texts() const {
    std::vector<DrawOp> out;
    for (const auto& o : ops)
      if (o.op == "text") out.push_back(o);
    return out;
  }
  const DrawOp* findText(std::string_view s) const {
    for (const auto& o : ops)
      if (o.op == "text" && o.text == s) return &o;
    return nullptr;
  }
  const DrawOp* find(std::string_view op, ui::Rect r) const {
    for (const auto& o : ops)
      if (o.op == op && o.r == r) return &o;
    return nullptr;
  }
};

struct RecordingLayer : ui::Layer {
  int index = 0, w = 0, h = 0;
  std::shared_ptr<RecordingCanvas> rec;
  int width() const override { return w; }
  int height() const override { return h; }
  ui::Canvas& canvas() override { return *rec; }
};

inline std::unique_ptr<ui::Layer> RecordingCanvas::makeLayer(int w, int h) {
  if (!keepsLayers) return nullptr;
  auto l = std::make_unique<RecordingLayer>();
  l->index = static_cast<int>(layers.size());
  l->w = w, l->h = h;
  l->rec = std::make_shared<RecordingCanvas>();
  l->rec->measuredWidth = measuredWidth;
  layers.push_back(l->rec);
  return l;
}

inline void RecordingCanvas::blit(const ui::Layer& src, ui::Rect from, int x, int y) {
  DrawOp o{"blit", {x, y, from.W, from.H}};
  o.x1 = from.X, o.y1 = from.Y;
  o.layer = static_cast<const RecordingLayer&>(src).index;
  ops.push_back(o);
}

}  // namespace jov::test

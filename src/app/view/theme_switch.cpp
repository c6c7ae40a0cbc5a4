#include "app/view/theme_switch.h"

namespace jov::app {

namespace {

void drawSun(ui::Canvas& c, int cx, int cy, ui::Color col) {
  c.ellipseOutline({cx - 3, cy - 3, 6, 6}, col);
  c.line(cx + 5, cy, cx + 7, cy, col);
  c.line(cx - 5, cy, cx - 7, cy, col);
  c.line(cx, cy + 5, cx, cy + 7, col);
  c.line(cx, cy - 5, cx, cy - 7, col);
  const int diag[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
  for (const auto& d : diag) c.line(cx + 4 * d[0], cy + 4 * d[1], cx + 5 * d[0], cy + 5 * d[1], col);
}

}  // namespace

ui::Rect themeSwitchBounds(ui::Rect r) {
  // C++ integer division truncates toward zero, as wanted for narrow rectangles too.
  return {r.X + (r.W - 44) / 2, r.Y + (r.H - 24) / 2, 44, 24};
}

void drawThemeSwitch(ui::Canvas& c, ui::Rect r, bool dark, const Palette& p) {
  ui::Rect b = themeSwitchBounds(r);
  const int sx = b.X, sy = b.Y;
  const ui::Color track = dark ? p.primary : p.neutral;
  c.fill({sx, sy, 44, 24}, track, 24);
  if (dark) {
    drawSun(c, sx + 12, sy + 12, p.onPrimary);
  } else {
    c.ellipse({sx + 27, sy + 7, 10, 10}, p.onPrimary);
    c.ellipse({sx + 31, sy + 5, 9, 9}, track);
  }
  const int kx = dark ? sx + 23 : sx + 3;
  c.ellipse({kx, sy + 3, 18, 18}, p.onPrimary);
  if (dark) {
    c.ellipse({kx + 4, sy + 7, 10, 10}, p.background);
    c.ellipse({kx + 8, sy + 5, 9, 9}, p.onPrimary);
  } else {
    drawSun(c, kx + 9, sy + 12, p.primary);
  }
}

}  // namespace jov::app

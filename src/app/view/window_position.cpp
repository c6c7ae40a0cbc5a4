#include "app/view/window_position.h"

#include <algorithm>

namespace jov::app {

ui::Rect centeredBounds(ui::Rect work, int width, int height) {
  return {work.X + std::max(0, (work.W - width) / 2), work.Y + std::max(0, (work.H - height) / 2), width,
          height};
}

}  // namespace jov::app

// Placing the window in the middle of a display's work area.
#pragma once

#include "ui/canvas.h"

namespace jov::app {

// The window's bounds centred in the work area, never left of or above its corner.
ui::Rect centeredBounds(ui::Rect work, int width, int height);

}  // namespace jov::app

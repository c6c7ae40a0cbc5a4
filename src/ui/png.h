// A PNG decoder for the program's own pictures (the logo): 8-bit RGB or RGBA, not
// interlaced. It needs nothing of the system, so the window's first paint does not wait for
// the system's imaging components to load.
#pragma once

#include <string_view>

#include "ui/pixels.h"

namespace jov::ui {

// The picture as premultiplied BGRA. False for anything else than an intact PNG of the
// kinds above, at most 4096 pixels a side (the caller may then ask the system's decoder).
bool decodeSimplePng(std::string_view bytes, Pixels& out);

}  // namespace jov::ui

// The light/dark switch in the title strip: a pill track with a knob, a sun and a moon.
#pragma once

#include "app/view/appearance.h"
#include "ui/canvas.h"

namespace jov::app {

// The 44 x 24 switch centred in a control rectangle.
ui::Rect themeSwitchBounds(ui::Rect r);

void drawThemeSwitch(ui::Canvas& c, ui::Rect r, bool dark, const Palette& p);

}  // namespace jov::app

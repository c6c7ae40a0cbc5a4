// The launcher window's two palettes at points whose colour follows the palette and the page
// alone, for the window tests that read the screen.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

namespace jov::test {

struct Look {
  COLORREF background, surface, border, inset, track, primary;
};

constexpr COLORREF rgbHex(unsigned rrggbb) { return RGB((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF); }

// The switch track is neutral in the light look and primary in the dark one.
inline const Look lightLook{rgbHex(0xF7F8FA), rgbHex(0xFFFFFF), rgbHex(0xDDE1E7),
                            rgbHex(0xE9ECF0), rgbHex(0xB7BFCA), rgbHex(0xB92639)};
inline const Look darkLook{rgbHex(0x14181F), rgbHex(0x1C212B), rgbHex(0x3C4656),
                           rgbHex(0x232A36), rgbHex(0xB92639), rgbHex(0xB92639)};

// Known points (view pixels) on a launcher window l, which reads them with pixel(x, y) and
// waitPixel(x, y, colour).
template <class Window>
void expectPage(const Window& l, const Look& k, int page, const char* what) {
  EXPECT_TRUE(l.waitPixel(5, 60, k.background)) << what << " window background";
  EXPECT_EQ(l.pixel(240, 40), k.surface) << what << " title strip";
  EXPECT_EQ(l.pixel(0, 200), k.border) << what << " frame line";
  EXPECT_EQ(l.pixel(17, 69), k.inset) << what << " tab strip";
  EXPECT_EQ(l.pixel(300, 321), k.surface) << what << " card";
  EXPECT_EQ(l.pixel(258, 14), k.track) << what << " switch track";
  // Page 0 has the lighting choice there, page 1 the update button.
  EXPECT_EQ(l.pixel(400, 218), page == 1 ? k.primary : k.surface) << what << " page content";
  // The start button shows on page 0 only.
  EXPECT_EQ(l.pixel(160, 375), page == 0 ? k.primary : k.background) << what << " start button";
}

}  // namespace jov::test

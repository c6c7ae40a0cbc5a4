#include <gtest/gtest.h>

#include "ui/canvas.h"

namespace jov::ui {
namespace {

TEST(Scale, ViewPixelsToDevicePixelsAndBack) {
  EXPECT_EQ((Scale{}.rect({16, 98, 408, 230})), (Rect{16, 98, 408, 230}));  // 96 DPI: untouched
  EXPECT_EQ((Scale{144}.rect({16, 98, 408, 230})), (Rect{24, 147, 612, 345}));
  EXPECT_EQ((Scale{120}.rect({0, 0, 440, 420})), (Rect{0, 0, 550, 525}));
  EXPECT_EQ(Scale{144}.px(-3), -Scale{144}.px(3));  // the marquee's copies start left of the view

  for (int dpi : {72, 96, 120, 144, 168, 192, 288}) {
    const Scale s{dpi};
    for (int v = -40; v < 500; ++v) {
      ASSERT_LE(s.px(v), s.px(v + 1)) << dpi << " " << v;
      // Rectangles that meet in view pixels meet on the device: no gap, no overlap.
      const Rect a = s.rect({v, 0, 7, 1}), b = s.rect({v + 7, 0, 5, 1});
      ASSERT_EQ(a.X + a.W, b.X) << dpi << " " << v;
    }
    // Every device pixel belongs to exactly the view pixel whose scaled span holds it, so a
    // click lands on the control drawn under it.
    for (int d = -60; d < 900; ++d) {
      const int v = s.view(d);
      ASSERT_LE(s.px(v), d) << dpi << " " << d;
      ASSERT_GT(s.px(v + 1), d) << dpi << " " << d;
    }
    // A measured device length never gets less room than it needs.
    for (int d = 0; d < 900; ++d) ASSERT_GE(s.px(s.viewLength(d)), d) << dpi << " " << d;
  }
}

}  // namespace
}  // namespace jov::ui

/*
 * Checks that a window is centred in a monitor's work area, and starts at the area's left or top
 * edge on an axis where it does not fit.
 */
#include "app/view/window_position.h"

#include <gtest/gtest.h>

namespace jov::app {
namespace {

// Where the window fits, each coordinate is the work origin plus half the spare size: 1025 - 440 =
// 585 gives 292, and 1920 + 840 / 2 gives 2340.
TEST(CenteredBounds, Table) {
  struct Case {
    const char* name;
    ui::Rect work;
    int w, h;
    ui::Rect want;
  } cases[] = {
      {"primary 1920x1040", {0, 0, 1920, 1040}, 440, 420, {740, 310, 440, 420}},
      {"odd remainder truncates", {0, 0, 1025, 769}, 440, 420, {292, 174, 440, 420}},
      {"second monitor with offset", {1920, 40, 1280, 984}, 440, 420, {2340, 322, 440, 420}},
      {"monitor left of primary", {-1280, 0, 1280, 1024}, 440, 420, {-860, 302, 440, 420}},
      {"window larger than work area", {100, 50, 400, 300}, 440, 420, {100, 50, 440, 420}},
      {"wider only", {0, 0, 300, 1000}, 440, 420, {0, 290, 440, 420}},
      {"one pixel larger", {0, 0, 441, 421}, 440, 420, {0, 0, 440, 420}},
  };
  for (const auto& c : cases) EXPECT_EQ(centeredBounds(c.work, c.w, c.h), c.want) << c.name;
}

}  // namespace
}  // namespace jov::app

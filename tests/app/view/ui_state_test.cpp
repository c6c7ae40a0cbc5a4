/*
 * Checks which controls react and what the start button says under different state flags. Each
 * enabling case lists only the ids that stay enabled, and the loop tries the whole id array, so a
 * control wrongly left on fails just like one wrongly locked. The label table sets its flags on a
 * fresh state for each row, so no row depends on another.
 */
#include "app/view/ui_state.h"

#include <gtest/gtest.h>

namespace jov::app {
namespace {

// The table test checks only ids in this array, and the idle case expects every one of them to be
// enabled.
const char* allIds[] = {"min", "hide", "close", "theme", "tab0", "tab1", "window", "sound", "effectsOn",
                        "effectsOff", "shader0", "shader1", "bulletin0", "bulletin1", "bulletin2", "background",
                        "backgroundRestore", "update", "start", "exit"};

TEST(LightControlEnabled, FollowsBusyAndGameState) {
  struct Case {
    const char* name;
    uiState s;
    std::vector<std::string> enabled;  // every other id must be disabled
  };
  std::vector<std::string> safe = {"min", "hide", "close", "theme", "exit"};
  // A running game or a failed game check locks the settings but leaves start usable; being busy
  // takes start away again, as the last row shows.
  std::vector<std::string> safePlusStart = safe;
  safePlusStart.push_back("start");
  std::vector<std::string> every(std::begin(allIds), std::end(allIds));

  uiState idle;
  uiState busy;
  busy.busy = true;
  uiState launching;
  launching.busy = launching.launching = launching.ready = true;
  uiState launchingOnly;  // never happens by the invariant, but must still lock
  launchingOnly.launching = true;
  uiState running;
  running.gameRunning = true;
  uiState checkFailed;
  checkFailed.gameCheckFailed = true;
  uiState runningBusy = running;
  runningBusy.busy = true;

  const Case cases[] = {
      {"idle", idle, every},
      {"busy", busy, safe},
      {"launching", launching, safe},
      {"launching flag alone", launchingOnly, safe},
      {"game running", running, safePlusStart},
      {"game check failed", checkFailed, safePlusStart},
      {"game running while busy", runningBusy, safe},
  };
  for (const auto& c : cases) {
    for (const char* id : allIds) {
      bool want = std::find(c.enabled.begin(), c.enabled.end(), id) != c.enabled.end();
      EXPECT_EQ(lightControlEnabled(c.s, id), want) << c.name << " " << id;
    }
  }
}

TEST(LightControlEnabled, SelectionAndUnknownIds) {
  uiState s;
  s.gameRunning = true;
  EXPECT_FALSE(lightControlEnabled(s, "tab1"));  // tabs lock with the settings
  EXPECT_FALSE(lightControlEnabled(s, ""));
  EXPECT_TRUE(gameSafeControl("theme"));
  // Not game-safe, although lightControlEnabled still allows it while a game runs and nothing is
  // busy.
  EXPECT_FALSE(gameSafeControl("start"));
  EXPECT_FALSE(gameSafeControl("Min"));
}

// Busy outranks ready: with both set the label asks to wait, until launching replaces that text.
TEST(StartButtonLabel, FlagsTable) {
  struct Case {
    bool busy, launching, ready;
    const char* label;
  } cases[] = {
      {false, false, false, "ตรวจอัปเดตอีกครั้ง"},
      {false, false, true, "เริ่มเกม"},
      {true, false, false, "กรุณารอสักครู่"},
      {true, false, true, "กรุณารอสักครู่"},
      {true, true, true, "กำลังเปิดตัวเกม..."},
  };
  for (const auto& c : cases) {
    uiState s;
    s.busy = c.busy, s.launching = c.launching, s.ready = c.ready;
    EXPECT_EQ(startButtonLabel(s), c.label) << c.busy << c.launching << c.ready;
  }
}

}  // namespace
}  // namespace jov::app

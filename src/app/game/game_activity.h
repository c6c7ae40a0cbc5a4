// Whether the game runs, and what hangs on that: the idle check before any change to game
// files, the start button that only opens one more window while a game runs, and the
// monitor that keeps the launcher state current while the window is up.
//
// Several copies of the game may run at once, from any folder; every process whose
// executable is named "Vevidada.exe" counts. A process check that fails is never taken to
// mean "no game": the state records the failure and the settings stay locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>

#include "app/view/ui_state.h"
#include "base/context.h"
#include "base/error.h"

namespace jov::app {

inline constexpr std::string_view gameExecutable = "Vevidada.exe";

using processIDSet = std::set<uint32_t>;

// Where the game's process ids come from: gameProcessIDs in the product.
using gameProcessSource = std::function<Error(processIDSet& ids)>;

// The waits of a game start and of the monitor. Tests shrink them.
struct gameTiming {
  std::chrono::milliseconds windowPoll{200};       // how often a start looks for the new window
  std::chrono::milliseconds launchDeadline{60000};  // how long it looks
  std::chrono::milliseconds monitorPeriod{500};     // how often the monitor looks at the processes
};

// The ids of every running "Vevidada.exe" (the name compared without regard to letter
// case). A snapshot that cannot be taken or walked is the system's error, and no set.
Error gameProcessIDs(processIDSet& ids);

// Whether some game process runs.
Error probeGameActivity(bool& running);
Error probeGameActivityWith(const gameProcessSource& source, bool& running);

// gameRunning and gameCheckFailed from a fresh check (a failed check: not running, failed).
void refreshGameActivity(uiState& state);
void refreshGameActivityWith(const gameProcessSource& source, uiState& state);

// The idle check before game settings change: "ตรวจสถานะเกมไม่ได้ กรุณาลองใหม่: %w" when the
// check fails, "กรุณาปิดเกมทุกจอก่อนเปลี่ยนการตั้งค่า" while any game process runs.
Error requireGameSettingsIdle();
Error requireGameSettingsIdleWith(const gameProcessSource& source);

// The start-game task's body. With a game already running nothing of the game folder is
// touched: only launch runs (one more loader start and window wait). Otherwise prepare
// runs first and its error is returned unchanged. A failed probe launches nothing.
Error prepareOrReuseGame(const std::function<Error(bool& running)>& probe, const std::function<Error()>& prepare,
                         const std::function<Error()>& launch);

// What the monitor needs of the shell. post runs a closure on the UI thread; spawn starts
// the monitor's own thread (the shell joins it at shutdown); reloadSettings re-reads the
// game options and the window mode into the state.
struct activityMonitorHost {
  std::function<void(std::function<void()>)> post;
  std::function<void(std::function<void()>)> spawn;
  std::function<bool()> windowExists;
  std::function<void()> repaint;
  std::function<void(const std::filesystem::path& root, uiState& state)> reloadSettings;
  gameProcessSource processIDs = gameProcessIDs;
};

// Looks at the game's processes every monitorPeriod until ctx ends, and applies each look
// on the UI thread: gameRunning and gameCheckFailed, the settings from disk while not busy,
// a repaint, and gameClosed once per change from "a game runs or the check failed" to
// "no game, check succeeded". Call on the UI thread.
//
// The change is judged against the monitor's own previous look, not against the state:
// the action guard refreshes the same fields, and a click just after the last game closed
// would otherwise hide the change and the postponed update check would never run.
void startGameActivityMonitor(const Context& ctx, const activityMonitorHost& host, const std::filesystem::path& root,
                              uiState& state, std::function<void()> gameClosed, const gameTiming& timing = {});

}  // namespace jov::app

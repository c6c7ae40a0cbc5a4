// One game start: the loader is started, then the launcher waits for a visible, unowned
// top-level window of a game process that did not run before the start, and tells the
// user how it went. The loader and the game are never waited on or touched: a start that
// shows no window in time ends with errGameWindowTimeout and leaves them running.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/game/game_activity.h"
#include "app/view/ui_state.h"
#include "base/context.h"
#include "base/error.h"

namespace jov::app {

// Asks check once at once and then every poll until it finds the window ("ตรวจหน้าต่างเกม
// ไม่สำเร็จ: %w" when it fails) or ctx ends: by its deadline errGameWindowTimeout,
// otherwise ctx's own error (the application is closing).
Error waitForNewGameWindow(const Context& ctx, const std::function<Error(bool& found)>& check,
                           std::chrono::milliseconds poll);

// The steps of a start, each replaceable.
struct gameLaunchSteps {
  gameProcessSource processIDs;
  // Starts the loader from the resolved game folder.
  std::function<Error(const std::filesystem::path& folder)> startLoader;
  // Whether a new game window of this folder's "Vevidada.exe" shows (not one of before).
  std::function<Error(const std::filesystem::path& folder, const processIDSet& before, bool& found)> hasNewWindow;
};

// The game folder is resolved; the running game processes are noted ("ตรวจจอเกมเดิมไม่สำเร็จ:
// %w"); nothing starts once ctx has ended; the loader's error comes back unchanged (so a
// declined prompt stays recognisable); then the window wait, with its own deadline.
Error launchGameAndWaitWith(const Context& ctx, const std::filesystem::path& gameFolder, const gameLaunchSteps& steps,
                            const gameTiming& timing = {});

// The status line after a start that ended with err (none: the game window came).
const char* gameLaunchText(const Error& err);

// The state after a start: not busy, not launching, no download, and the status line.
void finishGameLaunch(uiState& state, const Error& err);

#ifdef _WIN32
// One look over the top-level windows: true when a visible window without an owner
// belongs to a process that is not this one and not in before, whose image is
// folder\Vevidada.exe (letter case ignored). folder is already resolved.
Error hasNewGameWindow(const std::filesystem::path& folder, const processIDSet& before, bool& found);

// The product's start: gameProcessIDs, launchVELLoader with owner as the prompt's owner
// (an HWND), hasNewGameWindow.
Error launchGameAndWait(const Context& ctx, const std::filesystem::path& gameFolder, void* owner,
                        const gameTiming& timing = {});
#endif

}  // namespace jov::app

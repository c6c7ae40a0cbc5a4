// The program's entry: the worker switch, the normal start and the shutdown order, and
// the seams where the update check, the game start and the settings flows plug in.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui_state.h"
#include "base/context.h"
#include "base/error.h"

namespace jov::app {

inline constexpr std::string_view workerSwitch = "--jov-update-worker";

enum class StartMode { Normal, Worker, WorkerUsage };

// Only the first argument (after the program name) is looked at; the worker wants exactly
// one more, the launcher folder.
StartMode startModeFor(const std::vector<std::string>& args);

// What the flows share with the shell. Lives for the whole run; used on the UI thread
// only (context excepted).
struct shell {
  std::filesystem::path root;
  std::string launcherVersion;
  uiState& state;
  Context context;                     // the application context
  std::string pendingLauncherFailure;  // left by the last self-update, read once
  bool pendingCheck = false;           // an update check waits for the game to close
  // Set by the presence task when it starts, cancelled when it ends; shutdown waits for it.
  std::optional<Context> presenceDone;
  std::function<void(std::string_view)> showError;
  std::function<void()> repaint;
  std::function<bool()> windowExists;
  std::function<void()> close;
};

// The parts of the launcher that join the shell. Every entry is optional: an absent
// action leaves its control inert and an absent reading leaves the state at zero.
struct launcherHooks {
  std::function<Error(const std::filesystem::path& root)> runWorker;

  // Start-up: the failure text of a finished self-update, and the state read from disk
  // (installed patch version, window mode, game options, login picture).
  std::function<std::string(const std::filesystem::path& root)> consumeResult;
  std::function<void(shell&)> loadState;

  // Game activity check (start-up, action guard) and, while not busy, re-reading the game
  // options and the window mode before a settings control acts.
  std::function<void(shell&)> refreshGameActivity;
  std::function<void(shell&)> reloadSettings;

  // Once the window shows: the automatic update check, before the notice ticker starts;
  // then, after it, service recovery, the game activity monitor and presence.
  std::function<void(shell&)> autoCheck;
  std::function<void(shell&)> started;

  std::function<void(shell&)> startGame;
  std::function<void(shell&)> manualCheck;
  std::function<void(shell&)> windowMode;
  std::function<void(shell&, int64_t mode)> bulletin;
  std::function<void(shell&, bool newLighting)> lighting;
  std::function<void(shell&, bool on)> effects;
  std::function<void(shell&)> choosePicture;
  std::function<void(shell&)> restorePicture;
};

// How long shutdown waits for the presence task to send its leave report.
inline constexpr std::chrono::milliseconds presenceShutdownWait{2200};

// The guard before every control's action: window controls and the theme always pass;
// otherwise the game state is refreshed first (and, while not busy, the settings from
// disk) so a control acts on what is true now.
bool actionGuard(shell& sh, const launcherHooks& hooks, const std::string& id);

// The flipped theme is kept for this run even when saving it fails.
void themeAction(shell& sh);

// Worker mode's exit code: 1 for a wrong argument count, a build without the worker or a
// failed worker; 0 when it succeeded. Call only when startModeFor is not Normal.
int runWorkerMode(const std::vector<std::string>& args, const launcherHooks& hooks);

// Runs the launcher with the arguments after the program name; returns the exit code.
int runLauncher(const std::vector<std::string>& args, const launcherHooks& hooks);

}  // namespace jov::app

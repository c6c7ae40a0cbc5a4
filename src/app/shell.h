// What the flows share with the shell: the shell record that lives for the whole run, the
// hooks through which the program's parts join it and the calls the update check and the
// game start make outside it. The start-up that fills them is main.h's.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/view/ui_state.h"
#include "base/context.h"
#include "base/error.h"
#include "runtimepatch/client.h"

namespace jov::ui {
class Window;
}

namespace jov::app {

// Runs a closure on some thread: on the UI thread (post) or on a task of its own (spawn).
using taskRunner = std::function<void(std::function<void()>)>;

// A launcher release laid out and ready to hand over to the update worker.
struct launcherPlan {
  // Starts the worker and waits for its acknowledgement; no error: this process must end.
  std::function<Error(const Context& ctx)> Start;
  // Lets go of what the preparation holds; always called once after Start.
  std::function<void()> Close;
};

// Everything the update check and the game start call outside the shell, one entry per
// call. The product binds the real functions (wmain_win.cpp); the native tests bind
// recorders. An entry left empty fails its step with "not available in this build", so a
// build that lacks one can never report success for it. Every entry may be called from a
// background task except refreshGameActivity, LocalReady and ReadInstalled (UI thread).
struct flowCalls {
  // The game's processes: the look that sets gameRunning/gameCheckFailed, and the probe of
  // the start-game task.
  std::function<void(uiState& state)> refreshGameActivity;
  std::function<Error(bool& running)> probeGameActivity;
  std::function<Error()> requireGameSettingsIdle;
  // The local runtime patch: complete or not, and the installed version ("0.0.0": none).
  std::function<Error(const std::filesystem::path& root)> LocalReady;
  std::function<std::string(const std::filesystem::path& root)> ReadInstalled;
  // The update pass of the runtime patch client.
  std::function<Error(const Context& ctx, const runtimepatch::Client& client, const std::filesystem::path& root,
                      const runtimepatch::StatusFunc& status, runtimepatch::Result& result)>
      Update;
  // The launcher release check on the runtime patch client; no plan and no error: nothing
  // to install now.
  std::function<Error(const Context& ctx, const std::shared_ptr<const runtimepatch::Client>& client,
                      const std::filesystem::path& root, const std::string& version,
                      const runtimepatch::StatusFunc& progress, std::optional<launcherPlan>& plan)>
      Prepare;
  // A shader folder the game's own patcher brought back.
  std::function<Error(const std::filesystem::path& root, bool& reconciled)> reconcileReturnedShader;
  std::function<void(const std::filesystem::path& root, uiState& state)> loadGameOptions;
  // The game start's preparation, in the order it runs.
  std::function<Error(const Context& ctx, const std::filesystem::path& root)> ensurePerfectSound;
  std::function<Error(const std::filesystem::path& root, bool on)> preparePerfectSound;
  std::function<Error(const std::filesystem::path& root)> ensureLoginBackground;
  std::function<Error(const std::filesystem::path& root, const std::function<Error()>& idle)> prepareVELLaunchConfig;
  // Starts the loader and waits for the new game window; owner is the prompt's owner.
  std::function<Error(const Context& ctx, const std::filesystem::path& root, void* owner)> launchGameAndWait;
};

// A text that one task takes once: the failure left by the last self-update. Copies share
// the text, so the update task holds it without reaching into the shell.
class textCell {
 public:
  textCell(std::string text = {});  // NOLINT(google-explicit-constructor): a cell is made from its text
  textCell(const char* text) : textCell(std::string(text)) {}  // NOLINT(google-explicit-constructor)
  bool empty() const;
  // The text, leaving the cell empty.
  std::string take();
  friend bool operator==(const textCell& c, std::string_view text);

 private:
  struct shared {
    std::mutex mu;
    std::string text;
  };
  std::shared_ptr<shared> s_;
};

// The theme file's writer (flows/settings_actions.cpp): one save at a time, of the latest choice.
class themeSaver;

// What the flows share with the shell. Lives for the whole run; used on the UI thread
// only (context, post and spawn excepted).
struct shell {
  std::filesystem::path root;
  std::string launcherVersion;
  uiState& state;
  Context context;                     // the application context
  textCell pendingLauncherFailure;     // left by the last self-update; only the update task reads it
  bool pendingCheck = false;           // an update check waits for the game to close
  // Set by the presence task when it starts, cancelled when it ends; shutdown waits for it.
  std::optional<Context> presenceDone{};
  // The runtime patch client. The flows set its callbacks before the window shows; their
  // tasks share it.
  std::shared_ptr<runtimepatch::Client> client = std::make_shared<runtimepatch::Client>();
  // Runs a closure on the UI thread after every closure posted before it; callable from
  // any thread. Closures posted after the message loop has ended never run.
  taskRunner post{};
  // Starts a tracked background task (see backgroundTasks).
  taskRunner spawn{};
  // Starts a loop that ends at its next beat once the application context is cancelled
  // (the game activity monitor); shutdown joins it, like the window's layout fix.
  taskRunner spawnJoined{};
  // The main window once it exists: the owner of dialogs and message boxes.
  ui::Window* owner = nullptr;
  std::function<void(std::string_view)> showError{};
  std::function<void()> repaint{};
  std::function<bool()> windowExists{};
  std::function<void()> close{};
  // The main window's handle (an HWND), for the loader's elevation prompt.
  std::function<void*()> windowHandle{};
  // The calls of the update check and the game start.
  std::shared_ptr<const flowCalls> calls = std::make_shared<flowCalls>();
  // Made by the first theme change.
  std::shared_ptr<themeSaver> themeSaves{};
};

// The parts of the launcher that join the shell. Every entry is optional: an absent
// action leaves its control inert and an absent reading leaves the state at zero.
struct launcherHooks {
  std::function<Error(const std::filesystem::path& root)> runWorker;
  // Starts the support log of the folder, first thing in a normal start and in the update
  // worker's run (worker: true). Absent: no log is kept.
  std::function<void(const std::filesystem::path& root, bool worker)> openLog;

  // Start-up: the failure text of a finished self-update, and the state read from disk
  // (installed patch version, window mode, game options, login picture).
  std::function<std::string(const std::filesystem::path& root)> consumeResult;
  std::function<void(shell&)> loadState;
  // The runtime patch client; without it the shell's client reaches no server.
  std::function<runtimepatch::Client()> newClient;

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
  // The calls of the flows (see flowCalls); absent: every entry empty.
  std::shared_ptr<const flowCalls> calls;
  std::function<void(shell&)> restorePicture;

  // Told the name of each start-up step as it ends, up to the first show and just after;
  // the start-up benchmark's build of the program times them. Empty in the program.
  std::function<void(const char* step)> startupStep;
};

}  // namespace jov::app

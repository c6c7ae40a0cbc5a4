// The program's entry: the worker switch, the normal start and the shutdown order, and
// the seams where the update check, the game start and the settings flows plug in.
//
// The normal start is a fixed sequence of named steps. The sequence and every decision in
// it (what the state holds after loading, what each failure prints or shows, what it
// releases and which exit code it gives) live in main.cpp; the window, its fonts, icon and
// tray are reached through launcherPlatform, which main_win.cpp fills with the real toolkit
// and the native tests fill with recorders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/view/light_ui.h"
#include "app/customise/login_background_picker.h"
#include "app/view/ui_state.h"
#include "base/context.h"
#include "base/error.h"
#include "presence/presence.h"
#include "runtimepatch/client.h"
#include "sys/support_log.h"

namespace jov::ui {
class Window;
}

namespace jov::app {

inline constexpr std::string_view workerSwitch = "--jov-update-worker";

enum class StartMode { Normal, Worker, WorkerUsage };

// Only the first argument (after the program name) is looked at; the worker wants exactly
// one more, the launcher folder.
StartMode startModeFor(const std::vector<std::string>& args);

// Exit code of a start that could not get as far as a window (no program path, no window).
inline constexpr int exitStartFailed = 2;

// How long shutdown waits for the presence task to send its leave report; the tracked
// background tasks share the same bound, so closing never takes longer than this.
inline constexpr std::chrono::milliseconds presenceShutdownWait{2200};

// Runs a closure on some thread: on the UI thread (post) or on a task of its own (spawn).
using taskRunner = std::function<void(std::function<void()>)>;

// Background tasks that shutdown can wait for with a bound. A task owns what it touches:
// it captures by value or by shared ownership and reaches the shell only through post. A
// task still running when the wait gives up is therefore left to end with the process.
class backgroundTasks {
 public:
  void spawn(std::function<void()> task);
  // True when every task started so far has ended by deadline.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  struct counter {
    std::mutex mu;
    std::condition_variable ended;
    int running = 0;
  };
  std::shared_ptr<counter> c_ = std::make_shared<counter>();
};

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

// The theme file's writer (main.cpp): one save at a time, of the latest choice.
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

// What the window calls back into: the view's actions, the starting handler (once, when
// the message loop starts) and the disposing event.
struct windowWiring {
  viewActions actions;
  backgroundActions background;
  std::function<void()> starting;
  std::function<void()> disposing;
};

// The operating-system side of a normal start, one entry per step that needs it. The
// start calls each entry at most once, in its own order; every entry must be set.
struct launcherPlatform {
  // The folder of the running executable.
  std::function<Error(std::filesystem::path& folder)> programFolder;
  std::function<void(std::string_view line)> printError;         // standard error
  std::function<void(std::string_view text)> showUnowned;        // message box without an owner
  std::function<void()> takeStartMonitor;                        // the display to centre on
  std::function<void()> createFonts;                             // regular, then bold
  std::function<void()> releaseFonts;                            // bold, then regular
  taskRunner post;                                               // the UI thread queue
  // The hidden main window with its view over the shell's state. On success it also
  // fills the shell's owner, showError, repaint, windowExists and close.
  std::function<Error(shell&, windowWiring)> createWindow;
  std::function<void()> disposeWindow;
  std::function<Error()> setWindowIcon;
  std::function<void()> releaseWindowIcon;
  std::function<Error()> createTray;
  std::function<Error()> hideToTray;
  std::function<void()> disposeTray;
  std::function<void()> makeBorderless;   // the title with the version, no frame, fixed size
  std::function<void()> startLayoutFix;   // re-pins the view once the first layout is done
  std::function<Error()> centreWindow;    // on the start monitor
  std::function<void()> showWindow;       // shown and brought to the front
  std::function<void()> startNoticeTicker;
  std::function<void()> runMessageLoop;   // until the window is gone
  std::function<void()> joinWindowTasks;  // the layout fix, after the cancel
};

// The service status handler, the download progress handler and setProgress of the
// update pass: callable from any thread, they only post to the UI thread, and what they
// post does nothing once the window is gone.
std::function<void(const std::string& service, const Error& err)> serviceStatusHandler(shell& sh);
std::function<void(const DownloadProgress& progress)> downloadProgressHandler(shell& sh);
runtimepatch::StatusFunc progressSetter(shell& sh);

// The update check: while a game runs (or its processes cannot be looked at) only the
// local files are judged and the check waits for the game to close (pendingCheck);
// otherwise the launcher release and then the runtime patch are checked on a task. manual
// retries a self-update that failed last time; an automatic check leaves it alone.
void checkForUpdates(shell& sh, bool manual);

// The start button: a game start when ready, else a manual update check. With a game
// already running only the loader starts (one more game window).
void startGame(shell& sh);

// The presence task: reports "presence" through the client's status handler, puts each
// notice it receives on the notice line (from then on the manifest's notice no longer
// replaces it), and raises presenceDone once its leave report is done.
void startPresence(shell& sh, std::shared_ptr<presence::Client> client);

// The guard before every control's action: window controls and the theme always pass;
// otherwise the game state is refreshed first (and, while not busy, the settings from
// disk) so a control acts on what is true now.
bool actionGuard(shell& sh, const launcherHooks& hooks, const std::string& id);

// The game activity monitor's game-closed callback: the update check that had to wait for
// the game runs now, unless another flow is busy.
void afterGameClosed(shell& sh, const launcherHooks& hooks);

// The support log's line for a settings action: what was done and the file it changed, or
// why it failed and what the player was shown (the error's text unless shown says more).
void logAction(sys::logArea area, std::string_view what, std::string_view file, const Error& err,
               std::string_view shown = {});

// The flipped theme is kept for this run even when saving it fails. It is saved on a
// background task (sh.spawn), so that a settings file another program holds for a moment
// never stops the window; a failure comes back as a message through sh.post.
void themeAction(shell& sh);

// The login picture actions. A change runs on a background task while the launcher shows
// itself busy; its result comes back to the UI thread in one posted closure, which also
// re-reads whether a chosen picture is active. Nothing happens while the launcher is busy.
void runBackgroundChange(shell& sh, std::function<Error()> change, std::string successText);
// browse asks the player for the picture (the rules box, then the dialog) on the UI thread.
void choosePictureAction(shell& sh, const std::function<pictureChoice(shell&)>& browse);
void restorePictureAction(shell& sh);
// The game settings as they are on disk now: the loader options and the window mode.
void reloadGameSettings(shell& sh);
// The window mode check box and the bulletin choices: the error's text is shown, and the
// state changes only when the file was written.
void windowModeAction(shell& sh);
void bulletinAction(shell& sh, int64_t mode);
// An effects choice: nothing happens when it is already the known setting; after a
// failure the state is re-read from disk so the choices show what is really set. idle is
// the check that no game runs.
void effectsAction(shell& sh, bool on, const std::function<Error()>& idle);

// Worker mode's exit code: 1 for a wrong argument count, a build without the worker or a
// failed worker; 0 when it succeeded. Call only when startModeFor is not Normal.
int runWorkerMode(const std::vector<std::string>& args, const launcherHooks& hooks);

// The normal start, its message loop and the shutdown; returns the exit code.
int normalStart(const launcherPlatform& os, const launcherHooks& hooks);

// Runs the launcher with the arguments after the program name; returns the exit code.
int runLauncher(const std::vector<std::string>& args, const launcherPlatform& os, const launcherHooks& hooks);
// The same with the real window toolkit (Windows only).
int runLauncher(const std::vector<std::string>& args, const launcherHooks& hooks);

}  // namespace jov::app

// The program's entry: the worker switch, the normal start and the shutdown order.
//
// The normal start is a fixed sequence of named steps. The sequence and every decision in
// it (what the state holds after loading, what each failure prints or shows, what it
// releases and which exit code it gives) live in main.cpp; the window, its fonts, icon and
// tray are reached through launcherPlatform, which main_win.cpp fills with the real toolkit
// and the native tests fill with recorders. The flows plug in through the hooks of shell.h.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.h"
#include "app/view/light_ui.h"
#include "base/error.h"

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

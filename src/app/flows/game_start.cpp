/*
 * Starts the game from the UI thread: marks the shared state busy and launching, then leaves the
 * slow work to a spawned task. The task probes for a running game, prepares the game folder when
 * none runs, and waits for the launch to end. It works on copies taken beforehand, and its result
 * returns in one posted closure, which clears the launch through finishGameLaunch. A launcher that
 * is not ready goes to the update check instead. A hook that is not set becomes an error, so the
 * start fails rather than skipping the step.
 */
#include "app/flows/game_start.h"

#include "app/flows/flow_window.h"
#include "app/flows/update_check.h"
#include "app/game/game_launch.h"
#include "sys/support_log.h"

namespace jov::app {

using sys::logArea;

namespace {

// The preparation of a game start when no game runs, the first error ending it.
Error prepareGame(const Context& ctx, const std::filesystem::path& root, bool perfectSound, const flowCalls& c) {
  if (perfectSound) {
    if (Error err = c.ensurePerfectSound ? c.ensurePerfectSound(ctx, root) : unavailable("ensurePerfectSound")) {
      return err;
    }
    sys::logInfo(logArea::sound, {"the Perfect Sound files are in JOV_data\\perfect_sound"});
  }
  // Always callable: an unset hook is replaced by one that fails. It is called below before the
  // sound files are touched, and also handed to prepareVELLaunchConfig.
  const std::function<Error()> idle = c.requireGameSettingsIdle
                                          ? c.requireGameSettingsIdle
                                          : std::function<Error()>([] { return unavailable("requireGameSettingsIdle"); });
  if (Error err = idle()) return err;
  // Runs for both settings: with perfectSound false it is the step that leaves the game's own
  // sounds in the folder.
  if (Error err = c.preparePerfectSound ? c.preparePerfectSound(root, perfectSound) : unavailable("preparePerfectSound")) {
    return err;
  }
  sys::logInfo(logArea::sound, {perfectSound ? "the Perfect Sound files are in the game's sound folder"
                                             : "the game's own sounds are in its sound folder"});
  if (Error err = c.ensureLoginBackground ? c.ensureLoginBackground(root) : unavailable("ensureLoginBackground")) {
    return errorf("เตรียมภาพหน้า Login ไม่สำเร็จ: %w", err);
  }
  bool reconciled = false;  // a start says nothing of it; only a failure counts
  if (Error err = c.reconcileReturnedShader ? c.reconcileReturnedShader(root, reconciled)
                                            : unavailable("reconcileReturnedShader")) {
    return err;
  }
  if (Error err = c.prepareVELLaunchConfig ? c.prepareVELLaunchConfig(root, idle) : unavailable("prepareVELLaunchConfig")) {
    return err;
  }
  // A context cancelled during the steps fails the preparation even when each step succeeded.
  return ctx.err();
}

}  // namespace

void startGame(shell& sh) {
  uiState& st = sh.state;
  if (st.busy) return;
  if (!st.ready) {
    checkForUpdates(sh, true);
    return;
  }
  // The task gets its sound setting from this copy, so it need not read the UI thread's state.
  const uiState launchCopy = st;
  void* owner = sh.windowHandle ? sh.windowHandle() : nullptr;
  // st is the live state and windowHandle is a call into the shell, so the conditions are tested
  // again before the flags are set.
  if (st.busy || st.launching || !st.ready) return;
  st.busy = true;
  st.launching = true;
  st.download = {};
  st.patchMessage = "กำลังเปิดตัวเกม...";
  // A start reports no download: the bar shows full from the start.
  st.progress = 1.0;
  repaint(sh);
  sys::logInfo(logArea::game, {"game start; Perfect Sound ", launchCopy.perfectSound ? "on" : "off"});
  sh.spawn([&sh, post = sh.post, ctx = sh.context, root = sh.root, calls = sh.calls,
            perfectSound = launchCopy.perfectSound, owner] {
    const flowCalls& c = *calls;
    auto probe = [&c](bool& running) {
      Error err = c.probeGameActivity ? c.probeGameActivity(running) : unavailable("probeGameActivity");
      if (!err && running) sys::logInfo(logArea::game, {"a game runs already: no preparation, only the loader starts"});
      return err;
    };
    Error err = prepareOrReuseGame(
        probe, [&] { return prepareGame(ctx, root, perfectSound, c); },
        [&] { return c.launchGameAndWait ? c.launchGameAndWait(ctx, root, owner) : unavailable("launchGameAndWait"); });
    if (err) sys::logError(logArea::game, {"the game start failed"}, err, {gameLaunchText(err), " / ", err.text()});
    if (!err) sys::logInfo(logArea::game, {"the game start ended"});
    onWindow(sh, post, [&sh, calls, err] {
      // Runs after a failure too, so the options shown follow the disk whichever step stopped the
      // start.
      if (calls->loadGameOptions) calls->loadGameOptions(sh.root, sh.state);
      finishGameLaunch(sh.state, err);
      repaint(sh);
      if (err) show(sh, err.text());
    });
  });
}

}  // namespace jov::app

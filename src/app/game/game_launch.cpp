/*
 * Starts the game through the loader and watches for a window that was not there before. The set
 * of running game processes must be taken before the loader starts, since it is what later tells a
 * new window from an old one. The steps come in as functions, so this flow holds no system calls
 * of its own for them. Its error then picks the status line when the state is made ready again.
 */
#include "app/game/game_launch.h"

#include "app/game/game_files.h"
#include "sys/fs.h"
#include "sys/support_log.h"

namespace jov::app {

Error waitForNewGameWindow(const Context& ctx, const std::function<Error(bool& found)>& check,
                           std::chrono::milliseconds poll) {
  // A fixed beat from the first look: a slow look does not push the later ones back.
  auto beat = std::chrono::steady_clock::now();
  while (!ctx.done()) {
    bool found = false;
    if (Error err = check(found)) return errorf("ตรวจหน้าต่างเกมไม่สำเร็จ: %w", err);
    if (found) return {};
    const auto now = std::chrono::steady_clock::now();
    do {
      // With a poll of 250 ms and a look that took 600 ms, beat moves to 250, 500 and then 750, so
      // the next look comes at 750. poll must be above zero, or beat would never pass now.
      beat += poll;
    } while (beat <= now);  // missed beats are skipped, not made up
    ctx.waitUntil(beat);
  }
  if (is(ctx.err(), errDeadlineExceeded)) return errGameWindowTimeout;
  return ctx.err();
}

Error launchGameAndWaitWith(const Context& ctx, const std::filesystem::path& gameFolder, const gameLaunchSteps& steps,
                            const gameTiming& timing) {
  std::filesystem::path folder;
  if (Error err = sys::resolvePath(gameFolder, folder)) return err;
  processIDSet before;
  if (Error err = steps.processIDs(before)) return errorf("ตรวจจอเกมเดิมไม่สำเร็จ: %w", err);
  if (ctx.done()) return ctx.err();
  if (Error err = steps.startLoader(folder)) return err;

  const auto started = std::chrono::steady_clock::now();
  // The deadline counts from here, after startLoader has returned, so time spent inside that step
  // is not taken from the wait.
  auto [waitCtx, release] = withTimeout(ctx, timing.launchDeadline);
  Error err = waitForNewGameWindow(
      waitCtx, [&](bool& found) { return steps.hasNewWindow(folder, before, found); }, timing.windowPoll);
  release();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (!err) sys::logInfo(sys::logArea::game, {"new game window after ", std::to_string(ms.count()), " ms"});
  if (is(err, errGameWindowTimeout)) {
    sys::logWarn(sys::logArea::game, {"no new game window after ", std::to_string(ms.count()), " ms"});
  }
  return err;
}

const char* gameLaunchText(const Error& err) {
  // The two fixed results are tested first, because the plain test for an error below would match
  // them too.
  if (is(err, errElevationCancelled)) return "ยกเลิกการเปิดเกม · กดเริ่มเกมเพื่อลองใหม่";
  if (is(err, errGameWindowTimeout)) return "เกมยังเปิดไม่เสร็จ · ตรวจหน้าจอก่อนกดเริ่มอีกครั้ง";
  if (err) return "เปิดเกมไม่สำเร็จ";
  return "เปิดเกมแล้ว · กดเริ่มเกมเพื่อเปิดจอถัดไป";
}

void finishGameLaunch(uiState& state, const Error& err) {
  state.busy = false;
  state.launching = false;
  state.download = {};
  state.patchMessage = gameLaunchText(err);
}

}  // namespace jov::app

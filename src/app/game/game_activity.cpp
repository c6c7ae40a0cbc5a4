#include "app/game/game_activity.h"

#include <memory>
#include <utility>

#include "base/text.h"
#include "sys/process.h"

namespace jov::app {

Error gameProcessIDs(processIDSet& ids) {
  ids.clear();
  static const std::string wanted = text::foldCase(gameExecutable);
  processIDSet found;
  if (Error err = sys::forEachProcess([&found](const sys::ProcessEntry& p) {
        if (text::foldCase(p.exeName) == wanted) found.insert(p.pid);
        return true;
      }, sys::ProcessPaths::Skip)) {
    return err;
  }
  ids = std::move(found);
  return {};
}

Error probeGameActivityWith(const gameProcessSource& source, bool& running) {
  running = false;
  processIDSet ids;
  Error err = source(ids);
  running = !err && !ids.empty();
  return err;
}

Error probeGameActivity(bool& running) { return probeGameActivityWith(gameProcessIDs, running); }

void refreshGameActivityWith(const gameProcessSource& source, uiState& state) {
  bool running = false;
  Error err = probeGameActivityWith(source, running);
  state.gameRunning = running;
  state.gameCheckFailed = static_cast<bool>(err);
}

void refreshGameActivity(uiState& state) { refreshGameActivityWith(gameProcessIDs, state); }

Error requireGameSettingsIdleWith(const gameProcessSource& source) {
  bool running = false;
  if (Error err = probeGameActivityWith(source, running)) return errorf("ตรวจสถานะเกมไม่ได้ กรุณาลองใหม่: %w", err);
  if (running) return Error::make("กรุณาปิดเกมทุกจอก่อนเปลี่ยนการตั้งค่า");
  return {};
}

Error requireGameSettingsIdle() { return requireGameSettingsIdleWith(gameProcessIDs); }

Error prepareOrReuseGame(const std::function<Error(bool& running)>& probe, const std::function<Error()>& prepare,
                         const std::function<Error()>& launch) {
  bool running = false;
  if (Error err = probe(running)) return errorf("ตรวจสถานะเกมก่อนเปิดจอใหม่ไม่ได้: %w", err);
  if (!running) {
    if (Error err = prepare()) return err;
  }
  return launch();
}

namespace {

// One look at the processes, applied on the UI thread. previouslyActive is the monitor's
// own memory of its last applied look; only the UI thread touches it.
struct monitorStep {
  Context ctx;
  activityMonitorHost host;
  std::filesystem::path root;
  uiState* state;
  std::function<void()> gameClosed;
  std::shared_ptr<bool> previouslyActive;

  void apply(bool running, bool failed) const {
    if (ctx.done() || !host.windowExists()) return;
    const bool wasActive = *previouslyActive;
    *previouslyActive = running || failed;
    // Twice a second for as long as the launcher runs: a look that changes nothing the
    // paint reads does not paint the window again.
    const uiState before = *state;
    state->gameRunning = running;
    state->gameCheckFailed = failed;
    if (!state->busy) host.reloadSettings(root, *state);
    if (!(*state == before)) host.repaint();
    if (wasActive && !running && !failed) gameClosed();
  }
};

}  // namespace

void startGameActivityMonitor(const Context& ctx, const activityMonitorHost& host, const std::filesystem::path& root,
                              uiState& state, std::function<void()> gameClosed, const gameTiming& timing) {
  // The first look is compared with what the start-up check found, so a game that closes
  // before the first tick still counts as a change.
  auto step = std::make_shared<monitorStep>(monitorStep{ctx, host, root, &state, std::move(gameClosed),
                                                        std::make_shared<bool>(state.gameRunning || state.gameCheckFailed)});
  host.spawn([step, period = timing.monitorPeriod] {
    // every() returns once the context has ended; its error is that end, which is the
    // monitor's normal way out.
    (void)every(step->ctx, period, [&step] {
      bool running = false;
      Error err = probeGameActivityWith(step->host.processIDs, running);
      const bool failed = static_cast<bool>(err);
      step->host.post([step, running, failed] { step->apply(running, failed); });
    });
  });
}

}  // namespace jov::app

#include "app/flows/settings_actions.h"

#include <memory>
#include <mutex>
#include <optional>

#include "app/customise/shader_mode.h"
#include "app/flows/flow_window.h"
#include "app/game/game_effects.h"
#include "app/game/game_options.h"
#include "app/game/window_mode.h"
#include "app/view/appearance.h"
#include "app/view/light_ui.h"

namespace jov::app {

using sys::logArea;

bool actionGuard(shell& sh, const launcherHooks& hooks, const std::string& id) {
  if (gameSafeControl(id)) return true;
  if (hooks.refreshGameActivity) hooks.refreshGameActivity(sh);
  if (!sh.state.busy && hooks.reloadSettings) hooks.reloadSettings(sh);
  return lightControlEnabled(sh.state, id);
}

void logAction(sys::logArea area, std::string_view what, std::string_view file, const Error& err,
               std::string_view shown) {
  if (err) {
    const std::string text = err.text();
    sys::logError(area, {what, " failed; ", file, " is as it was"}, err,
                  {shown.empty() ? std::string_view(text) : shown});
  } else {
    sys::logInfo(area, {what, "; ", file, " changed"});
  }
}

// Saves run on a task, and a second change may come while one is still waiting for the
// file: one writer at a time, which writes the latest choice last.
class themeSaver {
 public:
  // Records the choice; true when no writer runs and one must be started.
  bool want(bool dark) {
    std::lock_guard l(mu_);
    wanted_ = dark;
    if (running_) return false;
    running_ = true;
    return true;
  }
  // The choice still to write; none once everything is written, and the writer ends.
  std::optional<bool> next() {
    std::lock_guard l(mu_);
    std::optional<bool> w = std::exchange(wanted_, std::nullopt);
    if (!w) running_ = false;
    return w;
  }

 private:
  std::mutex mu_;
  std::optional<bool> wanted_;
  bool running_ = false;
};

void themeAction(shell& sh) {
  sh.state.darkTheme = !sh.state.darkTheme;
  if (!sh.themeSaves) sh.themeSaves = std::make_shared<themeSaver>();
  if (!sh.themeSaves->want(sh.state.darkTheme)) return;  // the running writer takes it
  sh.spawn([&sh, post = sh.post, root = sh.root, saves = sh.themeSaves] {
    while (std::optional<bool> dark = saves->next()) {
      Error err = saveDarkTheme(root, *dark);
      const std::string shown = err ? "เปลี่ยนธีมแล้ว แต่บันทึกการตั้งค่าไม่ได้: " + err.text() : "";
      logAction(logArea::settings, *dark ? "dark theme" : "light theme", "JOV_data\\ui-settings.json", err, shown);
      if (err) onWindow(sh, post, [&sh, shown] { show(sh, shown); });
    }
  });
}

void reloadGameSettings(shell& sh) {
  loadGameOptions(sh.root, sh.state);
  sh.state.windowMode = readWindowMode(sh.root);
}

void windowModeAction(shell& sh) {
  Error err = toggleWindowMode(sh.root, sh.state);
  const bool on = err ? !sh.state.windowMode : sh.state.windowMode;  // a failed toggle leaves the state as it was
  logAction(logArea::settings, on ? "window mode on" : "window mode off", "Config.ini", err);
  if (err && sh.showError) sh.showError(err.text());
}

void bulletinAction(shell& sh, int64_t mode) {
  Error err = selectBulletinMode(sh.root, sh.state, mode);
  logAction(logArea::settings, "bulletin block mode " + std::to_string(mode), "VEL2_DATA\\vel2config.ini", err);
  if (err && sh.showError) sh.showError(err.text());
}

void effectsAction(shell& sh, bool on, const std::function<Error()>& idle) {
  if (sh.state.effectsKnown && sh.state.gameEffects == on) return;
  Error err = selectGameEffectsWhenIdle(sh.root, sh.state, on, idle);
  logAction(logArea::settings, on ? "in-game effects on" : "in-game effects off", "VEL2_DATA\\vel2config.ini", err);
  if (err) {
    loadGameOptions(sh.root, sh.state);
    if (sh.showError) sh.showError(err.text());
  }
}

void lightingAction(shell& sh, bool newLighting) {
  Error err = selectShaderMode(sh.root, sh.state, newLighting);
  logAction(sys::logArea::settings, newLighting ? "new lighting" : "old lighting",
            "VEL2_DATA\\vel2config.ini and ShaderFX", err);
  if (err) {
    // The view shows what is really on disk after a switch that stopped half way.
    loadGameOptions(sh.root, sh.state);
    sh.showError(err.text());
  }
}

}  // namespace jov::app

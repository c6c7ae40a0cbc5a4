// What the settings controls do: the guard before every control's action, the theme, the
// game settings (window mode, bulletins, effects, lighting) and the support log's line
// for each.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/shell.h"
#include "base/error.h"
#include "sys/support_log.h"

namespace jov::app {

// The guard before every control's action: window controls and the theme always pass;
// otherwise the game state is refreshed first (and, while not busy, the settings from
// disk) so a control acts on what is true now.
bool actionGuard(shell& sh, const launcherHooks& hooks, const std::string& id);

// The support log's line for a settings action: what was done and the file it changed, or
// why it failed and what the player was shown (the error's text unless shown says more).
void logAction(sys::logArea area, std::string_view what, std::string_view file, const Error& err,
               std::string_view shown = {});

// The flipped theme is kept for this run even when saving it fails. It is saved on a
// background task (sh.spawn), so that a settings file another program holds for a moment
// never stops the window; a failure comes back as a message through sh.post.
void themeAction(shell& sh);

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

// What pressing "แสงแบบเก่า" (false) or "แสงแบบใหม่" (true) does, also when that lighting is
// already shown: the switch, and on an error the options read again from disk and the
// error's text shown.
void lightingAction(shell& sh, bool newLighting);

}  // namespace jov::app

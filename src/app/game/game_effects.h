// Changing the loader's settings file safely: the effects pack it loads by itself, and
// the normalisation right before every loader start.
//
// The loader, the game's patcher or the player may change the file at any moment, and the
// loader reads it whenever it starts. So a change never edits the file itself: the bytes
// are copied into a scratch file beside it (".jov-effects-<digits>.ini"), the copy is
// edited, and it replaces the file atomically only after a second idle check and only
// when the file still holds exactly the bytes that were copied. The copy is gone on every
// way out, and every failure leaves the file as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "app/view/ui_state.h"
#include "base/error.h"

namespace jov::app {

// The two packs the effects switch chooses between, in root\VEL2_DATA\VELP.
inline constexpr std::string_view effectsOnPack = "Original-EF.velp";
inline constexpr std::string_view effectsOffPack = "Original-CEF.velp";

struct gameEffectsState {
  bool on = false;     // the effects-on pack is autoloaded
  bool known = false;  // one of the two packs is autoloaded, so on means something
};

// Autoload must be exactly "1" and the pack one of the two above (letter case ignored).
gameEffectsState readGameEffects(const std::filesystem::path& root);

// Whether the settings file's bytes hold a "[VEL2]" line (blanks around it and letter
// case ignored). A file starting with FF FE is read as UTF-16LE and is incomplete when
// its length is odd; a UTF-8 mark is skipped.
bool velConfigHasSection(std::string_view bytes);

// Runs edit on a scratch copy of the settings file and puts the result in place. idle
// runs once more right before the final replacement; its error, and edit's, are returned
// unchanged. The caller runs the first idle check.
Error editVELConfigWhenIdle(const std::filesystem::path& root, const std::function<Error()>& idle,
                            const std::function<Error(const std::filesystem::path& scratch)>& edit);

// The effects action: the chosen pack is made the autoloaded one, then the file is read
// back into state.gameEffects and state.effectsKnown, which must show the request.
Error selectGameEffectsWhenIdle(const std::filesystem::path& root, uiState& state, bool on,
                                const std::function<Error()>& idle);

// Right before the loader starts: an autoloaded pack that is missing is replaced by the
// one the runtime patch's rule picks, and "UseHideGui" is set to "0".
Error prepareVELLaunchConfig(const std::filesystem::path& root, const std::function<Error()>& idle);

}  // namespace jov::app

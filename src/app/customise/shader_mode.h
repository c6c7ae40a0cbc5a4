// The lighting switch: the new lighting has the game's "ShaderFX" folder in the game
// folder and "DisableShader" = "0" in the loader's settings; the old lighting has the
// folder moved aside to "jov backup\ShaderFX" and "DisableShader" = "1".
//
// A switch moves the folder (never copies or deletes it, never moves over anything), then
// writes the key; when the key cannot be written the folder is moved back, and when even
// that fails the message says where the folder is now. A shader folder that the game's
// patcher brought back is reconciled first.
#pragma once

#include <filesystem>
#include <functional>

#include "app/view/ui_state.h"
#include "base/error.h"

namespace jov::app {

// The lighting action's call: reconciles a returned shader folder, then switches while
// shaderGameInUse says the game folder is idle. state.newShader changes only on success.
Error selectShaderMode(const std::filesystem::path& root, uiState& state, bool newLighting);

// Switches when idle passes; its error reads "ยังสลับแสงไม่ได้ กรุณาปิดเกมและ VEL2Loader ก่อน: <error>".
Error selectShaderModeWhenIdle(const std::filesystem::path& root, uiState& state, bool newLighting,
                               const std::function<Error()>& idle);

// The switch itself: at most one move of the folder, then the key.
Error applyShaderMode(const std::filesystem::path& root, uiState& state, bool newLighting);

// Moves root\ShaderFX to root\jov backup\ShaderFX or back (no other move is accepted; the
// paths must be built from the resolved root exactly so). The game folder, "jov backup"
// and the source must be real folders and nothing may be at the destination; the move is
// one rename that never replaces.
Error moveShaderFolder(const std::filesystem::path& root, const std::filesystem::path& source,
                       const std::filesystem::path& destination);

}  // namespace jov::app

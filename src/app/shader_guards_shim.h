// TEMPORARY development shim until the game-folder guards land on main; deleted then.
#pragma once

#include <filesystem>
#include <functional>

#include "app/game_activity.h"
#include "base/error.h"

namespace jov::app {
Error shaderGameInUse(const std::filesystem::path& gameFolder);
Error pinShaderParent(const std::filesystem::path& dir, std::function<void()>& release);
}  // namespace jov::app

// Folders that belong to the user rather than to the game.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace jov::sys {

// The user's cache folder: the local application-data folder on Windows
// (FOLDERID_LocalAppData); elsewhere $XDG_CACHE_HOME when it holds an absolute path, else
// $HOME/.cache. The folder need not exist yet.
Error userCacheDir(std::filesystem::path& out);

}  // namespace jov::sys

// Starting the outside loader "VEL2Loader.exe" from the game folder: plainly first, and
// through the shell's administrator prompt when Windows answers that the loader needs
// elevation. The launcher keeps nothing of the started loader; whether the start worked
// is judged by the new game window (game_launch.h).
//
// The decision (launchVELLoaderWith) is kept apart from the two kinds of start, so that
// every path through it can be walked with recording starts.
#pragma once

#include <filesystem>
#include <functional>

#include "base/error.h"

namespace jov::app {

inline constexpr uint32_t errorElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED
inline constexpr uint32_t errorCancelled = 1223;         // ERROR_CANCELLED: the prompt was declined

// One way of starting the loader: its full path and the working folder.
using loaderStart = std::function<Error(const std::filesystem::path& loader, const std::filesystem::path& workDir)>;

// Resolves the game folder (absolute, every link followed), refuses a loader that is not
// a real file (before anything starts), then starts it with normal; a refusal for want of
// elevation (740, also wrapped) tries elevated. A declined prompt (1223) gives
// errElevationCancelled. The resolved folder is the loader's working folder.
Error launchVELLoaderWith(const std::filesystem::path& gameFolder, const loaderStart& normal,
                          const loaderStart& elevated);

// A plain start: no arguments, nothing inherited, the process released at once. A start
// the system refuses carries its code (740 when the loader needs elevation).
Error startLoaderNormally(const std::filesystem::path& loader, const std::filesystem::path& workDir);

#ifdef _WIN32
// launchVELLoaderWith with the plain start and the shell's "runas" start, whose prompt is
// owned by owner (the launcher's main window, an HWND).
Error launchVELLoader(const std::filesystem::path& gameFolder, void* owner);
#endif

}  // namespace jov::app

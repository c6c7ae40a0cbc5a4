// Guards of a change to the game folder: whether its files may be changed now, and a pin
// that keeps a folder where it is, and a real folder, while a change works below it. The
// lighting switch, its reconciliation and the login picture change share them.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace jov::app {

// Success when the files of the game folder root may be changed: no game, loader or
// converter runs (the runtime patch's own check, whose error comes back unchanged), and
// no other program was started from an executable inside the game folder.
Error shaderGameInUse(const std::filesystem::path& root);

// Whether the executable lies inside the (resolved) game folder, compared as text: both
// lower-cased, the relative path from the folder to the executable worked out from the
// names alone, and inside unless it cannot be made or it leads out through "..". Either
// separator counts.
bool shaderProcessInRoot(std::string_view root, std::string_view exePath);

// Pins dir (see sys::pinDirectory), which must be a real folder: the pin is refused when
// dir is a link, also one swapped in between the look and the open (the handle itself is
// asked again). release lets the pin go; it is always set (to nothing to do when the pin
// failed), and the pin also goes when the last copy of release is destroyed.
Error pinShaderParent(const std::filesystem::path& dir, std::function<void()>& release);

}  // namespace jov::app

// The game folder as it is on disk, without the network: which paths may be touched
// (never through a link or a special file), the installed package list, whether the
// loader files are complete enough to start the game, and the repair of the loader's
// effects-pack setting. Nothing here writes.
//
// root is always the absolute game folder, UTF-8. Patch paths use "/" and are joined
// to root with the system's separator.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "runtimepatch/package.h"

namespace jov::runtimepatch {

// The name that maps to the launcher's own installed list instead of a game file.
inline constexpr std::string_view installedName = "installed.json";

// Where a patch path (or "installed.json") lives under root.
std::string targetPath(std::string_view root, std::string_view rel);

// Refuses a path that a patch may not carry, or that passes through a link of any kind
// (sys/links.h) or a special file, or that ends at anything but a plain file.
// A missing tail is fine.
Error safeTarget(std::string_view root, std::string_view rel);

// The installed list; a missing or damaged one reads as schema 0, version "0.0.0".
Package ReadInstalled(std::string_view root);

// No error when the loader files are ready to start the game; else what is wrong.
Error LocalReady(std::string_view root);

// The loader configuration text to use instead of data: the effects pack it loads at
// start is made to name one that exists. out is data itself when nothing changes.
Error ResolveConfig(std::string_view root, std::string_view data, std::string& out);

}  // namespace jov::runtimepatch

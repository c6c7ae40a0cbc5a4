// The game's "ShaderFX" folder when the game's own patcher brings it back.
//
// With the old lighting chosen, the launcher keeps the folder moved aside to
// "jov backup\ShaderFX". The patcher may later put a fresh "ShaderFX" back, so both exist.
// Reconciling accepts the returned folder once it holds a non-empty file and nothing
// unusual: "DisableShader" becomes "0" (new lighting) and the stale backup is deleted. It
// runs after every successful runtime patch update, before every game start and before
// every lighting switch.
//
// Nothing is deleted unless both trees are free of links and unusual files, the loader's
// settings file is a plain file and the new value was written. The game folder and
// "jov backup" are pinned for the whole reconciliation, so neither can be moved away or
// swapped for a link while it works below them; the game must not run (checked before the
// first change and again right before the deletion).
//
// The idle check and the folder pins are app/game/folder_guard.h's, shared with the login
// picture change.
#pragma once

#include <filesystem>
#include <functional>

#include "base/error.h"

namespace jov::app {

// The live folder root\ShaderFX and the backup root\jov backup\ShaderFX of the resolved
// game folder root; returned is true when those two and "jov backup" are all real folders.
// An error of the real-folder test is returned (returned then false).
Error returnedShaderPaths(const std::filesystem::path& root, std::filesystem::path& live,
                          std::filesystem::path& backup, bool& returned);

// Walks folder and everything below it, itself included, in byte order of the names. Any
// link (sys/links.h) is refused, so is anything that is neither a folder nor a plain
// file; holdsFile tells whether some file has more than 0 bytes. The first error ends it.
Error inspectShaderTree(const std::filesystem::path& folder, bool& holdsFile);

// Reconciles a returned shader folder of the game folder root. idle is the idle check;
// remove deletes a folder with everything below it. reconciled is true only when this
// call switched to new lighting and removed the backup; "jov backup" itself stays.
Error reconcileReturnedShaderWhenIdle(const std::filesystem::path& root, const std::function<Error()>& idle,
                                      const std::function<Error(const std::filesystem::path&)>& remove,
                                      bool& reconciled);

// The same with shaderGameInUse as the idle check and the link-safe tree removal.
Error reconcileReturnedShader(const std::filesystem::path& root, bool& reconciled);

}  // namespace jov::app

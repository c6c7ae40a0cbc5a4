// What the lighting switch and the returned-shader reconciliation share: the folders they
// move between, the loader's settings file and the one key they write.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace jov::app {

// root\ShaderFX, root\jov backup and root\jov backup\ShaderFX.
std::filesystem::path liveShaderPath(const std::filesystem::path& root);
std::filesystem::path backupParentPath(const std::filesystem::path& root);
std::filesystem::path backupShaderPath(const std::filesystem::path& root);

// Looks at the loader's settings file without following a link (the system writer would
// follow one and change whatever file it leads to). A failed look, or no file there:
// that error (the system's own "not found" for a missing file). plain: a plain file.
Error examineSettingsFile(const std::filesystem::path& config, bool& plain);

// "DisableShader" in section "VEL2" of the settings file: "1" for the old lighting, "0"
// for the new. A step of its own for the file-step hook ("profile").
Error writeDisableShader(const std::filesystem::path& config, bool disable);

}  // namespace jov::app

// The INI values the launcher reads and writes, and the game options it shows: lighting,
// effects and bulletin blocking from the loader's settings file, root\VEL2_DATA\vel2config.ini.
//
// Every INI access goes through readProfileValue and writeProfileValue, so the loader's
// file and the game's Config.ini are read with one set of rules in both builds. Reading
// never fails: whatever cannot be read gives the default. The changes that must never
// meet a running game or a half-written file are in game_effects.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/view/ui_state.h"
#include "base/error.h"

namespace jov::app {

// The value of key in section of file, trimmed of white space; def when the file, the
// section or the key is missing, when a string holds a NUL character, or when the value
// fills the system reader's whole buffer (255 UTF-16 units or more: it may have been cut).
// file must be absolute.
std::string readProfileValue(const std::filesystem::path& file, std::string_view section, std::string_view key,
                             std::string_view def);

// Sets key in section of file to value, in place (the file, section and key are added
// when missing). A failed write reads "บันทึก <base name> ไม่สำเร็จ: <system message>",
// carrying the system's code, or "บันทึก <base name> ไม่สำเร็จ" when the system gave no
// code. Strings the system call cannot take (NUL, line breaks) and a relative path are
// refused with the profile layer's own errors, unchanged.
Error writeProfileValue(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view value);

// The loader's settings file and its one section.
inline constexpr std::string_view velSection = "VEL2";
std::filesystem::path velConfigPath(const std::filesystem::path& root);

// New lighting is active: root\ShaderFX is a real folder and "DisableShader" reads
// exactly "0" (absent counts as "1").
bool readShaderMode(const std::filesystem::path& root);

// Fills newShader, gameEffects, effectsKnown and bulletin from disk. Never fails.
void loadGameOptions(const std::filesystem::path& root, uiState& state);

// Writes "BulletinBlockMode" straight into the settings file and, only when that worked,
// sets state.bulletin. The mode must be 0, 1 or 2. The file must be a plain file (looked
// at without following a link, so a link never carries the write elsewhere).
Error selectBulletinMode(const std::filesystem::path& root, uiState& state, int64_t mode);

}  // namespace jov::app

#include "app/game/game_options.h"

#include "app/game/game_effects.h"
#include "app/game/game_files.h"
#include "base/ini.h"
#include "base/text.h"
#include "sys/file_write.h"
#include "sys/fs.h"
#include "sys/profile.h"

namespace jov::app {

namespace fs = std::filesystem;

std::string readProfileValue(const fs::path& file, std::string_view section, std::string_view key,
                             std::string_view def) {
  sys::ProfileValue got;
  // A NUL in a string, a relative path or (natively) a file that cannot be read: the
  // system reader answers all of these with the default, and so do we.
  if (sys::readProfileString(file, section, key, def, got)) return std::string(def);
  // A value that filled the buffer may have been cut: a part of it is never taken for it.
  if (got.length >= ini::kBufferUnits - 1) return std::string(def);
  return std::string(text::trimSpace(got.text));
}

Error writeProfileValue(const fs::path& file, std::string_view section, std::string_view key,
                        std::string_view value) {
  // The system writer opens the file for writing in place: a program that has it open
  // without sharing writing refuses it for as long as it holds it.
  Error err =
      sys::fileStepWhileHeld("profile", file, [&] { return sys::writeProfileString(file, section, key, value); });
  if (!err) return {};
  const std::string base = sys::u8string(file.filename());
  if (is(err, sys::errProfileWriteFailed)) return errorf("บันทึก %s ไม่สำเร็จ", base);
  if (systemCode(err) != 0) return errorf("บันทึก %s ไม่สำเร็จ: %w", base, err);
  return err;  // the arguments were refused before the file was touched
}

fs::path velConfigPath(const fs::path& root) { return root / "VEL2_DATA" / "vel2config.ini"; }

bool readShaderMode(const fs::path& root) {
  bool real = false;
  // A folder that cannot be examined counts as no folder: the old lighting.
  if (shaderDirectory(root / "ShaderFX", real) || !real) return false;
  return readProfileValue(velConfigPath(root), velSection, "DisableShader", "1") == "0";
}

void loadGameOptions(const fs::path& root, uiState& state) {
  state.newShader = readShaderMode(root);
  const gameEffectsState effects = readGameEffects(root);
  state.gameEffects = effects.on;
  state.effectsKnown = effects.known;
  state.bulletin = 0;
  const std::string mode = readProfileValue(velConfigPath(root), velSection, "BulletinBlockMode", "0");
  if (mode == "1") state.bulletin = 1;
  if (mode == "2") state.bulletin = 2;
}

Error selectBulletinMode(const fs::path& root, uiState& state, int64_t mode) {
  if (mode < 0 || mode > 2) return Error::make("รูปแบบบล็อกประกาศไม่ถูกต้อง");
  const fs::path config = velConfigPath(root);
  sys::FileInfo info;
  Error err = sys::examine(config, info);
  if (!err && info.kind == sys::FileKind::Absent) err = sys::notFoundError(config);
  if (err) return errorf("อ่าน vel2config.ini ไม่สำเร็จ กรุณาตรวจไฟล์โปรแกรม: %w", err);
  // Looked at without following a link: the system writer would follow one and change
  // whatever file it leads to.
  if (info.kind != sys::FileKind::File) return Error::make("vel2config.ini ไม่ใช่ไฟล์ กรุณาตรวจไฟล์โปรแกรม");
  if (Error e = writeProfileValue(config, velSection, "BulletinBlockMode", std::to_string(mode))) return e;
  state.bulletin = mode;
  return {};
}

}  // namespace jov::app

#include "app/customise/shader_mode.h"

#include "app/game/game_files.h"
#include "app/customise/shader_files.h"
#include "app/game/game_options.h"
#include "app/customise/shader_reconcile.h"
#include "app/game/folder_guard.h"
#include "runtimepatch/fileops.h"
#include "sys/fs.h"

namespace jov::app {

namespace fs = std::filesystem;

Error selectShaderMode(const fs::path& root, uiState& state, bool newLighting) {
  bool reconciled = false;
  if (Error e = reconcileReturnedShader(root, reconciled)) return e;
  return selectShaderModeWhenIdle(root, state, newLighting, [&root] { return shaderGameInUse(root); });
}

Error selectShaderModeWhenIdle(const fs::path& root, uiState& state, bool newLighting,
                               const std::function<Error()>& idle) {
  if (Error e = idle()) return errorf("ยังสลับแสงไม่ได้ กรุณาปิดเกมและ VEL2Loader ก่อน: %w", e);
  return applyShaderMode(root, state, newLighting);
}

Error applyShaderMode(const fs::path& root, uiState& state, bool newLighting) {
  fs::path resolved;
  if (Error e = sys::resolvePath(root, resolved)) return e;
  const fs::path config = velConfigPath(resolved);
  bool plain = false;
  if (Error e = examineSettingsFile(config, plain))
    return errorf("อ่าน vel2config.ini ไม่สำเร็จ กรุณาตรวจไฟล์โปรแกรม: %w", e);
  if (!plain) return Error::make("vel2config.ini ไม่ใช่ไฟล์");

  const fs::path live = liveShaderPath(resolved), backup = backupShaderPath(resolved);
  bool livePresent = false;
  if (Error e = shaderDirectory(live, livePresent)) return e;

  bool moved = false;
  fs::path source, destination;
  if (livePresent != newLighting) {
    bool parentPresent = false, backupPresent = false;
    if (Error e = shaderDirectory(backupParentPath(resolved), parentPresent)) return e;
    if (parentPresent) {
      if (Error e = shaderDirectory(backup, backupPresent)) return e;
    }
    if (!newLighting) {
      if (backupPresent)
        return Error::make("มีทั้ง ShaderFX และ jov backup\\ShaderFX แล้ว จึงไม่ย้ายทับ กรุณาตรวจของสำรองก่อน");
      if (!parentPresent) {
        if (Error e = runtimepatch::fileops::createDirectories(backupParentPath(resolved)))
          return errorf("สร้าง jov backup ไม่สำเร็จ: %w", e);
      }
      source = live;
      destination = backup;
    } else {
      if (!backupPresent)
        return Error::make(
            "เปิดแสงใหม่ไม่ได้: ไม่พบ ShaderFX หรือ jov backup\\ShaderFX กรุณาคืนไฟล์ ShaderFX จากตัวเกม");
      source = backup;
      destination = live;
    }
    if (Error e = moveShaderFolder(resolved, source, destination))
      return errorf("ย้าย ShaderFX ไม่สำเร็จ ไม่ได้เปลี่ยนการตั้งค่า: %w", e);
    moved = true;
  }

  Error written = writeDisableShader(config, !newLighting);
  if (!written) {
    state.newShader = newLighting;
    return {};
  }
  if (!moved) return written;
  // The key still says the old lighting: the folder goes back where that lighting has it.
  Error back = moveShaderFolder(resolved, destination, source);
  if (!back) return written;
  return errorf("%v; คืนโฟลเดอร์อัตโนมัติไม่สำเร็จ: %v; ไฟล์ยังอยู่ที่ %s กรุณาตรวจสอบก่อนเข้าเกม", written, back,
                sys::u8string(destination));
}

Error moveShaderFolder(const fs::path& root, const fs::path& source, const fs::path& destination) {
  const fs::path live = liveShaderPath(root), backup = backupShaderPath(root);
  const bool toBackup = source.native() == live.native() && destination.native() == backup.native();
  const bool toLive = source.native() == backup.native() && destination.native() == live.native();
  if (!toBackup && !toLive) return Error::make("ตำแหน่งย้าย ShaderFX ไม่ถูกต้อง");

  for (const fs::path& folder : {root, backupParentPath(root), source}) {
    bool real = false;
    if (Error e = shaderDirectory(folder, real)) return e;
    if (!real) return errorf("ไม่พบโฟลเดอร์ %s", sys::u8string(folder));
  }
  sys::FileInfo info;
  Error look = runtimepatch::fileops::examine(destination, info);
  if (look || info.kind != sys::FileKind::Absent)
    return errorf("ไม่สามารถย้ายทับ %s ได้: มีปลายทางอยู่แล้วหรือไม่สามารถตรวจสอบได้", sys::u8string(destination));
  return runtimepatch::fileops::moveNoReplace(source, destination);
}

}  // namespace jov::app

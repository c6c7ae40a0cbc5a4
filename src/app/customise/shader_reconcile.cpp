#include "app/customise/shader_reconcile.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/game/folder_guard.h"
#include "app/game/game_files.h"
#include "app/customise/shader_files.h"
#include "app/game/game_options.h"
#include "runtimepatch/fileops.h"
#include "sys/fs.h"
#include "sys/links.h"

namespace jov::app {

namespace fs = std::filesystem;

namespace {

// A pin let go when the owner goes, on every way out.
struct heldPin {
  std::function<void()> release;
  ~heldPin() {
    if (release) release();
  }
};

}  // namespace

Error returnedShaderPaths(const fs::path& root, fs::path& live, fs::path& backup, bool& returned) {
  returned = false;
  live = liveShaderPath(root);
  backup = backupShaderPath(root);
  bool livePresent = false, parentPresent = false, backupPresent = false;
  if (Error e = shaderDirectory(live, livePresent)) return e;
  if (Error e = shaderDirectory(backupParentPath(root), parentPresent)) return e;
  if (Error e = shaderDirectory(backup, backupPresent)) return e;
  returned = livePresent && parentPresent && backupPresent;
  return {};
}

Error inspectShaderTree(const fs::path& folder, bool& holdsFile) {
  holdsFile = false;
  // Depth first, each folder's entries in byte order, without recursion: a deep tree
  // costs heap, not the calling thread's stack.
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path path = std::move(pending.back());
    pending.pop_back();
    sys::FileInfo info;
    if (Error e = runtimepatch::fileops::examine(path, info)) return e;
    if (info.kind == sys::FileKind::Absent) return sys::notFoundError(path);
    if (sys::isLink(info)) return errorf("พบลิงก์ภายใน ShaderFX จึงไม่ลบของสำรอง: %s", sys::u8string(path));
    if (info.kind != sys::FileKind::Directory) {
      if (info.kind != sys::FileKind::File) return errorf("ชนิดไฟล์ ShaderFX ไม่ถูกต้อง: %s", sys::u8string(path));
      if (info.size > 0) holdsFile = true;
      continue;
    }
    std::vector<std::string> names;
    if (Error e = runtimepatch::fileops::listDirectory(path, names)) return e;
    std::sort(names.begin(), names.end(), std::greater<>());  // popped from the back: smallest first
    for (const std::string& n : names) pending.push_back(path / sys::u8path(n));
  }
  return {};
}

Error reconcileReturnedShaderWhenIdle(const fs::path& root, const std::function<Error()>& idle,
                                      const std::function<Error(const fs::path&)>& remove, bool& reconciled) {
  reconciled = false;
  fs::path resolved;
  if (Error e = sys::resolvePath(root, resolved)) return e;
  fs::path live, backup;
  bool returned = false;
  if (Error e = returnedShaderPaths(resolved, live, backup, returned)) return e;
  if (!returned) return {};
  if (Error e = idle()) return e;

  // Held until the end, on every way out: the game folder and "jov backup" stay where
  // they are and stay real folders while the backup below them is judged and deleted.
  heldPin rootPin, parentPin;
  if (Error e = pinShaderParent(resolved, rootPin.release)) return e;
  if (Error e = pinShaderParent(backupParentPath(resolved), parentPin.release)) return e;

  Error again = returnedShaderPaths(resolved, live, backup, returned);
  if (again || !returned) return errorf("ShaderFX เปลี่ยนระหว่างตรวจ กรุณาลองอีกครั้ง: %v", again);

  bool holdsFile = false;
  if (Error e = inspectShaderTree(live, holdsFile)) return e;
  if (!holdsFile)
    return Error::make("ShaderFX ที่กลับมายังไม่มีไฟล์ จึงยังไม่ลบของสำรอง กรุณาให้แพตเชอร์เกมทำงานจนเสร็จ");
  // Links or unusual files in the backup stop the deletion too; whether it holds a file
  // does not matter.
  if (Error e = inspectShaderTree(backup, holdsFile)) return e;

  const fs::path config = velConfigPath(resolved);
  bool plain = false;
  if (examineSettingsFile(config, plain) || !plain) return Error::make("อ่าน vel2config.ini ไม่สำเร็จ จึงยังไม่ลบของสำรอง");
  if (Error e = writeDisableShader(config, false)) return e;
  if (Error e = idle()) return e;

  if (Error e = remove(backup))
    return errorf("ตั้งแสงใหม่แล้ว แต่ลบ jov backup\\ShaderFX เก่าไม่สำเร็จ กรุณาลองอีกครั้ง: %w", e);
  sys::FileInfo left;
  Error look = runtimepatch::fileops::examine(backup, left);
  if (look || left.kind != sys::FileKind::Absent)
    return Error::make("ตั้งแสงใหม่แล้ว แต่ยังตรวจพบของสำรองเดิม กรุณาลองอีกครั้ง");
  reconciled = true;
  return {};
}

Error reconcileReturnedShader(const fs::path& root, bool& reconciled) {
  return reconcileReturnedShaderWhenIdle(
      root, [root] { return shaderGameInUse(root); },
      [](const fs::path& folder) { return runtimepatch::fileops::removeTree(folder); }, reconciled);
}

}  // namespace jov::app

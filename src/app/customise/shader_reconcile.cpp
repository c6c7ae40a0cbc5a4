#include "app/customise/shader_reconcile.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/game/game_files.h"
#include "app/customise/shader_files.h"
#include "app/game/game_options.h"
#include "runtimepatch/fileops.h"
#include "runtimepatch/install.h"
#include "sys/fs.h"
#include "sys/links.h"
#include "sys/process.h"

namespace jov::app {

namespace fs = std::filesystem;

namespace {

// A path as its names, the way the system reads it: either separator, "." dropped, ".."
// taking back the name before it (at the top of an absolute path it stays at the top).
struct splitPath {
  std::string volume;  // "c:" or "\\server\share", empty for none
  bool absolute = false;
  std::vector<std::string> names;
};

splitPath split(std::string_view text) {
  std::string p(text);
  std::replace(p.begin(), p.end(), '/', '\\');
  splitPath out;
  size_t at = 0;
  if (p.starts_with("\\\\")) {
    // A network path: the server and the share are its volume.
    size_t server = p.find('\\', 2);
    size_t share = server == std::string::npos ? std::string::npos : p.find('\\', server + 1);
    at = share == std::string::npos ? p.size() : share;
    out.volume = p.substr(0, at);
  } else if (p.size() >= 2 && p[1] == ':') {
    out.volume = p.substr(0, 2);
    at = 2;
  }
  out.absolute = at < p.size() && p[at] == '\\';
  while (at < p.size()) {
    size_t end = p.find('\\', at);
    if (end == std::string::npos) end = p.size();
    std::string name = p.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!out.names.empty() && out.names.back() != "..") {
        out.names.pop_back();
        continue;
      }
      if (out.absolute) continue;
    }
    out.names.push_back(std::move(name));
  }
  return out;
}

// A pin let go when the owner goes, on every way out.
struct heldPin {
  std::function<void()> release;
  ~heldPin() {
    if (release) release();
  }
};

}  // namespace

bool shaderProcessInRoot(std::string_view root, std::string_view exePath) {
  const splitPath base = split(sys::lowerCase(root));
  const splitPath target = split(sys::lowerCase(exePath));
  // No relative path between different volumes, or between an absolute and a relative one.
  if (base.volume != target.volume || base.absolute != target.absolute) return false;
  size_t common = 0;
  while (common < base.names.size() && common < target.names.size() &&
         base.names[common] == target.names[common])
    ++common;
  // A name of the folder left over: the way to the executable starts with "..".
  if (common < base.names.size()) return false;
  return common == target.names.size() || target.names[common] != "..";
}

Error shaderGameInUse(const fs::path& root) {
  fs::path resolved;
  if (Error e = sys::resolvePath(root, resolved)) return e;
  if (Error e = runtimepatch::InUse()) return e;
  const std::string folder = sys::u8string(resolved);
  const uint32_t self = sys::currentProcessId();
  std::string found;
  Error err = sys::forEachProcess([&](const sys::ProcessEntry& p) {
    // Processes whose executable cannot be asked for (other users', the system's) are
    // passed over, as is the launcher itself, which lives in the game folder.
    if (p.pid == self || p.exePath.empty()) return true;
    if (!shaderProcessInRoot(folder, sys::u8string(p.exePath))) return true;
    found = sys::u8string(p.exePath.filename());
    return false;
  });
  if (!found.empty()) return errorf("กรุณาปิด %s ที่เปิดจากโฟลเดอร์เกมก่อนตรวจ ShaderFX", found);
  return err;
}

Error pinShaderParent(const fs::path& dir, std::function<void()>& release) {
  release = [] {};
  bool real = false;
  Error err = shaderDirectory(dir, real);
  if (err || !real) return errorf("ตรวจโฟลเดอร์ก่อนลบไม่สำเร็จ: %s (%v)", sys::u8string(dir), err);
  auto pin = std::make_shared<sys::DirectoryPin>();
  if (Error e = runtimepatch::fileops::pinDirectory(dir, *pin)) return e;
  // Asked again through the handle: a folder swapped for a link between the look above and
  // the open is still refused.
  sys::FileKind held = sys::FileKind::Absent;
  Error info = pin->kind(held);
  if (info || held != sys::FileKind::Directory) {
    pin->release();
    return errorf("ไม่อนุญาตให้ลบผ่านลิงก์: %s (%v)", sys::u8string(dir), info);
  }
  release = [pin] { pin->release(); };
  return {};
}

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

#include "app/game/folder_guard.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/game/game_files.h"
#include "runtimepatch/fileops.h"
#include "runtimepatch/install.h"
#include "sys/fs.h"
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

}  // namespace jov::app

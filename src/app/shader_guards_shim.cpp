// TEMPORARY development shim until the game-folder guards land on main; deleted then.
#include "app/shader_guards_shim.h"

#include "app/game_files.h"
#include "runtimepatch/install.h"
#include "sys/file_write.h"
#include "sys/fs.h"

namespace jov::app {
Error shaderGameInUse(const std::filesystem::path&) { return runtimepatch::InUse(); }
Error pinShaderParent(const std::filesystem::path& dir, std::function<void()>& release) {
  release = [] {};
  bool real = false;
  Error e = shaderDirectory(dir, real);
  if (e || !real) return errorf("ตรวจโฟลเดอร์ก่อนลบไม่สำเร็จ: %s (%v)", sys::u8string(dir), e);
  return sys::fileStep("pin", dir);
}
}  // namespace jov::app

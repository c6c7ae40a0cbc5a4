#include "app/customise/shader_files.h"

#include "app/game/game_options.h"
#include "sys/file_write.h"
#include "sys/fs.h"

namespace jov::app {

namespace fs = std::filesystem;

fs::path liveShaderPath(const fs::path& root) { return root / "ShaderFX"; }
fs::path backupParentPath(const fs::path& root) { return root / "jov backup"; }
fs::path backupShaderPath(const fs::path& root) { return root / "jov backup" / "ShaderFX"; }

Error examineSettingsFile(const fs::path& config, bool& plain) {
  plain = false;
  sys::FileInfo info;
  if (Error e = sys::examine(config, info)) return e;
  if (info.kind == sys::FileKind::Absent) return sys::notFoundError(config);
  plain = info.kind == sys::FileKind::File;
  return {};
}

Error writeDisableShader(const fs::path& config, bool disable) {
  if (Error e = sys::fileStep("profile", config)) return e;
  return writeProfileValue(config, velSection, "DisableShader", disable ? "1" : "0");
}

}  // namespace jov::app

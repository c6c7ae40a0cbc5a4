/*
 * Keeps the window mode in the game's settings file through the shared profile functions, and
 * looks at what stands at that path before a write. The state changes last, after the file.
 */
#include "app/game/window_mode.h"

#include "app/game/game_options.h"
#include "sys/fs.h"

namespace jov::app {

namespace fs = std::filesystem;

namespace {
fs::path configPath(const fs::path& root) { return root / "Config.ini"; }
}  // namespace

bool readWindowMode(const fs::path& root) {
  return readProfileValue(configPath(root), "CONFIG", "WINMODE", "0") == "1";
}

Error saveWindowMode(const fs::path& root, bool windowMode) {
  const fs::path config = configPath(root);
  sys::FileInfo info;
  if (Error err = sys::examine(config, info)) return errorf("บันทึก %s ไม่สำเร็จ: %w", "Config.ini", err);
  switch (info.kind) {
    case sys::FileKind::Absent:     // created by the writer
    case sys::FileKind::File:
    case sys::FileKind::Directory:  // the writer fails on it with the system's own reason
      break;
    default:
      return errorf("บันทึก %s ไม่สำเร็จ", "Config.ini");
  }
  return writeProfileValue(config, "CONFIG", "WINMODE", windowMode ? "1" : "0");
}

// The new value comes from the state, not from the file: with windowMode false this writes "1"
// even when the file already holds "1".
Error toggleWindowMode(const fs::path& root, uiState& state) {
  if (Error err = saveWindowMode(root, !state.windowMode)) return err;
  state.windowMode = !state.windowMode;
  return {};
}

}  // namespace jov::app

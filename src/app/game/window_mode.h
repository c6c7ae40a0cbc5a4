// Whether the game runs in a window: "WINMODE" in section "CONFIG" of root\Config.ini,
// exactly "1" for window mode. The launcher writes "1" or "0".
#pragma once

#include <filesystem>

#include "app/view/ui_state.h"
#include "base/error.h"

namespace jov::app {

// True exactly when the value reads "1" (blanks around it ignored); anything that cannot
// be read is not window mode.
bool readWindowMode(const std::filesystem::path& root);

// Writes "1" or "0". A missing Config.ini is created; one that is a link of any kind
// (sys/links.h) is refused with "บันทึก Config.ini ไม่สำเร็จ", since the system writer
// would change whatever file it leads to. A failed write reads "บันทึก Config.ini
// ไม่สำเร็จ: <system message>".
Error saveWindowMode(const std::filesystem::path& root, bool windowMode);

// Saves the opposite of state.windowMode and flips it only when that worked, so the
// check box never shows what is not on disk.
Error toggleWindowMode(const std::filesystem::path& root, uiState& state);

}  // namespace jov::app

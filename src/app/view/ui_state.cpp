#include "app/view/ui_state.h"

namespace jov::app {

bool gameSafeControl(std::string_view id) {
  return id == "min" || id == "exit" || id == "hide" || id == "close" || id == "theme";
}

bool lightControlEnabled(const uiState& s, std::string_view id) {
  if (gameSafeControl(id)) return true;
  if (s.busy || s.launching) return false;
  // A running game (or not knowing) locks the settings; another game window may still open.
  if (s.gameRunning || s.gameCheckFailed) return id == "start";
  return true;
}

std::string startButtonLabel(const uiState& s) {
  if (s.launching) return "กำลังเปิดตัวเกม...";
  if (s.busy) return "กรุณารอสักครู่";
  if (s.ready) return "เริ่มเกม";
  return "ตรวจอัปเดตอีกครั้ง";
}

}  // namespace jov::app

// Asking the player for a new login picture: first the rules, then the open-file dialog,
// both modal to the main window.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace jov::ui {
class Window;
}

namespace jov::app {

inline constexpr std::string_view pictureRulesTitle = "เงื่อนไขการเลือกภาพ";
inline constexpr std::string_view pictureRulesText =
    "เงื่อนไขภาพหน้า Login\n\n"
    "• ไฟล์นามสกุล .jpg ที่เป็น JPEG จริงเท่านั้น\n"
    "• ขนาดภาพ 1024 × 768 พิกเซลเท่านั้น\n"
    "• ขนาดไฟล์ไม่เกิน 1 MB (1,048,576 ไบต์)\n\n"
    "โปรแกรมจะบันทึกเป็น data\\intro.jpg โดยไม่ย่อหรือครอปภาพ และสำรองภาพเดิมไว้ให้\n"
    "กรุณาปิดเกมและตัวแพตช์ก่อนเปลี่ยนภาพ\n\n"
    "กดตกลงเพื่อเลือกภาพ หรือกดยกเลิกเพื่อกลับ";
inline constexpr std::string_view pictureDialogTitle = "เลือกภาพหน้า Login";

// The picture the player chose (a full path, UTF-8). Anything but OK on the rules, or a
// cancelled dialog: not chosen and no error; err only when the dialog itself failed.
struct pictureChoice {
  std::string path;
  bool chosen = false;
  Error err;
};

// Windows only: the rules box, then the dialog with the one filter "*.jpg", an existing
// file required and the process's current folder left as it was.
pictureChoice browseLoginBackground(ui::Window* owner);

}  // namespace jov::app

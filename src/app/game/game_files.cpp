/*
 * Tells real folders from links and files, replaces a file's bytes atomically, and holds two
 * shared error objects meant to be compared by identity.
 */
#include "app/game/game_files.h"

#include "sys/file_write.h"
#include "sys/fs.h"

namespace jov::app {

Error shaderDirectory(const std::filesystem::path& path, bool& real) {
  real = false;
  sys::FileInfo info;
  if (Error err = sys::examine(path, info)) return err;
  switch (info.kind) {
    // An absent folder is success with real still false, so callers test both, as pinShaderParent
    // does.
    case sys::FileKind::Absent:
      return {};
    case sys::FileKind::Directory:
      real = true;
      return {};
    default:
      return Error::make(sys::u8string(path) + " ต้องเป็นโฟลเดอร์จริง ไม่ใช่ไฟล์หรือลิงก์");
  }
}

// Also used by editVELConfigWhenIdle to put the edited vel2config.ini in place.
Error writeBackgroundAtomic(const std::filesystem::path& path, std::string_view bytes) {
  return sys::writeFileAtomic(path, ".jov-bg-", bytes);
}

// Made once and never freed, so that identity comparisons hold during static destruction too.
const Error& errElevationCancelled =
    *new Error(Error::make("ยกเลิกการขอสิทธิ์ผู้ดูแลแล้ว ยังไม่ได้เปิดเกม กดเริ่มเกมเพื่อลองอีกครั้ง"));
// The 60 seconds are fixed text matching the launchDeadline default of 60000 ms; change both
// together.
const Error& errGameWindowTimeout = *new Error(Error::make(
    "ยังไม่พบหน้าต่างเกมจอใหม่ภายใน 60 วินาที เกมอาจยังโหลดอยู่ กรุณาตรวจหน้าจอก่อนกดเริ่มเกมอีกครั้ง"));

}  // namespace jov::app

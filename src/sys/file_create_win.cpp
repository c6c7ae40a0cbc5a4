#include "sys/file_create.h"
#include "sys/file_write.h"
#include "sys/win_util.h"

namespace jov::sys {
using namespace win;

Error createFileOnce(const std::filesystem::path& target, std::string_view content,
                     std::string_view tempPrefix, unsigned mode) {
  auto dir = target.parent_path();
  if (dir.empty()) dir = ".";
  TempFile tmp;
  if (Error e = tmp.create(dir, tempPrefix)) return e;
  Error err = [&]() -> Error {
    if (Error e = tmp.write(content)) return e;
    if (Error e = tmp.flush()) return e;
    if (Error e = tmp.close()) return e;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    if (!MoveFileExW(longPath(tmp.path()).c_str(), longPath(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
      return lastError(target);
    }
    return {};
  }();
  // After a successful move this finds nothing to delete.
  tmp.remove();
  return err;
}

bool alreadyExists(const Error& err) {
  uint32_t code = systemCode(err);
  return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
}

}  // namespace jov::sys

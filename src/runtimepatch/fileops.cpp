#include "runtimepatch/fileops.h"

namespace jov::runtimepatch::fileops {

Error examine(const std::filesystem::path& path, sys::FileInfo& info) {
  if (Error e = sys::fileStep("examine", path)) return e;
  return sys::examine(path, info);
}

Error readFile(const std::filesystem::path& path, std::string& data, uint64_t limit) {
  if (Error e = sys::fileStep("read", path)) return e;
  return sys::readFile(path, data, limit);
}

Error createDirectories(const std::filesystem::path& path) {
  if (Error e = sys::fileStep("mkdir", path)) return e;
  return sys::createDirectories(path);
}

Error removeFile(const std::filesystem::path& path) {
  return sys::fileStepWhileHeld("remove", path, [&] { return sys::removeFile(path); });
}

Error listDirectory(const std::filesystem::path& path, std::vector<std::string>& names) {
  names.clear();
  if (Error e = sys::fileStep("list", path)) return e;
  return sys::listDirectory(path, names);
}

Error pinDirectory(const std::filesystem::path& path, sys::DirectoryPin& pin) {
  pin.release();
  if (Error e = sys::fileStep("pin", path)) return e;
  return sys::pinDirectory(path, pin);
}

Error moveNoReplace(const std::filesystem::path& source, const std::filesystem::path& destination) {
  // The hook sees the destination: that is where the move puts something new.
  return sys::fileStepWhileHeld("move", destination, [&] { return sys::moveNoReplace(source, destination); });
}

Error removeTree(const std::filesystem::path& path) {
  // Tried again as a whole: what a held entry stopped is taken up where it ended, since what
  // is gone already counts as removed.
  return sys::fileStepWhileHeld("removeTree", path, [&] {
    return sys::removeTree(path, [](const std::filesystem::path& entry) { return sys::fileStep("remove", entry); });
  });
}

}  // namespace jov::runtimepatch::fileops

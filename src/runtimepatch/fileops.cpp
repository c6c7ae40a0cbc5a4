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
  if (Error e = sys::fileStep("remove", path)) return e;
  return sys::removeFile(path);
}

}  // namespace jov::runtimepatch::fileops

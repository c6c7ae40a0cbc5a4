// The native build: the version is read from the file's bytes, as the release tool does.
#include "launcherupdate/files.h"
#include "runtimepatch/fileops.h"
#include "sys/fs.h"

namespace jov::launcherupdate {

Error BinaryVersion(const std::filesystem::path& path, std::string& version) {
  version.clear();
  std::string data;
  // A release executable is at most 64 MiB; anything larger is not one of ours.
  if (Error e = runtimepatch::fileops::readFile(path, data, 67108864)) return errorf("อ่านเวอร์ชัน EXE ไม่ได้: %v", e);
  return imageVersion(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), version);
}

}  // namespace jov::launcherupdate

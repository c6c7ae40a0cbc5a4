// Arbitrary bytes as a launcher release ZIP: the ZIP reader and every check of the release.
#include <cstddef>
#include <cstdint>

#include "launcherupdate/release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace jov::launcherupdate;
  Package pkg;
  Bytes exe;
  jov::Error err = Check(std::span<const uint8_t>(data, size), "1.0.26", pkg, exe);
  if (!err) {
    // An accepted release hands back the one listed executable, whole.
    if (pkg.Files.size() != 1 || pkg.Version != "1.0.26" || exe.size() < 2 || exe[0] != 'M' || exe[1] != 'Z' ||
        static_cast<uint64_t>(pkg.Files[0].Size) != exe.size() ||
        jov::runtimepatch::Hash(exe) != pkg.Files[0].SHA256)
      __builtin_trap();
  } else if (!exe.empty()) {
    __builtin_trap();
  }
  return 0;
}

// Reads arbitrary bytes as a saved login picture profile. Besides not crashing: whatever
// passes holds what every later change relies on (digests that match, an original only
// when the game had one, a stored picture with a usable header), and saving it again reads
// back as the same profile.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/customise/login_background.h"
#include "runtimepatch/package.h"

namespace {

std::string_view view(const jov::json::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  jov::app::loginBackgroundProfile p;
  if (jov::app::decodeBackgroundProfile(bytes, p)) return 0;
  const std::string_view original = p.Original ? view(*p.Original) : std::string_view();
  if (p.Schema != 1 || jov::runtimepatch::Hash(view(p.Selected)) != p.SelectedSHA) __builtin_trap();
  if (p.OriginalExisted ? jov::runtimepatch::Hash(original) != p.OriginalSHA : !original.empty()) __builtin_trap();
  jov::jpeg::Header h;
  if (jov::app::backgroundJPEGConfig(view(p.Selected), h) || h.width <= 0 || h.height <= 0) __builtin_trap();

  jov::app::loginBackgroundProfile again;
  if (jov::app::decodeBackgroundProfile(jov::json::encode(p), again)) __builtin_trap();
  const std::string_view againOriginal = again.Original ? view(*again.Original) : std::string_view();
  if (again.Enabled != p.Enabled || again.RestorePending != p.RestorePending ||
      again.OriginalExisted != p.OriginalExisted || againOriginal != original || again.Selected != p.Selected ||
      again.SelectedSHA != p.SelectedSHA || again.OriginalSHA != p.OriginalSHA) {
    __builtin_trap();
  }
  return 0;
}

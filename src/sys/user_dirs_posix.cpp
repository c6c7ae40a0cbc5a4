#include <cstdlib>
#include <string>

#include "sys/user_dirs.h"

namespace jov::sys {

Error userCacheDir(std::filesystem::path& out) {
  // A relative $XDG_CACHE_HOME is not a valid setting and is ignored, as the base directory
  // convention asks; it would otherwise depend on the current folder.
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x && std::filesystem::path(x).is_absolute()) {
    out = x;
    return {};
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Error::make("neither $XDG_CACHE_HOME nor $HOME is set");
  out = std::filesystem::path(home) / ".cache";
  return {};
}

}  // namespace jov::sys

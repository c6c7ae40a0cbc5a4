#include "appversion/appversion.h"
#include "build_settings.h"

namespace jov::appversion::detail {

std::string_view builtInText() { return build::launcherVersion; }

}  // namespace jov::appversion::detail

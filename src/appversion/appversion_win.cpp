#include <windows.h>

#include "appversion/appversion.h"
#include "build_settings.h"
#include "resources/resource_ids.h"

namespace jov::appversion::detail {

std::string_view builtInText() {
  HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(JOV_IDR_VERSION), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (HGLOBAL data = info ? LoadResource(nullptr, info) : nullptr) {
    if (const void* p = LockResource(data)) return std::string_view(static_cast<const char*>(p), SizeofResource(nullptr, info));
  }
  // Test programs carry no version resource of their own.
  return build::launcherVersion;
}

}  // namespace jov::appversion::detail

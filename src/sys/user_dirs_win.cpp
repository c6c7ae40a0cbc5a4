#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "sys/user_dirs.h"
#include "sys/win_util.h"

namespace jov::sys {

Error userCacheDir(std::filesystem::path& out) {
  PWSTR p = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &p);
  if (FAILED(hr) || !p) {
    CoTaskMemFree(p);
    return Error::system(static_cast<uint32_t>(hr),
                         "cannot find the local application-data folder: " + win::systemMessage(static_cast<DWORD>(hr)));
  }
  out = std::filesystem::path(p);
  CoTaskMemFree(p);
  return {};
}

}  // namespace jov::sys

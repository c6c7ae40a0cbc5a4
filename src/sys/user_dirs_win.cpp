/*
 * Asks the shell for the local application-data folder through a function pointer looked up at run
 * time; out is assigned only once the call has succeeded.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "sys/com_win.h"
#include "sys/system_dll.h"
#include "sys/user_dirs.h"
#include "sys/win_util.h"

namespace jov::sys {

Error userCacheDir(std::filesystem::path& out) {
  // shell32 is loaded from the system folder when first needed, never with the program.
  decltype(&::SHGetKnownFolderPath) knownFolder = nullptr;
  if (Error e = JOV_SYSTEM_FUNCTION("shell32.dll", SHGetKnownFolderPath, knownFolder)) {
    return errorf("cannot find the local application-data folder: %w", e);
  }
  PWSTR p = nullptr;
  HRESULT hr = knownFolder(FOLDERID_LocalAppData, 0, nullptr, &p);
  if (FAILED(hr) || !p) {
    // The shell leaves freeing this buffer to the caller even when the call fails.
    com::taskMemFree(p);
    return Error::system(static_cast<uint32_t>(hr),
                         "cannot find the local application-data folder: " + win::systemMessage(static_cast<DWORD>(hr)));
  }
  // The path takes its own copy of the text, so the buffer can go right after.
  out = std::filesystem::path(p);
  com::taskMemFree(p);
  return {};
}

}  // namespace jov::sys

// Starting the loader through the shell with the verb "runas", so that Windows asks for
// administrator rights in its own prompt, owned by the launcher's window. Windows build
// only.
//
// The shell call is handed in: a test can stand in for the prompt (accepted, declined)
// while the record, the COM set-up and the clean-up around it stay the real ones.
#pragma once

#ifdef _WIN32

#include <filesystem>
#include <functional>

#include "base/error.h"

struct _SHELLEXECUTEINFOW;

namespace jov::sys {

// The shell's execute-information record, as ShellExecuteExW takes it (112 bytes in a
// 64-bit process).
using loaderShellInfo = ::_SHELLEXECUTEINFOW;

using shellCall = std::function<Error(loaderShellInfo& info)>;

// Fills the record ("runas", the loader, no arguments, workDir, owner as the prompt's
// owner; the shell shows no error dialogs of its own and finishes before returning) and
// runs call with it, inside COM initialised for this thread as a single-threaded
// apartment. A thread already in another COM mode refuses with "เตรียมหน้าต่างขอสิทธิ์
// Windows ไม่สำเร็จ: %w" and call does not run. A process handle the call leaves in the
// record is closed; call's result is returned as it is.
Error shellStartLoader(void* owner, const std::filesystem::path& loader, const std::filesystem::path& workDir,
                       const shellCall& call);

// ShellExecuteExW (looked up in shell32.dll from the system folder). A failure always
// carries a system code: the call's own, or 31 (ERROR_GEN_FAILURE) when it reported none.
Error callShellExecute(loaderShellInfo& info);

}  // namespace jov::sys

#endif

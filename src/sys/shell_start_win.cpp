#include "sys/shell_start.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <string>

#include "sys/com_win.h"
#include "sys/system_dll.h"
#include "sys/win_util.h"

namespace jov::sys {
using namespace win;

static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the shell's record as a 64-bit process passes it");

namespace {

// The process handle comes back to be closed here; no UI of the shell's own, every error
// comes back to us; the shell's work is done when the call returns, so COM can go at once.
constexpr ULONG shellMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
static_assert(shellMask == 0x540);

std::wstring windowsPath(const std::filesystem::path& p) {
  std::wstring w = p.wstring();
  std::replace(w.begin(), w.end(), L'/', L'\\');
  return w;
}

}  // namespace

Error shellStartLoader(void* owner, const std::filesystem::path& loader, const std::filesystem::path& workDir,
                       const shellCall& call) {
  const std::wstring verb = L"runas", file = windowsPath(loader), dir = windowsPath(workDir);

  // The shell may use COM for the prompt. COM state belongs to the thread, and the whole
  // call runs on this one: initialised here, released below before returning.
  HRESULT hr = com::initialize(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(hr)) {
    const auto code = static_cast<DWORD>(hr);
    return errorf("เตรียมหน้าต่างขอสิทธิ์ Windows ไม่สำเร็จ: %w",
                  Error::system(code, "CoInitializeEx: " + systemMessage(code)));
  }

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = shellMask;
  info.hwnd = static_cast<HWND>(owner);
  info.lpVerb = verb.c_str();
  info.lpFile = file.c_str();
  info.lpParameters = nullptr;  // the loader takes no arguments
  info.lpDirectory = dir.c_str();
  info.nShow = SW_SHOWNORMAL;
  Error err = call(info);
  if (info.hProcess) CloseHandle(info.hProcess);  // the launcher keeps nothing of the loader
  com::uninitialize();
  return err;
}

Error callShellExecute(loaderShellInfo& info) {
  decltype(&::ShellExecuteExW) shellExecute = nullptr;
  if (Error err = JOV_SYSTEM_FUNCTION("shell32.dll", ShellExecuteExW, shellExecute)) return err;
  SetLastError(0);
  if (shellExecute(&info)) return {};
  DWORD code = GetLastError();
  if (code == 0) code = ERROR_GEN_FAILURE;  // a failure must never read as success
  const std::wstring file = info.lpFile ? info.lpFile : L"";
  return Error::system(code, "ShellExecuteEx: " + codeWords(code, narrow(std::filesystem::path(file).filename().wstring())));
}

}  // namespace jov::sys

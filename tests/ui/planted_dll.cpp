// A DLL that marks every load of itself: the window test plants copies of it beside the
// launcher under the names of system DLLs and then looks for the marks. Loaded, it writes
// an empty file named after its own path plus ".loaded", and stays loaded.
#include <windows.h>

#include <cwchar>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  static wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(self, path, 32768 - 16);
  if (n == 0 || n >= 32768 - 16) return TRUE;
  std::wcscpy(path + n, L".loaded");
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return TRUE;
}

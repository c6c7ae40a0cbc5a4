// The loader: starts "Vevidada.exe" from its own folder and ends.
#include "fake_common.h"
#include "sys/handle.h"

int wmain() {
  std::wstring dir = fake::ownFolder();
  std::wstring exe = dir + L"\\Vevidada.exe";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + exe + L"\"";
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) return 1;
  jov::sys::Handle thread(pi.hThread), process(pi.hProcess);
  return 0;
}

// The loader: logs its start, then starts "Vevidada.exe" from its own folder and ends.
//
// VEL2Loader.log gets one tab-separated line per start: pid, working folder, argument
// count, and the five loader settings as the system's profile reader sees them in
// VEL2_DATA\vel2config.ini. VEL2Loader.plan may say
//   game=none     start no game
//   delayMs=N     wait N ms before starting it (the quit file ends the wait, and the loader)
#include "fake_common.h"
#include "sys/handle.h"

int wmain(int argc, wchar_t**) {
  std::wstring dir = fake::ownFolder();
  std::wstring cwd(32768, L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  std::wstring ini = dir + L"\\VEL2_DATA\\vel2config.ini";
  std::string line = "pid=" + std::to_string(GetCurrentProcessId()) + "\tdir=" + fake::utf8(cwd) +
                     "\targs=" + std::to_string(argc - 1);
  for (const wchar_t* key :
       {L"UseVelpAutoload", L"VelpAutoloadFile", L"UseHideGui", L"BulletinBlockMode", L"DisableShader"}) {
    line += "\t" + fake::utf8(key) + "=" + fake::profileValue(ini, L"VEL2", key);
  }
  fake::logLine(line);

  auto plan = fake::plan();
  DWORD until = GetTickCount() + std::min(fake::planNumber(plan, "delayMs"), fake::maxLifeMs);
  while (static_cast<LONG>(until - GetTickCount()) > 0) {
    if (fake::told()) return 0;
    Sleep(20);
  }
  if (plan["game"] == "none") return 0;

  std::wstring exe = dir + L"\\Vevidada.exe";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + exe + L"\"";
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) return 1;
  jov::sys::Handle thread(pi.hThread), process(pi.hProcess);
  return 0;
}

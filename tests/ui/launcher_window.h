// The real JOVLauncher.exe seen from outside, for the tests that let it update itself under
// Wine: its processes in a game folder (the launcher, the worker copy, the launcher the worker
// starts again), their windows, what their process block says about how they were started,
// clicks into a window, and ending every one of them by id.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "input_win.h"
#include "launcherupdate/files.h"
#include "sys/process.h"

namespace jov::test {

// The launcher processes started from folder or below it (the worker copy included).
inline std::vector<uint32_t> launchersIn(const std::filesystem::path& folder) {
  std::vector<uint32_t> out;
  const std::filesystem::path exe = folder / "JOVLauncher.exe";
  const std::filesystem::path worker = folder / "JOV_data" / "launcher-update" / "worker" / "JOVLauncher.exe";
  EXPECT_FALSE(sys::forEachProcess([&](const sys::ProcessEntry& p) {
    if (!p.exePath.empty() && (launcherupdate::samePath(p.exePath, exe) || launcherupdate::samePath(p.exePath, worker))) {
      out.push_back(p.pid);
    }
    return true;
  }));
  return out;
}

// Ends one process by id and waits for its end.
inline void endProcess(uint32_t pid) {
  sys::Process p;
  if (sys::openProcess(pid, p, sys::processQueryAndWait | PROCESS_TERMINATE)) return;  // gone already
  bool ended = false;
  EXPECT_FALSE(p.kill()) << "pid " << pid;
  EXPECT_FALSE(p.waitFor(std::chrono::seconds(10), ended)) << "pid " << pid;
  EXPECT_TRUE(ended) << "pid " << pid << " did not end";
}

// Ends every launcher process of folder, one by one, by id.
inline void endLaunchersIn(const std::filesystem::path& folder) {
  for (int round = 0; round < 3; ++round) {  // a worker may start one more while we end it
    const std::vector<uint32_t> pids = launchersIn(folder);
    if (pids.empty()) return;
    for (uint32_t pid : pids) endProcess(pid);
  }
  EXPECT_TRUE(launchersIn(folder).empty()) << "launcher processes outlived the test in " << folder;
}

// A visible launcher window (class "JOV.Main"): of the process pid, or, with pid 0, of any
// process whose window title is title.
struct MainSearch {
  DWORD pid;
  std::wstring title;
  std::vector<HWND> found;
};

inline BOOL CALLBACK findMain(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<MainSearch*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t cls[64] = {}, title[128] = {};
  GetClassNameW(h, cls, 64);
  GetWindowTextW(h, title, 128);
  if (wcscmp(cls, L"JOV.Main") == 0 && IsWindowVisible(h) && (s->pid == 0 || pid == s->pid) &&
      (s->title.empty() || s->title == title)) {
    s->found.push_back(h);
  }
  return TRUE;
}

inline HWND mainWindowOf(DWORD pid) {
  MainSearch s{pid, L"", {}};
  EnumWindows(findMain, reinterpret_cast<LPARAM>(&s));
  return s.found.empty() ? nullptr : s.found.front();
}

inline std::vector<HWND> mainWindowsTitled(const std::string& title) {
  MainSearch s{0, widen(title), {}};
  EnumWindows(findMain, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

inline DWORD processOf(HWND h) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return pid;
}

// A left click at (x, y) of the window's client area, through the real input queue.
inline void clickAt(HWND main, int x, int y) {
  RECT r{};
  GetWindowRect(main, &r);
  SetForegroundWindow(main);
  mouseAt(r.left + x, r.top + y);
}

// How a process was started, from its process block: the command line and the current
// folder (with its trailing backslash) as the process itself sees them.
struct StartedAs {
  std::string commandLine;
  std::string currentFolder;
};

inline Error readStartedAs(DWORD pid, StartedAs& out) {
  struct BasicInformation {
    LONG_PTR exitStatus;
    PVOID peb;
    ULONG_PTR affinity;
    LONG_PTR priority;
    ULONG_PTR pid;
    ULONG_PTR parent;
  };
  struct Unicode {
    USHORT length;
    USHORT maximum;
    PWSTR buffer;
  };
  using QueryFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
  auto query = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (!query) return Error::make("no NtQueryInformationProcess");
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!h) return Error::make("OpenProcess " + std::to_string(GetLastError()));
  auto readMemory = [h](const void* at, void* into, size_t n) {
    SIZE_T got = 0;
    return ReadProcessMemory(h, at, into, n, &got) && got == n;
  };
  auto readUnicode = [&](const Unicode& u, std::string& text) {
    std::wstring w(u.length / sizeof(wchar_t), L'\0');
    if (!w.empty() && !readMemory(u.buffer, w.data(), u.length)) return false;
    text = narrow(w);
    return true;
  };
  BasicInformation info{};
  ULONG len = 0;
  Error err;
  // 64-bit layouts: PEB.ProcessParameters at 0x20; in the parameters the current folder's
  // path at 0x38 and the command line at 0x70.
  PVOID params = nullptr;
  Unicode folder{}, command{};
  if (query(h, 0, &info, sizeof info, &len) != 0) {
    err = Error::make("NtQueryInformationProcess failed");
  } else if (!readMemory(static_cast<char*>(info.peb) + 0x20, &params, sizeof params) ||
             !readMemory(static_cast<char*>(params) + 0x38, &folder, sizeof folder) ||
             !readMemory(static_cast<char*>(params) + 0x70, &command, sizeof command) ||
             !readUnicode(folder, out.currentFolder) || !readUnicode(command, out.commandLine)) {
    err = Error::make("ReadProcessMemory " + std::to_string(GetLastError()));
  }
  CloseHandle(h);
  return err;
}

}  // namespace jov::test

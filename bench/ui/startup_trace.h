// The start-up trace of bench_trace_launcher (the launcher built with JOV_STARTUP_TRACE):
// each start-up step, as it ends, becomes a line "milliseconds-since-process-creation working-set-MiB name"
// in the file named by JOV_STARTUP_TRACE_FILE, with the working set then in MiB. The first line is the entry of wmain, so
// the time before it is the loader's and the runtime's.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace jov::bench {

inline std::function<void(const char*)> startupTracer() {
  wchar_t path[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"JOV_STARTUP_TRACE_FILE", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  FILE* raw = _wfopen(path, L"w");
  if (!raw) return {};
  std::shared_ptr<FILE> file(raw, fclose);
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  auto value = [](FILETIME f) { return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  const unsigned long long start = value(created);
  auto trace = [file, start, value](const char* step) {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    std::fprintf(file.get(), "%.1f %.1f %s\n", static_cast<double>(value(now) - start) / 1e4,
                 pmc.WorkingSetSize / 1048576.0, step);
    std::fflush(file.get());
  };
  trace("entry (loader, runtime, static data)");
  return trace;
}

}  // namespace jov::bench

// Small helpers of the harness tests, which run under Wine: finding the build tree's files
// from inside Windows code and running another program of the build.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sys/process.h"
#include "sys/win_util.h"

namespace jov::harness {

// ctest hands the build tree over as a host path. Wine maps it to a drive path through
// its own kernel32 export; on Windows proper the path is used as it is.
inline std::filesystem::path hostPath(const std::string& path) {
  using ToDos = wchar_t*(__cdecl*)(const char*);
  auto toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (toDos && !path.empty() && path[0] == '/') {
    if (wchar_t* dos = toDos(path.c_str())) {
      std::filesystem::path p(dos);
      HeapFree(GetProcessHeap(), 0, dos);
      return p;
    }
  }
  return std::filesystem::path(path);
}

// The windows build folder; empty when the test runs outside ctest.
inline std::filesystem::path binaryDir() {
  const char* dir = std::getenv("JOV_BINARY_DIR");
  return dir ? hostPath(dir) : std::filesystem::path();
}

inline std::filesystem::path rootCaHelper() {
  return binaryDir() / "tools" / "wine-add-root-ca" / "wine-add-root-ca.exe";
}

// Runs a program with arguments and returns its exit code, or -1 when it could not be
// started or did not end within a minute.
inline int run(const std::filesystem::path& exe, const std::vector<std::wstring>& args) {
  sys::ProcessOptions o;
  o.program = exe;
  for (const auto& a : args) o.args.push_back(jov::narrow(a));
  sys::Process p;
  if (sys::startProcess(o, p)) return -1;
  bool ended = false;
  if (p.waitFor(std::chrono::seconds(60), ended) || !ended) {
    (void)p.kill();  // given up on either way
    return -1;
  }
  int code = -1;
  if (p.exitCode(code)) return -1;
  return code;
}

}  // namespace jov::harness

// Every Wine process of the test runs loads the host library wine-early-unwind.so first
// (scripts/wine-run, scripts/wine-ctest), so that glibc has its unwinder before the first
// thread of the process ends. Without it, a thread that the wineserver ends while the
// process exits can die holding the dynamic loader's lock, and a program that did all its
// work ends with SIGKILL. This checks the wiring from inside a Windows program: the
// library and the unwinder are in this process's host memory map before any thread ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A file of the host: Wine maps the root of the host's file system to Z:.
std::string hostFile(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Files are opened by the wineserver, so /proc/self would be the server's: this process is
// found by its command line instead.
std::string ownHostMemoryMap() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring wname = self;
  std::string name(wname.begin() + wname.find_last_of(L'\\') + 1, wname.end());  // ASCII file name
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &entry);
  if (find == INVALID_HANDLE_VALUE) return {};
  std::string found;
  do {
    std::wstring pid = entry.cFileName;
    if (pid.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
    if (hostFile(L"Z:\\proc\\" + pid + L"\\cmdline").find(name) == std::string::npos) continue;
    // The shell and `timeout` that started us name us too; only the Wine process maps ntdll.so.
    std::string map = hostFile(L"Z:\\proc\\" + pid + L"\\maps");
    if (map.find("ntdll.so") != std::string::npos) found = map;
  } while (found.empty() && FindNextFileW(find, &entry));
  FindClose(find);
  return found;
}

TEST(WineProcess, HasTheUnwinderBeforeAnyThreadEnds) {
  std::string map = ownHostMemoryMap();
  ASSERT_FALSE(map.empty()) << "this process's host memory map was not found";
  EXPECT_NE(map.find("wine-early-unwind.so"), std::string::npos);
  EXPECT_NE(map.find("libgcc_s.so"), std::string::npos);
}

}  // namespace

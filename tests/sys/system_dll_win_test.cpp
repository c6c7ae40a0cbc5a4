#include "sys/system_dll.h"

#include <windows.h>
#include <shellapi.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "../support/testutil.h"
#include "sys/process.h"

namespace fs = std::filesystem;

namespace {

// A pointer of another signature does not compile.
template <class Out>
concept takesShellExecute = requires(Out& out) { JOV_SYSTEM_FUNCTION("shell32.dll", ShellExecuteExW, out); };
static_assert(takesShellExecute<decltype(&::ShellExecuteExW)>);
static_assert(!takesShellExecute<decltype(&::ShellExecuteW)>);
static_assert(!takesShellExecute<void*>);

fs::path systemFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  buf.resize(GetSystemDirectoryW(buf.data(), MAX_PATH));
  return buf;
}

// What the later parts take: ShellExecuteExW, and the version functions, which read the
// version block of a system DLL.
TEST(SystemDll, ShellAndVersionFunctions) {
  decltype(&::ShellExecuteExW) shellExecute = nullptr;
  ASSERT_FALSE(JOV_SYSTEM_FUNCTION("shell32.dll", ShellExecuteExW, shellExecute));
  EXPECT_NE(shellExecute, nullptr);

  decltype(&::GetFileVersionInfoSizeW) infoSize = nullptr;
  decltype(&::GetFileVersionInfoW) info = nullptr;
  decltype(&::VerQueryValueW) query = nullptr;
  ASSERT_FALSE(JOV_SYSTEM_FUNCTION("version.dll", GetFileVersionInfoSizeW, infoSize));
  ASSERT_FALSE(JOV_SYSTEM_FUNCTION("version.dll", GetFileVersionInfoW, info));
  ASSERT_FALSE(JOV_SYSTEM_FUNCTION("version.dll", VerQueryValueW, query));
  std::wstring dll = (systemFolder() / "kernel32.dll").wstring();
  DWORD size = infoSize(dll.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(info(dll.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(query(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  ASSERT_GE(len, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);

  // A function the DLL does not have.
  void* none = nullptr;
  jov::Error e = jov::sys::systemProcAddress("version.dll", "NoSuchFunctionHere", none);
  EXPECT_TRUE(jov::hasSystemCode(e, ERROR_PROC_NOT_FOUND)) << e.text();
}

// A DLL is taken from the system folder, and a file of its name beside the program is not
// even looked at.
TEST(SystemDll, OnlyFromTheSystemFolder) {
  void* module = nullptr;
  ASSERT_FALSE(jov::sys::systemDll("version.dll", module));
  std::wstring file(32768, L'\0');
  file.resize(GetModuleFileNameW(static_cast<HMODULE>(module), file.data(), static_cast<DWORD>(file.size())));
  EXPECT_TRUE(fs::equivalent(fs::path(file).parent_path(), systemFolder())) << fs::path(file);

  fs::path self;
  ASSERT_FALSE(jov::sys::currentExecutable(self));
  const std::string name = "jov-planted-" + std::to_string(GetCurrentProcessId()) + ".dll";
  fs::path planted = self.parent_path() / name;
  jov::test::writeFile(planted, "not a DLL at all");
  jov::Error e = jov::sys::systemDll(name.c_str(), module);
  // A plain load finds the planted file (and refuses its content).
  HMODULE plain = LoadLibraryW(planted.filename().c_str());
  DWORD plainCode = GetLastError();
  fs::remove(planted);
  EXPECT_TRUE(jov::hasSystemCode(e, ERROR_MOD_NOT_FOUND)) << e.text();
  EXPECT_EQ(plain, nullptr);
  EXPECT_NE(plainCode, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace

// The versions of the real launcher builds as the system's version functions read them, as
// the release tool's own reader reads them, and as the programs show them; the launcher
// folder forms on Wine's drives; the update guard between processes.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "../support/testutil.h"
#include "base/encoding.h"
#include "build_settings.h"
#include "launcherupdate/files.h"
#include "sys/fs.h"
#include "sys/process.h"

namespace jov::launcherupdate {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string textOf(const Error& e) { return e ? e.text() : "ok"; }

fs::path binaryDir() {
  std::string p = std::getenv("JOV_BINARY_DIR") ? std::getenv("JOV_BINARY_DIR") : "";
  if (p.starts_with("/")) p = "Z:" + p;  // a host path, seen from inside Wine
  return fs::path(p);
}
fs::path launcherA() { return binaryDir() / "bin" / "JOVLauncher.exe"; }
fs::path launcherB() { return binaryDir() / "bin" / "next" / "JOVLauncher.exe"; }

std::string nextVersion() {
  std::string v = build::launcherVersion;
  size_t dot = v.rfind('.');
  return v.substr(0, dot + 1) + std::to_string(std::stoi(v.substr(dot + 1)) + 1);
}

// Both readers on one file: the same version, or both refusing with the same message.
void expectVersion(const fs::path& file, const std::string& want) {
  std::string bySystem, byReader;
  Error systemErr = BinaryVersion(file, bySystem);
  std::string bytes = test::readFile(file);
  Error readerErr = imageVersion(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                 byReader);
  EXPECT_TRUE((systemErr ? systemErr.text() : bySystem).starts_with(want)) << sys::u8string(file) << ": " << textOf(systemErr);
  EXPECT_TRUE((readerErr ? readerErr.text() : byReader).starts_with(want)) << sys::u8string(file) << ": " << textOf(readerErr);
  EXPECT_EQ(bySystem, byReader);
}

TEST(BinaryVersion, OfTheLauncherBuildsAndCopiesThatLie) {
  expectVersion(launcherA(), build::launcherVersion);
  expectVersion(launcherB(), nextVersion());

  // B with a fourth number: its fixed block's least significant file-version word.
  test::TempDir t;
  std::string b = test::readFile(launcherB());
  // The signature and the structure version 1.0 (the code holds the signature too).
  const std::string signature("\xBD\x04\xEF\xFE\x00\x00\x01\x00", 8);
  size_t at = b.find(signature);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(b.find(signature, at + 1), std::string::npos) << "more than one fixed version block";
  b[at + 12] = 1;  // dwFileVersionLS, low word: 1.0.26.1
  test::writeFile(t.path() / "patched.exe", b);
  expectVersion(t.path() / "patched.exe", "ข้อมูลเวอร์ชัน EXE ไม่ถูกต้อง");

  test::writeFile(t.path() / "notes.exe", "MZ but nothing more");
  expectVersion(t.path() / "notes.exe", "อ่านเวอร์ชัน EXE ไม่ได้: ");
}

struct FindArgs {
  DWORD pid;
  HWND found;
};

HWND mainWindowOf(DWORD pid) {
  FindArgs a{pid, nullptr};
  EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        auto* a = reinterpret_cast<FindArgs*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        wchar_t cls[64] = {};
        GetClassNameW(h, cls, 64);
        if (owner != a->pid || wcscmp(cls, L"JOV.Main") != 0) return TRUE;
        a->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&a));
  return a.found;
}

TEST(LauncherVersion, TheProgramShowsTheVersionOfItsOwnFile) {
  if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0)
    GTEST_SKIP() << "no display: run the windows tests through scripts/with-xvfb";
  for (const fs::path& exe : {launcherA(), launcherB()}) {
    std::string fileVersion;
    ASSERT_FALSE(BinaryVersion(exe, fileVersion));
    test::TempDir t;
    fs::copy_file(exe, t.path() / "JOVLauncher.exe");
    sys::ProcessOptions o;
    o.program = t.path() / "JOVLauncher.exe";
    o.workDir = t.path();
    sys::Process p;
    ASSERT_FALSE(sys::startProcess(o, p));
    // The title is set before the window first shows; it is read and the program ended.
    std::wstring title;
    for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until && !title.starts_with(L"Orvane v");) {
      if (HWND w = mainWindowOf(p.pid())) {
        wchar_t buf[128] = {};
        GetWindowTextW(w, buf, 128);
        title = buf;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    (void)p.kill();
    bool ended = false;
    (void)p.waitFor(std::chrono::seconds(10), ended);
    EXPECT_EQ(narrow(title), "Orvane v" + fileVersion) << sys::u8string(exe);
  }
}

TEST(CanonicalRoot, OnWinesDrives) {
  for (const char* drive : {"C:\\", "Z:\\", "c:\\"}) {
    fs::path out;
    Error e = canonicalRoot(drive, out);
    ASSERT_FALSE(e) << drive << ": " << e.text();
    EXPECT_TRUE(samePath(out, drive)) << drive << " gave " << sys::u8string(out);
  }
  test::TempDir t;  // under C:, inside the prefix
  fs::create_directories(t.path() / sys::u8path("เกม JOV"));
  fs::path out;
  ASSERT_FALSE(canonicalRoot(t.path() / sys::u8path("เกม JOV") / ".", out));
  EXPECT_TRUE(samePath(out, t.path() / sys::u8path("เกม JOV")));
  const fs::path host = binaryDir() / "bin";  // on Z:, the host's own files
  ASSERT_FALSE(canonicalRoot(host, out)) << sys::u8string(host);
  EXPECT_TRUE(samePath(out, host));
}

// ---- the guard held by another process: this program again, told by the environment ----

const char* const holderVar = "JOV_GUARD_HOLDER_DIR";

class GuardHolder : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* dir = std::getenv(holderVar);
    if (!dir || !*dir) return;
    std::function<void()> release;
    if (guard(fs::path(dir) / "games" / "jov", false, release)) std::exit(1);
    test::writeFile(fs::path(dir) / "held", "");
    for (int i = 0; i < 3000 && !fs::exists(fs::path(dir) / "let-go"); ++i) Sleep(10);
    std::exit(0);
  }
};
[[maybe_unused]] ::testing::Environment* const holderMode = ::testing::AddGlobalTestEnvironment(new GuardHolder);

TEST(Guard, HeldByAnotherProcess) {
  test::TempDir t;  // an ASCII path: it travels in the environment
  fs::path self;
  ASSERT_FALSE(sys::currentExecutable(self));
  sys::ProcessOptions o;
  o.program = self;
  _putenv_s(holderVar, sys::u8string(t.path()).c_str());
  sys::Process holder;
  Error started = sys::startProcess(o, holder);
  _putenv_s(holderVar, "");
  ASSERT_FALSE(started) << started.text();
  for (int i = 0; i < 3000 && !fs::exists(t.path() / "held"); ++i) Sleep(10);
  ASSERT_TRUE(fs::exists(t.path() / "held"));

  const fs::path other = t.path() / "GAMES" / "JOV";
  std::function<void()> release;
  EXPECT_EQ(textOf(guard(other, false, release)), "อีกหน้าต่างกำลังอัปเดต Launcher กรุณารอสักครู่");
  ASSERT_FALSE(guard(other, true, release));  // the worker joins
  release();

  ASSERT_FALSE(holder.kill());  // a holder that dies leaves no guard behind
  bool ended = false;
  ASSERT_FALSE(holder.waitFor(std::chrono::seconds(10), ended));
  ASSERT_TRUE(ended);
  ASSERT_FALSE(guard(other, false, release));
  release();
}

}  // namespace
}  // namespace jov::launcherupdate

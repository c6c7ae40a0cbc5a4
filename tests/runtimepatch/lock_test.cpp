// The updater lock across two processes: this test runs itself a second time as the
// holder (selected by an environment variable before the test runner starts).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../support/testutil.h"
#include "runtimepatch/install.h"
#include "sys/file_write.h"
#include "sys/fs.h"
#include "sys/process.h"

namespace fs = std::filesystem;
using namespace jov::runtimepatch;

namespace {

const char* const rootVar = "JOV_LOCK_TEST_ROOT";
const char* const dirVar = "JOV_LOCK_TEST_DIR";

bool waitFor(const fs::path& p) {
  for (int i = 0; i < 3000; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The holder: takes the lock, says so, and keeps it until told to let go (or killed).
int holder(const std::string& root, const fs::path& dir) {
  std::unique_ptr<jov::sys::NamedLock> held;
  if (jov::Error e = jov::runtimepatch::lock(root, held)) {
    jov::test::writeFile(dir / "busy", e.text());
    return 1;
  }
  jov::test::writeFile(dir / "held", "");
  waitFor(dir / "let-go");
  held.reset();
  return 0;
}

[[maybe_unused]] const int holderMode = [] {
  const char* root = std::getenv(rootVar);
  const char* dir = std::getenv(dirVar);
  if (root && dir) std::exit(holder(root, dir));
  return 0;
}();

void setVar(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  if (value.empty()) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value.c_str(), 1);
  }
#endif
}

// This test program again, as the holder.
struct Holder {
  jov::sys::Process process;
  void start(const std::string& root, const fs::path& dir) {
    jov::sys::ProcessOptions o;
    ASSERT_FALSE(jov::sys::currentExecutable(o.program));
    setVar(rootVar, root);
    setVar(dirVar, jov::sys::u8string(dir));
    jov::Error e = jov::sys::startProcess(o, process);
    setVar(rootVar, "");
    setVar(dirVar, "");
    ASSERT_FALSE(e) << e.text();
  }
  void kill() { ASSERT_FALSE(process.kill()); }
  int wait() {
    bool ended = false;
    EXPECT_FALSE(process.waitFor(std::chrono::seconds(60), ended));
    int code = 255;
    EXPECT_FALSE(process.exitCode(code));
    return code;
  }
};

std::string gameRoot(bool upper) {
  static const std::string tag = jov::sys::randomDigits();
#ifdef _WIN32
  return (upper ? "C:\\GAMES\\JOV TEST " : "c:\\Games\\jov test ") + tag;
#else
  return (upper ? "/GAMES/JOV TEST " : "/games/Jov Test ") + tag;
#endif
}

const std::string busy = "อีกหน้าต่างกำลังตรวจอัปเดต กรุณารอสักครู่";

TEST(Lock, OtherLetterCaseInAnotherProcess) {
  for (bool killIt : {false, true}) {
    jov::test::TempDir t;
    Holder h;
    h.start(gameRoot(false), t.path());
    ASSERT_TRUE(waitFor(t.path() / "held")) << "the holder never took the lock";

    std::unique_ptr<jov::sys::NamedLock> held;
    jov::Error e = jov::runtimepatch::lock(gameRoot(true), held);
    EXPECT_EQ(e ? e.text() : "ok", busy);
    EXPECT_FALSE(held);

    if (killIt) {
      h.kill();  // a holder that dies leaves no lock behind
      h.wait();
    } else {
      jov::test::writeFile(t.path() / "let-go", "");
      EXPECT_EQ(h.wait(), 0);
    }
    e = jov::runtimepatch::lock(gameRoot(true), held);
    ASSERT_FALSE(e) << e.text();
    EXPECT_TRUE(held);
  }
}

TEST(Lock, SameProcessUntilReleased) {
  std::unique_ptr<jov::sys::NamedLock> first, second;
  ASSERT_FALSE(jov::runtimepatch::lock(gameRoot(false), first));
  jov::Error e = jov::runtimepatch::lock(gameRoot(true), second);
  EXPECT_EQ(e ? e.text() : "ok", busy);
  first.reset();
  ASSERT_FALSE(jov::runtimepatch::lock(gameRoot(true), second));
}

}  // namespace

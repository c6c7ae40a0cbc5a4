// The game-folder idle check against the fake converter, copied under the names and into
// the places that matter, in a game folder whose name has Thai letters and spaces.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/game/folder_guard.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "testutil.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;

std::string text(const Error& e) { return e ? e.text() : "ok"; }

fs::path fakesFolder() {
  const char* bin = std::getenv("JOV_BINARY_DIR");
  if (!bin) return {};
  std::string p = bin;
  if (p.starts_with("/")) p = "Z:" + p;  // a host path, seen from inside Wine
  return fs::path(p) / "fakes";
}

bool runningAt(const fs::path& exe) {
  bool found = false;
  (void)sys::forEachProcess([&](const sys::ProcessEntry& p) {
    found = _wcsicmp(p.exePath.c_str(), exe.c_str()) == 0;
    return !found;
  });
  return found;
}

bool poll(const std::function<bool()>& cond) {
  for (int i = 0; i < 1500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The fake converter copied to exe and started from its folder; told to quit when the
// owner goes.
class Running {
 public:
  explicit Running(const fs::path& exe) : exe_(exe) {
    fs::create_directories(exe.parent_path());
    fs::copy_file(fakesFolder() / "velrconvert.exe", exe);
    sys::ProcessOptions o;
    o.program = exe;
    o.workDir = exe.parent_path();
    sys::Process p;
    EXPECT_FALSE(sys::startProcess(o, p));
    EXPECT_TRUE(poll([&] { return runningAt(exe_); })) << exe_;
  }
  ~Running() {
    fs::path quit = exe_;
    test::writeFile(quit.replace_extension(".quit"), "");
    EXPECT_TRUE(poll([&] { return !runningAt(exe_); })) << exe_;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  fs::path exe_;
};

TEST(ShaderGameInUse, RefusesTheConverterAnywhereAndAnyProgramFromTheGameFolder) {
  ASSERT_TRUE(fs::exists(fakesFolder() / "velrconvert.exe")) << fakesFolder();
  test::TempDir t;
  const fs::path base = t.path();
  const fs::path game = base / sys::u8path("เกม JOV ของฉัน");
  fs::create_directories(game);
  ASSERT_EQ(text(shaderGameInUse(game)), "ok");

  struct Row {
    const char* name;
    fs::path exe;
    std::string want;
  } rows[] = {
      {"converter elsewhere", base / "elsewhere" / "velrconvert.exe", "กรุณาปิดเกมและ VEL2Loader ก่อนติดตั้งแพตช์"},
      {"patcher inside", game / "tools" / "Patcher.exe", "กรุณาปิด Patcher.exe ที่เปิดจากโฟลเดอร์เกมก่อนตรวจ ShaderFX"},
      {"patcher beside", base / "Patcher.exe", "ok"},
      {"patcher in a sibling", base / sys::u8path("เกม JOV ของฉัน2") / "Patcher.exe", "ok"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Running running(row.exe);
    EXPECT_EQ(text(shaderGameInUse(game)), row.want);
  }
  EXPECT_EQ(text(shaderGameInUse(game)), "ok");
}

}  // namespace
}  // namespace jov::app

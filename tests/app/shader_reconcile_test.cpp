#include "app/shader_reconcile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#endif

#include "runtimepatch/fileops.h"
#include "shader_fixture.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;
using test::ShaderGame;
using test::StepTrap;
using test::text;

TEST(ShaderProcessInRoot, OnlyExecutablesBelowTheFolder) {
  struct Row {
    const char* root;
    const char* exe;
    bool inside;
  } rows[] = {
      {R"(C:\Games\JOV)", R"(C:\Games\JOV\Patcher.exe)", true},
      {R"(C:\Games\JOV)", R"(C:\Games\JOV\bin\x64\tool.exe)", true},
      {R"(C:\GAMES\Jov)", R"(c:\games\jov\PATCHER.EXE)", true},
      {R"(C:\Games\JOV\)", R"(C:/Games/JOV/sub/./x.exe)", true},
      {R"(C:\Games\JOV)", R"(C:\Games\JOV\sub\..\x.exe)", true},
      {R"(C:\Games\JOV)", R"(C:\Games\JOV\..foo\x.exe)", true},  // a name that starts with two dots
      {R"(C:\Games\JOV)", R"(C:\Games\JOV\..\Other\x.exe)", false},
      {R"(C:\Games\JOV)", R"(C:\Games\Patcher.exe)", false},
      {R"(C:\Games\Game)", R"(C:\Games\Game2\Patcher.exe)", false},
      {R"(C:\Games\JOV)", R"(D:\Games\JOV\x.exe)", false},
      {R"(C:\Games\JOV)", R"(Games\JOV\x.exe)", false},
      {R"(\\server\share\Game)", R"(\\server\share\Game\x.exe)", true},
      {R"(\\server\share\Game)", R"(\\server\other\Game\x.exe)", false},
      {"C:\\เกม JOV", "C:\\เกม JOV\\x.exe", true},
      {"/tmp/game", "/tmp/game/sub/x.exe", true},
      {"/tmp/game", "/tmp/game2/x.exe", false},
      {"/tmp/game", "/tmp/x.exe", false},
  };
  for (const Row& r : rows) EXPECT_EQ(shaderProcessInRoot(r.root, r.exe), r.inside) << r.root << " | " << r.exe;
}

TEST(PinShaderParent, PinsOnlyARealFolder) {
  ShaderGame g;
  fs::create_directories(g.parent());
  std::function<void()> release;
  ASSERT_EQ(text(pinShaderParent(g.parent(), release)), "ok");
  ASSERT_TRUE(release);
  release();

  const std::string parent = sys::u8string(g.parent());
  fs::remove(g.parent());
  EXPECT_EQ(text(pinShaderParent(g.parent(), release)), "ตรวจโฟลเดอร์ก่อนลบไม่สำเร็จ: " + parent + " (<nil>)");
  ASSERT_TRUE(release);  // always callable
  release();
  test::writeFile(g.parent(), "a file");
  EXPECT_EQ(text(pinShaderParent(g.parent(), release)),
            "ตรวจโฟลเดอร์ก่อนลบไม่สำเร็จ: " + parent + " (" + parent + " ต้องเป็นโฟลเดอร์จริง ไม่ใช่ไฟล์หรือลิงก์)");

  // The open itself failing: its error comes back as it is.
  fs::remove(g.parent());
  fs::create_directories(g.parent());
  StepTrap trap;
  trap.failAt = 1;
  Error e = pinShaderParent(g.parent(), release);
  EXPECT_TRUE(e.same(trap.failure)) << text(e);
  EXPECT_EQ(trap.seen, "pin jov backup");
}

#ifndef _WIN32
// Swapped between the look and the open: the handle says link, and the pin is refused.
TEST(PinShaderParent, FolderSwappedForALinkBeforeThePinIsRefused) {
  ShaderGame g;
  g.shaders(g.backup());
  const fs::path moved = g.root / "elsewhere";
  StepTrap trap;
  trap.act = [&](std::string_view step, const fs::path& p) {
    if (step != "pin" || p != g.parent()) return;
    fs::rename(g.parent(), moved);
    ASSERT_TRUE(test::makeLink(moved, g.parent(), true));
  };
  std::function<void()> release;
  EXPECT_EQ(text(pinShaderParent(g.parent(), release)),
            "ไม่อนุญาตให้ลบผ่านลิงก์: " + sys::u8string(g.parent()) + " (<nil>)");
  EXPECT_EQ(test::readFile(moved / "ShaderFX" / "Bloom.fx"), "bloom v1");
}
#endif

}  // namespace
}  // namespace jov::app

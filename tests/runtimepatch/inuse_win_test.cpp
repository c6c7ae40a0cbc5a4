// InUse against the fake game, loader and converter, started the way the launcher
// starts them: the loader from the game folder, which starts the game and ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../support/fake_game.h"
#include "../support/testutil.h"
#include "runtimepatch/install.h"
#include "sys/process.h"

namespace fs = std::filesystem;

namespace {

using jov::test::fakesFolder;
using jov::test::FakeGame;
using jov::test::poll;
using jov::test::running;

const std::string refused = "กรุณาปิดเกมและ VEL2Loader ก่อนติดตั้งแพตช์";

bool gameWindowShown() {
  struct Ctx {
    bool found = false;
  } ctx;
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(lp);
        if (!IsWindowVisible(w) || GetWindow(w, GW_OWNER)) return TRUE;
        wchar_t title[64] = {};
        GetWindowTextW(w, title, 64);
        if (std::wstring(title) == L"Vevidada") c->found = true;
        return !c->found;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

TEST(InUse, SeesGameStartedByLoader) {
  // The game needs a window on a display (scripts/with-xvfb gives the suite one).
  if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0) GTEST_SKIP() << "no display for the game window";
  ASSERT_TRUE(fs::exists(fakesFolder() / "Vevidada.exe")) << fakesFolder();
  FakeGame game;
  jov::Error e = jov::runtimepatch::InUse();
  ASSERT_FALSE(e) << e.text();

  ASSERT_TRUE(jov::test::startIn(game.dir.path() / "VEL2Loader.exe"));
  ASSERT_TRUE(poll(gameWindowShown)) << "no game window";
  EXPECT_TRUE(poll([] { return !running("VEL2Loader.exe"); }));  // the loader has gone, the game stays
  e = jov::runtimepatch::InUse();
  EXPECT_EQ(e ? e.text() : "ok", refused);
  jov::test::writeFile(game.dir.path() / "Vevidada.quit", "");
  ASSERT_TRUE(poll([] { return !running("Vevidada.exe"); }));
  e = jov::runtimepatch::InUse();
  EXPECT_FALSE(e) << e.text();
}

TEST(InUse, SeesConverter) {
  ASSERT_TRUE(fs::exists(fakesFolder() / "velrconvert.exe")) << fakesFolder();
  FakeGame game;
  ASSERT_TRUE(jov::test::startIn(game.dir.path() / "velrconvert.exe"));
  ASSERT_TRUE(poll([] { return running("velrconvert.exe"); }));
  jov::Error e = jov::runtimepatch::InUse();
  EXPECT_EQ(e ? e.text() : "ok", refused);
  jov::test::writeFile(game.dir.path() / "velrconvert.quit", "");
  ASSERT_TRUE(poll([] { return !running("velrconvert.exe"); }));
  e = jov::runtimepatch::InUse();
  EXPECT_FALSE(e) << e.text();
}

}  // namespace

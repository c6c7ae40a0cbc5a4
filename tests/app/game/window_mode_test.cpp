// The game's window mode in root\Config.ini: read, toggled, and refused where the write
// would fail or go through a link. Byte checks are native only (see game_options_test).
#include "app/game/window_mode.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/game/game_options.h"
#include "../tiny_game.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;

TEST(WindowMode, ReadAndToggle) {
  // Only the value 1 under [CONFIG], in either case and with blanks around it, reads as on. The
  // toggle writes the opposite of what was read, so 2 reads as off and becomes 1, not 0. A WINMODE
  // under [OTHER] is left alone and a new [CONFIG] section is appended.
  const struct Row {
    const char* name;
    std::optional<std::string> config;  // nullopt: no Config.ini
    bool read;
    std::string afterToggle;  // native only
  } rows[] = {
      {"no file", std::nullopt, false, "[CONFIG]\r\nWINMODE=1\r\n"},
      {"no section", "[OTHER]\r\nWINMODE=1\r\n", false, "[OTHER]\r\nWINMODE=1\r\n[CONFIG]\r\nWINMODE=1\r\n"},
      {"1 with blanks", "[config]\r\nWINMODE = 1 \r\nRES=800\r\n", true, "[config]\r\nWINMODE=0\r\nRES=800\r\n"},
      {"2", "[CONFIG]\nWINMODE=2\n", false, "[CONFIG]\nWINMODE=1\n"},
      {"true", "[CONFIG]\r\nwinmode=true\r\n", false, "[CONFIG]\r\nwinmode=1\r\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    test::TempDir dir;
    const fs::path file = dir.path() / "Config.ini";
    // With nullopt the file stays absent, so the toggle has to create it.
    if (r.config) test::writeFile(file, *r.config);
    uiState s;
    s.windowMode = readWindowMode(dir.path());
    EXPECT_EQ(s.windowMode, r.read);
    // An Error converts to true when it holds a failure, so false here means the save succeeded.
    ASSERT_FALSE(toggleWindowMode(dir.path(), s));
    EXPECT_EQ(s.windowMode, !r.read);
    EXPECT_EQ(readWindowMode(dir.path()), !r.read) << "the state shows what is on disk";
    if (test::nativeBuild()) {
      EXPECT_EQ(test::readFile(file), r.afterToggle);
    }
  }
}

TEST(WindowMode, AFailedSaveKeepsTheState) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "Config.ini");  // no writer can replace a folder, root included
  uiState s;
  // Set by hand, since a folder has no setting to read; a flip despite the failed save would show
  // as false.
  s.windowMode = true;
  Error err = toggleWindowMode(dir.path(), s);
  ASSERT_TRUE(err);
  // rfind from position 0 tests for a prefix, because the reason after the colon varies.
  EXPECT_EQ(err.text().rfind("บันทึก Config.ini ไม่สำเร็จ: ", 0), 0u) << err.text();
  EXPECT_TRUE(s.windowMode);
  EXPECT_TRUE(fs::is_directory(dir.path() / "Config.ini"));
}

TEST(WindowMode, NeverWritesThroughALink) {
  test::LinkDir dir;
  const fs::path real = dir.path() / "elsewhere.ini";
  test::writeFile(real, "[CONFIG]\r\nWINMODE=0\r\n");
  if (!test::makeLink(real, dir.path() / "Config.ini", false)) GTEST_SKIP() << "no file links here";
  sys::FileInfo info;
  ASSERT_FALSE(sys::examine(dir.path() / "Config.ini", info));
  if (info.kind == sys::FileKind::File) GTEST_SKIP() << "this system shows a file link as the file itself";
  uiState s;
  // Compared whole: a refused link gives the message without the colon and reason that a failed
  // write adds.
  EXPECT_EQ(toggleWindowMode(dir.path(), s).text(), "บันทึก Config.ini ไม่สำเร็จ");
  EXPECT_FALSE(s.windowMode);
  // Had the write followed the link, the target would now hold WINMODE=1.
  EXPECT_EQ(test::readFile(real), "[CONFIG]\r\nWINMODE=0\r\n");
}

}  // namespace
}  // namespace jov::app

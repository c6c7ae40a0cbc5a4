#include "app/view/appearance.h"

#include <gtest/gtest.h>

#include "../../support/testutil.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;

TEST(Palette, StoredWithRedInTheLowestByte) {
  const Palette& l = paletteFor(false);
  const Palette& d = paletteFor(true);
  EXPECT_EQ(l.background, 0xFAF8F7u);  // #F7F8FA
  EXPECT_EQ(l.accent, 0x3926B9u);      // #B92639
  EXPECT_EQ(l.primaryHover, 0x2D1C99u);
  EXPECT_EQ(d.background, 0x1F1814u);  // #14181F
  EXPECT_EQ(d.accent, 0x8E7EFFu);      // #FF7E8E
  EXPECT_EQ(d.primaryHover, 0x4430D2u);
  EXPECT_EQ(d.primary, l.primary);
  EXPECT_EQ(d.onPrimary, 0xFFFFFFu);
  EXPECT_EQ(l.neutral, 0xCABFB7u);
  EXPECT_EQ(d.inset, 0x362A23u);
}

TEST(LoadDarkTheme, ReadingRules) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    bool dark;
  } cases[] = {
      {"no file", std::nullopt, false},
      {"dark", "{\"theme\":\"dark\"}\n", true},
      {"light", "{\"theme\":\"light\"}\n", false},
      {"capital value", "{\"theme\":\"Dark\"}", false},
      {"capital key", "{\"THEME\":\"dark\"}", true},
      {"mixed-case key", "{\"Theme\":\"dark\"}", true},
      {"other keys ignored", "{\"x\":[1,{\"y\":null}],\"theme\":\"dark\",\"z\":true}", true},
      {"last matching key wins", "{\"theme\":\"dark\",\"THEME\":\"light\"}", false},
      {"null keeps earlier value", "{\"theme\":\"dark\",\"Theme\":null}", true},
      {"number", "{\"theme\":1}", false},
      {"not an object", "[\"dark\"]", false},
      {"not JSON", "theme=dark", false},
      {"trailing garbage", "{\"theme\":\"dark\"} x", false},
      {"spaces around", "  {  \"theme\" : \"dark\" }  \r\n", true},
      {"empty file", "", false},
      {"exactly 4096 bytes", "{\"theme\":\"dark\"}" + std::string(4096 - 16, ' '), true},
      {"4097 bytes", "{\"theme\":\"dark\"}" + std::string(4097 - 16, ' '), false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    if (c.content) {
      fs::create_directories(dir.path() / "JOV_data");
      test::writeFile(dir.path() / "JOV_data" / "ui-settings.json", *c.content);
    }
    EXPECT_EQ(loadDarkTheme(dir.path()), c.dark) << c.name;
  }
}

TEST(LoadDarkTheme, FolderInPlaceOfFileReadsLight) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "JOV_data" / "ui-settings.json");
  EXPECT_FALSE(loadDarkTheme(dir.path()));
}

TEST(SaveDarkTheme, WritesExactFormAndLeavesNoTemporary) {
  test::TempDir dir;
  ASSERT_FALSE(saveDarkTheme(dir.path(), true));  // creates JOV_data
  EXPECT_EQ(test::readFile(dir.path() / "JOV_data" / "ui-settings.json"), "{\"theme\":\"dark\"}\n");
  EXPECT_TRUE(loadDarkTheme(dir.path()));

  ASSERT_FALSE(saveDarkTheme(dir.path(), false));
  EXPECT_EQ(test::readFile(dir.path() / "JOV_data" / "ui-settings.json"), "{\"theme\":\"light\"}\n");
  EXPECT_FALSE(loadDarkTheme(dir.path()));

  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path() / "JOV_data")) {
    EXPECT_EQ(e.path().filename(), "ui-settings.json");
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(SaveDarkTheme, FailuresKeepTheOldFile) {
  {
    test::TempDir dir;
    test::writeFile(dir.path() / "JOV_data", "not a folder");
    Error err = saveDarkTheme(dir.path(), true);
    EXPECT_TRUE(err);
    EXPECT_EQ(test::readFile(dir.path() / "JOV_data"), "not a folder");
  }
  {
    // The target is a non-empty folder: the move over it fails, the temporary goes away.
    test::TempDir dir;
    fs::create_directories(dir.path() / "JOV_data" / "ui-settings.json" / "inner");
    Error err = saveDarkTheme(dir.path(), true);
    EXPECT_TRUE(err);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "JOV_data")) ++entries;
    EXPECT_EQ(entries, 1u);
  }
}

}  // namespace
}  // namespace jov::app

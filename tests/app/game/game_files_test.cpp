/*
 * Checks how game folders are judged and how a background picture is replaced, working on real
 * entries in scratch folders. The folder test has three answers: absent without an error, a real
 * folder, or a refusal for anything else under that name, links included. The replacement tests
 * list the folder afterwards, so a forgotten temporary shows up as an extra name. The last test
 * fixes how the start results are recognised once callers have wrapped them.
 */
#include "app/game/game_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "../../sys/link_maker.h"
#include "base/context.h"
#include "sys/fs.h"
#include "testutil.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;
using test::LinkDir;

// Each row lays out one entry named "x" and says what the folder test must answer.
TEST(ShaderDirectory, AcceptsOnlyARealFolder) {
  // Missing is no failure: no error, and real is false. Refused brings an error together with real
  // set to false.
  enum class Want { Missing, Real, Refused };
  struct Row {
    const char* name;
    bool (*make)(const fs::path& dir);  // false: this system cannot make it
    Want want;
  };
  const Row rows[] = {
      {"absent", [](const fs::path&) { return true; }, Want::Missing},
      {"absent parent", [](const fs::path&) { return true; }, Want::Missing},
      {"folder", [](const fs::path& d) { return fs::create_directory(d / "x"); }, Want::Real},
      {"file", [](const fs::path& d) { test::writeFile(d / "x", "data"); return true; }, Want::Refused},
      {"folder link",
       [](const fs::path& d) { return fs::create_directory(d / "t") && test::makeLink(d / "t", d / "x", true); },
       Want::Refused},
#ifndef _WIN32
      // Wine shows a host link to a file as the file itself and a dangling one as nothing,
      // and has no pipes in folders.
      {"dangling link", [](const fs::path& d) { return test::makeLink(d / "gone", d / "x", true); }, Want::Refused},
      {"file link",
       [](const fs::path& d) { test::writeFile(d / "t", "data"); return test::makeLink(d / "t", d / "x", false); },
       Want::Refused},
      {"fifo", [](const fs::path& d) { return mkfifo((d / "x").c_str(), 0600) == 0; }, Want::Refused},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LinkDir dir;
    if (!row.make(dir.path())) {
      ADD_FAILURE() << "cannot make " << row.name;
      continue;
    }
    // The row's name selects this path, so renaming the "absent parent" row would turn it into a
    // second "absent" one.
    fs::path x = std::string(row.name) == "absent parent" ? dir.path() / "none" / "x" : dir.path() / "x";
    // Starts as true, so the rows expecting false prove that the function wrote its result.
    bool real = true;
    Error err = shaderDirectory(x, real);
    switch (row.want) {
      case Want::Missing:
        EXPECT_FALSE(err) << err.text();
        EXPECT_FALSE(real);
        break;
      case Want::Real:
        EXPECT_FALSE(err) << err.text();
        EXPECT_TRUE(real);
        break;
      case Want::Refused:
        EXPECT_EQ(err.text(), sys::u8string(x) + " ต้องเป็นโฟลเดอร์จริง ไม่ใช่ไฟล์หรือลิงก์");
        EXPECT_FALSE(real);
        break;
    }
  }
}

// Sorted because a directory iterator promises no order.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(sys::u8string(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteBackgroundAtomic, ReplacesWholeAndLeavesNoTemporary) {
  test::TempDir dir;
  fs::path target = dir.path() / "intro.jpg";
  test::writeFile(target, "old picture");
  ASSERT_FALSE(writeBackgroundAtomic(target, "new picture"));
  EXPECT_EQ(test::readFile(target), "new picture");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"intro.jpg"});
}

TEST(WriteBackgroundAtomic, NeverMakesTheFolder) {
  test::TempDir dir;
  fs::path target = dir.path() / "data" / "intro.jpg";
  // The parent folder is missing, so the write must fail instead of creating it.
  EXPECT_TRUE(writeBackgroundAtomic(target, "picture"));
  EXPECT_FALSE(fs::exists(dir.path() / "data"));
}

TEST(WriteBackgroundAtomic, AFolderInTheWayFailsAndLeavesNoTemporary) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "intro.jpg");
  // A folder already holds the final name, so the picture cannot take its place. The listing then
  // has to show that folder alone, with the temporary removed.
  EXPECT_TRUE(writeBackgroundAtomic(dir.path() / "intro.jpg", "picture"));
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"intro.jpg"});
}

TEST(GameStartResults, AreRecognisedThroughWrapping) {
  Error wrapped = Error::wrap("เปิดเกมไม่สำเร็จ: ", Error::wrap("ขั้นที่สอง: ", errElevationCancelled));
  EXPECT_TRUE(is(wrapped, errElevationCancelled));
  EXPECT_FALSE(is(wrapped, errGameWindowTimeout));
  // Recognition goes by the error itself and not by its text: a new error with the same words does
  // not match.
  EXPECT_FALSE(is(Error::make(errGameWindowTimeout.text()), errGameWindowTimeout));
  EXPECT_FALSE(is(errGameWindowTimeout, errCanceled));
}

}  // namespace
}  // namespace jov::app

// Placing a file only where nothing is yet: whole content or nothing, and a taken name is
// reported as such and left alone.
#include "sys/file_create.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "../support/testutil.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace jov::sys {
namespace {

namespace fs = std::filesystem;

// Directory iteration has no promised order, so the exact list comparisons below hold only because
// one entry is expected. A temporary left behind would show up as a second name.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

TEST(CreateFileOnce, PlacesTheWholeContentUnderAFreeName) {
  test::TempDir t;
  const fs::path target = t.path() / "id";
  ASSERT_FALSE(createFileOnce(target, "0123456789abcdef", ".tmp-", 0600));
  EXPECT_EQ(test::readFile(target), "0123456789abcdef");
  EXPECT_THAT(entries(t.path()), ::testing::ElementsAre("id"));
#ifndef _WIN32
  // The mask drops the file type bits that st_mode also carries. 0600 grants nothing to group or
  // others, so a usual umask such as 022 takes nothing from it.
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST(CreateFileOnce, LeavesATakenNameAlone) {
  test::TempDir t;
  const fs::path target = t.path() / "id";
  test::writeFile(target, "first");
  Error e = createFileOnce(target, "second", ".tmp-");
  EXPECT_TRUE(alreadyExists(e)) << e.text();
  EXPECT_EQ(test::readFile(target), "first");
  EXPECT_THAT(entries(t.path()), ::testing::ElementsAre("id")) << "the temporary is gone";
}

TEST(CreateFileOnce, AMissingFolderIsAnotherError) {
  test::TempDir t;
  // The parent is absent, so the name cannot be taken: an error that passed alreadyExists here
  // would make a failed write look like a file already in place.
  Error e = createFileOnce(t.path() / "missing" / "id", "x", ".tmp-");
  EXPECT_TRUE(e);
  EXPECT_FALSE(alreadyExists(e)) << e.text();
}

}  // namespace
}  // namespace jov::sys

// Changes to folders that must never go through a link: holding a folder in place, moving
// one without replacing anything, and deleting a tree that may have links planted in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/testutil.h"
#include "link_maker.h"
#include "sys/fs.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using jov::Error;
using jov::test::makeLink;
using jov::test::readFile;
using jov::test::writeFile;

namespace {

bool present(const fs::path& p) {
  jov::sys::FileInfo info;
  EXPECT_FALSE(jov::sys::examine(p, info));
  return info.kind != jov::sys::FileKind::Absent;
}

void makeReadOnly(const fs::path& p) {
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesW(p.c_str(), GetFileAttributesW(p.c_str()) | FILE_ATTRIBUTE_READONLY));
#else
  ASSERT_EQ(::chmod(p.c_str(), fs::is_directory(p) ? 0500 : 0400), 0);
#endif
}

TEST(RemoveTree, DeletesEverythingReadOnlyIncluded) {
  jov::test::TempDir t;
  const fs::path tree = t.path() / "tree";
  writeFile(tree / "a" / "b" / "c.bin", std::string(70000, 'x'));
  fs::create_directories(tree / "a" / "empty");
  writeFile(tree / "ro.txt", "read-only");
  makeReadOnly(tree / "ro.txt");
  writeFile(tree / "rodir" / "inner.txt", "inner");
  makeReadOnly(tree / "rodir" / "inner.txt");
  makeReadOnly(tree / "rodir");

  Error e = jov::sys::removeTree(tree);
  ASSERT_FALSE(e) << e.text();
  EXPECT_FALSE(present(tree));
  EXPECT_TRUE(present(t.path()));
}

TEST(RemoveTree, NeverEntersALink) {
  jov::test::LinkDir t;
  const fs::path outside = t.path() / "outside", tree = t.path() / "tree";
  writeFile(outside / "keep.txt", "keep");
  fs::create_directories(outside / "empty");
  writeFile(tree / "a" / "inner.txt", "inner");
  if (!makeLink(outside, tree / "a" / "to-outside", true) || !makeLink(outside / "empty", tree / "to-empty", true))
    GTEST_SKIP() << "folder links cannot be made here";
#ifndef _WIN32
  ASSERT_TRUE(makeLink(outside / "keep.txt", tree / "filelink", false));
  ASSERT_TRUE(makeLink(t.path() / "nowhere", tree / "dangling", true));
#endif

  Error e = jov::sys::removeTree(tree);
  EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
  EXPECT_TRUE(fs::is_directory(outside / "empty"));
#ifdef _WIN32
  // Wine opens the folder behind a host link even when asked for the link itself, and
  // cannot delete such a link: there only "nothing behind it was touched" holds.
  (void)e;
#else
  ASSERT_FALSE(e) << e.text();
  EXPECT_FALSE(present(tree));

  // A link at the top is the whole tree: it goes, its target stays.
  ASSERT_TRUE(makeLink(outside, t.path() / "top-link", true));
  ASSERT_FALSE(jov::sys::removeTree(t.path() / "top-link"));
  EXPECT_FALSE(present(t.path() / "top-link"));
  EXPECT_EQ(readFile(outside / "keep.txt"), "keep");
#endif
}

TEST(RemoveTree, NothingThereIsSuccess) {
  jov::test::TempDir t;
  writeFile(t.path() / "file", "x");
  for (const fs::path& p : {t.path() / "missing", t.path() / "missing" / "deeper"}) {
    Error e = jov::sys::removeTree(p);
    EXPECT_FALSE(e) << p << ": " << e.text();
  }
  // A plain file is a tree of one entry.
  ASSERT_FALSE(jov::sys::removeTree(t.path() / "file"));
  EXPECT_FALSE(present(t.path() / "file"));
}

TEST(RemoveTree, AsksBeforeEachEntryDeepestFirstAndStopsWhenRefused) {
  jov::test::TempDir t;
  const fs::path top = t.path() / "top";
  writeFile(top / "x" / "y.txt", "y");
  writeFile(top / "z.txt", "z");

  std::vector<fs::path> asked;
  auto record = [&](const fs::path& p) {
    asked.push_back(p);
    return Error{};
  };
  ASSERT_FALSE(jov::sys::removeTree(top, record));
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked.back(), top);
  auto at = [&](const fs::path& p) { return std::find(asked.begin(), asked.end(), p) - asked.begin(); };
  EXPECT_LT(at(top / "x" / "y.txt"), at(top / "x"));
  EXPECT_LT(at(top / "z.txt"), at(top));

  // Refused at the folder "x": what is below it is gone, "x" and the top stay.
  writeFile(top / "x" / "y.txt", "y");
  writeFile(top / "z.txt", "z");
  const Error refusal = Error::make("refused");
  Error e = jov::sys::removeTree(top, [&](const fs::path& p) { return p == top / "x" ? refusal : Error{}; });
  EXPECT_TRUE(e.same(refusal)) << e.text();
  EXPECT_FALSE(present(top / "x" / "y.txt"));
  EXPECT_TRUE(present(top / "x"));
}

TEST(MoveNoReplace, MovesWholeTreesAndNeverReplaces) {
  jov::test::TempDir t;
  const fs::path src = t.path() / "ShaderFX", dst = t.path() / "jov backup" / "ShaderFX";
  writeFile(src / "sub" / "a.fx", "shader");
  fs::create_directories(dst.parent_path());

  ASSERT_FALSE(jov::sys::moveNoReplace(src, dst));
  EXPECT_FALSE(present(src));
  EXPECT_EQ(readFile(dst / "sub" / "a.fx"), "shader");

  // Something already at the destination, or nothing to move: an error, and both sides stay.
  struct Case {
    const char* name;
    fs::path destination;
  } cases[] = {{"folder", t.path() / "taken"}, {"file", t.path() / "taken.txt"}};
  fs::create_directories(t.path() / "taken");
  writeFile(t.path() / "taken.txt", "mine");
  for (const Case& c : cases) {
    EXPECT_TRUE(jov::sys::moveNoReplace(dst, c.destination)) << c.name;
    EXPECT_EQ(readFile(dst / "sub" / "a.fx"), "shader") << c.name;
  }
  EXPECT_EQ(readFile(t.path() / "taken.txt"), "mine");
  EXPECT_TRUE(fs::is_empty(t.path() / "taken"));
  EXPECT_TRUE(jov::sys::moveNoReplace(t.path() / "missing", t.path() / "new"));
  EXPECT_FALSE(present(t.path() / "new"));
}

TEST(PinDirectory, HoldsTheFolderItselfAndReportsLinks) {
  jov::test::LinkDir t;
  fs::create_directories(t.path() / "real");

  jov::sys::DirectoryPin pin;
  ASSERT_FALSE(jov::sys::pinDirectory(t.path() / "real", pin));
  ASSERT_TRUE(pin);
  jov::sys::FileKind held = jov::sys::FileKind::Absent;
  ASSERT_FALSE(pin.kind(held));
  EXPECT_EQ(held, jov::sys::FileKind::Directory);
  pin.release();
  EXPECT_FALSE(pin);

  Error missing = jov::sys::pinDirectory(t.path() / "missing", pin);
  EXPECT_TRUE(jov::sys::notFound(missing)) << missing.text();
  EXPECT_FALSE(pin);

#ifndef _WIN32
  // The link is opened as itself, so what the handle reports is the link, not the folder.
  // (Wine opens the folder behind a host link all the same; there the look by path that
  // comes before a pin is what refuses it.)
  ASSERT_TRUE(makeLink(t.path() / "real", t.path() / "link", true));
  ASSERT_FALSE(jov::sys::pinDirectory(t.path() / "link", pin));
  ASSERT_FALSE(pin.kind(held));
  EXPECT_EQ(held, jov::sys::FileKind::Symlink);
#endif
}

#ifdef _WIN32
TEST(PinDirectory, PinnedFolderCannotGoWhileItsInsideChanges) {
  jov::test::TempDir t;
  const fs::path held = t.path() / "jov backup", moved = t.path() / "moved";
  writeFile(held / "old.txt", "old");

  jov::sys::DirectoryPin pin;
  ASSERT_FALSE(jov::sys::pinDirectory(held, pin));

  // Inside: a new file, a rename, a deletion, a folder made and removed again.
  writeFile(held / "new.txt", "new");
  EXPECT_TRUE(MoveFileExW((held / "new.txt").c_str(), (held / "renamed.txt").c_str(), 0)) << GetLastError();
  EXPECT_TRUE(DeleteFileW((held / "old.txt").c_str())) << GetLastError();
  EXPECT_TRUE(CreateDirectoryW((held / "sub").c_str(), nullptr)) << GetLastError();
  EXPECT_TRUE(RemoveDirectoryW((held / "sub").c_str())) << GetLastError();
  EXPECT_EQ(readFile(held / "renamed.txt"), "new");

  // The folder itself: neither moved, renamed nor deleted, also once it is empty.
  EXPECT_TRUE(jov::sys::moveNoReplace(held, moved));
  EXPECT_FALSE(MoveFileExW(held.c_str(), (t.path() / "renamed").c_str(), MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(DeleteFileW((held / "renamed.txt").c_str()));
  EXPECT_FALSE(RemoveDirectoryW(held.c_str()));
  EXPECT_TRUE(present(held));

  pin.release();
  Error e = jov::sys::moveNoReplace(held, moved);
  EXPECT_FALSE(e) << e.text();
  EXPECT_TRUE(present(moved));
}
#endif

}  // namespace

/*
 * Checks the path and file helpers against real entries, each test in its own temporary folder, so
 * no state passes between tests. Helpers return an Error that is true on failure, which is why
 * ASSERT_FALSE around a call means it worked. Most checks of an entry's kind go through look,
 * which expects success; the tests about errors call examine directly. A path with nothing there
 * is an ordinary Absent result for examine, but a notFound error for reading, removing and long
 * names. Tests that need links skip themselves where none can be made.
 */
#include "sys/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../support/testutil.h"
#include "link_maker.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using jov::Error;
using jov::sys::FileInfo;
using jov::sys::FileKind;

namespace {

// An error is recorded as a test failure but does not stop the test, since the fatal ASSERT macros
// cannot be used in a function that returns a value. The caller then goes on with whatever info
// holds.
FileInfo look(const fs::path& p) {
  FileInfo info;
  Error e = jov::sys::examine(p, info);
  EXPECT_FALSE(e) << e.text();
  return info;
}

using jov::test::makeLink;

TEST(Examine, PlainKinds) {
  jov::test::TempDir t;
  jov::test::writeFile(t.path() / "f.bin", "12345");
  fs::create_directory(t.path() / "d");
  jov::test::writeFile(t.path() / "empty", "");

  // Size counts content only, so a folder gives 0 whatever the file system stores for it. An empty
  // file, a folder and a missing path all share size 0; only the kind tells them apart.
  struct Case {
    fs::path path;
    FileKind kind;
    uint64_t size;
  } cases[] = {
      {t.path() / "f.bin", FileKind::File, 5},
      {t.path() / "empty", FileKind::File, 0},
      {t.path() / "d", FileKind::Directory, 0},
      {t.path() / "missing", FileKind::Absent, 0},
      {t.path() / "missing" / "deeper" / "x", FileKind::Absent, 0},
  };
  for (const auto& c : cases) {
    FileInfo info = look(c.path);
    EXPECT_EQ(info.kind, c.kind) << c.path;
    EXPECT_EQ(info.size, c.size) << c.path;
  }
}

TEST(Examine, FileAsParentIsAbsentNotAnError) {
  jov::test::TempDir t;
  jov::test::writeFile(t.path() / "f", "x");
  FileInfo info;
  Error e = jov::sys::examine(t.path() / "f" / "child", info);
#ifdef _WIN32
  // Windows says "path not found" here, POSIX says ENOTDIR: both mean nothing is there.
#endif
  EXPECT_FALSE(e) << e.text();
  EXPECT_EQ(info.kind, FileKind::Absent);
}

TEST(Examine, LinksAreNotFollowed) {
  jov::test::LinkDir t;
  jov::test::writeFile(t.path() / "real" / "file", "data");
  if (!makeLink(t.path() / "real", t.path() / "dirlink", true) ||
      !makeLink(t.path() / "real" / "file", t.path() / "filelink", false))
    GTEST_SKIP() << "symbolic links cannot be made here";
#ifdef _WIN32
  // Wine reports host links to folders as reparse points (file links look like plain
  // files there); Windows itself reports both with the symbolic link tag.
  FileKind k = look(t.path() / "dirlink").kind;
  EXPECT_TRUE(k == FileKind::Symlink || k == FileKind::Reparse || k == FileKind::Junction) << static_cast<int>(k);
#else
  // With no target behind it, a look that followed the link would find nothing and answer Absent.
  // Symlink here shows that the link itself was examined.
  ASSERT_TRUE(makeLink(t.path() / "nowhere", t.path() / "dangling", false));
  for (const char* name : {"dirlink", "filelink", "dangling"}) EXPECT_EQ(look(t.path() / name).kind, FileKind::Symlink) << name;
#endif
  // Below a directory link the entries are still reachable: the walk above must refuse the link.
  EXPECT_EQ(look(t.path() / "dirlink" / "file").kind, FileKind::File);
}

#ifndef _WIN32
TEST(Examine, SpecialFiles) {
  jov::test::TempDir t;
  // Opening a pipe for reading normally blocks until a writer comes, and there is none here, so an
  // examine that did so would hang instead of failing.
  ASSERT_EQ(::mkfifo((t.path() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(look(t.path() / "pipe").kind, FileKind::Special);
  EXPECT_EQ(look("/dev/null").kind, FileKind::Special);
}

TEST(Examine, UnreadableFolderIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  jov::test::TempDir t;
  // Mode 0 takes away the right to search the folder, so whether "f" exists cannot be known. That
  // must be an error, not Absent. The mode is put back before the check, so that the temporary
  // folder can be cleared whatever the outcome.
  fs::create_directory(t.path() / "locked");
  jov::test::writeFile(t.path() / "locked" / "f", "x");
  ::chmod((t.path() / "locked").c_str(), 0);
  FileInfo info;
  Error e = jov::sys::examine(t.path() / "locked" / "f", info);
  ::chmod((t.path() / "locked").c_str(), 0700);
  EXPECT_TRUE(e);
}
#endif

TEST(Files, ReadCreateListRemove) {
  jov::test::TempDir t;
  fs::path deep = t.path() / "a" / "b" / "c";
  ASSERT_FALSE(jov::sys::createDirectories(deep));
  ASSERT_FALSE(jov::sys::createDirectories(deep));  // existing is fine
  EXPECT_EQ(look(deep).kind, FileKind::Directory);

  // The length is given because the text starts with a zero byte, where a plain C string would
  // end. Three bytes plus the five of " tail" make 8, the number the limits below are set around.
  std::string bytes("\0\x01\xff tail", 8);
  jov::test::writeFile(deep / "x.velp", bytes);
  jov::test::writeFile(deep / "y.txt", "y");
  std::string got;
  ASSERT_FALSE(jov::sys::readFile(deep / "x.velp", got));
  EXPECT_EQ(got, bytes);
  ASSERT_FALSE(jov::sys::readFile(deep / "x.velp", got, 8));
  EXPECT_EQ(got, bytes);
  // The limit is inclusive: 8 bytes pass with limit 8 and fail with 7. got still held the bytes of
  // the previous read, so finding it empty shows that a refused read clears it.
  EXPECT_TRUE(is(jov::sys::readFile(deep / "x.velp", got, 7), jov::sys::errFileTooLarge));
  EXPECT_TRUE(got.empty());

  std::vector<std::string> names;
  ASSERT_FALSE(jov::sys::listDirectory(deep, names));
  // Sorted first, because the test does not rely on the order in which the folder is listed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"x.velp", "y.txt"}));

  // A file where a folder must be created is refused.
  EXPECT_TRUE(jov::sys::createDirectories(deep / "y.txt" / "sub"));

  ASSERT_FALSE(jov::sys::removeFile(deep / "x.velp"));
  Error again = jov::sys::removeFile(deep / "x.velp");
  EXPECT_TRUE(jov::sys::notFound(again)) << again.text();
  Error read = jov::sys::readFile(deep / "x.velp", got);
  EXPECT_TRUE(jov::sys::notFound(read)) << read.text();
  EXPECT_TRUE(jov::sys::notFound(jov::sys::readFile(t.path() / "no" / "such", got)));
}

// Blocks arrive in order and whole; the limit stops the read before the sink sees a byte
// past it, at every chunk size against every limit around the file's length.
TEST(Files, ReadInChunks) {
  jov::test::TempDir t;
  std::string bytes;
  // Multiplying by 7 and keeping the low byte runs through all 256 values before repeating, so
  // neighbouring bytes differ and a lost or swapped block shows up in the comparison.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7));
  jov::test::writeFile(t.path() / "data", bytes);
  // The sizes cover single bytes, an uneven split (1000 = 142 * 7 + 6), one byte short of the
  // file, exactly the file, and a chunk far larger than it.
  for (size_t chunk : {1u, 7u, 999u, 1000u, 1u << 20}) {
    for (uint64_t limit : {999u, 1000u, 1001u}) {
      std::string got;
      size_t largest = 0;
      Error e = jov::sys::readFileInChunks(t.path() / "data", limit, [&](std::string_view block) {
        largest = std::max(largest, block.size());
        got.append(block);
      }, chunk);
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << " limit " << limit);
      EXPECT_LE(largest, chunk);
      EXPECT_LE(got.size(), limit);
      if (limit < bytes.size()) {
        EXPECT_TRUE(is(e, jov::sys::errFileTooLarge)) << e.text();
        // How much arrives before the refusal is left open, anything from nothing to 999 bytes;
        // what did arrive must be the unbroken start of the file.
        EXPECT_EQ(got, bytes.substr(0, got.size()));
      } else {
        EXPECT_FALSE(e) << e.text();
        EXPECT_EQ(got, bytes);
      }
    }
  }
  std::string none;
  EXPECT_TRUE(jov::sys::notFound(jov::sys::readFileInChunks(t.path() / "absent", 10, [&](std::string_view b) { none.append(b); })));
  EXPECT_TRUE(none.empty());
}

TEST(Files, ResolveFollowsLinks) {
  jov::test::LinkDir t;
  fs::create_directories(t.path() / "game");
  fs::path resolved;
  // The temporary folder's own path may pass through links, so the alias is later compared with
  // this resolved form rather than with the path as given.
  ASSERT_FALSE(jov::sys::resolvePath(t.path() / "game", resolved));
  EXPECT_TRUE(resolved.is_absolute());
  EXPECT_EQ(resolved.filename(), "game");
  if (!makeLink(t.path() / "game", t.path() / "alias", true)) GTEST_SKIP() << "symbolic links cannot be made here";
  fs::path viaLink;
  ASSERT_FALSE(jov::sys::resolvePath(t.path() / "alias", viaLink));
  EXPECT_EQ(viaLink, resolved);
  EXPECT_TRUE(jov::sys::resolvePath(t.path() / "missing", viaLink));
}

TEST(Files, LongPaths) {
  jov::test::TempDir t;
  fs::path p = t.path();
  // Each turn adds a separator and 30 characters, 12 * 31 = 372 in all. That is beyond the classic
  // Windows limit of 260 for a whole path, while each single name stays short enough to be valid.
  for (int i = 0; i < 12; ++i) p /= std::string(30, static_cast<char>('a' + i));
  ASSERT_GT(p.native().size(), 300u);
  ASSERT_FALSE(jov::sys::createDirectories(p));
  EXPECT_EQ(look(p).kind, FileKind::Directory);
  EXPECT_EQ(look(p / "f").kind, FileKind::Absent);
}

TEST(Files, LongPathName) {
  jov::test::TempDir t;
  fs::path dir = t.path() / jov::sys::u8path("Long Folder Name ยาว");
  fs::create_directories(dir);
  jov::test::writeFile(dir / "file.txt", "x");
  fs::path given = dir / "file.txt";
#ifdef _WIN32
  // Through the folder's short 8.3 name: the long form spells it out again.
  std::wstring shortForm(32768, L'\0');
  // On success the count leaves out the closing zero, so the resize below cuts the buffer to
  // exactly the path; 0 means the call failed.
  DWORD n = GetShortPathNameW(given.c_str(), shortForm.data(), static_cast<DWORD>(shortForm.size()));
  ASSERT_GT(n, 0u);
  shortForm.resize(n);
  given = shortForm;
#endif
  fs::path got;
  ASSERT_FALSE(jov::sys::longPathName(given, got));
  EXPECT_EQ(got.filename(), "file.txt");
  // The names show that the long spelling came back, and the equivalence check that it still leads
  // to the same file.
  EXPECT_EQ(got.parent_path().filename(), dir.filename());
  EXPECT_TRUE(fs::equivalent(got, dir / "file.txt"));

  // Beyond the classic length limit, and not there at all.
  fs::path deep = t.path();
  for (int i = 0; i < 12; ++i) deep /= std::string(30, static_cast<char>('a' + i));
  ASSERT_FALSE(jov::sys::createDirectories(deep));
  ASSERT_FALSE(jov::sys::longPathName(deep, got));
  EXPECT_EQ(got, deep);
  jov::Error e = jov::sys::longPathName(t.path() / "missing", got);
  EXPECT_TRUE(jov::sys::notFound(e)) << e.text();
}

// Only letters with a case change: separators, colons and digits stay, and Thai, which has no
// case, must come through with its UTF-8 bytes untouched.
TEST(Text, LowerCase) {
  EXPECT_EQ(jov::sys::lowerCase("C:\\Games\\VEVIDADA"), "c:\\games\\vevidada");
  EXPECT_EQ(jov::sys::lowerCase("/Home/Ab1"), "/home/ab1");
  // The updater locks are named after this form of the folder: launchers already out
  // there must keep finding the same name for ASCII and Thai folders.
  EXPECT_EQ(jov::sys::lowerCase("D:\\เกม JOV\\Game"), "d:\\เกม jov\\game");
}

}  // namespace

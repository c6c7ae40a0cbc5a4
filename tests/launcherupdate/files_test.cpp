// The shared helpers of the self-update on real folders and real links.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "../sys/link_maker.h"
#include "../support/testutil.h"
#include "fixture.h"
#include "launcherupdate/files.h"
#include "sys/file_write.h"
#include "sys/fs.h"

namespace jov::launcherupdate {
namespace {

namespace fs = std::filesystem;

// Turns an Error into text a single EXPECT_EQ can check: an Error that tests true gives its
// message and success gives "ok", so a wrong outcome also prints its reason.
std::string textOf(const Error& e) { return e ? e.text() : "ok"; }

TEST(SafePath, RefusesWaysOutOfTheFolder) {
  test::TempDir t;
  const std::string bad = "เส้นทางอัปเดตไม่ถูกต้อง";
#ifdef _WIN32
  // On Windows a path with a leading backslash but no drive letter is not absolute to
  // std::filesystem, yet joining it to a folder discards everything after the drive. It therefore
  // needs a case of its own beside the full path.
  const std::string absolute = "C:\\Windows\\x", rooted = "\\x";
#else
  const std::string absolute = "/etc/passwd", rooted = "/x";
#endif
  // "JOV_data/../../x" goes down one level and up two, so it ends beside the folder although it
  // starts inside it. Looking at the first component alone would miss that.
  for (const std::string& rel : {std::string(".."), std::string("../x"), std::string("JOV_data/../../x"), absolute,
                                 rooted}) {
    EXPECT_EQ(textOf(safePath(t.path(), rel)), bad) << rel;
  }
  // Names that only start with two dots stay inside, and nothing needs to exist yet.
  for (const std::string& rel : {std::string("..x"), std::string("JOV_data/launcher-update/ready.json"),
                                 std::string("JOV_data/./launcher-update")}) {
    EXPECT_EQ(textOf(safePath(t.path(), rel)), "ok") << rel;
  }
}

TEST(SafePath, RefusesALinkAtAnyDepth) {
  test::LinkDir t;
  const fs::path elsewhere = t.path() / "elsewhere";
  // With JOV_data linked to this folder, JOV_data/launcher-update really exists on the far side,
  // so the refusal cannot come from a missing folder there.
  fs::create_directories(elsewhere / "launcher-update");
  struct Case {
    const char* name;
    fs::path link;  // relative to the launcher folder
  };
  // The same long path is checked in every case while the link moves one component deeper each
  // time; the components above the link are real folders.
  const Case cases[] = {{"the data folder", "JOV_data"}, {"the work folder", "JOV_data/launcher-update"},
                        {"the worker folder", "JOV_data/launcher-update/worker"}};
  for (const Case& c : cases) {
    const fs::path root = t.path() / c.name;
    // Only the parents are created, since the link itself has to take the last name. For the
    // worker case that makes JOV_data/launcher-update and leaves "worker" free.
    fs::create_directories((root / c.link).parent_path());
    if (!test::makeLink(elsewhere, root / c.link, true)) GTEST_SKIP() << "no folder links here";
    EXPECT_EQ(textOf(safePath(root, "JOV_data/launcher-update/worker/JOVLauncher.exe")),
              "เส้นทางอัปเดตต้องไม่เป็นลิงก์")
        << c.name;
    // A path that stops above the link does not reach it.
    if (c.link != "JOV_data") {
      EXPECT_EQ(textOf(safePath(root, "JOV_data")), "ok") << c.name;
    }
  }
}

TEST(CanonicalRoot, GivesTheAbsoluteFolderAndRefusesOneReachedThroughALink) {
  test::LinkDir t;
  const fs::path real = t.path() / "เกม JOV";
  fs::create_directories(real / "sub");
  fs::path out;
  // The input holds both a ".." and a trailing separator. The checks below need both gone from the
  // result, not just a path that opens the same folder.
  ASSERT_FALSE(canonicalRoot(real / "sub" / ".." / "", out));
  EXPECT_TRUE(samePath(out, real));
  EXPECT_EQ(out, out.lexically_normal());
  EXPECT_TRUE(out.has_filename()) << "no trailing separator: " << sys::u8string(out);

  // Callers can tell a missing folder from a refused one, so the error must still be recognised by
  // sys::notFound.
  Error missing = canonicalRoot(t.path() / "none", out);
  EXPECT_TRUE(sys::notFound(missing)) << textOf(missing);

  if (!test::makeLink(real, t.path() / "link", true)) GTEST_SKIP() << "no folder links here";
  // The link is first the folder itself, then a parent of it; looking only at the last component
  // would accept the second.
  EXPECT_EQ(textOf(canonicalRoot(t.path() / "link", out)), "โฟลเดอร์ Launcher ต้องไม่ผ่านลิงก์");
  EXPECT_EQ(textOf(canonicalRoot(t.path() / "link" / "sub", out)), "โฟลเดอร์ Launcher ต้องไม่ผ่านลิงก์");
}

TEST(SamePath, ComparesNamesAsTheFileSystemDoes) {
  test::TempDir t;
  test::writeFile(t.path() / "JOVLauncher.exe", "MZ");
  // The folder "sub" is never created, so the ".." has to be resolved from the names and not by
  // asking the file system.
  EXPECT_TRUE(samePath(t.path() / "JOVLauncher.exe", t.path() / "sub" / ".." / "jovlauncher.EXE"));
  // Neither path exists here, so there is no file identity to compare and the answer rests on the
  // names alone, letter case ignored.
  EXPECT_TRUE(samePath(t.path() / "not yet" / "x", t.path() / "NOT YET" / "." / "X"));
  EXPECT_FALSE(samePath(t.path() / "JOVLauncher.exe", t.path() / "JOVLauncher.exe.bak"));
  EXPECT_FALSE(samePath(t.path() / "a" / "JOVLauncher.exe", t.path() / "JOVLauncher.exe"));
}

// A drive mapping names one file two ways; natively a folder link stands in for it. A
// second name of the file (a hard link) is another path all the same: a program run
// from there would not be the one an update swaps.
TEST(SamePath, OneFileReachedTwoWaysButNotASecondName) {
  test::LinkDir t;
  test::writeFile(t.path() / "game" / "JOVLauncher.exe", "MZ");
  if (!test::makeLink(t.path() / "game", t.path() / "drive", true)) GTEST_SKIP() << "no folder links here";
  EXPECT_TRUE(samePath(t.path() / "drive" / "JOVLauncher.exe", t.path() / "game" / "JOVLauncher.exe"));
  std::error_code ec;
  // Both names lead to the same file data, so a comparison by file identity alone would call them
  // equal.
  fs::create_hard_link(t.path() / "game" / "JOVLauncher.exe", t.path() / "copy.exe", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(samePath(t.path() / "copy.exe", t.path() / "game" / "JOVLauncher.exe"));
}

TEST(Guard, OneUpdatePerFolderWhateverTheLetterCase) {
  test::TempDir t;
  const fs::path lower = t.path() / "games" / "jov", upper = t.path() / "GAMES" / "JOV";
  EXPECT_EQ(guardName(lower), guardName(upper));
  // regex_match covers the whole name, so nothing may follow the 64 hex digits. "Local\" is the
  // Windows prefix for objects of one logon session.
  EXPECT_TRUE(std::regex_match(guardName(lower), std::regex(R"(Local\\JOV\.LauncherUpdate\.[0-9a-f]{64})")))
      << guardName(lower);

  std::function<void()> first, second, joined;
  ASSERT_FALSE(guard(lower, false, first));
  EXPECT_EQ(textOf(guard(upper, false, second)), "อีกหน้าต่างกำลังอัปเดต Launcher กรุณารอสักครู่");
  // A refused call must leave the release function empty, as there is no hold to give back.
  EXPECT_FALSE(second);
  // The worker joins the launcher that prepared the update.
  ASSERT_FALSE(guard(upper, true, joined));
  first();
  // If this released a hold again, it could drop the one that belongs to the joined caller, and
  // the refusal expected next would not come.
  first();  // a second call does nothing
  // Still held by the joined one: a new first taker is refused until it lets go too.
  EXPECT_EQ(textOf(guard(lower, false, second)), "อีกหน้าต่างกำลังอัปเดต Launcher กรุณารอสักครู่");
  joined();
  ASSERT_FALSE(guard(lower, false, second));
  second();
  EXPECT_NE(guardName(lower), guardName(t.path() / "games" / "jov2"));
}

TEST(Nonce, ThirtyTwoLowerCaseHexDigitsFreshEveryTime) {
  // A set drops duplicates, so its size reaches 20 only if all the tokens differ.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string token;
    ASSERT_FALSE(nonce(token));
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(WriteAtomic, LeavesTheTargetWholeAndNoTemporaryBehind) {
  test::TempDir t;
  const fs::path target = t.path() / "request.json";
  test::writeFile(target, "old");
  ASSERT_FALSE(writeAtomic(target, std::string_view("new")));
  EXPECT_EQ(test::readFile(target), "new");

  // A failed move keeps the old content and removes the temporary ".launcher-" file.
  std::vector<std::string> tempNames;
  // The hook is told the step and its path and can fail the step by returning an Error. Failing
  // "replace" stops after the temporary file has been written, which is when there is something to
  // clean up.
  sys::setFileStepHook([&](std::string_view step, const fs::path& p) -> Error {
    if (step == "write") tempNames.push_back(sys::u8string(p.filename()));
    return step == "replace" ? Error::make("no move") : Error();
  });
  EXPECT_EQ(textOf(writeAtomic(target, std::string_view("newer"))), "no move");
  // The hook refers to locals of this test, so it has to be removed before they go out of scope.
  // The check above is an EXPECT, which lets the test reach this line even when it fails.
  sys::setFileStepHook({});
  EXPECT_EQ(test::readFile(target), "new");
  ASSERT_EQ(tempNames.size(), 1u);
  EXPECT_TRUE(tempNames[0].starts_with(".launcher-")) << tempNames[0];
  std::vector<std::string> names;
  ASSERT_FALSE(sys::listDirectory(t.path(), names));
  EXPECT_EQ(names, std::vector<std::string>{"request.json"});
}

TEST(BinaryVersion, ReadsTheFileVersionWithAFourthNumberOfZero) {
  test::TempDir t;
  struct Case {
    const char* name;
    test::Bytes image;
    std::string want;  // the version, or the error's text (a prefix of it for the reader's own)
  };
  test::Bytes notPE = {'M', 'Z', 'n', 'o', 't'};
  test::PeSpec noVersion;
  noVersion.typeId = 3;
  // A last number of zero is dropped, so {1, 0, 26, 0} reads as "1.0.26", while {1, 0, 26, 1} is
  // an error and not a shortened version. 65535 is the largest value a uint16_t part can hold.
  const Case cases[] = {
      {"1.0.26.0", test::launcherImage({1, 0, 26, 0}), "1.0.26"},
      {"65535.1.0.0", test::launcherImage({65535, 1, 0, 0}), "65535.1.0"},
      {"1.0.26.1", test::launcherImage({1, 0, 26, 1}), "ข้อมูลเวอร์ชัน EXE ไม่ถูกต้อง"},
      {"not an executable", notPE, "อ่านเวอร์ชัน EXE ไม่ได้: "},
      {"no version resource", test::buildPe(noVersion), "อ่านเวอร์ชัน EXE ไม่ได้: "},
  };
  for (const Case& c : cases) {
    const fs::path p = t.path() / (std::string(c.name) + ".exe");
    test::writeFile(p, test::str(c.image));
    std::string fromFile, fromImage;
    // The same image is read once from disk and once from memory. Both readers must give the same
    // version or the same kind of error, and the strings they fill must match even after a
    // failure.
    Error fileErr = BinaryVersion(p, fromFile);
    Error imageErr = imageVersion(c.image, fromImage);
    EXPECT_TRUE((fileErr ? fileErr.text() : fromFile).starts_with(c.want)) << c.name << ": " << textOf(fileErr);
    EXPECT_TRUE((imageErr ? imageErr.text() : fromImage).starts_with(c.want)) << c.name << ": " << textOf(imageErr);
    EXPECT_EQ(fromFile, fromImage) << c.name;
  }
  std::string v;
  EXPECT_TRUE(textOf(BinaryVersion(t.path() / "missing.exe", v)).starts_with("อ่านเวอร์ชัน EXE ไม่ได้: "));
  // The message must end in a real cause; "<nil>" after the prefix would mean the underlying error
  // was lost on the way.
  EXPECT_NE(textOf(BinaryVersion(t.path() / "missing.exe", v)), "อ่านเวอร์ชัน EXE ไม่ได้: <nil>");
}

}  // namespace
}  // namespace jov::launcherupdate

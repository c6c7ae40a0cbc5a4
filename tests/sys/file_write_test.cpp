#include "sys/file_write.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "../support/testutil.h"
#include "sys/file_retry.h"
#include "sys/fs.h"

namespace fs = std::filesystem;
using jov::Error;

namespace {

TEST(TempFile, WriteFlushMoveOver) {
  jov::test::TempDir t;
  jov::test::writeFile(t.path() / "target.ini", "old content");
  jov::sys::TempFile tmp;
  ASSERT_FALSE(tmp.create(t.path(), ".jov-test-"));
  std::string name = tmp.path().filename().string();
  ASSERT_TRUE(name.starts_with(".jov-test-"));
  std::string digits = name.substr(10);
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
  EXPECT_EQ(tmp.path().parent_path(), t.path());

  ASSERT_FALSE(tmp.write(std::string("new\0content", 11)));
  ASSERT_FALSE(tmp.flush());
  ASSERT_FALSE(tmp.close());
  ASSERT_FALSE(jov::sys::moveReplace(tmp.path(), t.path() / "target.ini"));
  tmp.remove();  // after the move there is nothing to remove
  EXPECT_EQ(jov::test::readFile(t.path() / "target.ini"), std::string("new\0content", 11));
  EXPECT_FALSE(fs::exists(tmp.path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(TempFile, RemoveDeletesUnmovedFile) {
  jov::test::TempDir t;
  jov::sys::TempFile a, b;
  ASSERT_FALSE(a.create(t.path(), ".x-"));
  ASSERT_FALSE(b.create(t.path(), ".x-"));
  EXPECT_NE(a.path(), b.path());
  ASSERT_FALSE(a.write("abc"));
  a.remove();  // still open: closes first
  b.remove();
  EXPECT_TRUE(fs::is_empty(t.path()));
}

TEST(TempFile, Failures) {
  jov::test::TempDir t;
  jov::sys::TempFile tmp;
  EXPECT_TRUE(tmp.create(t.path() / "missing", ".x-"));

  ASSERT_FALSE(tmp.create(t.path(), ".x-"));
  ASSERT_FALSE(tmp.close());
  // Moving into a folder that does not exist fails and leaves the source in place.
  Error e = jov::sys::moveReplace(tmp.path(), t.path() / "missing" / "target");
  EXPECT_TRUE(e);
  EXPECT_TRUE(fs::exists(tmp.path()));
  // Moving a file over a folder fails too.
  fs::create_directory(t.path() / "dir");
  EXPECT_TRUE(jov::sys::moveReplace(tmp.path(), t.path() / "dir"));
  EXPECT_TRUE(fs::is_directory(t.path() / "dir"));
  tmp.remove();
}

}  // namespace

namespace {

using jov::sys::WriteStep;

// The files of a folder with their contents.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out[jov::sys::u8string(e.path().filename())] = jov::test::readFile(e.path());
  return out;
}

// Stands for a process that dies at a step: nothing after it runs, no clean-up either.
struct Died {};

// Fails (or dies at) the step of the given name; clears itself on the way out.
struct StepTrap {
  std::vector<std::string> seen;
  StepTrap(std::string failAt, bool die) {
    jov::sys::setFileStepHook([this, failAt, die](std::string_view step, const fs::path&) -> Error {
      seen.emplace_back(step);
      if (step != failAt) return {};
      if (die) throw Died{};
      return jov::errorf("injected %s", failAt);
    });
  }
  ~StepTrap() { jov::sys::setFileStepHook({}); }
};

TEST(TempFile, NameSuffix) {
  jov::test::TempDir t;
  jov::sys::TempFile tmp;
  ASSERT_FALSE(tmp.create(t.path(), ".jov-effects-", ".ini"));
  std::string name = tmp.path().filename().string();
  ASSERT_TRUE(name.starts_with(".jov-effects-") && name.ends_with(".ini")) << name;
  std::string digits = name.substr(13, name.size() - 13 - 4);
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
  tmp.remove();
}

TEST(WriteFileAtomic, ReplacesAndCreatesFolders) {
  jov::test::TempDir t;
  fs::path target = t.path() / "a" / "b" / jov::sys::u8path("ไฟล์.json");
  jov::sys::AtomicWriteOptions parents;
  parents.createParents = true;
  ASSERT_FALSE(jov::sys::writeFileAtomic(target, ".jov-x-", "first", parents));
  ASSERT_FALSE(jov::sys::writeFileAtomic(target, ".jov-x-", std::string("se\0cond", 7)));
  EXPECT_EQ(contents(target.parent_path()), (std::map<std::string, std::string>{{"ไฟล์.json", std::string("se\0cond", 7)}}));
  // Without createParents a missing folder is an error, and nothing is made.
  Error e = jov::sys::writeFileAtomic(t.path() / "none" / "x", ".jov-x-", "data");
  EXPECT_TRUE(jov::sys::notFound(e)) << e.text();
  EXPECT_FALSE(fs::exists(t.path() / "none"));
}

// Each step made to fail: its own error comes back unchanged, the step is named, the old
// file is untouched and no temporary is left.
TEST(WriteFileAtomic, FailedStepKeepsOldFileAndLeavesNoTemporary) {
  const std::pair<const char*, WriteStep> steps[] = {{"mkdir", WriteStep::Mkdir},   {"create", WriteStep::Create},
                                                     {"write", WriteStep::Write},   {"flush", WriteStep::Flush},
                                                     {"close", WriteStep::Close},   {"replace", WriteStep::Replace}};
  for (const auto& [name, step] : steps) {
    jov::test::TempDir t;
    jov::test::writeFile(t.path() / "target", "old");
    StepTrap trap(name, false);
    WriteStep failed = WriteStep::None;
    jov::sys::AtomicWriteOptions options;
    options.createParents = true;
    options.failedStep = &failed;
    Error e = jov::sys::writeFileAtomic(t.path() / "target", ".jov-x-", "new", options);
    EXPECT_EQ(e ? e.text() : "ok", std::string("injected ") + name);
    EXPECT_EQ(failed, step) << name;
    EXPECT_EQ(contents(t.path()), (std::map<std::string, std::string>{{"target", "old"}})) << name;
  }
  // A failing move of the caller's own also wins over nothing and leaves no temporary.
  jov::test::TempDir t;
  jov::sys::AtomicWriteOptions locked;
  locked.replace = [](const fs::path&, const fs::path&) { return Error::system(32, "sharing violation"); };
  jov::sys::FileWaitScope quick(jov::Context::background(), {.bound = std::chrono::milliseconds(0)});
  EXPECT_EQ(jov::sys::writeFileAtomic(t.path() / "target", ".jov-x-", "new", locked).text(), "sharing violation");
  EXPECT_TRUE(fs::is_empty(t.path()));
}

// Another program holding the file refuses the temporary's creation or the move for a
// while: those two are tried again. Writing, flushing and closing our own handle cannot
// meet a hold; their failure stands at once.
TEST(WriteFileAtomic, StepsAnotherProgramCanRefuseAreTriedAgain) {
  jov::sys::FileWaitScope quick(jov::Context::background(),
                                {std::chrono::milliseconds(1), std::chrono::milliseconds(2), std::chrono::seconds(5)});
  struct Case {
    const char* step;
    std::string want;
    int tries;
  } cases[] = {
      {"create", "ok", 3}, {"replace", "ok", 3}, {"write", "held", 1}, {"flush", "held", 1}, {"close", "held", 1},
  };
  for (const Case& c : cases) {
    jov::test::TempDir t;
    jov::test::writeFile(t.path() / "target", "old");
    int tries = 0;
    jov::sys::setFileStepHook([&](std::string_view step, const fs::path&) -> Error {
      if (step != c.step) return {};
      return ++tries <= 2 ? Error::system(32, "held") : Error();
    });
    Error e = jov::sys::writeFileAtomic(t.path() / "target", ".jov-x-", "new");
    jov::sys::setFileStepHook({});
    EXPECT_EQ(e ? e.text() : "ok", c.want) << c.step;
    EXPECT_EQ(tries, c.tries) << c.step;
    EXPECT_EQ(contents(t.path()), (std::map<std::string, std::string>{{"target", c.want == "ok" ? "new" : "old"}}))
        << c.step;
  }
}

// Access denied is what a file held against replacing answers, and also what a folder in
// the target's place or a read-only target answers, for good: only the first is waited out.
TEST(WriteFileAtomic, AccessDeniedIsWaitedOutOnlyFromAPlainFile) {
  jov::sys::FileWaitScope quick(jov::Context::background(),
                                {std::chrono::milliseconds(1), std::chrono::milliseconds(2), std::chrono::seconds(5)});
  struct Case {
    const char* target;
    std::function<void(const fs::path&)> make;
    int tries;
  } cases[] = {
      {"plain file", [](const fs::path& p) { jov::test::writeFile(p, "old"); }, 3},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, 1},
      {"read-only file",
       [](const fs::path& p) {
         jov::test::writeFile(p, "old");
         fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       1},
  };
  for (const Case& c : cases) {
    jov::test::TempDir t;
    const fs::path target = t.path() / "target";
    c.make(target);
    int tries = 0;
    jov::sys::setFileStepHook([&](std::string_view step, const fs::path&) -> Error {
      if (step != "replace") return {};
      return ++tries <= 2 ? Error::system(5, "denied") : Error();
    });
    Error e = jov::sys::writeFileAtomic(target, ".jov-x-", "new");
    jov::sys::setFileStepHook({});
    EXPECT_EQ(tries, c.tries) << c.target;
    EXPECT_EQ(e ? e.text() : "ok", c.tries == 1 ? "denied" : "ok") << c.target;
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
  }
}

// A process that dies at any step leaves the target old (or absent) or whole under its
// name; the content is flushed before the name is moved into place.
TEST(WriteFileAtomic, DeathAtAnyStepLeavesOldOrWhole) {
  for (const char* step : {"create", "write", "flush", "close", "replace"}) {
    for (bool existed : {false, true}) {
      jov::test::TempDir t;
      if (existed) jov::test::writeFile(t.path() / "target", "old");
      StepTrap trap(step, true);
      EXPECT_THROW(jov::sys::writeFileAtomic(t.path() / "target", ".jov-x-", "new content"), Died) << step;
      if (existed) {
        EXPECT_EQ(jov::test::readFile(t.path() / "target"), "old") << step;
      } else {
        EXPECT_FALSE(fs::exists(t.path() / "target")) << step;
      }
    }
  }
  jov::test::TempDir t;
  StepTrap none("", false);
  ASSERT_FALSE(jov::sys::writeFileAtomic(t.path() / "target", ".jov-x-", "new content"));
  EXPECT_EQ(none.seen, (std::vector<std::string>{"create", "write", "flush", "close", "replace"}));
  EXPECT_EQ(contents(t.path()), (std::map<std::string, std::string>{{"target", "new content"}}));
}

}  // namespace

#include "runtimepatch/fileops.h"

#include <gtest/gtest.h>

#include "../support/testutil.h"
#include "sys/file_retry.h"

namespace {

namespace fs = std::filesystem;
using jov::Error;
namespace fileops = jov::runtimepatch::fileops;

// Each change is refused twice as if another program held what it changes, then let go:
// the changes go through on the third try; a look or a read is answered at once.
TEST(FileOps, ChangesWaitForAHeldFileLooksDoNot) {
  jov::sys::FileWaitScope quick(jov::Context::background(),
                                {std::chrono::milliseconds(1), std::chrono::milliseconds(2), std::chrono::seconds(5)});
  struct Case {
    const char* step;
    std::function<Error(const fs::path& dir)> run;
    std::function<bool(const fs::path& dir)> done;
    int tries;
  } cases[] = {
      {"remove", [](const fs::path& d) { return fileops::removeFile(d / "a.txt"); },
       [](const fs::path& d) { return !fs::exists(d / "a.txt"); }, 3},
      {"move", [](const fs::path& d) { return fileops::moveNoReplace(d / "sub", d / "moved"); },
       [](const fs::path& d) { return fs::exists(d / "moved" / "b.txt") && !fs::exists(d / "sub"); }, 3},
      {"removeTree", [](const fs::path& d) { return fileops::removeTree(d / "sub"); },
       [](const fs::path& d) { return !fs::exists(d / "sub") && fs::exists(d / "a.txt"); }, 3},
      // A held entry inside stops the removal, and the next try takes it up from there:
      // b.txt refused twice, then b.txt and the folder go.
      {"remove", [](const fs::path& d) { return fileops::removeTree(d / "sub"); },
       [](const fs::path& d) { return !fs::exists(d / "sub") && fs::exists(d / "a.txt"); }, 4},
      {"read",
       [](const fs::path& d) {
         std::string data;
         return fileops::readFile(d / "a.txt", data);
       },
       [](const fs::path&) { return true; }, 1},
      {"examine",
       [](const fs::path& d) {
         jov::sys::FileInfo info;
         return fileops::examine(d / "a.txt", info);
       },
       [](const fs::path&) { return true; }, 1},
  };
  for (const Case& c : cases) {
    jov::test::TempDir t;
    jov::test::writeFile(t.path() / "a.txt", "a");
    jov::test::writeFile(t.path() / "sub" / "b.txt", "b");
    int tries = 0;
    jov::sys::setFileStepHook([&](std::string_view step, const fs::path&) -> Error {
      if (step != c.step) return {};
      return ++tries <= 2 ? Error::system(32, "held") : Error();
    });
    Error e = c.run(t.path());
    jov::sys::setFileStepHook({});
    EXPECT_EQ(tries, c.tries) << c.step;
    EXPECT_EQ(e ? e.text() : "ok", c.tries > 1 ? "ok" : "held") << c.step;
    EXPECT_TRUE(c.done(t.path())) << c.step;
  }
}

}  // namespace

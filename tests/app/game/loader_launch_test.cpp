/*
 * Checks how VEL2Loader.exe is started: the game folder is resolved and the loader examined before
 * any start, the plain start goes first, and the elevated one follows only on system code 740.
 * Most cases hand launchVELLoaderWith two recording callbacks, so no program runs and the calls,
 * paths and returned error can be compared. The last case, built only off Windows, passes the real
 * startLoaderNormally and runs a shell script under the loader's name, then waits for the file
 * that script leaves behind.
 */
#include "app/game/loader_launch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/testutil.h"
#include "../../sys/link_maker.h"
#include "app/game/game_files.h"
#include "sys/fs.h"

namespace fs = std::filesystem;

namespace jov::app {
namespace {

// Both kinds of start as recorders: each call is written down with its paths, and each
// answers with the error the case gives it.
struct Starts {
  // A default Error means success, so a case sets only the start that should fail.
  Error normalErr, elevatedErr;
  std::vector<std::string> calls;
  fs::path loader, dir;

  loaderStart record(const char* name, const Error& answer) {
    // The callback holds a pointer to this object, which must therefore outlive the launch, but
    // its own copy of the answer. The paths are overwritten by each call, so after two starts they
    // are those of the elevated one.
    return [this, name, answer](const fs::path& l, const fs::path& d) {
      calls.push_back(name);
      loader = l;
      dir = d;
      return answer;
    };
  }
  Error launch(const fs::path& folder) {
    return launchVELLoaderWith(folder, record("normal", normalErr), record("elevated", elevatedErr));
  }
};

Error code(uint32_t c, const char* text) { return Error::system(c, text); }
// Puts the system code one level down the chain, where a check of the outermost error alone would
// miss it.
Error wrapped(uint32_t c, const char* text) { return errorf("start: %w", Error::system(c, text)); }

// Code 1223 counts as a declined prompt only when the elevated start returns it. From the plain
// start it is an ordinary failure, and no second start follows.
TEST(LaunchVELLoader, PlainFirstElevatedOnlyWhenWindowsAsksForIt) {
  using Calls = std::vector<std::string>;
  const Error notAllowed = code(5, "access denied");
  struct Case {
    const char* name;
    Error normal, elevated;
    Calls calls;
    std::string text;  // "" for success
    bool cancelled = false;
  } cases[] = {
      {"plain start works", {}, {}, {"normal"}, ""},
      {"needs elevation, prompt accepted", code(740, "elevation required"), {}, {"normal", "elevated"}, ""},
      {"740 inside a wrapped error", wrapped(740, "elevation required"), {}, {"normal", "elevated"}, ""},
      {"prompt declined", code(740, "x"), code(1223, "cancelled"), {"normal", "elevated"},
       "ยกเลิกการขอสิทธิ์ผู้ดูแลแล้ว ยังไม่ได้เปิดเกม กดเริ่มเกมเพื่อลองอีกครั้ง", true},
      {"prompt declined, wrapped", code(740, "x"), wrapped(1223, "cancelled"), {"normal", "elevated"},
       "ยกเลิกการขอสิทธิ์ผู้ดูแลแล้ว ยังไม่ได้เปิดเกม กดเริ่มเกมเพื่อลองอีกครั้ง", true},
      {"elevated start refused", code(740, "x"), notAllowed, {"normal", "elevated"},
       "Windows ไม่อนุญาตให้เปิด VEL2Loader.exe ด้วยสิทธิ์ผู้ดูแล: access denied"},
      {"plain start fails otherwise", code(2, "no such file"), {}, {"normal"},
       "เปิด VEL2Loader.exe ไม่สำเร็จ: no such file"},
      {"1223 from the plain start is no prompt", code(1223, "cancelled"), {}, {"normal"},
       "เปิด VEL2Loader.exe ไม่สำเร็จ: cancelled"},
  };
  test::TempDir game;
  test::writeFile(game.path() / "VEL2Loader.exe", "MZ");
  fs::path resolved;
  // The temporary folder may itself be reached through a link, so the expected paths are built
  // from the resolved folder and not from game.path().
  ASSERT_FALSE(sys::resolvePath(game.path(), resolved));
  for (const auto& c : cases) {
    Starts s;
    s.normalErr = c.normal;
    s.elevatedErr = c.elevated;
    Error err = s.launch(game.path());
    EXPECT_EQ(s.calls, c.calls) << c.name;
    EXPECT_EQ(err ? err.text() : "", c.text) << c.name;
    // Recognisable however deeply a caller wraps it.
    EXPECT_EQ(is(errorf("launch: %w", err), errElevationCancelled), c.cancelled) << c.name;
    EXPECT_EQ(s.loader, resolved / "VEL2Loader.exe") << c.name;
    EXPECT_EQ(s.dir, resolved) << c.name;
    // Picks out the refused elevation, where the system's own error must still be found in the
    // chain beneath the Thai text.
    if (c.elevated.same(notAllowed)) {
      EXPECT_TRUE(is(err, notAllowed)) << c.name;
    }
  }
}

TEST(LaunchVELLoader, ABadLoaderStartsNothing) {
  test::LinkDir game;
  test::writeFile(game.path() / "real.exe", "MZ");
  struct Case {
    const char* name;
    // Puts the bad loader at the given path. The missing case returns true without creating
    // anything, because the absence is what it tests.
    std::function<bool(const fs::path& loader)> make;  // false: not in this build
    std::string text;                                  // the whole text, or its start
    bool prefixOnly;
  } cases[] = {
      {"missing", [](const fs::path&) { return true; }, "อ่าน VEL2Loader.exe ไม่สำเร็จ: ", true},
      {"a folder", [](const fs::path& l) { return fs::create_directory(l); },
       "VEL2Loader.exe ต้องเป็นไฟล์จริง ไม่ใช่โฟลเดอร์หรือลิงก์", false},
      // Wine shows a host link to a file as the file itself: natively only.
      {"a link to a real file",
       [&](const fs::path& l) {
#ifdef _WIN32
         (void)l;
         return false;
#else
         return test::makeLink(game.path() / "real.exe", l, false);
#endif
       },
       "VEL2Loader.exe ต้องเป็นไฟล์จริง ไม่ใช่โฟลเดอร์หรือลิงก์", false},
  };
  for (const auto& c : cases) {
    const fs::path loader = game.path() / "VEL2Loader.exe";
    std::error_code ec;
    // The error code overload keeps an absent loader from throwing. Removing a link deletes the
    // link itself and leaves real.exe in place.
    fs::remove(loader, ec);
    if (!c.make(loader)) continue;
    Starts s;
    Error err = s.launch(game.path());
    EXPECT_TRUE(s.calls.empty()) << c.name;
    ASSERT_TRUE(err) << c.name;
    if (c.prefixOnly) {
      EXPECT_EQ(err.text().rfind(c.text, 0), 0u) << c.name << ": " << err.text();
      EXPECT_TRUE(sys::notFound(err)) << c.name << ": the system's not-found error, " << err.text();
    } else {
      EXPECT_EQ(err.text(), c.text) << c.name;
    }
    fs::remove(loader, ec);
  }

  // No game folder at all: the resolution's own error.
  Starts s;
  Error err = s.launch(game.path() / "gone");
  // Resolving the folder fails before the loader is looked at, so only the kind of error is
  // checked, not a text naming VEL2Loader.exe.
  EXPECT_TRUE(sys::notFound(err)) << err.text();
  EXPECT_TRUE(s.calls.empty());
}

TEST(LaunchVELLoader, AFolderReachedThroughALinkStartsFromTheResolvedFolder) {
  test::LinkDir t;
  fs::create_directory(t.path() / "real");
  test::writeFile(t.path() / "real" / "VEL2Loader.exe", "MZ");
  if (!test::makeLink(t.path() / "real", t.path() / "game", true)) GTEST_SKIP() << "no folder links here";
  fs::path real;
  ASSERT_FALSE(sys::resolvePath(t.path() / "real", real));
  Starts s;
  // Both recorders answer with success, so a failure here could come only from resolving the
  // folder or examining the loader.
  ASSERT_FALSE(s.launch(t.path() / "game"));
  EXPECT_EQ(s.loader, real / "VEL2Loader.exe");
  EXPECT_EQ(s.dir, real);
}

#ifndef _WIN32
// The real plain start: no arguments, the resolved folder as working folder, and a start
// the system refuses reported with its text.
TEST(LaunchVELLoader, PlainStartRunsTheLoaderWithoutArguments) {
  test::TempDir game;
  const fs::path loader = game.path() / "VEL2Loader.exe";
  // The script writes its argument count and working folder under a relative name, so the file
  // lands in the game folder only if that is the working folder. Renaming it when complete keeps
  // the test from reading a half-written file.
  test::writeFile(loader, "#!/bin/sh\necho \"$# $PWD\" > started.tmp && mv started.tmp started\n");
  fs::permissions(loader, fs::perms::owner_all);
  // If the elevated start were called by mistake, its "not asked" error would come back and fail
  // the check below.
  Error err = launchVELLoaderWith(game.path(), startLoaderNormally,
                                  [](const fs::path&, const fs::path&) { return Error::make("not asked"); });
  ASSERT_FALSE(err) << err.text();
  fs::path resolved;
  ASSERT_FALSE(sys::resolvePath(game.path(), resolved));
  // The start returns without waiting for the script, so the test polls for up to 500 times 10 ms,
  // about 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(game.path() / "started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(test::readFile(game.path() / "started"), "0 " + resolved.string() + "\n");

  // With no execute bit set the system refuses to run the script with EACCES, even for root.
  fs::permissions(loader, fs::perms::owner_read | fs::perms::owner_write);  // not runnable
  err = launchVELLoaderWith(game.path(), startLoaderNormally,
                            [](const fs::path&, const fs::path&) { return Error::make("not asked"); });
  EXPECT_EQ(err.text().rfind("เปิด VEL2Loader.exe ไม่สำเร็จ: ", 0), 0u) << err.text();
  EXPECT_TRUE(hasSystemCode(err, EACCES)) << err.text();
}
#endif

}  // namespace
}  // namespace jov::app

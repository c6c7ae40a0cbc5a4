/*
 * Exercises the clean-up that runs when ShaderFX has come back while an older copy still sits in
 * "jov backup": the new lighting is recorded in the settings file and the old backup is deleted.
 * The order under test is idle check, a first look at both folders, pins on the folders, a second
 * look, the key, another idle check, and only then the removal. StepTrap's hook changes the folder
 * between those steps, fails one, or dies there, and the cases then check what is left on disk.
 * Anything doubtful must stop the work while the backup still exists.
 */
#include "app/customise/shader_reconcile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#endif

#include "app/game/folder_guard.h"
#include "app/game/game_options.h"
#include "runtimepatch/fileops.h"
#include "shader_fixture.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;
using test::ShaderGame;
using test::StepTrap;
using test::text;

// The paths are judged as text and need not exist, so Windows and POSIX spellings are tested on
// either system. Case, slash direction, a trailing separator and "." or ".." parts must not
// matter. A shared beginning is not enough: "Game2" starts with "Game" but lies outside it.
TEST(ShaderProcessInRoot, OnlyExecutablesBelowTheFolder) {
  struct Row {
    const char* root;
    const char* exe;
    bool inside;
  } rows[] = {
      {R"(C:\Games\JOV)", R"(C:\Games\JOV\Patcher.exe)", true},
      {R"(C:\Games\JOV)", R"(C:\Games\JOV\bin\x64\tool.exe)", true},
      {R"(C:\GAMES\Jov)", R"(c:\games\jov\PATCHER.EXE)", true},
      {R"(C:\Games\JOV\)", R"(C:/Games/JOV/sub/./x.exe)", true},
      {R"(C:\Games\JOV)", R"(C:\Games\JOV\sub\..\x.exe)", true},
      {R"(C:\Games\JOV)", R"(C:\Games\JOV\..foo\x.exe)", true},  // a name that starts with two dots
      {R"(C:\Games\JOV)", R"(C:\Games\JOV\..\Other\x.exe)", false},
      {R"(C:\Games\JOV)", R"(C:\Games\Patcher.exe)", false},
      {R"(C:\Games\Game)", R"(C:\Games\Game2\Patcher.exe)", false},
      {R"(C:\Games\JOV)", R"(D:\Games\JOV\x.exe)", false},
      {R"(C:\Games\JOV)", R"(Games\JOV\x.exe)", false},
      {R"(\\server\share\Game)", R"(\\server\share\Game\x.exe)", true},
      {R"(\\server\share\Game)", R"(\\server\other\Game\x.exe)", false},
      {"C:\\เกม JOV", "C:\\เกม JOV\\x.exe", true},
      {"/tmp/game", "/tmp/game/sub/x.exe", true},
      {"/tmp/game", "/tmp/game2/x.exe", false},
      {"/tmp/game", "/tmp/x.exe", false},
  };
  for (const Row& r : rows) EXPECT_EQ(shaderProcessInRoot(r.root, r.exe), r.inside) << r.root << " | " << r.exe;
}

TEST(PinShaderParent, PinsOnlyARealFolder) {
  ShaderGame g;
  fs::create_directories(g.parent());
  std::function<void()> release;
  ASSERT_EQ(text(pinShaderParent(g.parent(), release)), "ok");
  ASSERT_TRUE(release);
  // The pin has to be let go before the folder is removed below, since a folder still held open
  // can resist removal on Windows.
  release();

  const std::string parent = sys::u8string(g.parent());
  fs::remove(g.parent());
  // The brackets hold the underlying cause. A missing folder has none to give and shows "<nil>",
  // while the plain file below fills them with its own message.
  EXPECT_EQ(text(pinShaderParent(g.parent(), release)), "ตรวจโฟลเดอร์ก่อนลบไม่สำเร็จ: " + parent + " (<nil>)");
  ASSERT_TRUE(release);  // always callable
  release();
  test::writeFile(g.parent(), "a file");
  EXPECT_EQ(text(pinShaderParent(g.parent(), release)),
            "ตรวจโฟลเดอร์ก่อนลบไม่สำเร็จ: " + parent + " (" + parent + " ต้องเป็นโฟลเดอร์จริง ไม่ใช่ไฟล์หรือลิงก์)");

  // The open itself failing: its error comes back as it is.
  fs::remove(g.parent());
  fs::create_directories(g.parent());
  StepTrap trap;
  // Step 1 is the opening of the pin itself, as the recorded "pin jov backup" confirms: the step's
  // name, then the folder's file name.
  trap.failAt = 1;
  Error e = pinShaderParent(g.parent(), release);
  EXPECT_TRUE(e.same(trap.failure)) << text(e);
  EXPECT_EQ(trap.seen, "pin jov backup");
}

#ifndef _WIN32
// Swapped between the look and the open: the handle says link, and the pin is refused.
TEST(PinShaderParent, FolderSwappedForALinkBeforeThePinIsRefused) {
  ShaderGame g;
  g.shaders(g.backup());
  const fs::path moved = g.root / "elsewhere";
  StepTrap trap;
  // The hook runs after the path was looked at and before it is opened, which is the gap this case
  // needs. The real folder is moved aside and a link to it takes its name, so the path still leads
  // to the same files.
  trap.act = [&](std::string_view step, const fs::path& p) {
    if (step != "pin" || p != g.parent()) return;
    fs::rename(g.parent(), moved);
    ASSERT_TRUE(test::makeLink(moved, g.parent(), true));
  };
  std::function<void()> release;
  EXPECT_EQ(text(pinShaderParent(g.parent(), release)),
            "ไม่อนุญาตให้ลบผ่านลิงก์: " + sys::u8string(g.parent()) + " (<nil>)");
  // The files behind the link must be untouched, although the path still reached them.
  EXPECT_EQ(test::readFile(moved / "ShaderFX" / "Bloom.fx"), "bloom v1");
}
#endif

// Reconciliation with an idle check that always passes and the real tree removal.
Error reconcile(const ShaderGame& g, bool& reconciled) {
  // The idle check and the removal are parameters, so the cases below can replace either one.
  return reconcileReturnedShaderWhenIdle(
      g.root, [] { return Error{}; }, [](const fs::path& p) { return runtimepatch::fileops::removeTree(p); },
      reconciled);
}

std::string disableShader(const ShaderGame& g) { return readProfileValue(g.config(), "VEL2", "DisableShader", "?"); }

TEST(Reconcile, ReturnedFolderWithFilesBecomesTheNewLighting) {
  ShaderGame g;
  g.shaders(g.live(), "new");
  g.shaders(g.backup(), "old");
  // A stale backup may carry read-only entries; they must not block the deletion.
  test::writeFile(g.backup() / "ro.fx", "ro");
#ifdef _WIN32
  SetFileAttributesW((g.backup() / "ro.fx").c_str(), FILE_ATTRIBUTE_READONLY);
#else
  ::chmod((g.backup() / "ro.fx").c_str(), 0444);
#endif
  // Taken once the read-only file is in place, so the snapshot covers the complete starting
  // layout.
  auto before = g.snapshot();

  bool reconciled = false;
  ASSERT_EQ(text(reconcile(g, reconciled)), "ok");
  EXPECT_TRUE(reconciled);
  EXPECT_EQ(disableShader(g), "0");
  EXPECT_FALSE(fs::exists(g.backup()));
  // Only ShaderFX below it is deleted; "jov backup" itself stays.
  EXPECT_TRUE(fs::is_directory(g.parent()));
  // Everything else is as it was, the settings file's other lines included.
  auto after = g.snapshot();
  // Drops what is meant to change. The prefix matches the backup folder and everything in it but
  // not the "jov backup" entry, which is still compared. erase returns the next iterator, so ++it
  // belongs to the other branch only.
  for (auto it = before.begin(); it != before.end();) {
    if (it->first.starts_with("jov backup/ShaderFX") || it->first == "VEL2_DATA/vel2config.ini")
      it = before.erase(it);
    else
      ++it;
  }
  after.erase("VEL2_DATA/vel2config.ini");
  EXPECT_EQ(after, before);
  EXPECT_EQ(readProfileValue(g.config(), "VEL2", "UseVelpAutoload", "?"), "1");
  EXPECT_TRUE(test::readFile(g.config()).starts_with("; the player's own"));

  // Nothing left to reconcile.
  ASSERT_EQ(text(reconcile(g, reconciled)), "ok");
  // The flag is still true from the first run, so false here shows that the call resets it.
  EXPECT_FALSE(reconciled);
}

// Each row lays out a game folder that must be left exactly as it is, with the answer.
TEST(Reconcile, RefusalsChangeNothing) {
  struct Row {
    const char* name;
    std::function<bool(const ShaderGame&)> make;  // false: this system cannot make it
    std::function<std::string(const ShaderGame&)> want;
  };
  // Lays out the returned state. Rows that use it and spoil one detail show that this detail alone
  // causes the refusal.
  auto both = [](const ShaderGame& g) {
    g.shaders(g.live(), "new");
    g.shaders(g.backup(), "old");
  };
  // With just one of the two folders there is nothing to reconcile. That is a success with
  // reconciled left false, not an error.
  auto ok = [](const ShaderGame&) { return std::string("ok"); };
  // The returned folder counts only once it holds a file with content. Empty files or bare folders
  // may mean that the game's patcher is still at work, and deleting the backup then would lose the
  // only usable shaders.
  const std::string noFile = "ShaderFX ที่กลับมายังไม่มีไฟล์ จึงยังไม่ลบของสำรอง กรุณาให้แพตเชอร์เกมทำงานจนเสร็จ";
  const Row rows[] = {
      {"only the live folder", [](const ShaderGame& g) { g.shaders(g.live()); return true; }, ok},
      {"only the backup", [](const ShaderGame& g) { g.shaders(g.backup()); return true; }, ok},
      {"live holds only empty files",
       [](const ShaderGame& g) {
         test::writeFile(g.live() / "a.fx", "");
         test::writeFile(g.live() / "sub" / "b.fx", "");
         g.shaders(g.backup());
         return true;
       },
       [&](const ShaderGame&) { return noFile; }},
      {"live holds only folders",
       [](const ShaderGame& g) {
         fs::create_directories(g.live() / "a" / "b");
         g.shaders(g.backup());
         return true;
       },
       [&](const ShaderGame&) { return noFile; }},
      {"link inside the live folder",
       [&](const ShaderGame& g) {
         both(g);
         fs::create_directories(g.root / "outside");
         // The link sits one level down, so the inspection has to walk the whole tree, and the
         // message names the link's full path.
         return test::makeLink(g.root / "outside", g.live() / "sub" / "zlink", true);
       },
       [](const ShaderGame& g) {
         return "พบลิงก์ภายใน ShaderFX จึงไม่ลบของสำรอง: " + sys::u8string(g.live() / "sub" / "zlink");
       }},
      {"link inside the backup",
       [&](const ShaderGame& g) {
         both(g);
         fs::create_directories(g.root / "outside");
         return test::makeLink(g.root / "outside", g.backup() / "alink", true);
       },
       [](const ShaderGame& g) {
         return "พบลิงก์ภายใน ShaderFX จึงไม่ลบของสำรอง: " + sys::u8string(g.backup() / "alink");
       }},
      {"\"jov backup\" is a link",
       [](const ShaderGame& g) {
         g.shaders(g.live());
         // Seen through the link, "jov backup\ShaderFX" looks like a real folder, so the parent
         // has to be checked as well.
         g.shaders(g.root / "elsewhere" / "ShaderFX");
         return test::makeLink(g.root / "elsewhere", g.parent(), true);
       },
       [](const ShaderGame& g) { return sys::u8string(g.parent()) + " ต้องเป็นโฟลเดอร์จริง ไม่ใช่ไฟล์หรือลิงก์"; }},
      {"no settings file",
       [&](const ShaderGame& g) {
         both(g);
         fs::remove(g.config());
         return true;
       },
       [](const ShaderGame&) { return std::string("อ่าน vel2config.ini ไม่สำเร็จ จึงยังไม่ลบของสำรอง"); }},
      {"settings file is a folder",
       [&](const ShaderGame& g) {
         both(g);
         fs::remove(g.config());
         fs::create_directories(g.config());
         return true;
       },
       [](const ShaderGame&) { return std::string("อ่าน vel2config.ini ไม่สำเร็จ จึงยังไม่ลบของสำรอง"); }},
#ifndef _WIN32
      {"pipe inside the live folder",
       [&](const ShaderGame& g) {
         both(g);
         // A pipe is neither file, folder nor link, and opening one to read could block, so it has
         // to be refused by its type.
         return ::mkfifo((g.live() / "pipe").c_str(), 0600) == 0;
       },
       [](const ShaderGame& g) { return "ชนิดไฟล์ ShaderFX ไม่ถูกต้อง: " + sys::u8string(g.live() / "pipe"); }},
      {"settings file is a link",
       [&](const ShaderGame& g) {
         both(g);
         // The settings would be readable through the link, yet a link in the file's place is
         // refused.
         fs::rename(g.config(), g.root / "real.ini");
         return test::makeLink(g.root / "real.ini", g.config(), false);
       },
       [](const ShaderGame&) { return std::string("อ่าน vel2config.ini ไม่สำเร็จ จึงยังไม่ลบของสำรอง"); }},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShaderGame g;
    if (!row.make(g)) {
      std::cout << "skipped (links cannot be made here): " << row.name << "\n";
      continue;
    }
    const auto before = g.snapshot();
    // Starts as true so that the check below proves the call cleared it, also on the rows that
    // answer "ok".
    bool reconciled = true;
    EXPECT_EQ(text(reconcile(g, reconciled)), row.want(g));
    EXPECT_FALSE(reconciled);
    EXPECT_EQ(g.snapshot(), before);
  }
}

// With busyAt 2, the first check passes, the key is written as "0", and the second check answers
// busy, so the backup stays. With busyAt 1 nothing has been written and the key is still "1".
TEST(Reconcile, IdleCheckRunsFirstAndAgainBeforeTheDeletion) {
  const Error busy = Error::make("busy");
  for (int busyAt : {1, 2}) {
    SCOPED_TRACE(busyAt);
    ShaderGame g;
    g.shaders(g.live(), "new");
    g.shaders(g.backup(), "old");
    int calls = 0;
    bool reconciled = true;
    Error e = reconcileReturnedShaderWhenIdle(
        g.root, [&] { return ++calls == busyAt ? busy : Error{}; },
        [](const fs::path& p) { return runtimepatch::fileops::removeTree(p); }, reconciled);
    EXPECT_TRUE(e.same(busy)) << text(e);
    EXPECT_FALSE(reconciled);
    // The first busy answer ends the work: no further check is made after it.
    EXPECT_EQ(calls, busyAt);
    EXPECT_TRUE(fs::exists(g.backup() / "Bloom.fx"));
    // Only the second check comes after the key was written.
    EXPECT_EQ(disableShader(g), busyAt == 1 ? "1" : "0");
  }
}

// The second row's removal reports success without deleting anything, so the result has to be
// looked at on disk and not taken from the return value.
TEST(Reconcile, RemovalThatFailsOrLeavesTheBackupIsReported) {
  struct Row {
    const char* name;
    std::function<Error(const fs::path&)> remove;
    std::string want;
  } rows[] = {
      {"fails", [](const fs::path&) { return Error::make("in use"); },
       "ตั้งแสงใหม่แล้ว แต่ลบ jov backup\\ShaderFX เก่าไม่สำเร็จ กรุณาลองอีกครั้ง: in use"},
      {"leaves it", [](const fs::path&) { return Error{}; },
       "ตั้งแสงใหม่แล้ว แต่ยังตรวจพบของสำรองเดิม กรุณาลองอีกครั้ง"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShaderGame g;
    g.shaders(g.live(), "new");
    g.shaders(g.backup(), "old");
    bool reconciled = true;
    EXPECT_EQ(text(reconcileReturnedShaderWhenIdle(g.root, [] { return Error{}; }, row.remove, reconciled)), row.want);
    EXPECT_FALSE(reconciled);
    // The key is written before the removal, so the new lighting is already set when the deletion
    // fails.
    EXPECT_EQ(disableShader(g), "0");
    // The next reconciliation finds the returned state again and finishes the job.
    ASSERT_EQ(text(reconcile(g, reconciled)), "ok");
    EXPECT_TRUE(reconciled);
    EXPECT_FALSE(fs::exists(g.backup()));
  }
}

TEST(Reconcile, FoldersThatChangeAfterTheFirstLookAreNotTouched) {
  ShaderGame g;
  g.shaders(g.live(), "new");
  g.shaders(g.backup(), "old");
  StepTrap trap;
  // The patcher takes the live folder away again while the pins are taken.
  trap.act = [&](std::string_view step, const fs::path& p) {
    // By now the first look has found both folders. Removing the live one here means only a second
    // look, made after pinning, can notice that the backup has become the last copy.
    if (step == "pin" && p == g.parent()) fs::remove_all(g.live());
  };
  bool reconciled = true;
  EXPECT_EQ(text(reconcile(g, reconciled)), "ShaderFX เปลี่ยนระหว่างตรวจ กรุณาลองอีกครั้ง: <nil>");
  EXPECT_EQ(test::readFile(g.backup() / "Bloom.fx"), "bloom old");
  // The second look comes before the write, so the key keeps the fixture's "1".
  EXPECT_EQ(disableShader(g), "1");
}

#ifndef _WIN32
TEST(Reconcile, LinkPlantedInTheBackupAfterItsInspectionIsDeletedAsALink) {
  ShaderGame g;
  g.shaders(g.live(), "new");
  g.shaders(g.backup(), "old");
  test::writeFile(g.root / "outside" / "precious.txt", "keep me");
  StepTrap trap;
  trap.act = [&](std::string_view step, const fs::path&) {
    // The inspection has already passed at this step, so only the removal itself can keep from
    // following the links planted here, one to a folder and one to a file.
    if (step != "removeTree") return;
    ASSERT_TRUE(test::makeLink(g.root / "outside", g.backup() / "sub" / "planted", true));
    ASSERT_TRUE(test::makeLink(g.root / "outside" / "precious.txt", g.backup() / "planted.txt", false));
  };
  bool reconciled = false;
  ASSERT_EQ(text(reconcile(g, reconciled)), "ok");
  EXPECT_TRUE(reconciled);
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(g.backup())));
  EXPECT_EQ(test::readFile(g.root / "outside" / "precious.txt"), "keep me");
}

TEST(Reconcile, BackupParentSwappedForALinkBeforeItsPinIsRefused) {
  ShaderGame g;
  g.shaders(g.live(), "new");
  g.shaders(g.backup(), "old");
  const fs::path moved = g.root / "moved away";
  StepTrap trap;
  trap.act = [&](std::string_view step, const fs::path& p) {
    // Steps on other paths pass through; the swap happens only when the backup's parent is about
    // to be pinned.
    if (step != "pin" || p != g.parent()) return;
    fs::rename(g.parent(), moved);
    ASSERT_TRUE(test::makeLink(moved, g.parent(), true));
  };
  bool reconciled = true;
  EXPECT_EQ(text(reconcile(g, reconciled)), "ไม่อนุญาตให้ลบผ่านลิงก์: " + sys::u8string(g.parent()) + " (<nil>)");
  EXPECT_EQ(test::readFile(moved / "ShaderFX" / "Bloom.fx"), "bloom old");
  // Both pins must be held before the key is written, so a refused pin leaves the settings as they
  // were.
  EXPECT_EQ(disableShader(g), "1");
}

#endif

#ifndef _WIN32
// The count includes "." and ".." and the descriptor opendir uses for itself. These are the same
// each time, so only the difference between two counts means anything.
int openDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}
#else
// A pinned folder cannot be renamed: both can be once no pin is held.
bool renamesBothWays(const fs::path& dir) {
  const fs::path other = dir.wstring() + L" moved";
  // With flags 0 the call neither replaces an existing target nor copies. The second call puts the
  // folder back under its own name for the checks that follow.
  if (!MoveFileExW(dir.c_str(), other.c_str(), 0)) return false;
  return MoveFileExW(other.c_str(), dir.c_str(), 0);
}
#endif

// Every way out of a reconciliation lets both pins go, whichever step failed.
TEST(Reconcile, PinsAreReleasedOnEveryWayOut) {
  // Step k fails on a fresh folder each time. The first run without an error has gone past the
  // last step, so it covers the successful way out as well and ends the loop.
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    ShaderGame g;
    g.shaders(g.live(), "new");
    g.shaders(g.backup(), "old");
#ifndef _WIN32
    const int before = openDescriptors();
#endif
    bool reconciled = false;
    Error e;
    {
      StepTrap trap;
      trap.failAt = k;
      e = reconcile(g, reconciled);
    }
#ifndef _WIN32
    EXPECT_EQ(openDescriptors(), before);
#else
    EXPECT_TRUE(renamesBothWays(g.parent()));
    EXPECT_TRUE(renamesBothWays(g.root));
#endif
    if (!e) break;
    ASSERT_LT(k, 100);
  }
}

// A reconciliation that dies at any step leaves a folder the next one finishes: the new
// shaders in place, "DisableShader" = "0" and no backup.
TEST(Reconcile, DeathAtEveryStepThenTheNextRunFinishes) {
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    ShaderGame g;
    g.shaders(g.live(), "new");
    g.shaders(g.backup(), "old");
    bool died = false;
    {
      // The trap must be gone before the second run, or the hook would still be counting its
      // steps.
      StepTrap trap;
      trap.failAt = k;
      trap.die = true;
      bool reconciled = false;
      try {
        (void)reconcile(g, reconciled);
      } catch (const test::Death&) {
        died = true;
      }
    }
    // The flag is not checked after the second run, since either value can be right: when the
    // first run finished without dying, nothing is left to reconcile and it stays false.
    bool reconciled = false;
    ASSERT_EQ(text(reconcile(g, reconciled)), "ok");
    EXPECT_EQ(disableShader(g), "0");
    EXPECT_FALSE(fs::exists(g.backup()));
    EXPECT_EQ(test::readFile(g.live() / "sub" / "Light.fx"), "light new");
    if (!died) break;
    ASSERT_LT(k, 100);
  }
}

}  // namespace
}  // namespace jov::app

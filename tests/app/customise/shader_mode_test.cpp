/*
 * Exercises the lighting switch, which moves ShaderFX between the game root and "jov backup" and
 * records the choice as DisableShader in vel2config.ini. Cases lay out a scratch ShaderGame, run
 * the switch or one of its parts, and compare the returned text, the uiState flag, the folder's
 * place and the key read back from disk. StepTrap injects failures and deaths: its constructor
 * installs the file-step hook and its destructor clears it, so its scope decides which calls are
 * disturbed. Most messages are compared in full, so rewording one in the code under test breaks
 * cases here.
 */
#include "app/customise/shader_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/flows/settings_actions.h"
#include "app/game/game_options.h"
#include "shader_fixture.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;
using test::ShaderGame;
using test::StepTrap;
using test::text;

// Reads the key back from the file rather than from uiState, so a case proves what was saved. "?"
// differs from both expected values, "0" and "1".
std::string disableShader(const ShaderGame& g) { return readProfileValue(g.config(), "VEL2", "DisableShader", "?"); }

// Where the shaders are: "live", "backup", "both" or "none".
std::string where(const ShaderGame& g) {
  // fs::exists follows links, so a dangling link counts as absent here and a link to a folder
  // counts as present.
  bool live = fs::exists(g.live()), backup = fs::exists(g.backup());
  return live && backup ? "both" : live ? "live" : backup ? "backup" : "none";
}

// Returned means that both folders exist at once: a fresh ShaderFX has appeared while an older one
// still sits in the backup.
enum class Start { LiveOnly, BackupOnly, Neither, Returned };

// Returned tags its two copies "new" and "old", so the file contents later tell which copy
// survived. The other layouts use the fixture's default tag, "v1".
void lay(const ShaderGame& g, Start s) {
  switch (s) {
    case Start::LiveOnly:
      g.shaders(g.live());
      break;
    case Start::BackupOnly:
      g.shaders(g.backup());
      break;
    case Start::Neither:
      break;
    case Start::Returned:
      g.shaders(g.live(), "new");
      g.shaders(g.backup(), "old");
      break;
  }
}

// The fixture starts with DisableShader=1, so rows ending in "0" see the key change and rows
// ending in "1" see it hold. The key is inverted against the request: asking for the new lighting
// (true) must give "0".
TEST(SelectShaderMode, SwitchesByMovingTheFolderThenWritingTheKey) {
  struct Row {
    const char* name;
    Start start;
    bool request;
    std::string where;  // afterwards
    std::string key;    // afterwards
  } rows[] = {
      {"new from the backup", Start::BackupOnly, true, "live", "0"},
      {"old into a new jov backup", Start::LiveOnly, false, "backup", "1"},
      {"new again: only the key", Start::LiveOnly, true, "live", "0"},
      {"old again: only the key", Start::BackupOnly, false, "backup", "1"},
      {"old with no folder at all: only the key", Start::Neither, false, "none", "1"},
      {"returned, then old", Start::Returned, false, "backup", "1"},
      {"returned, then new", Start::Returned, true, "live", "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShaderGame g;
    lay(g, row.start);
    uiState state;
    // Starting from the opposite value means the flag can only match the request afterwards if the
    // call set it.
    state.newShader = !row.request;
    ASSERT_EQ(text(selectShaderMode(g.root, state, row.request)), "ok");
    EXPECT_EQ(state.newShader, row.request);
    EXPECT_EQ(where(g), row.where);
    EXPECT_EQ(disableShader(g), row.key);
    EXPECT_EQ(readShaderMode(g.root), row.request);
    // The shaders themselves moved whole; a returned folder's are the ones kept.
    const fs::path at = row.where == "live" ? g.live() : g.backup();
    if (row.where != "none") {
      // In both Returned rows the "new" copy must survive. For "returned, then old" it even ends
      // up in the backup as "light new", so the older backup was dropped rather than kept or
      // merged.
      EXPECT_EQ(test::readFile(at / "sub" / "Light.fx"), row.start == Start::Returned ? "light new" : "light v1");
    }
    // The comment line at the top of the player's file must survive the write of the key.
    EXPECT_TRUE(test::readFile(g.config()).starts_with("; the player's own"));
  }
}

// Every row must be refused before the first change on disk. The wanted text is a function because
// several messages contain paths below this row's own scratch root.
TEST(SelectShaderMode, RefusalsChangeNothing) {
  struct Row {
    const char* name;
    std::function<bool(const ShaderGame&)> make;
    bool request;
    std::function<std::string(const ShaderGame&)> want;
  };
  const Row rows[] = {
      {"new with neither folder", [](const ShaderGame&) { return true; }, true,
       [](const ShaderGame&) {
         return std::string(
             "เปิดแสงใหม่ไม่ได้: ไม่พบ ShaderFX หรือ jov backup\\ShaderFX กรุณาคืนไฟล์ ShaderFX จากตัวเกม");
       }},
      {"\"jov backup\" is a file",
       [](const ShaderGame& g) {
         g.shaders(g.live());
         test::writeFile(g.parent(), "x");
         return true;
       },
       false, [](const ShaderGame& g) { return sys::u8string(g.parent()) + " ต้องเป็นโฟลเดอร์จริง ไม่ใช่ไฟล์หรือลิงก์"; }},
      {"ShaderFX is a link",
       [](const ShaderGame& g) {
         // The link's target lies inside the root, so the snapshot also shows that nothing was
         // moved out of it through the link.
         g.shaders(g.root / "real");
         return test::makeLink(g.root / "real", g.live(), true);
       },
       false, [](const ShaderGame& g) { return sys::u8string(g.live()) + " ต้องเป็นโฟลเดอร์จริง ไม่ใช่ไฟล์หรือลิงก์"; }},
      {"jov backup\\ShaderFX is a link",
       [](const ShaderGame& g) {
         g.shaders(g.root / "real");
         fs::create_directories(g.parent());
         return test::makeLink(g.root / "real", g.backup(), true);
       },
       true, [](const ShaderGame& g) { return sys::u8string(g.backup()) + " ต้องเป็นโฟลเดอร์จริง ไม่ใช่ไฟล์หรือลิงก์"; }},
      {"settings file is a folder",
       [](const ShaderGame& g) {
         g.shaders(g.live());
         // The fixture has already written the settings file, so it has to go before a folder can
         // take its path.
         fs::remove(g.config());
         fs::create_directories(g.config());
         return true;
       },
       false, [](const ShaderGame&) { return std::string("vel2config.ini ไม่ใช่ไฟล์"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShaderGame g;
    if (!row.make(g)) {
      std::cout << "skipped (links cannot be made here): " << row.name << "\n";
      continue;
    }
    // Taken after make has run, so the row's own layout does not count as a change.
    const auto before = g.snapshot();
    uiState state;
    state.newShader = !row.request;
    EXPECT_EQ(text(selectShaderMode(g.root, state, row.request)), row.want(g));
    EXPECT_EQ(state.newShader, !row.request);
    EXPECT_EQ(g.snapshot(), before);
  }

  // Without a settings file: the system's own "not found" after the fixed words.
  ShaderGame g;
  g.shaders(g.backup());
  fs::remove(g.config());
  uiState state;
  // The end of this message is the system's own wording, which differs between systems, so only
  // the fixed beginning is compared.
  const std::string got = text(selectShaderMode(g.root, state, true));
  EXPECT_TRUE(got.starts_with("อ่าน vel2config.ini ไม่สำเร็จ กรุณาตรวจไฟล์โปรแกรม: ")) << got;
  EXPECT_EQ(where(g), "backup");
}

TEST(SelectShaderMode, IdleCheckGatesTheSwitch) {
  ShaderGame g;
  g.shaders(g.backup());
  const auto before = g.snapshot();
  uiState state;
  Error busy = Error::make("กรุณาปิดเกมและ VEL2Loader ก่อนติดตั้งแพตช์");
  Error e = selectShaderModeWhenIdle(g.root, state, true, [&] { return busy; });
  EXPECT_EQ(text(e), "ยังสลับแสงไม่ได้ กรุณาปิดเกมและ VEL2Loader ก่อน: กรุณาปิดเกมและ VEL2Loader ก่อนติดตั้งแพตช์");
  // The busy error is wrapped in a longer message but must stay recognisable as the cause, so a
  // caller can still test for it.
  EXPECT_TRUE(is(e, busy));
  EXPECT_EQ(g.snapshot(), before);
  EXPECT_FALSE(state.newShader);
}

// selectShaderMode copes with this same layout in the first table, but applyShaderMode called
// directly refuses it. A caller has to settle the two copies first.
TEST(ApplyShaderMode, BothFoldersPresentIsNeverMovedOver) {
  ShaderGame g;
  lay(g, Start::Returned);
  const auto before = g.snapshot();
  uiState state;
  EXPECT_EQ(text(applyShaderMode(g.root, state, false)),
            "มีทั้ง ShaderFX และ jov backup\\ShaderFX แล้ว จึงไม่ย้ายทับ กรุณาตรวจของสำรองก่อน");
  EXPECT_EQ(g.snapshot(), before);
}

TEST(ApplyShaderMode, KeyThatCannotBeWrittenMovesTheFolderBack) {
  // Which step fails, and what the user reads.
  struct Row {
    const char* name;
    Start start;
    bool request;
    std::vector<std::string> failSteps;  // each failing once, in this order
    std::function<std::string(const ShaderGame&, const std::string& injected)> want;
    std::string where;
  };
  const Row rows[] = {
      {"moved, written no, moved back", Start::BackupOnly, true, {"profile"},
       [](const ShaderGame&, const std::string& i) { return i; }, "backup"},
      {"into a new jov backup, written no, moved back", Start::LiveOnly, false, {"profile"},
       [](const ShaderGame&, const std::string& i) { return i; }, "live"},
      {"no move, written no", Start::LiveOnly, true, {"profile"},
       [](const ShaderGame&, const std::string& i) { return i; }, "live"},
      {"moved, written no, move back fails too", Start::BackupOnly, true, {"profile", "move"},
       [](const ShaderGame& g, const std::string& i) {
         // When the way back fails too, the user gets three things: the first error, the error of
         // the return move, and the place where the files are now, which is the live folder
         // because the forward move had succeeded.
         return i + "; คืนโฟลเดอร์อัตโนมัติไม่สำเร็จ: " + i + "; ไฟล์ยังอยู่ที่ " + sys::u8string(g.live()) +
                " กรุณาตรวจสอบก่อนเข้าเกม";
       },
       "live"},
      {"jov backup cannot be made", Start::LiveOnly, false, {"mkdir"},
       [](const ShaderGame&, const std::string& i) { return "สร้าง jov backup ไม่สำเร็จ: " + i; }, "live"},
      {"the move fails", Start::BackupOnly, true, {"move"},
       [](const ShaderGame&, const std::string& i) { return "ย้าย ShaderFX ไม่สำเร็จ ไม่ได้เปลี่ยนการตั้งค่า: " + i; },
       "backup"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShaderGame g;
    lay(g, row.start);
    const std::string keyBefore = disableShader(g);
    StepTrap trap;
    size_t next = 0;
    const Error injected = Error::make("injected");
    // For {"profile", "move"} the forward move passes, because the list still waits for "profile".
    // Once that has failed, the list waits for "move", so it is the move back that fails.
    trap.act = [&](std::string_view step, const fs::path&) {
      // Fail the listed steps in order by pointing failAt at the step about to run.
      if (next < row.failSteps.size() && step == row.failSteps[next]) {
        // The hook calls act before it raises count, so count + 1 is the step now running. With
        // two steps done, failAt becomes 3 and ++count reaches 3 straight after.
        trap.failAt = trap.count + 1;
        trap.failure = injected;
        ++next;
      }
    };
    uiState state;
    state.newShader = !row.request;
    EXPECT_EQ(text(applyShaderMode(g.root, state, row.request)), row.want(g, "injected"));
    // Proves that each listed step was really reached; otherwise a row could pass without its
    // failure ever happening.
    EXPECT_EQ(next, row.failSteps.size());
    EXPECT_EQ(state.newShader, !row.request);
    EXPECT_EQ(where(g), row.where);
    EXPECT_EQ(disableShader(g), keyBefore);
  }
}

TEST(MoveShaderFolder, OnlyTheTwoMovesAndNeverOverAnything) {
  ShaderGame g;
  g.shaders(g.live());
  const fs::path root = g.root, live = g.live(), backup = g.backup();
  EXPECT_EQ(text(moveShaderFolder(root, live, root / "ShaderFX2")), "ตำแหน่งย้าย ShaderFX ไม่ถูกต้อง");
  EXPECT_EQ(text(moveShaderFolder(root, live, live)), "ตำแหน่งย้าย ShaderFX ไม่ถูกต้อง");
  // The paths are compared as spelled: "./ShaderFX" is the same folder on disk, yet it is refused.
  EXPECT_EQ(text(moveShaderFolder(root, root / "." / "ShaderFX", backup)), "ตำแหน่งย้าย ShaderFX ไม่ถูกต้อง");
  // The move does not create "jov backup" itself, so the caller has to make it beforehand.
  EXPECT_EQ(text(moveShaderFolder(root, live, backup)), "ไม่พบโฟลเดอร์ " + sys::u8string(g.parent()));
  fs::create_directories(g.parent());
  EXPECT_EQ(text(moveShaderFolder(root, backup, live)), "ไม่พบโฟลเดอร์ " + sys::u8string(backup));

  // Anything at the destination, a dangling link included, is never moved over.
  fs::create_directories(backup);
  const std::string taken =
      "ไม่สามารถย้ายทับ " + sys::u8string(backup) + " ได้: มีปลายทางอยู่แล้วหรือไม่สามารถตรวจสอบได้";
  EXPECT_EQ(text(moveShaderFolder(root, live, backup)), taken);
  fs::remove(backup);
#ifndef _WIN32  // Wine cannot delete a host link again
  // The target "gone" does not exist, so a check that follows links would find the destination
  // free.
  ASSERT_TRUE(test::makeLink(root / "gone", backup, true));
  EXPECT_EQ(text(moveShaderFolder(root, live, backup)), taken);
  fs::remove(backup);
#endif
  ASSERT_EQ(text(moveShaderFolder(root, live, backup)), "ok");
  EXPECT_EQ(test::readFile(backup / "Bloom.fx"), "bloom v1");
  EXPECT_FALSE(fs::exists(live));
}

// A switch that dies at any step leaves the shaders whole in one place, and pressing the
// same choice again gives a consistent folder: the folder where the key says.
TEST(SelectShaderMode, DeathAtEveryStepThenTheNextPressFinishes) {
  for (bool request : {true, false}) {
    // No step count is written down: k grows until a run finishes without dying, which means every
    // step has been hit once. The limit below only stops a loop that would never end.
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(request ? "new" : "old") + " step " + std::to_string(k));
      ShaderGame g;
      lay(g, request ? Start::BackupOnly : Start::LiveOnly);
      uiState state;
      bool died = false;
      {
        // The trap lives in its own block so that the hook is cleared before the second press,
        // which must run undisturbed on the same folder.
        StepTrap trap;
        trap.failAt = k;
        trap.die = true;
        try {
          (void)selectShaderMode(g.root, state, request);
        } catch (const test::Death&) {
          died = true;
        }
      }
      const std::string between = where(g);
      EXPECT_TRUE(between == "live" || between == "backup") << between;
      ASSERT_EQ(text(selectShaderMode(g.root, state, request)), "ok");
      EXPECT_EQ(where(g), request ? "live" : "backup");
      EXPECT_EQ(disableShader(g), request ? "0" : "1");
      EXPECT_EQ(readShaderMode(g.root), request);
      EXPECT_EQ(test::readFile((request ? g.live() : g.backup()) / "sub" / "Light.fx"), "light v1");
      if (!died) break;
      ASSERT_LT(k, 100);
    }
  }
}

TEST(LightingAction, FailureShowsTheTextAndRereadsTheOptions) {
  ShaderGame g;
  uiState state;
  state.newShader = true;  // what the view showed, no longer true on disk
  shell sh{g.root, "1.0.25", state, Context::background(), ""};
  std::vector<std::string> shown;
  sh.showError = [&](std::string_view t) { shown.emplace_back(t); };

  lightingAction(sh, true);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "เปิดแสงใหม่ไม่ได้: ไม่พบ ShaderFX หรือ jov backup\\ShaderFX กรุณาคืนไฟล์ ShaderFX จากตัวเกม");
  // The failed switch re-reads the options from disk. The fixture's key is still "1", so the stale
  // true turns into false.
  EXPECT_FALSE(state.newShader);

  g.shaders(g.backup());
  lightingAction(sh, true);
  // Still one message: the successful switch shows no error.
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_TRUE(state.newShader);
  EXPECT_EQ(where(g), "live");
}

}  // namespace
}  // namespace jov::app

// The safe edit of the loader's settings file, the effects switch and the normalisation
// before a loader start, on a tiny game folder. After every case the file holds either
// its old bytes or the whole change, and no scratch copy or temporary is left. Exact bytes
// are checked natively; under Wine (whose system writer re-serialises the whole file) the
// values are read back instead.
#include "app/game/game_effects.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/game/game_options.h"
#include "../tiny_game.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;
using test::TinyGame;

// The whole text expected wherever the settings file is refused for its content: no section line,
// an odd number of UTF-16 bytes, or a size beyond the bound.
const std::string kIncomplete = "vel2config.ini ไม่สมบูรณ์";

TEST(VelConfigSection, Check) {
  // The section counts only as a line of its own: letter case and surrounding blanks or tabs are
  // ignored, but a key named VEL2 or a line such as "[VEL2 ]x" does not match. UTF-16LE is
  // recognised by its leading mark, so the same text with the two mark bytes cut off by substr(2)
  // is read as plain bytes and fails.
  const struct Row {
    const char* name;
    std::string bytes;
    bool ok;
  } rows[] = {
      {"plain", "[VEL2]\r\nk=v\r\n", true},
      {"lower case with blanks and tabs", "; c\n \t[vel2] \t\r\n", true},
      {"after other sections", "[A]\nx=1\n[VEL2]", true},
      {"missing", "[VEL]\r\nVEL2=1\r\n[VEL2 ]x\r\n", false},
      {"empty", "", false},
      {"UTF-8 mark skipped", "\xEF\xBB\xBF[VEL2]\r\n", true},
      {"UTF-16LE even", test::utf16le("[OTHER]\r\n [Vel2]\r\n"), true},
      {"UTF-16LE odd", test::utf16le("[VEL2]\r\n") + "x", false},
      {"UTF-16LE without the section", test::utf16le("[VEL3]\r\n"), false},
      {"UTF-16 text without its mark is not read as such", test::utf16le("[VEL2]\r\n").substr(2), false},
  };
  for (const Row& r : rows) EXPECT_EQ(velConfigHasSection(r.bytes), r.ok) << r.name;
}

// An idle check that passes, since a default Error means success.
Error noError() { return {}; }

// A config with a comment, CRLF line ends and another section, as players' files have.
const std::string kConfig =
    "; VEL2 settings\r\n[VEL2]\r\nUseVelpAutoload=0\r\nVelpAutoloadFile=Original-EF.velp\r\n"
    "BulletinBlockMode=1\r\n\r\n[Window]\r\nX=10\r\n";

TEST(SelectGameEffects, SwitchesThePackAndReadsItBack) {
  // On selects Original-EF.velp and off selects Original-CEF.velp, while UseVelpAutoload ends as 1
  // either way. Existing keys change where they stand. Missing ones go after the section's last
  // key, ahead of a blank line, with the file's own line ends: the second row gains
  // VelpAutoloadFile and then UseVelpAutoload between BulletinBlockMode=2 and the empty line
  // before [Z].
  const struct Row {
    const char* name;
    std::string config;
    bool on;
    std::string wantBytes;  // native only
    bool utf16 = false;
  } rows[] = {
      {"off, in place", kConfig, false,
       "; VEL2 settings\r\n[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-CEF.velp\r\n"
       "BulletinBlockMode=1\r\n\r\n[Window]\r\nX=10\r\n"},
      {"on, keys added to a lower-case section", "[Window]\nX=1\n\t[vel2] \nBulletinBlockMode=2\n\n[Z]\n", true,
       "[Window]\nX=1\n\t[vel2] \nBulletinBlockMode=2\nVelpAutoloadFile=Original-EF.velp\nUseVelpAutoload=1\n\n[Z]\n"},
      {"UTF-16LE stays UTF-16LE", test::utf16le("[VEL2]\r\nUseVelpAutoload=0\r\n"), false,
       test::utf16le("[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-CEF.velp\r\n"), true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TinyGame game;
    game.setConfig(r.config);
    uiState s;
    // Starts as the opposite of the request, so the later comparison proves that the switch wrote
    // the state.
    s.gameEffects = !r.on;
    int idleCalls = 0;
    Error err = selectGameEffectsWhenIdle(game.root(), s, r.on, [&] {
      ++idleCalls;
      return Error{};
    });
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(idleCalls, 2) << "once before anything, once right before the replacement";
    EXPECT_TRUE(s.effectsKnown);
    EXPECT_EQ(s.gameEffects, r.on);
    const std::string bytes = game.configBytes();
    if (test::nativeBuild()) {
      EXPECT_EQ(bytes, r.wantBytes);
    }
    if (r.utf16) {
      // The UTF-16LE byte order mark is checked outside the native branch too, so an encoding
      // change is noticed even where the exact bytes are not compared.
      EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    }
    // Read back through the profile reader, which covers the systems where the byte comparison is
    // skipped.
    EXPECT_EQ(readProfileValue(game.config(), "VEL2", "VelpAutoloadFile", ""),
              r.on ? "Original-EF.velp" : "Original-CEF.velp");
    EXPECT_EQ(game.leftovers(), std::vector<std::string>{});
  }
}

// Every way the switch can fail before its commit: the file keeps its bytes, the state is
// not touched and nothing is left in VEL2_DATA.
TEST(SelectGameEffects, FailuresLeaveTheFileAsItWas) {
  // One shared object, because the Same rows ask whether this very error comes back unwrapped, not
  // merely one with equal text.
  const Error idleRefused = Error::make("กรุณาปิดเกมทุกจอก่อนเปลี่ยนการตั้งค่า");
  // Exact compares the whole text. Prefix compares only its start, because the system's own
  // wording follows. Same asks for idleRefused itself and leaves want unused.
  enum class Check { Exact, Prefix, Same };
  const struct Row {
    const char* name;
    std::function<void(const TinyGame&)> setup;
    // Called as the idle check: its call number and the folder.
    std::function<Error(int call, const TinyGame&)> idle;
    Check check;
    std::function<std::string(const TinyGame&)> want;  // the text, or its start (Prefix)
    bool outsideChange = false;                        // the idle check wrote the file
  } rows[] = {
      {"idle refuses at once", {}, [&](int, const TinyGame&) { return idleRefused; }, Check::Same, {}},
      {"idle refuses before the commit", {},
       [&](int call, const TinyGame&) { return call == 2 ? idleRefused : Error{}; }, Check::Same, {}},
      {"changed from outside meanwhile", {},
       [](int call, const TinyGame& g) {
         // The second idle call comes right before the replacement, so this write lands after the
         // switch has taken its copy. The switch must notice the difference and keep the outside
         // version, here kConfig with "Y=1" added at the end.
         if (call == 2) test::writeFile(g.config(), kConfig + "Y=1\r\n");
         return Error{};
       },
       Check::Exact, [](const TinyGame&) { return "vel2config.ini ถูกเปลี่ยนจากภายนอก กรุณาลองเลือกเอฟเฟคอีกครั้ง"; },
       true},
      {"no [VEL2] line", [](const TinyGame& g) { g.setConfig("[VEL]\r\nUseVelpAutoload=1\r\n"); }, {}, Check::Exact,
       [](const TinyGame&) { return kIncomplete; }},
      {"odd UTF-16LE", [](const TinyGame& g) { g.setConfig(test::utf16le("[VEL2]\r\n") + "\r"); }, {}, Check::Exact,
       [](const TinyGame&) { return kIncomplete; }},
      {"pack missing", [](const TinyGame& g) { fs::remove(g.velp() / "Original-CEF.velp"); }, {}, Check::Prefix,
       [](const TinyGame&) { return "อ่าน Original-CEF.velp ไม่สำเร็จ กรุณาตรวจอัปเดต: "; }},
      {"pack empty", [](const TinyGame& g) { test::writeFile(g.velp() / "Original-CEF.velp", ""); }, {}, Check::Exact,
       [](const TinyGame&) { return "ไฟล์ Original-CEF.velp ไม่สมบูรณ์หรือเป็นลิงก์ กรุณาตรวจอัปเดต"; }},
      {"pack is a link to a good pack",
       [](const TinyGame& g) {
         // The link leads to a complete pack, so the refusal can only come from the entry being a
         // link and not from its content.
         fs::rename(g.velp() / "Original-CEF.velp", g.root() / "real.velp");
         sys::FileInfo info;
         // A system that cannot make the link, cannot examine it, or reports it as a plain file
         // cannot run this row. The exception makes the loop skip it.
         if (!test::makeLink(g.root() / "real.velp", g.velp() / "Original-CEF.velp", false) ||
             sys::examine(g.velp() / "Original-CEF.velp", info) || info.kind == sys::FileKind::File)
           throw std::runtime_error("this system shows no file link as a link");
       },
       {}, Check::Exact, [](const TinyGame&) { return "ไฟล์ Original-CEF.velp ไม่สมบูรณ์หรือเป็นลิงก์ กรุณาตรวจอัปเดต"; }},
      {"pack is a folder",
       [](const TinyGame& g) {
         // A folder under the pack's name exists and can be found, so a test for mere existence
         // would let it through.
         fs::remove(g.velp() / "Original-CEF.velp");
         fs::create_directory(g.velp() / "Original-CEF.velp");
       },
       {}, Check::Exact, [](const TinyGame&) { return "ไฟล์ Original-CEF.velp ไม่สมบูรณ์หรือเป็นลิงก์ กรุณาตรวจอัปเดต"; }},
      {"config missing", [](const TinyGame& g) { fs::remove(g.config()); }, {}, Check::Prefix,
       [](const TinyGame&) { return "อ่าน vel2config.ini ไม่สำเร็จ กรุณาตรวจอัปเดต: "; }},
      {"pack folder missing", [](const TinyGame& g) { fs::remove_all(g.velp()); }, {}, Check::Exact,
       [](const TinyGame& g) {
         return "ไม่พบโฟลเดอร์ไฟล์เอฟเฟคที่ใช้ได้ กรุณาตรวจอัปเดต: " + sys::u8string(g.velp()) + " (<nil>)";
       }},
      {"pack folder is a link",
       [](const TinyGame& g) {
         // The real folder stays reachable through the link with both packs inside, so only the
         // check on the folder itself can refuse it.
         fs::rename(g.velp(), g.root() / "packs");
         if (!test::makeLink(g.root() / "packs", g.velp(), true)) throw std::runtime_error("no link");
       },
       {}, Check::Exact,
       [](const TinyGame& g) {
         return "ไม่พบโฟลเดอร์ไฟล์เอฟเฟคที่ใช้ได้ กรุณาตรวจอัปเดต: " + sys::u8string(g.velp()) + " (" +
                sys::u8string(g.velp()) + " ต้องเป็นโฟลเดอร์จริง ไม่ใช่ไฟล์หรือลิงก์)";
       }},
      {"config beyond the size bound",
       [](const TinyGame& g) {
         g.setConfig(kConfig);
         // 128 << 20 is 134,217,728 bytes, and the file is made one byte longer. It still begins
         // with the valid kConfig, so the size alone causes the refusal.
         fs::resize_file(g.config(), (uint64_t{128} << 20) + 1);
       },
       {}, Check::Exact, [](const TinyGame&) { return kIncomplete; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TinyGame game;
    game.setConfig(kConfig);
    // A setup that throws means this system cannot lay out the row. It is reported and skipped
    // while the remaining rows still run.
    try {
      if (r.setup) r.setup(game);
    } catch (const std::exception& e) {
      std::printf("[ skipped  ] %s: %s\n", r.name, e.what());
      continue;
    }
    // The oversized file is compared by its size (reading it here would take longer than
    // the whole test).
    auto snapshot = [&] {
      // A row may have removed the config, so absence is a value of its own and is compared like
      // any content. Files above 1,048,576 bytes are represented by their size.
      if (!fs::exists(game.config())) return std::string("absent");
      if (fs::file_size(game.config()) > (1u << 20)) return "size " + std::to_string(fs::file_size(game.config()));
      return game.configBytes();
    };
    const std::string before = snapshot();
    int call = 0;
    // The number is raised before the call, so the rows see 1 for the check at the beginning and 2
    // for the one before the commit. Rows without an idle function get success.
    std::function<Error()> idle = [&] { return r.idle ? r.idle(++call, game) : Error{}; };
    uiState s;
    // The state says on and the request below is off, so the pack needed is Original-CEF.velp.
    // That is why the rows damage that file and not the other one.
    s.gameEffects = true;
    s.effectsKnown = true;
    Error err = selectGameEffectsWhenIdle(game.root(), s, false, idle);
    ASSERT_TRUE(err);
    switch (r.check) {
      case Check::Same:
        // Identity is what matters here: the caller must get the idle check's own error back.
        EXPECT_TRUE(err.same(idleRefused)) << err.text();
        break;
      case Check::Exact:
        EXPECT_EQ(err.text(), r.want(game));
        break;
      case Check::Prefix:
        // A reverse search limited to position 0 returns 0 exactly when the text starts with the
        // wanted string.
        EXPECT_EQ(err.text().rfind(r.want(game), 0), 0u) << err.text();
        EXPECT_TRUE(sys::notFound(err)) << "a missing file is the system's not-found error";
        break;
    }
    // The outside change stays; otherwise the file is untouched.
    EXPECT_EQ(snapshot(), r.outsideChange ? kConfig + "Y=1\r\n" : before);
    EXPECT_TRUE(s.gameEffects && s.effectsKnown) << "the state is not touched";
    // Checked after failures as well, so each way out has to remove its scratch copy.
    EXPECT_EQ(game.leftovers(), std::vector<std::string>{});
  }
}

// Covers the editing step below the effects switch: the callback gets the path of a scratch copy,
// and the settings file is replaced only if the callback succeeds and the result passes the
// checks.
TEST(EditVELConfig, FailingEditOrReplacementLeavesNothing) {
  TinyGame game;
  game.setConfig(kConfig);
  const Error editFailed = Error::make("edit failed");
  fs::path seen;
  Error err = editVELConfigWhenIdle(game.root(), noError, [&](const fs::path& scratch) {
    seen = scratch;
    // Half-written content followed by an error: none of it may reach the settings file.
    test::writeFile(scratch, "[VEL2]\r\nhalf");
    return editFailed;
  });
  EXPECT_TRUE(err.same(editFailed));
  const std::string name = sys::u8string(seen.filename());
  EXPECT_EQ(seen.parent_path(), game.data());
  // The prefix has 13 characters and ".ini" has 4, so a length above 17 demands at least one
  // character between them. The scratch copy also has to lie in the same folder as the settings
  // file, as checked above.
  EXPECT_TRUE(name.rfind(".jov-effects-", 0) == 0 && name.size() > 17 && name.ends_with(".ini")) << name;
  EXPECT_EQ(game.configBytes(), kConfig);
  EXPECT_EQ(game.leftovers(), std::vector<std::string>{});

  // The scratch copy starts as the file's exact bytes.
  std::string copied;
  // An edit that changes nothing still succeeds and leaves the settings file with the same bytes.
  ASSERT_FALSE(editVELConfigWhenIdle(game.root(), noError, [&](const fs::path& scratch) {
    copied = test::readFile(scratch);
    return Error{};
  }));
  EXPECT_EQ(copied, kConfig);
  EXPECT_EQ(game.configBytes(), kConfig);

  // A scratch copy grown beyond the bound is not taken.
  err = editVELConfigWhenIdle(game.root(), noError, [&](const fs::path& scratch) {
    // The bound applies again after the edit, not just when the file is first read. The copy
    // starts out valid and is grown to 134,217,729 bytes, one too many.
    fs::resize_file(scratch, (uint64_t{128} << 20) + 1);
    return Error{};
  });
  EXPECT_EQ(err.text(), kIncomplete);
  EXPECT_EQ(game.configBytes(), kConfig);
  EXPECT_EQ(game.leftovers(), std::vector<std::string>{});
}

TEST(PrepareVELLaunchConfig, NormalisesBeforeTheLoaderStarts) {
  // UseHideGui ends as 0 whether it was absent or 1, and when absent it is added at the section's
  // end, even after a comment line. The pack name is repaired only while UseVelpAutoload is 1:
  // Gone.velp stays in the first row, where it is 0, and becomes Original-EF.velp in the third.
  const struct Row {
    const char* name;
    std::string config;
    std::vector<std::string> packs;  // files of VELP besides the two effects packs
    bool defaultPack;                // Original-EF.velp present
    std::string wantPack;            // VelpAutoloadFile afterwards
    std::string wantBytes;           // native only; empty: not checked
  } rows[] = {
      {"UseHideGui added, autoload off leaves a missing pack alone",
       "[VEL2]\r\nUseVelpAutoload=0\r\nVelpAutoloadFile=Gone.velp\r\n", {}, true, "Gone.velp",
       "[VEL2]\r\nUseVelpAutoload=0\r\nVelpAutoloadFile=Gone.velp\r\nUseHideGui=0\r\n"},
      {"UseHideGui set to 0, a usable pack kept",
       "[VEL2]\r\nUseHideGui=1\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-CEF.velp\r\n", {}, true,
       "Original-CEF.velp",
       "[VEL2]\r\nUseHideGui=0\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-CEF.velp\r\n"},
      {"a missing pack replaced by the default pack",
       "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Gone.velp\r\n; end\r\n", {}, true, "Original-EF.velp",
       "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-EF.velp\r\n; end\r\nUseHideGui=0\r\n"},
      {"without a default pack, the only pack there", "[VEL2]\nUseVelpAutoload=1\nVelpAutoloadFile=\n", {}, false,
       "Original-CEF.velp", "[VEL2]\nUseVelpAutoload=1\nVelpAutoloadFile=Original-CEF.velp\nUseHideGui=0\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TinyGame game;
    game.setConfig(r.config);
    // Leaves Original-CEF.velp as the single candidate, which is then chosen for the empty name.
    if (!r.defaultPack) fs::remove(game.velp() / "Original-EF.velp");
    int idleCalls = 0;
    Error err = prepareVELLaunchConfig(game.root(), [&] {
      ++idleCalls;
      return Error{};
    });
    ASSERT_FALSE(err) << err.text();
    // The same two checks as for the effects switch: one at the beginning and one before the
    // replacement.
    EXPECT_EQ(idleCalls, 2);
    EXPECT_EQ(readProfileValue(game.config(), "VEL2", "UseHideGui", ""), "0");
    EXPECT_EQ(readProfileValue(game.config(), "VEL2", "VelpAutoloadFile", ""), r.wantPack);
    if (test::nativeBuild()) {
      EXPECT_EQ(game.configBytes(), r.wantBytes);
    }
    EXPECT_EQ(game.leftovers(), std::vector<std::string>{});
  }
}

// With the default pack gone and two others present there is no single choice, so the start is
// refused and the message names the missing pack. Compare the row above, where one remaining pack
// is taken without asking.
TEST(PrepareVELLaunchConfig, NoUsablePackIsTheResolverError) {
  TinyGame game;
  const std::string config = "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Gone.velp\r\n";
  game.setConfig(config);
  fs::remove(game.velp() / "Original-EF.velp");  // two candidates left: Original-CEF.velp and another
  test::writeFile(game.velp() / "Mine.velp", "pack");
  Error err = prepareVELLaunchConfig(game.root(), noError);
  EXPECT_EQ(err.text(), "config ชี้ไปยัง VELP ที่ไม่มีอยู่ (Gone.velp) กรุณาเลือกไฟล์ที่ถูกต้อง");
  // The refusal comes before any write, so UseHideGui is not added either.
  EXPECT_EQ(game.configBytes(), config);
  EXPECT_EQ(game.leftovers(), std::vector<std::string>{});

  // The settings still name a missing pack here, yet the idle error is the one returned, which
  // shows that the idle check runs before the pack is looked up.
  const Error busy = Error::make("busy");
  EXPECT_TRUE(prepareVELLaunchConfig(game.root(), [&] { return busy; }).same(busy));
}

}  // namespace
}  // namespace jov::app

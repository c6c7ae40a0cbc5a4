// The value rules every INI access shares, the options the launcher shows from the
// loader's settings file, and the bulletin switch, on a tiny game folder. Runs natively and
// under Wine against the system's profile functions; checks of exact bytes are native only
// (the system writer under Wine re-serialises the whole file).
#include "app/game/game_options.h"

#include <gtest/gtest.h>

#include <optional>

#include "sys/profile.h"
#include "../tiny_game.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;
using test::TinyGame;

// Each row rewrites the same file, so rows do not depend on each other. The default "def" matches
// no stored value, so a fallback cannot pass for a successful read.
TEST(ProfileValue, ReadRules) {
  // The two lengths sit on either side of the limit. The row with "2", 300 blanks and an "x" holds
  // 302 characters: a reader that cut it first and trimmed afterwards would return a believable
  // "2" instead of the default.
  const std::string x254(254, 'x'), x255(255, 'x');
  const struct Row {
    const char* name;
    std::string file;
    // A view with an explicit length of 2 carries the NUL into the call. As a plain C string the
    // key would end at "k" and wrongly find the 1.
    std::string_view key;
    std::string value;
  } rows[] = {
      {"trimmed", "[A]\r\nk=\t v w \t\r\n", "k", "v w"},
      {"254 units fit", "[A]\r\nk=" + x254 + "\r\n", "k", x254},
      {"255 units may have been cut: default", "[A]\r\nk=" + x255 + "\r\n", "k", "def"},
      {"a valid start does not rescue a long value", "[A]\r\nk=2" + std::string(300, ' ') + "x\r\n", "k", "def"},
      {"missing key", "[A]\r\nj=1\r\n", "k", "def"},
      {"NUL in the key", "[A]\r\nk=1\r\n", std::string_view("k\0", 2), "def"},
  };
  test::TempDir dir;
  const fs::path file = dir.path() / "a.ini";
  for (const Row& r : rows) {
    test::writeFile(file, r.file);
    EXPECT_EQ(readProfileValue(file, "A", r.key, "def"), r.value) << r.name;
  }
  // A file that does not exist reads like a missing key and yields the default, with no error to
  // handle.
  EXPECT_EQ(readProfileValue(dir.path() / "none.ini", "A", "k", "d"), "d");
}

TEST(ProfileValue, WriteErrors) {
  test::TempDir dir;
  // A folder holding the file's name cannot be written as a file, so the write has to fail.
  fs::create_directory(dir.path() / "Config.ini");
  Error err = writeProfileValue(dir.path() / "Config.ini", "CONFIG", "WINMODE", "1");
  ASSERT_TRUE(err);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The system's wording after the colon varies by platform and is left open.
  EXPECT_EQ(err.text().rfind("บันทึก Config.ini ไม่สำเร็จ: ", 0), 0u) << err.text();
  EXPECT_NE(systemCode(err), 0u) << "the system's code is kept";
  // The size is counted in UTF-8 bytes, the unit substr works in, so the Thai prefix is removed
  // exactly.
  EXPECT_EQ(err.causes().at(0).text(), err.text().substr(std::string("บันทึก Config.ini ไม่สำเร็จ: ").size()))
      << "the bare system message follows the colon";

  // Refusals of the arguments pass unchanged, and the file is not created.
  const fs::path file = dir.path() / "b.ini";
  EXPECT_TRUE(is(writeProfileValue(file, "A", "k", std::string_view("1\0", 2)), sys::errProfileNul));
  EXPECT_FALSE(fs::exists(file));
  // The same path and key succeed with an ordinary value, which shows that the NUL alone caused
  // the refusal above.
  EXPECT_FALSE(writeProfileValue(file, "A", "k", "1"));
  EXPECT_EQ(readProfileValue(file, "A", "k", ""), "1");
}

// The part of uiState that loadGameOptions fills, gathered so that a row states its whole expected
// result in one value and one comparison covers all four fields.
struct Options {
  bool newShader, gameEffects, effectsKnown;
  int64_t bulletin;
  bool operator==(const Options&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Options& x) {
  return o << "{shader " << x.newShader << ", effects " << x.gameEffects << ", known " << x.effectsKnown
           << ", bulletin " << x.bulletin << "}";
}

TEST(LoadGameOptions, FromTheSettingsFile) {
  // 16 characters of pack name, 239 blanks and an "x" make 256. Cut short and trimmed, the value
  // would look like the known pack Original-EF.velp, so effects must stay unknown rather than be
  // reported as on.
  const std::string longPack = "Original-EF.velp" + std::string(239, ' ') + "x";
  const struct Row {
    const char* name;
    std::optional<std::string> config;  // nullopt: no settings file
    bool shaderFolder;
    // effectsKnown is true only when autoload is exactly 1 and the pack is one of the two known
    // names, compared without regard to case. gameEffects then tells the EF pack (true) from the
    // CEF pack (false); when nothing is known it is false as well.
    Options want;
  } rows[] = {
      {"no file", std::nullopt, true, {false, false, false, 0}},
      {"effects on, names in capitals",
       "[VEL2]\r\nUSEVELPAUTOLOAD=1\r\nVelpAutoloadFile=ORIGINAL-EF.VELP\r\n", false, {false, true, true, 0}},
      {"effects off", "[vel2]\r\nUseVelpAutoload = 1\r\nVelpAutoloadFile = Original-CEF.velp\r\n", false,
       {false, false, true, 0}},
      {"autoload off leaves it open", "[VEL2]\r\nUseVelpAutoload=0\r\nVelpAutoloadFile=Original-EF.velp\r\n", false,
       {false, false, false, 0}},
      {"autoload must be exactly 1", "[VEL2]\r\nUseVelpAutoload=01\r\nVelpAutoloadFile=Original-EF.velp\r\n", false,
       {false, false, false, 0}},
      {"another pack", "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Mine.velp\r\n", false,
       {false, false, false, 0}},
      {"a pack name of 255 characters or more", "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=" + longPack + "\r\n",
       false, {false, false, false, 0}},
      {"keys outside the section", "[OTHER]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-EF.velp\r\n"
       "BulletinBlockMode=2\r\nDisableShader=0\r\n", true, {false, false, false, 0}},
      {"bulletin 1", "[VEL2]\r\nBulletinBlockMode=1\r\n", false, {false, false, false, 1}},
      {"bulletin 2 with blanks", "[VEL2]\r\nBulletinBlockMode= 2 \r\n", false, {false, false, false, 2}},
      {"bulletin 02", "[VEL2]\r\nBulletinBlockMode=02\r\n", false, {false, false, false, 0}},
      {"bulletin 3", "[VEL2]\r\nBulletinBlockMode=3\r\n", false, {false, false, false, 0}},
      {"new lighting", "[VEL2]\r\nDisableShader=0\r\n", true, {true, false, false, 0}},
      {"new lighting needs the folder", "[VEL2]\r\nDisableShader=0\r\n", false, {false, false, false, 0}},
      {"lighting key absent", "[VEL2]\r\nBulletinBlockMode=0\r\n", true, {false, false, false, 0}},
      {"lighting disabled", "[VEL2]\r\nDisableShader=1\r\n", true, {false, false, false, 0}},
      {"UTF-16LE file", test::utf16le("[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-CEF.velp\r\n"
                                      "BulletinBlockMode=2\r\nDisableShader=0\r\n"),
       true, {true, false, true, 2}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new game folder per row keeps one row's settings file or ShaderFX folder from reaching the
    // next.
    TinyGame game;
    if (r.config) game.setConfig(*r.config);
    if (r.shaderFolder) fs::create_directory(game.root() / "ShaderFX");
    // Whatever the state held before is replaced.
    uiState s;
    s.newShader = s.gameEffects = s.effectsKnown = true;
    s.bulletin = 1;
    // The starting bulletin must differ from the wanted one, or an untouched field would pass. A
    // row wanting 1 starts at 2; rows wanting 0 or 2 keep the 1 set above.
    if (r.want.bulletin == 1) s.bulletin = 2;
    loadGameOptions(game.root(), s);
    // The outer parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ((Options{s.newShader, s.gameEffects, s.effectsKnown, s.bulletin}), r.want);
  }
}

// DisableShader=0 with a real ShaderFX folder gives new lighting, so the link is the only thing
// that can turn the answer to false here.
TEST(LoadGameOptions, LinkedShaderFolderIsOldLighting) {
  TinyGame game;
  game.setConfig("[VEL2]\r\nDisableShader=0\r\n");
  fs::create_directory(game.root() / "elsewhere");
  if (!test::makeLink(game.root() / "elsewhere", game.root() / "ShaderFX", true)) GTEST_SKIP() << "no links here";
  EXPECT_FALSE(readShaderMode(game.root()));
}

TEST(SelectBulletinMode, WritesOnlyAValidModeIntoAPlainFile) {
  // The comment, the second key, the blank line and the other section are there to be preserved:
  // the byte comparison below fails if a write disturbs any of them.
  const std::string start = "; loader settings\r\n[VEL2]\r\nBulletinBlockMode=0\r\nUseHideGui=1\r\n\r\n[Other]\r\nk=v\r\n";
  // Valid modes: the one line changes in place.
  for (int64_t mode : {2, 1, 0}) {
    TinyGame game;
    game.setConfig(start);
    uiState s;
    // The state starts on a different mode, so the check after the call proves it was updated. For
    // mode 0 this matters most, because the file already holds 0 and reading it back proves
    // little.
    s.bulletin = mode == 0 ? 2 : 0;
    ASSERT_FALSE(selectBulletinMode(game.root(), s, mode)) << mode;
    EXPECT_EQ(s.bulletin, mode);
    EXPECT_EQ(readProfileValue(game.config(), "VEL2", "BulletinBlockMode", ""), std::to_string(mode));
    if (test::nativeBuild()) {
      std::string want = start;
      // The first "Mode=0" is the end of BulletinBlockMode=0, and 5 skips "Mode=" to reach the
      // digit. For mode 2 the expected line becomes BulletinBlockMode=2.
      want.replace(want.find("Mode=0") + 5, 1, std::to_string(mode));
      EXPECT_EQ(game.configBytes(), want);
    }
    EXPECT_EQ(game.leftovers(), std::vector<std::string>{});
  }

  // Refusals write nothing and leave the state alone.
  TinyGame game;
  game.setConfig(start);
  uiState s;
  // The state says 1 while the file says 0, so a refusal that reloaded or reset the state would
  // show.
  s.bulletin = 1;
  for (int64_t mode : {3, -1}) {
    Error err = selectBulletinMode(game.root(), s, mode);
    EXPECT_EQ(err.text(), "รูปแบบบล็อกประกาศไม่ถูกต้อง") << mode;
  }
  // Exact bytes can be compared on every platform here, since a refused mode never reaches the
  // system writer.
  EXPECT_EQ(game.configBytes(), start);
  EXPECT_EQ(s.bulletin, 1);
}

TEST(SelectBulletinMode, RefusesAMissingFileAndAFolder) {
  {
    TinyGame game;
    uiState s;
    // Loading treats a missing settings file as all defaults, but selecting a mode must report it.
    Error err = selectBulletinMode(game.root(), s, 2);
    EXPECT_EQ(err.text().rfind("อ่าน vel2config.ini ไม่สำเร็จ กรุณาตรวจไฟล์โปรแกรม: ", 0), 0u) << err.text();
    EXPECT_TRUE(sys::notFound(err)) << "the system's own not-found error is kept";
    EXPECT_FALSE(fs::exists(game.config())) << "never created";
  }
  {
    TinyGame game;
    fs::create_directory(game.config());
    uiState s;
    EXPECT_EQ(selectBulletinMode(game.root(), s, 2).text(), "vel2config.ini ไม่ใช่ไฟล์ กรุณาตรวจไฟล์โปรแกรม");
  }
}

TEST(SelectBulletinMode, RefusesALink) {
  {
    // A link to a real settings file elsewhere: the write would land there.
    TinyGame game;
    test::writeFile(game.root() / "real.ini", "[VEL2]\r\nBulletinBlockMode=0\r\n");
    if (!test::makeLink(game.root() / "real.ini", game.config(), false)) GTEST_SKIP() << "no file links here";
    sys::FileInfo info;
    ASSERT_FALSE(sys::examine(game.config(), info));
    // Where the system presents the link as an ordinary file, there is nothing for the kind check
    // to refuse, so the case cannot be tested.
    if (info.kind == sys::FileKind::File) GTEST_SKIP() << "this system shows a file link as the file itself";
    uiState s;
    EXPECT_EQ(selectBulletinMode(game.root(), s, 2).text(), "vel2config.ini ไม่ใช่ไฟล์ กรุณาตรวจไฟล์โปรแกรม");
    // The error text alone would not show that the link was left unfollowed; the target's
    // unchanged bytes do.
    EXPECT_EQ(test::readFile(game.root() / "real.ini"), "[VEL2]\r\nBulletinBlockMode=0\r\n");
    EXPECT_EQ(s.bulletin, 0);
  }
}

}  // namespace
}  // namespace jov::app

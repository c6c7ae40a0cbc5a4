// What the launcher relies on from the profile functions, as one table run against the
// engine natively and against kernel32 in the windows build. A row records what Windows
// does; where Wine (which runs the windows build here) is known to differ, the row says
// so and what Wine gives instead, so the table stays true for both.
#include "sys/profile.h"

#include <gtest/gtest.h>

#include <optional>

#include "../support/testutil.h"
#include "base/encoding.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace jov {
namespace {

// NativeOnly rows are skipped in the Windows build, where the outcome hangs on the machine's ANSI
// code page.
enum class Runs { Everywhere, NativeOnly };

// Wine's ntdll.dll exports wine_get_version and Windows has no such function, so finding it tells
// the two apart at run time.
bool underWine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

bool native() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

// Puts the FF FE mark first and then each unit with its low byte ahead, whatever the machine's own
// order: ก, U+0E01, becomes 01 0E.
std::string utf16File(std::u16string_view text) {
  std::string out("\xFF\xFE", 2);
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct WineDiffers {
  const char* why;
  const char* value;
  size_t length;
};

// length is counted in UTF-16 units, not in bytes of value: ค่าไทย has length 6 but takes 18 bytes
// in UTF-8. The last two fields have defaults, so a row names them only when it departs from the
// common case.
struct ReadCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no file
  const char *section, *key, *def;
  std::string value;
  size_t length;
  Runs runs = Runs::Everywhere;
  std::optional<WineDiffers> wine = std::nullopt;
};

TEST(Profile, ReadContract) {
  // Lengths around the limit of 255 units: 254 is below it, 255 just fits and 300 is cut to 255
  // without an error.
  const std::string x254(254, 'x'), x255(255, 'x'), x300(300, 'x');
  // Blanks around a value go first, then one matching outer pair of quotes: "a"b" gives a"b, 3
  // units, while "v' stays whole, and blanks inside the pair are kept. An empty value counts as
  // found and has length 0; a missing file, section or key brings the default. A UTF-8 mark hides
  // a header on its own line, so that row gets the default d, but a header on the next line is
  // still found.
  const ReadCase cases[] = {
      {"plain", "[VEL2]\r\nUseVelpAutoload=1\r\n", "VEL2", "UseVelpAutoload", "0", "1", 1},
      {"names ignore case", "[vel2]\r\nusevelpautoload=1\r\n", "VEL2", "UseVelpAutoload", "0", "1", 1},
      {"first of two equal sections", "[A]\r\nk=1\r\n[a]\r\nk=2\r\n", "A", "k", "", "1", 1},
      {"first of two equal keys", "[A]\r\nk=1\r\nK=2\r\n", "A", "k", "", "1", 1},
      {"white space around name and value", "[A]\r\n \t k \t=\t  two words \t \r\n", "A", "k", "", "two words", 9},
      {"line feeds only", "[A]\nk=v\n", "A", "k", "", "v", 1},
      {"double quotes dropped", "[A]\r\nk=\"quoted value\"\r\n", "A", "k", "", "quoted value", 12},
      {"single quotes dropped", "[A]\r\nk='v'\r\n", "A", "k", "", "v", 1},
      {"blanks inside quotes kept", "[A]\r\nk=\" v \"\r\n", "A", "k", "", " v ", 3},
      {"mixed quotes kept", "[A]\r\nk=\"v'\r\n", "A", "k", "", "\"v'", 3},
      {"opening quote alone kept", "[A]\r\nk=\"v\r\n", "A", "k", "", "\"v", 2},
      {"a lone quote kept", "[A]\r\nk=\"\r\n", "A", "k", "", "\"", 1},
      {"only the outer pair dropped", "[A]\r\nk=\"a\"b\"\r\n", "A", "k", "", "a\"b", 3},
      {"empty quotes", "[A]\r\nk=\"\"\r\n", "A", "k", "d", "", 0},
      {"empty value is not the default", "[A]\r\nk=\r\n", "A", "k", "d", "", 0},
      {"missing file", std::nullopt, "A", "k", "def", "def", 3},
      {"missing section", "[B]\r\nk=1\r\n", "A", "k", "def", "def", 3},
      {"missing key", "[A]\r\nj=1\r\n", "A", "k", "def", "def", 3},
      {"default loses trailing spaces", "[A]\r\n", "A", "k", "d  ", "d", 1},
      {"254 units fit", "[A]\r\nk=" + x254 + "\r\n", "A", "k", "", x254, 254},
      {"255 units fill the buffer", "[A]\r\nk=" + x255 + "\r\n", "A", "k", "", x255, 255},
      {"longer values are cut", "[A]\r\nk=" + x300 + "\r\n", "A", "k", "", x255, 255},
      {"quoted long values are cut", "[A]\r\nk=\"" + x300 + "\"\r\n", "A", "k", "", x255, 255},
      {"UTF-16LE file", utf16File(u"[A]\r\nk=ค่าไทย\r\n"), "a", "K", "", "ค่าไทย", 6},
      {"UTF-16LE cut in units", utf16File(u"[A]\r\nk=" + utf8ToUtf16(repeat("ก", 300)) + u"\r\n"), "A", "k", "",
       repeat("ก", 255), 255},
      {"UTF-8 mark before a header on the second line", "\xEF\xBB\xBF\r\n[A]\r\nk=1\r\n", "A", "k", "d", "1", 1},
      {"UTF-8 mark on the header's line hides the header", "\xEF\xBB\xBF[A]\r\nk=1\r\n", "A", "k", "d", "d", 1,
       Runs::Everywhere, WineDiffers{"Wine reads a UTF-8 mark as one", "1", 1}},
      // Windows reads a file without FF FE in the ANSI code page; the engine reads UTF-8.
      {"UTF-8 text in a file without a mark", "[A]\r\nk=ภาพ\r\n", "A", "k", "", "ภาพ", 3, Runs::NativeOnly},
  };
  test::TempDir dir;
  int n = 0;
  for (const ReadCase& c : cases) {
    // Each row has its own file name, counted up also for rows that are then skipped, so no row
    // reads what another left. A row with nullopt gets no file at all.
    const fs::path file = dir.path() / ("read" + std::to_string(n++) + ".ini");
    if (c.runs == Runs::NativeOnly && !native()) continue;
    if (c.file) test::writeFile(file, *c.file);
    std::string value = c.value;
    size_t length = c.length;
    if (c.wine && underWine()) {
      value = c.wine->value;
      length = c.wine->length;
    }
    sys::ProfileValue got;
    Error err = sys::readProfileString(file, c.section, c.key, c.def, got);
    EXPECT_FALSE(err) << c.name << ": " << err.text();
    EXPECT_EQ(got.text, value) << c.name;
    EXPECT_EQ(got.length, length) << c.name;
  }
}

TEST(Profile, ReadRefusesWhatTheSystemCannotTake) {
  test::TempDir dir;
  const fs::path file = dir.path() / "a.ini";
  test::writeFile(file, "[A]\r\nk=1\r\n");
  sys::ProfileValue got;
  // The Windows call looks for a file named without a folder in the Windows directory, so a
  // relative path is refused here. Even then got holds the default without its trailing blank: d
  // and a space give d.
  EXPECT_TRUE(is(sys::readProfileString("a.ini", "A", "k", "d ", got), sys::errRelativeProfilePath));
  EXPECT_EQ(got.text, "d");
  // The length is given by hand because a view made from the bare literal would end at its first
  // NUL, leaving a valid A.
  EXPECT_TRUE(is(sys::readProfileString(file, std::string_view("A\0B", 3), "k", "d", got), sys::errProfileNul));
  EXPECT_TRUE(is(sys::readProfileString(file, "A", "k", std::string_view("d\0", 2), got), sys::errProfileNul));
  EXPECT_EQ(got.text, std::string_view("d\0", 2));
}

// Every write is checked by reading back through the same functions: Wine re-serialises
// the file, so only what a reader sees is common to both builds.
TEST(Profile, WriteContract) {
  // Both sections hold a k, so a write that lands in the wrong one shows in the reads afterwards.
  const std::string start = "[A]\r\nk=old\r\nother=1\r\n\r\n[B]\r\nk=b\r\n";
  struct Read {
    const char *section, *key, *value;
  };
  const struct Case {
    const char* name;
    std::optional<std::string> file;
    const char *section, *key, *value;
    std::vector<Read> after;
  } cases[] = {
      {"replaces the key", start, "A", "k", "new", {{"A", "k", "new"}, {"A", "other", "1"}, {"B", "k", "b"}}},
      {"names ignore case", start, "a", "K", "new", {{"A", "k", "new"}, {"B", "k", "b"}}},
      {"adds a key to its section", start, "A", "n", "5", {{"A", "n", "5"}, {"B", "n", "(none)"}, {"A", "k", "old"}}},
      {"adds a section", start, "C", "k", "c", {{"C", "k", "c"}, {"A", "k", "old"}, {"B", "k", "b"}}},
      {"creates the file", std::nullopt, "VEL2", "UseHideGui", "0", {{"VEL2", "UseHideGui", "0"}}},
      {"UTF-16LE file", utf16File(u"[A]\r\nname=ภาพ\r\nk=1\r\n"), "A", "k", "สอง",
       {{"A", "k", "สอง"}, {"A", "name", "ภาพ"}}},
      {"UTF-16LE mark alone", std::string("\xFF\xFE", 2), "S", "k", "ค่า", {{"S", "k", "ค่า"}}},
  };
  test::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    const fs::path file = dir.path() / ("write" + std::to_string(n++) + ".ini");
    if (c.file) test::writeFile(file, *c.file);
    Error err = sys::writeProfileString(file, c.section, c.key, c.value);
    ASSERT_FALSE(err) << c.name << ": " << err.text();
    for (const Read& r : c.after) {
      sys::ProfileValue got;
      // (none) marks a key that is absent: n added to A must still read as (none) in B.
      ASSERT_FALSE(sys::readProfileString(file, r.section, r.key, "(none)", got));
      EXPECT_EQ(got.text, r.value) << c.name << ": " << r.section << "/" << r.key;
    }
    // The encoding stays: a file with the FF FE mark keeps it, others never get it.
    const std::string bytes = test::readFile(file);
    const bool utf16 = c.file && c.file->starts_with("\xFF\xFE");
    EXPECT_EQ(bytes.starts_with("\xFF\xFE"), utf16) << c.name;
    if (utf16) {
      // Every unit takes two bytes, so an odd size would mean that single-byte text got into the
      // file.
      EXPECT_EQ(bytes.size() % 2, 0u) << c.name;
    }
  }
}

TEST(Profile, WriteFailuresCarryTheSystemCode) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "Config.ini");
  const fs::path file = dir.path() / "a.ini";
  test::writeFile(file, "[A]\r\nk=1\r\n");

  // One target is a folder in the file's place, the other lies in a folder that does not exist;
  // neither can be written.
  for (const fs::path& target : {dir.path() / "Config.ini", dir.path() / "missing" / "a.ini"}) {
    Error err = sys::writeProfileString(target, "A", "k", "1");
    ASSERT_TRUE(err) << target;
    EXPECT_NE(systemCode(err), 0u) << target << ": " << err.text();
    // The bare system message: the caller puts the file's name in front itself.
    EXPECT_EQ(err.text().find(target.filename().string()), std::string::npos) << err.text();
  }
  // The failed writes must not replace the folder or make the missing one.
  EXPECT_TRUE(fs::is_directory(dir.path() / "Config.ini"));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  EXPECT_TRUE(is(sys::writeProfileString("a.ini", "A", "k", "1"), sys::errRelativeProfilePath));
  EXPECT_TRUE(is(sys::writeProfileString(file, "A", "k", std::string_view("1\0", 2)), sys::errProfileNul));
  // Written as it stands, this value would end the line of k and add UseHideGui=1 as a setting of
  // its own.
  EXPECT_TRUE(is(sys::writeProfileString(file, "A", "k", "1\r\nUseHideGui=1"), ini::errLineBreak));
  // Refused writes leave every byte in place.
  EXPECT_EQ(test::readFile(file), "[A]\r\nk=1\r\n");
}

#ifndef _WIN32
// The native writer edits the file in place like the system one: a shorter value leaves
// no old bytes behind, and nothing else moves.
TEST(Profile, NativeWriteIsByteExact) {
  test::TempDir dir;
  const fs::path file = dir.path() / "vel2config.ini";
  test::writeFile(file, "; keep\n[VEL2]\nVelpAutoloadFile=Original-CEF.velp\nUseVelpAutoload=1\n");
  // Original-CEF.velp has 17 bytes and a.velp 6, so the file must shrink by 11 and the next line
  // move up. The comment line and the bare line feeds stay.
  ASSERT_FALSE(sys::writeProfileString(file, "VEL2", "VelpAutoloadFile", "a.velp"));
  EXPECT_EQ(test::readFile(file), "; keep\n[VEL2]\nVelpAutoloadFile=a.velp\nUseVelpAutoload=1\n");
}
#endif

}  // namespace
}  // namespace jov

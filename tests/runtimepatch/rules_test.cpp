// Version form, path rule, configuration test and package list validation.
#include <gtest/gtest.h>

#include <functional>

#include "runtimepatch/package.h"

namespace jov::runtimepatch {
namespace {

// A version is three decimal fields of 0 to 65535, packed 16 bits apart with the first one
// highest: 1.2.3 gives 4294967296 + 131072 + 3 = 4295098371. Signs, spaces, leading zeros and a
// missing or extra field are refused.
TEST(Version, ParsesAndOrders) {
  struct Case {
    std::string text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0.0.0", true, 0},
      {"65535.65535.65535", true, (65535ull << 32) | (65535ull << 16) | 65535ull},
      {"1.2.3", true, (1ull << 32) | (2ull << 16) | 3ull},
      {"1.2", false, 0},
      {"1.2.3.4", false, 0},
      {"1.02.3", false, 0},
      {"1..3", false, 0},
      {"65536.0.0", false, 0},
      {"", false, 0},
      {"+1.2.3", false, 0},
      {"-1.2.3", false, 0},
      {" 1.2.3", false, 0},
      {"1.2.3 ", false, 0},
      {"1.2.0x1", false, 0},
      {"1.2.", false, 0},
      {"100000.0.0", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at a value no row expects, so a call that accepts 0.0.0 without writing its result is
    // caught.
    uint64_t v = 12345;
    Error err = Version(c.text, v);
    if (c.ok) {
      EXPECT_FALSE(err) << c.text << ": " << err.text();
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      // The message ends with the refused text exactly as given, spaces included.
      EXPECT_EQ(err.text(), "เวอร์ชันไม่ถูกต้อง: " + c.text);
    }
  }
  uint64_t a = 0, b = 0;
  ASSERT_FALSE(Version("1.10.0", a));
  ASSERT_FALSE(Version("1.9.9", b));
  // Compared as text, 1.10.0 would sort before 1.9.9. Packed, the lower fields are 10 * 65536 =
  // 655360 against 9 * 65536 + 9 = 589833, so plain integer comparison orders them rightly.
  EXPECT_GT(a, b);
}

// A program file must match its exact spelling; any other path must begin with VEL2_DATA/ in that
// case and have no empty, dot or dot-dot component. Device names are matched without regard to
// case on the part before the first dot, so prn.x.y is refused while nul_x, COM0 and LPT10 pass.
// The length limit counts bytes: the prefix is 10, so 1014 more letters reach 1024 and one more is
// refused.
TEST(AllowedPath, Table) {
  struct Case {
    // A std::string and not a char pointer, because one row holds a NUL byte. Its explicit length
    // of 13 keeps the NUL and the b after it; without that the row would shrink to the valid
    // VEL2_DATA/a.
    std::string path;
    bool allowed;
  } cases[] = {
      {"VEL2Loader.exe", true},
      {"VELClient2.dll", true},
      {"velrconvert.exe", true},
      {"vel2loader.exe", false},
      {"VEL2Loader.EXE", false},
      {"VEL2_DATA/vel2config.ini", true},
      {"VEL2_DATA/VELP/พิเศษ.dat", true},
      {"vel2_data/x.ini", false},
      {"VEL2_DATA", false},
      {"VEL2_DATA/", false},
      {"VEL2_DATA/a/", false},
      {"VEL2_DATA//a", false},
      {"VEL2_DATA/./a", false},
      {"VEL2_DATA/a/../b", false},
      {"VEL2_DATA/..", false},
      {"VEL2_DATA/a.", false},
      {"VEL2_DATA/a ", false},
      {"VEL2_DATA/a\\b", false},
      {"VEL2_DATA/a:b", false},
      {"VEL2_DATA/a*b", false},
      {"VEL2_DATA/a?b", false},
      {"VEL2_DATA/a\"b", false},
      {"VEL2_DATA/a<b", false},
      {"VEL2_DATA/a>b", false},
      {"VEL2_DATA/a|b", false},
      {"VEL2_DATA/a\tb", false},
      {std::string("VEL2_DATA/a\0b", 13), false},
      {"VEL2_DATA/nul.txt", false},
      {"VEL2_DATA/NUL", false},
      {"VEL2_DATA/Con.ini", false},
      {"VEL2_DATA/aux", false},
      {"VEL2_DATA/prn.x.y", false},
      {"VEL2_DATA/conin$", false},
      {"VEL2_DATA/CONOUT$.txt", false},
      {"VEL2_DATA/con\xC4\xB1n$", false},  // dotless i upper-cases to I
      {"VEL2_DATA/COM1", false},
      {"VEL2_DATA/lpt9.log", false},
      {"VEL2_DATA/COM0", true},
      {"VEL2_DATA/LPT10", true},
      {"VEL2_DATA/console", true},
      {"VEL2_DATA/nul_x", true},
      {"VEL2_DATA/\xff.bin", false},  // not UTF-8
      {"/VEL2_DATA/a", false},
      {"C:/VEL2_DATA/a", false},
      {"VEL2_DATA/" + std::string(1014, 'a'), true},   // 1024 bytes
      {"VEL2_DATA/" + std::string(1015, 'a'), false},  // 1025 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(AllowedPath(c.path), c.allowed) << c.path;
}

// One line must be [VEL2] in any case once white space around it is trimmed. With CRLF text the
// carriage return stays at the end of the line and is trimmed too, but in the middle it splits
// nothing, so [VEL2] followed by it and [OTHER] is one line that does not match.
TEST(ValidConfig, NeedsASectionLine) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"[VEL2]", true},
      {"; comment\r\n  [vel2]  \r\nkey=1\r\n", true},
      {"\xC2\xA0[Vel2]\t", true},  // Unicode white space around it
      {"[VEL2]x", false},
      {"[ VEL2 ]", false},
      {"", false},
      {"VEL2", false},
      {"[VEL2]\r[OTHER]", false},  // only line feeds split lines
  };
  for (const auto& c : cases) EXPECT_EQ(validConfig(c.text), c.ok) << c.text;
}

// 64 characters is the length of a SHA-256 digest in hex, so fill must be a hex digit for the
// entry to be valid.
std::string digest(char fill) { return std::string(64, fill); }

// The order matters to the edits below, which work by index: 0 to 2 are the program files, 3 is
// the config and 4 is an ordinary data file. Cutting the list to three therefore leaves just what
// schema 1 takes.
std::vector<File> validList() {
  return {
      {"VEL2Loader.exe", 10, digest('a')},
      {"VELClient2.dll", 10, digest('b')},
      {"velrconvert.exe", 10, digest('c')},
      {"VEL2_DATA/vel2config.ini", 10, digest('d')},
      {"VEL2_DATA/VELP/pack.dat", 10, digest('e')},
  };
}

// Each row breaks a valid list and expects the exact message. Where a row breaks two rules it
// fixes their order: schema 9 with version 1.2 reports the version. Sizes are checked per file and
// then summed, so a first file at maxPackageBytes passes alone, but the other four add 40 bytes
// and the total is refused.
TEST(ValidateManifest, RefusalsInOrder) {
  using Edit = std::function<void(int64_t&, std::string&, std::vector<File>&)>;
  struct Case {
    const char* name;
    // Takes references, so a row can change the schema, the version or the list in place and leave
    // the rest valid.
    Edit edit;
    std::string want;  // empty: accepted
  } cases[] = {
      {"valid schema 2", [](auto&, auto&, auto&) {}, ""},
      {"upper-case digest passes the list check",
       [](auto&, auto&, auto& f) { f[4].SHA256 = std::string(64, 'E'); }, ""},
      {"schema 1 with three files",
       [](auto& s, auto&, auto& f) { s = 1; f.resize(3); }, ""},
      {"bad version first", [](auto& s, auto& v, auto&) { s = 9; v = "1.2"; }, "เวอร์ชันไม่ถูกต้อง: 1.2"},
      {"schema 3", [](auto& s, auto&, auto&) { s = 3; }, "schema แพตช์ไม่รองรับ"},
      {"schema huge", [](auto& s, auto&, auto&) { s = int64_t(1) << 40; }, "schema แพตช์ไม่รองรับ"},
      {"two entries", [](auto&, auto&, auto& f) { f.resize(2); }, "จำนวนไฟล์แพตช์ไม่ถูกต้อง"},
      {"1025 entries",
       [](auto&, auto&, auto& f) {
         // Adds 1020 entries to the five valid ones. Their names differ and their sizes and
         // digests are valid, so the count is the only thing wrong.
         for (int i = 0; f.size() < 1025; ++i) f.push_back({"VEL2_DATA/f" + std::to_string(i), 0, digest('0')});
       },
       "จำนวนไฟล์แพตช์ไม่ถูกต้อง"},
      {"path refused", [](auto&, auto&, auto& f) { f[4].Path = "VEL2_DATA/../x"; },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/../x"},
      {"case duplicate names the second",
       [](auto&, auto&, auto& f) { f.push_back({"VEL2_DATA/velp/PACK.dat", 1, digest('f')}); },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/velp/PACK.dat"},
      {"non-ASCII case duplicate",
       [](auto&, auto&, auto& f) {
         // The two capitals differ from their small forms only outside ASCII, so folding just A to
         // Z would miss this pair.
         f.push_back({"VEL2_DATA/\xC3\x89t\xC3\xA9.txt", 1, digest('f')});  // Été
         f.push_back({"VEL2_DATA/\xC3\xA9t\xC3\xA9.txt", 1, digest('f')});  // été
       },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/\xC3\xA9t\xC3\xA9.txt"},
      // The file system keeps the capital dotted I, the dotless i and the plain i apart.
      {"capital dotted I, dotless i and plain i are three names",
       [](auto&, auto&, auto& f) {
         // The duplicate check folds case differently from the device name check in AllowedPath,
         // where a dotless i does count as I. Using one folding for both would break one of the
         // two tables.
         f.push_back({"VEL2_DATA/\xC4\xB0x", 1, digest('f')});  // İx
         f.push_back({"VEL2_DATA/\xC4\xB1x", 1, digest('f')});  // ıx
         f.push_back({"VEL2_DATA/ix", 1, digest('f')});
       },
       ""},
      {"case duplicate beyond Latin-1 and Extended-A",
       [](auto&, auto&, auto& f) {
         f.push_back({"VEL2_DATA/ạ.txt", 1, digest('f')});
         f.push_back({"VEL2_DATA/Ạ.txt", 1, digest('f')});
       },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/Ạ.txt"},
      {"case duplicate in Latin Extended-B",
       [](auto&, auto&, auto& f) {
         // Here the capital comes first, so the small form is the one named: the message gives the
         // later entry, whatever its case.
         f.push_back({"VEL2_DATA/Ǎ", 1, digest('f')});
         f.push_back({"VEL2_DATA/ǎ", 1, digest('f')});
       },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/ǎ"},
      {"config named in capitals is the config",
       [](auto&, auto&, auto& f) { f[3].Path = "VEL2_DATA/VEL2CONFIG.INI"; }, ""},
      {"short digest", [](auto&, auto&, auto& f) { f[1].SHA256 = digest('a').substr(2); },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VELClient2.dll"},
      {"non-hex digest", [](auto&, auto&, auto& f) { f[1].SHA256 = std::string(63, 'a') + "g"; },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VELClient2.dll"},
      {"negative size", [](auto&, auto&, auto& f) { f[2].Size = -1; },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: velrconvert.exe"},
      {"one file too big", [](auto&, auto&, auto& f) { f[2].Size = maxPackageBytes + 1; },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: velrconvert.exe"},
      {"one file at the limit, sum over it",
       [](auto&, auto&, auto& f) { f[0].Size = maxPackageBytes; }, "แพ็กเกจใหญ่เกินกำหนด"},
      {"missing program file", [](auto&, auto&, auto& f) { f[1].Path = "VEL2_DATA/x.dll"; },
       "แพตช์ไม่มี VELClient2.dll"},
      {"schema 1 with four", [](auto& s, auto&, auto& f) { s = 1; f.resize(4); }, "แพตช์ schema 1 ต้องมีสามไฟล์"},
      {"schema 2 without config", [](auto&, auto&, auto& f) { f.erase(f.begin() + 3); },
       "แพตช์ไม่มี VEL2_DATA/vel2config.ini"},
  };
  for (const auto& c : cases) {
    int64_t schema = 2;
    std::string version = "1.0.5";
    // A fresh list for each row, so entries erased or added by one edit do not reach the next.
    std::vector<File> files = validList();
    c.edit(schema, version, files);
    Error err = validateManifest(schema, version, files);
    // An empty want means the list must be accepted, so a refusal prints its message.
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.text();
    } else {
      EXPECT_EQ(err.text(), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace jov::runtimepatch

// One case rule in both builds: the Windows build asks the system, the native build uses
// the generated table; this table of names must come out the same in both.
#include "sys/names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/text.h"

namespace {

TEST(Names, CaseIsIgnoredAsTheFileSystemIgnoresIt) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"VEL2_DATA/vel2config.ini", "VEL2_DATA/VEL2CONFIG.INI", true},
      {"VEL2_DATA/ạ.txt", "VEL2_DATA/Ạ.txt", true},  // Vietnamese, Latin Extended Additional
      {"ǎ", "Ǎ", true},                              // Latin Extended-B
      {"ÀÉÎÕÜ", "àéîõü", true},
      {"Ꭰ", "ꭰ", true},                              // Cherokee folds to its capitals
      {"Ᏸ", "ᏸ", true},
      {"Ა", "ა", true},                              // Georgian Mtavruli
      {"ＡＢＣ", "ａｂｃ", true},                    // full-width
      {"Σ", "σ", true},
      {"ς", "σ", false},                             // final sigma keeps its own identity
      {"ς", "Σ", false},
      {"K", "k", true},
      {"\u212A", "k", false},                        // Kelvin sign
      {"\u2126", "ω", false},                        // Ohm sign
      {"ſ", "s", false},                             // long s
      {"ß", "ẞ", false},
      {"ß", "ss", false},
      {"İ", "i", false},
      {"ı", "I", false},
      {"ǅ", "ǆ", false},                             // title-case digraph
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},  // Deseret: outside the 16-bit range
      {"ไฟล์เกม", "ไฟล์เกม", true},
      {"ไฟล์", "ไฟล", false},
      {"", "", true},
      {"a", "ab", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jov::sys::sameName(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(jov::sys::sameName(c.b, c.a), c.same) << c.b << " / " << c.a;
    // The order agrees with the equality, both ways round, so a set can hold names.
    int ab = jov::sys::compareNames(c.a, c.b), ba = jov::sys::compareNames(c.b, c.a);
    EXPECT_EQ(ab == 0, c.same);
    EXPECT_EQ(ab < 0, ba > 0) << c.a << " / " << c.b;
  }
  std::set<std::string, jov::sys::NameLess> seen{"VEL2_DATA/ạ.txt", "VEL2_DATA/Ạ.txt", "VEL2_DATA/ǎ", "VEL2_DATA/Ǎ"};
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace

// The generated case table against the system's own comparison, for every 16-bit code
// unit: the two must split the characters into exactly the same groups of equal names.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/text.h"
#include "sys/names.h"

namespace {

TEST(NamesWin, GeneratedTableMatchesTheSystemForEveryCodeUnit) {
  std::vector<char32_t> units;
  for (char32_t c = 1; c <= 0xFFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) units.push_back(c);
  std::vector<std::string> text(0x10000);
  for (char32_t c : units) jov::appendUtf8(text[c], c);
  std::stable_sort(units.begin(), units.end(),
                   [&](char32_t a, char32_t b) { return jov::sys::compareNames(text[a], text[b]) < 0; });
  // The system's groups are runs in its own order; each run must hold one folded value,
  // and no two runs the same.
  std::set<char32_t> folds;
  size_t runs = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    bool sameRun = i > 0 && jov::sys::sameName(text[units[i - 1]], text[units[i]]);
    if (!sameRun) ++runs;
    if (sameRun) {
      EXPECT_EQ(jov::text::foldRune(units[i - 1]), jov::text::foldRune(units[i]))
          << std::hex << unsigned(units[i - 1]) << " " << unsigned(units[i]);
    }
    folds.insert(jov::text::foldRune(units[i]));
  }
  EXPECT_EQ(folds.size(), runs);
}

}  // namespace

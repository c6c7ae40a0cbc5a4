#include "base/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/encoding.h"

namespace jov::text {

bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

struct FoldPair {
  char16_t from, to;
};
constexpr FoldPair kFolds[] = {
#include "base/case_fold_table.inc"
};

}  // namespace

std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    long cp = decodeUtf8(s, next);
    if (cp < 0 || !isSpace(static_cast<char32_t>(cp))) break;
    start = next;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last sequence.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    size_t next = k;
    long cp = decodeUtf8(s, next);
    if (cp < 0 || next != end || !isSpace(static_cast<char32_t>(cp))) break;
    end = k;
  }
  return s.substr(start, end - start);
}

char32_t foldRune(char32_t c) {
  if (c > 0xFFFF) return c;
  auto it = std::lower_bound(std::begin(kFolds), std::end(kFolds), c,
                             [](const FoldPair& p, char32_t v) { return p.from < v; });
  return it != std::end(kFolds) && it->from == c ? it->to : c;
}

std::string foldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    long cp = decodeUtf8(s, i);
    appendUtf8(out, cp < 0 ? char32_t(0xFFFD) : foldRune(static_cast<char32_t>(cp)));
  }
  return out;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string toUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace jov::text

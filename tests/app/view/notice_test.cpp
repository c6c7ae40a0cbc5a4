#include "app/view/notice.h"

#include <gtest/gtest.h>

namespace jov::app {
namespace {

size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(CleanNotice, WhiteSpace) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"runs collapse and ends trim", "  a\n\tb  ", "a b"},
      {"only white space", " \t\r\n ", ""},
      {"empty", "", ""},
      {"no-break and ideographic spaces", "a\u00A0\u00A0b\u3000c\u2028d", "a b c d"},
      {"thin, narrow and next-line spaces", "\u2009x\u202Fy\u0085z\u205F", "x y z"},
      {"vertical tab and form feed", "a\v\fb", "a b"},
      {"zero-width space is not white space", "a\u200Bb", "a\u200Bb"},
      {"Thai text kept", "  ประกาศ   ใหม่ ", "ประกาศ ใหม่"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanNotice(c.in), c.want) << c.name;
}

TEST(CleanNotice, TruncatesAtCodePoints) {
  // Thai letters are three bytes each: the limit counts characters, not bytes.
  std::string exact = repeat("ก", 2048);
  EXPECT_EQ(cleanNotice(exact), exact);
  EXPECT_EQ(cleanNotice(exact + "ข"), exact + "…");
  EXPECT_EQ(codePoints(cleanNotice(repeat("x", 5000))), 2049u);

  // White space collapsing happens before the count.
  std::string spaced = "  " + repeat("a ", 1024);  // 1024 letters + 1023 spaces = 2047
  EXPECT_EQ(cleanNotice(spaced), repeat("a ", 1023) + "a");
  // The 2,048th character is the space before "bc": the cut keeps it.
  EXPECT_EQ(cleanNotice(spaced + "bc"), repeat("a ", 1024) + "…");
  // Trailing white space after exactly 2,048 characters is dropped, not counted.
  EXPECT_EQ(cleanNotice(exact + "   "), exact);
}

TEST(NoticeSelection, OutageWinsAndUnchangedTextKeepsScrolling) {
  uiState s;
  setNotice(s, "  hello\nworld ");
  EXPECT_EQ(s.normalNotice, "hello world");
  EXPECT_EQ(s.notice, "hello world");

  s.noticeOffset = 10, s.noticeSpan = 400;
  setNotice(s, "hello   world");  // same text after clean-up: no restart
  EXPECT_EQ(s.noticeOffset, 10);
  EXPECT_EQ(s.noticeSpan, 400);

  s.serviceOutages.emplace();
  refreshDisplayedNotice(s);  // an empty set is no outage
  EXPECT_EQ(s.notice, "hello world");

  (*s.serviceOutages)["presence"] = true;
  refreshDisplayedNotice(s);
  EXPECT_EQ(s.notice, outageNotice);
  EXPECT_EQ(s.noticeOffset, 0);
  EXPECT_EQ(s.noticeSpan, 0);

  setNotice(s, "news");  // stored while the outage lasts, not shown
  EXPECT_EQ(s.normalNotice, "news");
  EXPECT_EQ(s.notice, outageNotice);

  s.serviceOutages->clear();
  refreshDisplayedNotice(s);
  EXPECT_EQ(s.notice, "news");

  setNotice(s, " \t ");
  EXPECT_EQ(s.notice, "");
}

TEST(NoticeTicker, CycleAndStep) {
  struct SpanCase {
    int64_t width, area, want;
  } spans[] = {{100, 328, 328}, {280, 328, 328}, {281, 328, 329}, {1000, 328, 1048}, {0, 328, 0}, {-5, 328, 0},
               {100, 0, 0}};
  for (const auto& c : spans) EXPECT_EQ(noticeCycleSpan(c.width, c.area), c.want) << c.width << " " << c.area;

  uiState s;
  s.notice = "x";
  s.noticeSpan = 0;
  s.noticeOffset = 0;
  advanceNotice(s);
  EXPECT_EQ(s.noticeOffset, 0);  // not measured yet

  s.noticeSpan = 5;
  int64_t seen[6];
  for (auto& v : seen) {
    advanceNotice(s);
    v = s.noticeOffset;
  }
  EXPECT_EQ(std::vector<int64_t>(seen, seen + 6), (std::vector<int64_t>{2, 4, 1, 3, 0, 2}));

  s.notice.clear();
  s.noticeOffset = 3;
  advanceNotice(s);
  EXPECT_EQ(s.noticeOffset, 3);  // nothing on screen, nothing moves
}

}  // namespace
}  // namespace jov::app

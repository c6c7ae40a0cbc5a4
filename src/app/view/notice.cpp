#include "app/view/notice.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/text.h"

namespace jov::app {

namespace {

// Decodes one UTF-8 sequence at i; an invalid byte counts as one character of its own
// (so cutting never splits a valid character and never loses a stray byte).
size_t sequenceLength(std::string_view s, size_t i, char32_t& cp) {
  size_t end = i;
  long c = decodeUtf8(s, end);
  cp = c < 0 ? 0xFFFD : static_cast<char32_t>(c);
  return c < 0 ? 1 : end - i;
}

}  // namespace

std::string cleanNotice(std::string_view text) {
  std::string out;
  size_t chars = 0;
  bool pendingSpace = false;
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    size_t n = sequenceLength(text, i, cp);
    if (text::isSpace(cp)) {
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) {
        if (chars == noticeMaxChars) return out + "…";
        out += ' ';
        ++chars;
        pendingSpace = false;
      }
      if (chars == noticeMaxChars) return out + "…";
      out.append(text.substr(i, n));
      ++chars;
    }
    i += n;
  }
  return out;
}

void setNotice(uiState& s, std::string_view text) {
  s.normalNotice = cleanNotice(text);
  refreshDisplayedNotice(s);
}

void refreshDisplayedNotice(uiState& s) {
  const bool outage = s.serviceOutages && !s.serviceOutages->empty();
  std::string_view wanted = outage ? outageNotice : std::string_view(s.normalNotice);
  if (wanted == s.notice) return;
  s.notice = std::string(wanted);
  s.noticeOffset = 0;
  s.noticeSpan = 0;
}

int64_t noticeCycleSpan(int64_t textWidth, int64_t areaWidth) {
  if (textWidth <= 0 || areaWidth <= 0) return 0;
  // A gap of at least 48 pixels between the end of the text and its next start.
  return std::max(textWidth + 48, areaWidth);
}

void advanceNotice(uiState& s) {
  if (s.notice.empty()) return;
  s.noticeOffset = s.noticeSpan > 0 ? (s.noticeOffset + noticeStep) % s.noticeSpan : 0;
}

}  // namespace jov::app

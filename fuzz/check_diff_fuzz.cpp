// Differential run before the old checks go: the manifest body check, the JSON reader's
// UTF-8 test and the notice line's character splitting, each as it was and as it is now,
// fed the same bytes. The only differences allowed are the intended ones: the new
// manifest check refuses ill-formed UTF-8 (the old one looked at the shape of a sequence
// only) and nesting deeper than the reader's limit (the old one allowed 1001 levels), and
// it trims the same Unicode white space as the other readers (the old one six ASCII
// characters).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/encoding.h"
#include "base/json.h"
#include "base/text.h"
#include "runtimepatch/client.h"

namespace {

// ---- as they were ----

class JsonCheck {
 public:
  explicit JsonCheck(std::string_view s) : s_(s) {}
  bool one() {
    ws();
    if (!value(0)) return false;
    ws();
    return i_ == s_.size();
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) i_++;
  }
  bool lit(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  bool digits() {
    size_t st = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') i_++;
    return i_ > st;
  }
  bool number() {
    if (i_ < s_.size() && s_[i_] == '-') i_++;
    if (i_ < s_.size() && s_[i_] == '0') {
      i_++;
    } else if (!digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      i_++;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      i_++;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) i_++;
      if (!digits()) return false;
    }
    return true;
  }
  bool string() {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    i_++;
    while (i_ < s_.size()) {
      unsigned char c = s_[i_++];
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (i_ >= s_.size()) return false;
        char e = s_[i_++];
        if (e == 'u') {
          for (int k = 0; k < 4; k++) {
            if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
            i_++;
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      } else if (c >= 0x80) {
        int more = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c <= 0xDF ? 1 : -1;
        if (more < 0 || c > 0xF4) return false;
        for (int k = 0; k < more; k++) {
          if (i_ >= s_.size() || (static_cast<unsigned char>(s_[i_]) & 0xC0) != 0x80) return false;
          i_++;
        }
      }
    }
    return false;
  }
  bool value(int depth) {
    if (depth > 1000 || i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      i_++;
      ws();
      if (i_ < s_.size() && s_[i_] == close) {
        i_++;
        return true;
      }
      for (;;) {
        if (c == '{') {
          if (!string()) return false;
          ws();
          if (!lit(":")) return false;
          ws();
        }
        if (!value(depth + 1)) return false;
        ws();
        if (lit(",")) {
          ws();
          continue;
        }
        return lit(std::string_view(&close, 1));
      }
    }
    if (c == '"') return string();
    if (c == 't') return lit("true");
    if (c == 'f') return lit("false");
    if (c == 'n') return lit("null");
    return number();
  }
  std::string_view s_;
  size_t i_ = 0;
};

bool oldManifestBody(std::string_view s) {
  if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return !s.empty() && s.front() == '{' && JsonCheck(s).one();
}

// The JSON reader's own UTF-8 test.
size_t oldUtf8Length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) -> unsigned { return i + k < s.size() ? uint8_t(s[i + k]) : 0u; };
  unsigned c = b(0);
  if (c < 0x80) return 1;
  auto cont = [](unsigned x, unsigned lo = 0x80, unsigned hi = 0xBF) { return x >= lo && x <= hi; };
  if (c >= 0xC2 && c <= 0xDF) return cont(b(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return cont(b(1), lo, hi) && cont(b(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(b(1), lo, hi) && cont(b(2)) && cont(b(3)) ? 4 : 0;
  }
  return 0;
}

// The notice line's splitting into characters.
size_t oldSequenceLength(std::string_view s, size_t i, char32_t& cp) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n;
  char32_t min;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    cp = 0xFFFD;
    return 1;
  }
  if (i + n > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  for (size_t k = 1; k < n; ++k) {
    unsigned char c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = 0xFFFD;
    return 1;
  }
  return n;
}

// ---- helpers of the comparison ----

// The deepest nesting of objects and arrays outside strings.
int nesting(std::string_view s) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

void require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // The JSON judgement on the same trimmed text: equal unless the text is not
  // well-formed UTF-8 or nests too deep, where only the new check refuses.
  const bool oldJson = in.starts_with('{') && JsonCheck(in).one();
  const bool newJson = in.starts_with('{') && !jov::json::check(in, jov::json::CheckOptions{.wellFormedUtf8 = true});
  if (!jov::validUtf8(in) || nesting(in) > jov::json::maxDepth) {
    require(!newJson);
  } else {
    require(oldJson == newJson);
  }
  // The whole body check: beyond the above, only the wider white space may differ.
  const bool oldBody = oldManifestBody(in), newBody = jov::runtimepatch::manifestBody(in);
  if (oldBody != newBody) {
    std::string_view bare = in.starts_with("\xEF\xBB\xBF") ? in.substr(3) : in;
    std::string_view asciiTrim = bare;
    const std::string_view ascii = " \t\n\r\v\f";
    while (!asciiTrim.empty() && ascii.find(asciiTrim.front()) != std::string_view::npos) asciiTrim.remove_prefix(1);
    while (!asciiTrim.empty() && ascii.find(asciiTrim.back()) != std::string_view::npos) asciiTrim.remove_suffix(1);
    if (newBody) {
      require(jov::text::trimSpace(bare) != asciiTrim);
    } else {
      require(!jov::validUtf8(in) || nesting(in) > jov::json::maxDepth);
    }
  }

  // UTF-8, position by position.
  for (size_t i = 0; i < in.size(); ++i) {
    size_t end = i;
    const long cp = jov::decodeUtf8(in, end);
    require(oldUtf8Length(in, i) == (cp < 0 ? 0 : end - i));
    char32_t oldCp = 0;
    const size_t oldLen = oldSequenceLength(in, i, oldCp);
    require(oldLen == (cp < 0 ? 1 : end - i));
    require(oldCp == (cp < 0 ? 0xFFFD : static_cast<char32_t>(cp)));
  }
  require(jov::validUtf8(in) == [&] {
    for (size_t i = 0; i < in.size();) {
      size_t n = oldUtf8Length(in, i);
      if (n == 0) return false;
      i += n;
    }
    return true;
  }());
  return 0;
}

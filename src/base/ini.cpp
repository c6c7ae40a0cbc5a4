/*
 * Reads and edits INI text held in memory, as UTF-8 or UTF-16LE depending on the file's first two
 * bytes. getString and setString choose the code unit type, and the templates below do the same
 * work for either. Parsed splits the text into lines and records offsets for names and values;
 * lookup copies a value out through them, while edit splices one change into a copy, leaving the
 * other units alone. Names are compared in folded UTF-8, so both sides must go through fold.
 */
#include "base/ini.h"

#include <vector>

#include "base/encoding.h"
#include "base/text.h"

namespace jov::ini {

const Error errLineBreak = Error::make("ชื่อหรือค่าในไฟล์ตั้งค่ามีการขึ้นบรรทัดใหม่หรืออักขระ NUL");

namespace {

// The white space the system reader skips around lines, names and values.
bool isSpace(char32_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x1A || c == 0x20; }

bool isBreak(char32_t c) { return c == '\n' || c == '\r'; }

std::string_view trimName(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Used on names from the file and from the caller alike; comparing an unfolded name with a folded
// one would miss matches.
std::string fold(std::string_view name) { return text::foldCase(name); }

// Conversions between a file's code units and the UTF-8 / UTF-16 text the callers use.
std::string toUtf8(std::string_view s) { return std::string(s); }
std::string toUtf8(std::u16string_view s) { return utf16ToUtf8(s); }
std::u16string toUtf16(std::string_view s) { return utf8ToUtf16(s); }
std::u16string toUtf16(std::u16string_view s) { return std::u16string(s); }
// The two overloads let edit append UTF-8 arguments to either kind of text.
void appendText(std::string& out, std::string_view utf8) { out += utf8; }
void appendText(std::u16string& out, std::string_view utf8) { out += utf8ToUtf16(utf8); }

// Offsets are code units into the parsed text. For "  a = b \r\n" at 0: trimBegin 2, name [2, 3),
// value [6, 7), trimEnd 7, end 8, next 10.
struct Line {
  size_t begin = 0, end = 0, next = 0;  // content [begin, end), line break [end, next)
  size_t trimBegin = 0, trimEnd = 0;    // content without surrounding white space
  bool header = false;
  size_t nameBegin = 0, nameEnd = 0;    // section name, or key name without white space
  bool hasValue = false;
  size_t valueBegin = 0, valueEnd = 0;  // value without surrounding white space
  bool blank() const { return trimBegin == trimEnd; }
};

// The lines of a file's text, with their sections and keys found.
template <class C>
struct Parsed {
  // A view, not a copy: the text must outlive this object.
  std::basic_string_view<C> s;
  std::vector<Line> lines;

  explicit Parsed(std::basic_string_view<C> text) : s(text) {
    size_t i = 0;
    while (i < s.size()) {
      Line l;
      l.begin = i;
      while (i < s.size() && !isBreak(s[i])) ++i;
      l.end = i;
      if (i < s.size()) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') i += 2;
        else ++i;
      }
      // next equals end only for a final line without a line break; edit relies on this to see
      // whether a break has to be added.
      l.next = i;
      classify(l);
      lines.push_back(l);
    }
  }

  void classify(Line& l) const {
    size_t b = l.begin, e = l.end;
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    l.trimBegin = b;
    l.trimEnd = e;
    if (b == e) return;
    if (s[b] == '[') {
      // Searches backwards for the last "]", so "[a]b]" is named "a]b" and anything after that
      // bracket is ignored. With no "]" the line falls through and is treated as a key.
      size_t close = e;
      while (close > b && s[close - 1] != ']') --close;
      if (close > b) {  // close is one past the last "]"
        l.header = true;
        l.nameBegin = b + 1;
        l.nameEnd = close - 1;
        return;
      }
    }
    size_t eq = b;
    while (eq < e && s[eq] != '=') ++eq;
    size_t ne = eq;
    while (ne > b && isSpace(s[ne - 1])) --ne;
    l.nameBegin = b;
    l.nameEnd = ne;
    // "a=b=c" gives the name "a" and the value "b=c". With "a=" the value is present but empty,
    // which is not the same as missing.
    if (eq < e) {
      l.hasValue = true;
      size_t vb = eq + 1;
      while (vb < e && isSpace(s[vb])) ++vb;
      l.valueBegin = vb;
      l.valueEnd = e;
    }
  }

  std::string name(const Line& l) const { return fold(toUtf8(s.substr(l.nameBegin, l.nameEnd - l.nameBegin))); }

  // Index of the first header with the folded name, or npos.
  size_t findSection(const std::string& folded) const {
    for (size_t k = 0; k < lines.size(); ++k)
      if (lines[k].header && name(lines[k]) == folded) return k;
    return std::string::npos;
  }

  // One past the last line of the section whose header is at index h.
  size_t sectionEnd(size_t h) const {
    size_t k = h + 1;
    while (k < lines.size() && !lines[k].header) ++k;
    return k;
  }

  size_t findKey(size_t h, const std::string& folded) const {
    // Blank lines are skipped because their name is empty and would match an empty key.
    for (size_t k = h + 1, e = sectionEnd(h); k < e; ++k)
      if (!lines[k].blank() && name(lines[k]) == folded) return k;
    return std::string::npos;
  }

  // The file's own line end: the first one it has, else CR LF.
  std::basic_string<C> lineEnd() const {
    for (const Line& l : lines)
      if (l.next > l.end) return std::basic_string<C>(s.substr(l.end, l.next - l.end));
    return {C('\r'), C('\n')};
  }
};

bool isUtf16(const std::string& file) {
  return file.size() >= 2 && static_cast<unsigned char>(file[0]) == 0xFF && static_cast<unsigned char>(file[1]) == 0xFE;
}

std::u16string decodeUtf16(const std::string& file) {
  std::u16string units;
  // Call only after isUtf16 has accepted the file: with fewer than 2 bytes the subtraction would
  // wrap round.
  units.reserve((file.size() - 2) / 2);
  for (size_t i = 2; i + 1 < file.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(file[i]) |
                                          (static_cast<unsigned char>(file[i + 1]) << 8)));
  return units;
}

std::string encodeUtf16(const std::u16string& units) {
  std::string out("\xFF\xFE", 2);
  out.reserve(2 + units.size() * 2);
  for (char16_t u : units) {
    // Low byte first, matching the FF FE mark written above.
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// The raw value of the key (without quote handling), or false when it is not there.
template <class C>
bool lookup(std::basic_string_view<C> text, const std::string& section, const std::string& key, std::u16string& raw) {
  Parsed<C> p(text);
  // Both names must arrive already folded, as getString passes them.
  size_t h = p.findSection(section);
  if (h == std::string::npos) return false;
  size_t k = p.findKey(h, key);
  // A line without "=" still counts as the first match, so a later "key=value" with the same name
  // is not consulted.
  if (k == std::string::npos || !p.lines[k].hasValue) return false;
  const Line& l = p.lines[k];
  raw = toUtf16(text.substr(l.valueBegin, l.valueEnd - l.valueBegin));
  return true;
}

template <class C>
std::basic_string<C> edit(std::basic_string_view<C> text, std::string_view section, std::string_view key,
                          std::string_view value) {
  Parsed<C> p(text);
  // The offsets in p belong to text, so they fit this copy only until its first change; each path
  // below makes a single splice at them, or just appends.
  std::basic_string<C> out(text);
  const std::basic_string<C> eol = p.lineEnd();
  size_t h = p.findSection(fold(section));

  if (h == std::string::npos) {
    // Without this, the new header would be glued to the end of an unterminated last line.
    if (!p.lines.empty() && p.lines.back().next == p.lines.back().end) out += eol;
    appendText(out, "[");
    appendText(out, section);
    appendText(out, "]");
    out += eol;
    appendText(out, key);
    appendText(out, "=");
    appendText(out, value);
    out += eol;
    return out;
  }

  size_t k = p.findKey(h, fold(key));
  if (k != std::string::npos) {
    const Line& l = p.lines[k];
    // Keeps the indentation and the key's spelling, but not the spaces around "=": "  Key = old"
    // becomes "  Key=new". The line break lies outside the replaced range.
    std::basic_string<C> line(text.substr(l.begin, l.nameEnd - l.begin));
    appendText(line, "=");
    appendText(line, value);
    out.replace(l.begin, l.end - l.begin, line);
    return out;
  }

  // Starting at the header covers a section with no keys: the new line then goes directly below
  // it.
  size_t last = h;
  for (size_t j = h + 1, e = p.sectionEnd(h); j < e; ++j)
    if (!p.lines[j].blank()) last = j;
  const Line& l = p.lines[last];
  std::basic_string<C> line;
  if (l.next > l.end) {
    appendText(line, key);
    appendText(line, "=");
    appendText(line, value);
    line += text.substr(l.end, l.next - l.end);
    out.insert(l.next, line);
  } else {
    // The section ends the file without a line break, so the break goes before the new key and the
    // file still ends without one.
    line += eol;
    appendText(line, key);
    appendText(line, "=");
    appendText(line, value);
    out.insert(l.end, line);
  }
  return out;
}

// The explicit length 3 keeps the NUL in the search set; a plain literal would stop before it.
bool hasBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

}  // namespace

Value getString(const std::string* file, std::string_view section, std::string_view key, std::string_view def,
                size_t bufferUnits) {
  // Held in UTF-16 whatever the file's encoding, because the buffer limit and the returned length
  // count those units.
  std::u16string result;
  bool found = false;
  if (file) {
    const std::string sec = fold(trimName(section)), k = fold(trimName(key));
    if (isUtf16(*file)) {
      const std::u16string units = decodeUtf16(*file);
      found = lookup<char16_t>(units, sec, k, result);
    } else {
      found = lookup<char>(*file, sec, k, result);
    }
  }
  if (found) {
    // Only a matching outer pair goes: "a' and a lone quote stay as they are.
    if (result.size() >= 2 && (result[0] == u'"' || result[0] == u'\'') && result.back() == result[0])
      result = result.substr(1, result.size() - 2);
  } else {
    // Quotes in the default are left in place; only values found in the file lose them.
    result = utf8ToUtf16(def);
    while (!result.empty() && result.back() == u' ') result.pop_back();
  }
  if (bufferUnits == 0) return {};
  // Quotes are already gone, so with 256 units a quoted value of 255 characters, 257 units in the
  // file, comes back whole.
  if (result.size() > bufferUnits - 1) result.resize(bufferUnits - 1);
  return Value{utf16ToUtf8(result), result.size()};
}

Error setString(const std::string* file, std::string_view section, std::string_view key, std::string_view value,
                std::string& out) {
  // Has to come before trimming, which would strip a line break at either end of a name and so let
  // it pass. out is left untouched on refusal.
  if (hasBreakOrNul(section) || hasBreakOrNul(key) || hasBreakOrNul(value)) return errLineBreak;
  section = trimName(section);
  // The value is not trimmed: its outer spaces are written to the file, though getString will skip
  // them when reading it back.
  key = trimName(key);
  if (!file) {
    // Empty text has no sections or line breaks, so edit yields "[section]" and "key=value", each
    // ended by CR LF.
    out = edit<char>(std::string_view(), section, key, value);
  } else if (isUtf16(*file)) {
    const std::u16string units = decodeUtf16(*file);
    out = encodeUtf16(edit<char16_t>(units, section, key, value));
  } else {
    out = edit<char>(*file, section, key, value);
  }
  return {};
}

}  // namespace jov::ini

// The reader works on the whole document in memory and never builds a tree for typed
// targets: records, containers and scalars are filled straight from the bytes. Nesting is
// bounded by maxDepth in every path that recurses (typed reading, skipping, Value), and
// numbers are only ever scanned, never expanded, so hostile input costs time and memory
// in proportion to its length only.
#include "base/json.h"

#include <charconv>
#include <cmath>

#include "base/encoding.h"

namespace jov::json {

// Turns JSON text into values and back through two small state machines, Reader and Writer. Reader
// moves one position over the input: a caller asks peek() for the kind of the next value, calls
// the read or enter method for that kind, and drives containers with nextMember() or nextItem()
// until they return false. Failures are kept in err_ instead of being returned at each step, so
// start() has to run first and finish() last to learn the outcome. Writer appends to one string
// and uses counts_ and afterName_ to place commas and line breaks. parse() and check() are short
// sequences over Reader.
const Error errTrailingData = Error::make("JSON มีข้อมูลเกิน");

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte there does not
// start one (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t utf8Length(std::string_view s, size_t i) {
  // decodeUtf8 moves end past the sequence it accepts, so the distance from i is the length.
  size_t end = i;
  return decodeUtf8(s, end) < 0 ? 0 : end - i;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[i..i+4) as a code unit, or -1.
long hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = hexValue(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Writes s as a JSON string, replacing bytes that are not UTF-8 as the reader does, so
// that what is written reads back unchanged.
void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = uint8_t(s[i]);
    if (c >= 0x80) {
      size_t len = utf8Length(s, i);
      if (len == 0) {
        out += kReplacement;
        // Advancing one byte per replacement gives a cut-short sequence such as E2 82 two U+FFFD,
        // the same count readString produces.
        ++i;
      } else {
        out.append(s.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += char(c);
        }
    }
    ++i;
  }
  out += '"';
}

bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view tokName(detail::Tok t) {
  using detail::Tok;
  switch (t) {
    case Tok::Null: return "null";
    case Tok::True:
    case Tok::False: return "ค่าจริงเท็จ";
    case Tok::Number: return "ตัวเลข";
    case Tok::String: return "ข้อความ";
    case Tok::Array: return "อาร์เรย์";
    case Tok::Object: return "ออบเจกต์";
    default: return "ค่าที่อ่านไม่ได้";
  }
}

// A number as quoted in an error text: long digit runs are cut.
std::string shortText(std::string_view text) {
  if (text.size() <= 40) return std::string(text);
  return std::string(text.substr(0, 40)) + "...";
}

// Whether the decimal number in text (valid JSON syntax) is below 1 in magnitude, used to
// tell an underflow (reads as zero) from an overflow (refused).
bool belowOne(std::string_view text) {
  size_t i = text[0] == '-' ? 1 : 0;
  long long intDigits = 0, leadingZeros = 0;
  bool seenNonZero = false, inFraction = false;
  // Counts digits without computing the value. For "0.00012e2" intDigits is 1, leadingZeros is 4
  // and exp is 2, so the first significant digit stands at 10^(1-4-1+2) = 10^-2, and the number is
  // below one.
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      inFraction = true;
      continue;
    }
    if (!inFraction) ++intDigits;
    if (!seenNonZero) {
      if (text[i] == '0') ++leadingZeros;
      else seenNonZero = true;
    }
  }
  // With no significant digit the value is zero whatever the exponent says, as in "0e999".
  if (!seenNonZero) return true;
  long long exp = 0;
  if (i < text.size()) {
    ++i;
    bool neg = false;
    if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // Accumulation stops once exp reaches 1000000000, so a long exponent cannot overflow; the
      // largest value reachable is 9999999999. The remaining digits are still stepped over.
      if (exp < 1000000000) exp = exp * 10 + (text[i] - '0');
    }
    if (neg) exp = -exp;
  }
  // The first significant digit stands at 10^(intDigits - leadingZeros - 1 + exp).
  return intDigits - leadingZeros - 1 + exp < 0;
}

// Shared by parseDouble and parseFloat. out is written only on success, and the whole text has to
// be consumed, so a valid prefix is not enough.
template <class F>
bool parseFloating(std::string_view text, F& out) {
  F v{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(v)) {
    out = v;
    return true;
  }
  // from_chars reports the same error for both extremes, so belowOne decides: "1e-400" becomes
  // zero as a double, while "1e400" returns false and ends up as a range error.
  if (ec == std::errc::result_out_of_range && belowOne(text)) {
    // Keeps the sign, so "-1e-400" reads as negative zero.
    out = text[0] == '-' ? -F(0) : F(0);
    return true;
  }
  return false;
}

}  // namespace

// ---- Value ----

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::number(double d) {
  if (!std::isfinite(d)) return Value();
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back to the same double, so
  // 0.1 is stored as "0.1" and 1.0 as "1".
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  Value v;
  v.kind_ = Kind::Number;
  v.text_.assign(buf, r.ptr);
  return v;
}

Value Value::numberFromInt(int64_t i) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::to_string(i);
  return v;
}

Value Value::numberFromUint(uint64_t i) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::to_string(i);
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

// Works on the stored text, so a number spelled "1.0" or "1e3" gives nothing even though its value
// is whole.
std::optional<int64_t> Value::asInt64() const {
  int64_t v = 0;
  if (kind_ != Kind::Number ||
      detail::parseSigned(text_, std::numeric_limits<int64_t>::min(),
                          std::numeric_limits<int64_t>::max(), v) != detail::IntResult::Ok)
    return std::nullopt;
  return v;
}

std::optional<uint64_t> Value::asUint64() const {
  uint64_t v = 0;
  if (kind_ != Kind::Number ||
      detail::parseUnsigned(text_, std::numeric_limits<uint64_t>::max(), v) !=
          detail::IntResult::Ok)
    return std::nullopt;
  return v;
}

std::optional<double> Value::asDouble() const {
  double v = 0;
  if (kind_ != Kind::Number || !detail::parseDouble(text_, v)) return std::nullopt;
  return v;
}

const Value* Value::find(std::string_view name) const {
  // Searching from the back makes the last of several repeated names win. The comparison is exact,
  // unlike matchField, and the returned pointer refers into members_, so it does not outlive
  // changes to that vector.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.bool_ == b.bool_;
    case Value::Kind::Number:
    // Numbers compare by spelling, not by value: "1" and "1.0" are different here.
    case Value::Kind::String: return a.text_ == b.text_;
    case Value::Kind::Array: return a.items_ == b.items_;
    // Members compare in order, so two objects holding the same members in a different order are
    // unequal.
    case Value::Kind::Object: return a.members_ == b.members_;
  }
  return false;
}

namespace detail {

// ---- helpers ----

int matchField(const std::string_view* names, size_t count, std::string_view name) {
  // The exact pass has to finish before the loose one starts. With the names "ID" and "id", the
  // input "id" must give index 1, though a single loose pass would stop at 0; the input "Id" does
  // give 0.
  for (size_t i = 0; i < count; ++i) {
    if (names[i] == name) return int(i);
  }
  for (size_t i = 0; i < count; ++i) {
    if (asciiEqualFold(names[i], name)) return int(i);
  }
  return -1;
}

namespace {
// Looks only for the marks of a fraction or exponent; the digits themselves are checked by
// magnitude. Refusing empty text also lets the callers read text[0].
bool integerLiteral(std::string_view text) {
  return !text.empty() && text.find_first_of(".eE") == std::string_view::npos;
}

// The decimal digits as an unsigned value; false when it does not fit in 64 bits.
bool magnitude(std::string_view digits, uint64_t& out) {
  uint64_t m = 0;
  for (char c : digits) {
    if (!isDigit(c)) return false;
    unsigned d = unsigned(c - '0');
    // Tests before multiplying, because the product could wrap. At m = 1844674407370955161 the
    // digit 5 still passes and gives the 64-bit maximum, while for 6 the bound drops to
    // 1844674407370955160 and the digit is refused.
    if (m > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    m = m * 10 + d;
  }
  out = m;
  return !digits.empty();
}
}  // namespace

// The sign is split off and the magnitude checked unsigned, since the magnitude of the smallest
// int64_t does not fit in an int64_t. out is set only when the result is Ok.
IntResult parseSigned(std::string_view text, int64_t min, int64_t max, int64_t& out) {
  if (!integerLiteral(text)) return IntResult::NotInteger;
  const bool neg = text[0] == '-';
  uint64_t m = 0;
  if (!magnitude(text.substr(neg ? 1 : 0), m)) return IntResult::OutOfRange;
  if (neg) {
    // For min = -128 this is 127 + 1 = 128, so "-128" passes and "-129" is out of range.
    const uint64_t limit = uint64_t(-(min + 1)) + 1;  // |min| without overflowing
    if (m > limit) return IntResult::OutOfRange;
    // Negating m - 1 and then subtracting 1 stays in range even for the int64_t minimum. Zero is
    // handled apart because m - 1 would wrap, so "-0" reads as 0.
    out = m == 0 ? 0 : -int64_t(m - 1) - 1;
  } else {
    if (m > uint64_t(max)) return IntResult::OutOfRange;
    out = int64_t(m);
  }
  return IntResult::Ok;
}

IntResult parseUnsigned(std::string_view text, uint64_t max, uint64_t& out) {
  if (!integerLiteral(text)) return IntResult::NotInteger;
  if (text[0] == '-') return IntResult::OutOfRange;  // "-0" included: no sign for unsigned
  uint64_t m = 0;
  if (!magnitude(text, m) || m > max) return IntResult::OutOfRange;
  out = m;
  return IntResult::Ok;
}

bool parseDouble(std::string_view text, double& out) { return parseFloating(text, out); }
bool parseFloat(std::string_view text, float& out) { return parseFloating(text, out); }

bool decodeBase64(std::string_view text, std::vector<uint8_t>& out) {
  // base64Decode's result tests true on failure, hence the negation: true here means decoded.
  return !jov::base64Decode(text, out);
}

std::string_view intTypeName(bool isSigned, size_t size) {
  switch (size) {
    case 1: return isSigned ? "int8" : "uint8";
    case 2: return isSigned ? "int16" : "uint16";
    case 4: return isSigned ? "int32" : "uint32";
    case 8: return isSigned ? "int64" : "uint64";
    default: return isSigned ? "int128" : "uint128";
  }
}

// ---- Reader ----

Reader::Reader(std::string_view data, bool wellFormedUtf8) : s_(data), wellFormedUtf8_(wellFormedUtf8) {
  // The mark is dropped from the view but counted in base_, so a value right behind it is reported
  // at offset 3, its place in the data as given.
  if (s_.size() > 2 && s_.substr(0, 3) == "\xEF\xBB\xBF") {
    s_.remove_prefix(3);
    base_ = 3;
  }
}

Error Reader::start() {
  skipSpace();
  if (pos_ == s_.size()) {
    err_ = Error::typed(ReadError{ReadError::Kind::Empty, offset()},
                        format("JSON ว่างเปล่าที่ตำแหน่ง %d: ไม่มีค่าใดให้อ่าน", offset()));
    // Makes later calls on this Reader stop at once, since peek() and the container methods test
    // this flag first.
    syntaxFailed_ = true;
  }
  return err_;
}

Error Reader::finish() {
  // Has to come before the trailing-data test: after a syntax error pos_ stands in the middle of
  // the document, and the unread rest would be mistaken for trailing data.
  if (err_) return err_;
  skipSpace();
  if (pos_ != s_.size()) return errTrailingData;
  return {};
}

void Reader::skipSpace() {
  while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
}

void Reader::syntax(size_t at, std::string_view what) {
  // Only the first syntax error is kept, as later ones would be consequences of it. err_ is
  // overwritten without looking, which is how a syntax error displaces a type or range error
  // stored earlier by remember().
  if (syntaxFailed_) return;
  syntaxFailed_ = true;
  err_ = Error::typed(ReadError{ReadError::Kind::Syntax, at},
                      format("JSON ไม่ถูกต้องที่ตำแหน่ง %d: %s", at, what));
}

// A syntax error at the current byte: what was expected and what is there.
void Reader::unexpected(std::string_view expected) {
  if (pos_ >= s_.size()) return syntax(offset(), format("ข้อมูลจบก่อนค่า JSON ครบ (ต้องมี%s)", expected));
  unsigned char c = uint8_t(s_[pos_]);
  std::string found;
  // Only visible ASCII is quoted as itself. A space, a control character or a single byte of a
  // longer UTF-8 sequence would be invisible or break the message, so it is shown in hex, such as
  // 0x0A.
  if (c > 0x20 && c < 0x7F) {
    found = format("'%s'", std::string(1, char(c)));
  } else {
    static constexpr char hex[] = "0123456789ABCDEF";
    found = std::string("ไบต์ 0x") + hex[c >> 4] + hex[c & 15];
  }
  syntax(offset(), format("ต้องมี%s แต่พบ %s", expected, found));
}

void Reader::remember(ReadError::Kind kind, size_t at, std::string text) {
  // Keeps the first error of any kind. syntaxFailed_ stays untouched, so reading goes on and a
  // later syntax error can still be found.
  if (err_) return;
  err_ = Error::typed(ReadError{kind, at}, std::move(text));
}

std::string Reader::where() const {
  // member_ is empty until readRecord names a member, so a mistyped top-level scalar is described
  // as the document's own value.
  return member_.empty() ? std::string("ค่าของเอกสาร") : format("สมาชิก \"%s\"", member_);
}

void Reader::typeError(size_t at, std::string_view want, Tok got) {
  remember(ReadError::Kind::Type, at,
           format("JSON ชนิดข้อมูลไม่ตรงที่ตำแหน่ง %d: %s ต้องเป็น%s แต่พบ%s", at, where(), want,
                  tokName(got)));
}

void Reader::notIntegerError(size_t at, std::string_view text) {
  remember(ReadError::Kind::Type, at,
           format("JSON ชนิดข้อมูลไม่ตรงที่ตำแหน่ง %d: %s ต้องเป็นจำนวนเต็ม แต่พบ %s", at, where(),
                  shortText(text)));
}

void Reader::rangeError(size_t at, std::string_view text, std::string_view typeName) {
  remember(ReadError::Kind::Range, at,
           format("JSON ค่าเกินช่วงที่ตำแหน่ง %d: %s มีค่า %s ซึ่งอยู่นอกช่วงของ %s", at, where(),
                  shortText(text), typeName));
}

void Reader::base64Error(size_t at) {
  remember(ReadError::Kind::Type, at,
           format("JSON ไม่ถูกต้องที่ตำแหน่ง %d: %s ต้องเป็นข้อความ Base64", at, where()));
}

// Consumes nothing but white space when it succeeds, so it can be called again before the value is
// read. Literals are verified in full here, while numbers and strings are judged by their first
// byte and checked by their read methods.
Tok Reader::peek() {
  if (syntaxFailed_) return Tok::Error;
  skipSpace();
  if (pos_ >= s_.size()) {
    unexpected("ค่า JSON");
    return Tok::Error;
  }
  auto literal = [&](std::string_view word, Tok tok) {
    for (size_t k = 0; k < word.size(); ++k) {
      if (pos_ + k >= s_.size() || s_[pos_ + k] != word[k]) {
        // Moves to the byte that differs, so "trux" at the start is reported at offset 3 and not
        // at its "t".
        pos_ += k;
        unexpected(format("คำว่า %s", word));
        return Tok::Error;
      }
    }
    return tok;
  };
  switch (s_[pos_]) {
    case '{': return Tok::Object;
    case '[': return Tok::Array;
    case '"': return Tok::String;
    case 't': return literal("true", Tok::True);
    case 'f': return literal("false", Tok::False);
    case 'n': return literal("null", Tok::Null);
    default:
      if (s_[pos_] == '-' || isDigit(s_[pos_])) return Tok::Number;
      unexpected("ค่า JSON");
      return Tok::Error;
  }
}

// Steps over the four letters unchecked, which is valid only after peek() has returned Tok::Null.
void Reader::readNull() { pos_ += 4; }

bool Reader::readBool() {
  // After peek() has returned True or False, the first letter is enough to tell them apart.
  bool v = s_[pos_] == 't';
  pos_ += v ? 4 : 5;
  return v;
}

// Needs pos_ on the "-" or digit that peek() saw. The result is a view into the input, not a copy,
// so it lasts only as long as the data given to the Reader.
std::string_view Reader::readNumber() {
  const size_t start = pos_;
  auto digits = [&] {
    if (pos_ >= s_.size() || !isDigit(s_[pos_])) {
      unexpected("ตัวเลข");
      return false;
    }
    while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
    return true;
  };
  if (s_[pos_] == '-') ++pos_;
  // A leading zero ends the integer part. "012" therefore reads as "0", and the "12" left over is
  // refused by whichever step comes next, as a missing separator or as trailing data.
  if (pos_ < s_.size() && s_[pos_] == '0') {
    ++pos_;
  } else if (!digits()) {
    return {};
  }
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    // At least one digit is required after the point, so "1." is a syntax error.
    if (!digits()) return {};
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (!digits()) return {};
  }
  return s_.substr(start, pos_ - start);
}

// On false, out may hold the part read so far, so callers that must keep their target read into a
// separate string first.
bool Reader::readString(std::string& out) {
  out.clear();
  ++pos_;  // the opening quote, seen by peek() or nextMember()
  for (;;) {
    if (pos_ >= s_.size()) {
      syntax(offset(), "ข้อความไม่มีเครื่องหมาย \" ปิดท้าย");
      return false;
    }
    const unsigned char c = uint8_t(s_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) {
      syntax(offset(), "อักขระควบคุมในข้อความต้องเขียนแบบ escape");
      return false;
    }
    if (c >= 0x80) {
      size_t len = utf8Length(s_, pos_);
      if (len == 0 && wellFormedUtf8_) {
        syntax(offset(), "ข้อความไม่ใช่ UTF-8 ที่ถูกต้อง");
        return false;
      }
      if (len == 0) {
        out += kReplacement;
        ++pos_;
      } else {
        out.append(s_.substr(pos_, len));
        pos_ += len;
      }
      continue;
    }
    if (c != '\\') {
      // Collects a run of plain ASCII and appends it in one go. The bytes that end the run are the
      // ones the branches above and below handle, so the two sets must change together.
      size_t end = pos_ + 1;
      while (end < s_.size()) {
        unsigned char d = uint8_t(s_[end]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++end;
      }
      out.append(s_.substr(pos_, end - pos_));
      pos_ = end;
      continue;
    }
    // Taken before pos_ moves on, so a bad escape is reported at its backslash.
    const size_t escAt = offset();
    if (pos_ + 1 >= s_.size()) {
      // Nothing follows the backslash; stepping over it makes the error point at the end of the
      // data.
      ++pos_;
      syntax(offset(), "ข้อความไม่มีเครื่องหมาย \" ปิดท้าย");
      return false;
    }
    const char e = s_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        long unit = hex4(s_, pos_);
        if (unit < 0) {
          syntax(escAt, "\\u ต้องตามด้วยเลขฐานสิบหกสี่หลัก");
          return false;
        }
        pos_ += 4;
        uint32_t cp = uint32_t(unit);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // Only a following \u low surrogate completes the pair; otherwise this half
          // stands alone and the next escape is read on its own.
          long low = pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u'
                         ? hex4(s_, pos_ + 2)
                         : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            // Skips the second escape whole: backslash, u and four digits.
            pos_ += 6;
            appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(low) - 0xDC00));
          } else {
            out += kReplacement;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          out += kReplacement;
        } else {
          appendUtf8(out, cp);
        }
        break;
      }
      default:
        syntax(escAt, "escape ในข้อความไม่ถูกต้อง");
        return false;
    }
  }
}

// Opens one level, and the matching closing bracket in nextMember() or nextItem() takes it back.
// Counting before descending is what bounds the recursion of skipValue, readValue and the typed
// read.
bool Reader::enter(char open) {
  if (syntaxFailed_ || pos_ >= s_.size() || s_[pos_] != open) {
    unexpected(open == '{' ? " '{'" : " '['");
    return false;
  }
  // The 512th level is accepted and the 513th refused. The error is final like a syntax error and
  // replaces a remembered type error; depth_ is not lowered again because reading ends here.
  if (++depth_ > maxDepth) {
    syntaxFailed_ = true;
    err_ = Error::typed(ReadError{ReadError::Kind::Depth, offset()},
                        format("JSON ซ้อนกันลึกเกิน %d ชั้นที่ตำแหน่ง %d", maxDepth, offset()));
    return false;
  }
  ++pos_;
  return true;
}

bool Reader::enterObject() { return enter('{'); }
bool Reader::enterArray() { return enter('['); }

// The caller starts with first set to true and must consume one value after each true result.
// False means either the end of the object or an error, which only failed() or finish() can tell
// apart.
bool Reader::nextMember(bool& first, std::string& name) {
  if (syntaxFailed_) return false;
  skipSpace();
  if (pos_ < s_.size() && s_[pos_] == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (pos_ >= s_.size() || s_[pos_] != ',') {
      unexpected(" ',' หรือ '}'");
      return false;
    }
    ++pos_;
    skipSpace();
  }
  // After a comma only a name is accepted, so {"a":1,} is refused here rather than taken as a
  // closed object.
  if (pos_ >= s_.size() || s_[pos_] != '"') {
    unexpected(first ? "ชื่อสมาชิกหรือ '}'" : "ชื่อสมาชิก");
    return false;
  }
  if (!readString(name)) return false;
  skipSpace();
  if (pos_ >= s_.size() || s_[pos_] != ':') {
    unexpected(" ':' หลังชื่อสมาชิก");
    return false;
  }
  ++pos_;
  first = false;
  return true;
}

bool Reader::nextItem(bool& first) {
  if (syntaxFailed_) return false;
  skipSpace();
  if (pos_ < s_.size() && s_[pos_] == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (pos_ >= s_.size() || s_[pos_] != ',') {
      unexpected(" ',' หรือ ']'");
      return false;
    }
    // A "]" after the comma is not tested here. The caller's next peek() rejects it because no
    // value starts with it, so [1,] is still an error.
    ++pos_;
  }
  first = false;
  return true;
}

// Applies the same grammar and depth checks as real reading. After an error the recursion unwinds
// by itself, since nextItem() and nextMember() return false once syntaxFailed_ is set.
void Reader::skipValue() {
  bool first = true;
  switch (peek()) {
    case Tok::Null: return readNull();
    case Tok::True:
    case Tok::False: readBool(); return;
    case Tok::Number: readNumber(); return;
    // scratch_ is shared by every level of the recursion. That works because skipped strings and
    // member names are not looked at again.
    case Tok::String: readString(scratch_); return;
    case Tok::Array:
      if (!enterArray()) return;
      while (nextItem(first)) skipValue();
      return;
    case Tok::Object:
      if (!enterObject()) return;
      while (nextMember(first, scratch_)) skipValue();
      return;
    case Tok::Error: return;
  }
}

void Reader::readValue(Value& out) {
  // Filling starts from null, and after an error out can be left partly built, which is why
  // parse() reads into a local Value.
  out = Value();
  bool first = true;
  switch (peek()) {
    case Tok::Null: return readNull();
    case Tok::True:
    case Tok::False: out = Value::boolean(readBool()); return;
    case Tok::Number: {
      std::string_view text = readNumber();
      if (syntaxFailed_) return;
      out.kind_ = Value::Kind::Number;
      // Keeps the spelling from the document, so digits beyond double precision are not lost.
      out.text_ = text;
      return;
    }
    case Tok::String: {
      std::string s;
      if (readString(s)) out = Value::string(std::move(s));
      return;
    }
    case Tok::Array:
      if (!enterArray()) return;
      out.kind_ = Value::Kind::Array;
      while (nextItem(first)) {
        out.items_.emplace_back();
        // The element is filled where it stands. The reference stays valid because reading a child
        // changes only the child's vectors, not this one.
        readValue(out.items_.back());
      }
      return;
    case Tok::Object: {
      if (!enterObject()) return;
      out.kind_ = Value::Kind::Object;
      std::string name;
      while (nextMember(first, name)) {
        // name can be reused after the move because readString clears it before writing. Repeated
        // names are all appended, leaving the choice to find().
        out.members_.emplace_back(std::move(name), Value());
        readValue(out.members_.back().second);
      }
      return;
    }
    case Tok::Error: return;
  }
}

// ---- Writer ----

void Writer::newline() {
  out_ += '\n';
  out_.append(2 * counts_.size(), ' ');
}

// Runs before every value. After a name the separator is already written, so only the flag is
// cleared, and at the top level there is nothing to separate.
void Writer::beforeValue() {
  if (afterName_) {
    afterName_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The old count is tested: the first element sees 0 and gets no comma, the second sees 1 and
  // does.
  if (counts_.back()++ > 0) out_ += ',';
  if (indent_) newline();
}

void Writer::beginObject() {
  beforeValue();
  out_ += '{';
  counts_.push_back(0);
}

void Writer::endObject() {
  size_t n = counts_.back();
  // Popping before newline() puts the closing brace at the indentation of the enclosing level. The
  // count is read first because an empty object stays "{}" with no line break.
  counts_.pop_back();
  if (n > 0 && indent_) newline();
  out_ += '}';
}

void Writer::beginArray() {
  beforeValue();
  out_ += '[';
  counts_.push_back(0);
}

void Writer::endArray() {
  size_t n = counts_.back();
  counts_.pop_back();
  if (n > 0 && indent_) newline();
  out_ += ']';
}

// Needs an open object and must be followed by exactly one value. The name does the counting for
// the pair, so beforeValue() does not count the value again.
void Writer::name(std::string_view n) {
  if (counts_.back()++ > 0) out_ += ',';
  if (indent_) newline();
  appendQuoted(out_, n);
  out_ += indent_ ? ": " : ":";
  afterName_ = true;
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

void Writer::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void Writer::integer(int64_t v) {
  beforeValue();
  // Room enough, as the longest int64_t text takes 20 characters with its sign.
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void Writer::unsignedInteger(uint64_t v) {
  beforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Infinities and NaN have no JSON spelling; they are written as null.
void Writer::floating(double v) {
  if (!std::isfinite(v)) return null();
  beforeValue();
  char buf[64];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Kept apart from the double overload so that the shortest form is found for float: 0.1f is
// written 0.1, while widening it first would give 0.10000000149011612.
void Writer::floating(float v) {
  if (!std::isfinite(v)) return null();
  beforeValue();
  char buf[64];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void Writer::string(std::string_view s) {
  beforeValue();
  appendQuoted(out_, s);
}

void Writer::bytes(std::span<const uint8_t> b) { string(jov::base64Encode(b)); }

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return null();
    case Value::Kind::Bool: return boolean(v.asBool());
    case Value::Kind::Number:
      beforeValue();
      // Written as stored, without conversion, so 1.50 or a very long integer comes out digit for
      // digit.
      out_ += v.text();
      return;
    case Value::Kind::String: return string(v.text());
    case Value::Kind::Array:
      beginArray();
      for (const Value& item : v.items()) value(item);
      return endArray();
    case Value::Kind::Object:
      beginObject();
      for (const auto& [n, item] : v.members()) {
        name(n);
        value(item);
      }
      return endObject();
  }
}

}  // namespace detail

Error parse(std::string_view data, Value& out) {
  detail::Reader r(data);
  if (Error e = r.start()) return e;
  // A local target keeps out unchanged when reading fails or when finish() finds trailing data.
  Value v;
  r.readValue(v);
  if (Error e = r.finish()) return e;
  out = std::move(v);
  return {};
}

Error check(std::string_view data, const CheckOptions& options) {
  detail::Reader r(data, options.wellFormedUtf8);
  if (Error e = r.start()) return e;
  // Skipping never compares a value with a wanted type, so only empty input, syntax, depth or
  // trailing data can fail here.
  r.skipValue();
  return r.finish();
}

Error parse(std::span<const uint8_t> data, Value& out) {
  return parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), out);
}

}  // namespace jov::json

// Strict JSON reading and writing for the launcher's records.
//
// A record is a plain struct that lists its members once:
//
//   struct Artifact {
//     std::string URL; int64_t Size = 0;
//     static constexpr auto jsonFields() {
//       return std::make_tuple(jov::json::field("url", &Artifact::URL),
//                              jov::json::field("size", &Artifact::Size, jov::json::omitEmpty));
//     }
//   };
//
// decode() reads exactly one JSON value (RFC 8259) into a record, a container or a scalar:
//   - a UTF-8 byte-order mark in front of the document is skipped;
//   - members the record does not list are skipped (still syntax-checked); names match
//     without regard to ASCII letter case, an exact match winning (else the first listed
//     member that matches loosely); a repeated member replaces the earlier one as a whole;
//   - the document's own record is filled in place: members it does not mention keep their
//     values; nested records, lists and maps are built afresh;
//   - null leaves a member unchanged, except that it empties a std::optional and makes a
//     json::Value null; a null list element or map value is a default value;
//   - integer members take integer literals only, range-checked on the digits;
//   - in strings, every byte that is not part of well-formed UTF-8 and every unpaired
//     \u surrogate becomes U+FFFD; raw control characters are refused;
//   - objects and arrays nest at most maxDepth deep;
//   - only white space may follow the value, anything else is "JSON มีข้อมูลเกิน".
// On failure the target is left as it was. Other failures are Thai texts that start with
// "JSON " and name the byte offset; they carry a ReadError for code that needs the details.
// A syntax error anywhere in the value outweighs a wrong type found before it; the first
// wrong type outweighs trailing data.
//
// encode() / encodeIndent() write members in declared order, std::map keys in byte order,
// integers exactly, doubles in the shortest form that reads back to the same value, and
// json::Bytes as standard Base64.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace jov::json {

namespace detail {
class Reader;
}

// Bytes written and read as standard Base64 text ("=" padding).
struct Bytes : std::vector<uint8_t> {
  using std::vector<uint8_t>::vector;
  Bytes() = default;
  explicit Bytes(std::vector<uint8_t> v) : std::vector<uint8_t>(std::move(v)) {}
};

// A JSON value kept as it was read: numbers keep their original text, object members
// keep document order (repeated names included).
class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
  using Member = std::pair<std::string, Value>;

  Value() = default;  // null
  static Value boolean(bool b);
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  static Value number(I v) {
    if constexpr (std::is_signed_v<I>) return numberFromInt(static_cast<int64_t>(v));
    else return numberFromUint(static_cast<uint64_t>(v));
  }
  // A non-finite double has no JSON form and gives null.
  static Value number(double v);
  static Value string(std::string s);
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isBool() const { return kind_ == Kind::Bool; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }

  // The boolean; false for any other kind.
  bool asBool() const { return kind_ == Kind::Bool && bool_; }
  // A string's content or a number's original text; empty for other kinds.
  const std::string& text() const { return text_; }
  // A number as an exact integer or a double; empty when not a number, not an integer
  // literal, or out of range.
  std::optional<int64_t> asInt64() const;
  std::optional<uint64_t> asUint64() const;
  std::optional<double> asDouble() const;

  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }
  // The last member with exactly this name (the one decode() would keep), or null.
  const Value* find(std::string_view name) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class detail::Reader;

  static Value numberFromInt(int64_t v);
  static Value numberFromUint(uint64_t v);

  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// Details of a reading failure other than trailing data.
struct ReadError {
  enum class Kind { Empty, Syntax, Type, Range, Depth };
  Kind kind;
  size_t offset;  // byte offset in the data as given, byte-order mark included
};

// The error for anything after the first value; recognisable with is().
extern const Error errTrailingData;

// Objects and arrays nested deeper than this are refused.
inline constexpr int maxDepth = 512;

// ---- record description ----

struct OmitEmpty {};
// Leave the member out when it is zero, false, empty or an absent optional.
inline constexpr OmitEmpty omitEmpty{};

template <class Rec, class M>
struct Field {
  std::string_view name;
  M Rec::*member;
  bool omitEmpty;
};

template <class Rec, class M>
constexpr Field<Rec, M> field(std::string_view name, M Rec::*member) {
  return {name, member, false};
}
template <class Rec, class M>
constexpr Field<Rec, M> field(std::string_view name, M Rec::*member, OmitEmpty) {
  return {name, member, true};
}

namespace detail {

template <class T>
concept Record = requires { T::jsonFields(); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
inline constexpr bool isInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

enum class Tok { Null, True, False, Number, String, Array, Object, Error };

// The tokenizer behind decode() and parse(). It stops at the first syntax error; type and
// range errors are remembered (the first one counts) while reading goes on, so that a
// syntax error later in the value still wins.
class Reader {
 public:
  // wellFormedUtf8: a string holding anything but well-formed UTF-8 is a syntax error
  // instead of reading as U+FFFD.
  explicit Reader(std::string_view data, bool wellFormedUtf8 = false);

  // Empty input (after the byte-order mark and white space) is an error.
  Error start();
  // After the first value: the remembered error, else the trailing-data check.
  Error finish();

  // The kind of the next value, white space skipped; Tok::Error after a syntax error.
  Tok peek();
  size_t offset() const { return base_ + pos_; }

  void readNull();
  bool readBool();
  // The number's text as written; empty after an error.
  std::string_view readNumber();
  // A string with escapes resolved and invalid UTF-8 replaced by U+FFFD.
  bool readString(std::string& out);

  // Objects: enterObject() then `while (nextMember(first, name)) { read value }`.
  bool enterObject();
  bool nextMember(bool& first, std::string& name);
  bool enterArray();
  bool nextItem(bool& first);

  void skipValue();
  void readValue(Value& out);

  // Names the member whose value is read next, for error texts.
  void setMember(std::string_view name) { member_ = name; }
  // Remembers a wrong-type error for the value starting at `at` (already consumed or
  // not); the caller skips the value.
  void typeError(size_t at, std::string_view want, Tok got);
  void notIntegerError(size_t at, std::string_view text);
  void rangeError(size_t at, std::string_view text, std::string_view typeName);
  void base64Error(size_t at);

  bool failed() const { return syntaxFailed_; }

 private:
  void syntax(size_t at, std::string_view what);
  void unexpected(std::string_view expected);
  void remember(ReadError::Kind kind, size_t at, std::string text);
  void skipSpace();
  bool enter(char open);
  std::string where() const;

  std::string_view s_;
  size_t base_ = 0;
  size_t pos_ = 0;
  int depth_ = 0;
  bool syntaxFailed_ = false;
  bool wellFormedUtf8_ = false;
  Error err_;
  std::string member_;
  std::string scratch_;
};

// The writer behind encode() and encodeIndent().
class Writer {
 public:
  explicit Writer(bool indent) : indent_(indent) {}
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void name(std::string_view n);
  void null();
  void boolean(bool b);
  void integer(int64_t v);
  void unsignedInteger(uint64_t v);
  void floating(double v);
  void floating(float v);
  void string(std::string_view s);
  void bytes(std::span<const uint8_t> b);
  void value(const Value& v);
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();

  std::string out_;
  bool indent_;
  bool afterName_ = false;
  std::vector<size_t> counts_;  // values written so far at each open level
};

// Non-template helpers shared by the templates below.
int matchField(const std::string_view* names, size_t count, std::string_view name);
enum class IntResult { Ok, NotInteger, OutOfRange };
IntResult parseSigned(std::string_view text, int64_t min, int64_t max, int64_t& out);
IntResult parseUnsigned(std::string_view text, uint64_t max, uint64_t& out);
bool parseDouble(std::string_view text, double& out);
bool parseFloat(std::string_view text, float& out);
bool decodeBase64(std::string_view text, std::vector<uint8_t>& out);
std::string_view intTypeName(bool isSigned, size_t size);

template <class T>
void read(Reader& r, T& out);

template <class Rec>
void readRecord(Reader& r, Rec& out) {
  static constexpr auto fields = Rec::jsonFields();
  constexpr size_t n = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
  static constexpr auto names =
      std::apply([](const auto&... f) { return std::array<std::string_view, n>{f.name...}; },
                 Rec::jsonFields());
  if (!r.enterObject()) return;
  bool first = true;
  std::string name;
  while (r.nextMember(first, name)) {
    int idx = matchField(names.data(), n, name);
    if (idx < 0) {
      r.skipValue();
      continue;
    }
    std::apply(
        [&](const auto&... f) {
          int i = 0;
          (((i++ == idx) ? (r.setMember(f.name), read(r, out.*(f.member)), 0) : 0), ...);
        },
        fields);
  }
}

// Reads the next value into out, replacing what out held; null leaves out unchanged
// (empties an optional, nulls a Value).
template <class T>
void read(Reader& r, T& out) {
  Tok t = r.peek();
  if (t == Tok::Error) return;
  if (t == Tok::Null) {
    r.readNull();
    if constexpr (IsOptional<T>::value) out.reset();
    else if constexpr (std::is_same_v<T, Value>) out = Value();
    return;
  }
  const size_t start = r.offset();  // peek() skipped the white space
  if constexpr (std::is_same_v<T, Value>) {
    r.readValue(out);
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type v{};
    read(r, v);
    out = std::move(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (t != Tok::True && t != Tok::False) {
      r.typeError(start, "ค่าจริงเท็จ", t);
      return r.skipValue();
    }
    out = r.readBool();
  } else if constexpr (isInteger<T>) {
    if (t != Tok::Number) {
      r.typeError(start, "จำนวนเต็ม", t);
      return r.skipValue();
    }
    std::string_view text = r.readNumber();
    if (r.failed()) return;
    IntResult res;
    T v{};
    if constexpr (std::is_signed_v<T>) {
      int64_t x = 0;
      res = parseSigned(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), x);
      v = static_cast<T>(x);
    } else {
      uint64_t x = 0;
      res = parseUnsigned(text, std::numeric_limits<T>::max(), x);
      v = static_cast<T>(x);
    }
    if (res == IntResult::NotInteger) return r.notIntegerError(start, text);
    if (res == IntResult::OutOfRange)
      return r.rangeError(start, text, intTypeName(std::is_signed_v<T>, sizeof(T)));
    out = v;
  } else if constexpr (std::is_floating_point_v<T>) {
    static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>);
    if (t != Tok::Number) {
      r.typeError(start, "ตัวเลข", t);
      return r.skipValue();
    }
    std::string_view text = r.readNumber();
    if (r.failed()) return;
    T v{};
    bool ok;
    if constexpr (std::is_same_v<T, double>) ok = parseDouble(text, v);
    else ok = parseFloat(text, v);
    if (!ok) return r.rangeError(start, text, std::is_same_v<T, double> ? "double" : "float");
    out = v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (t != Tok::String) {
      r.typeError(start, "ข้อความ", t);
      return r.skipValue();
    }
    std::string v;
    if (r.readString(v)) out = std::move(v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    if (t != Tok::String) {
      r.typeError(start, "ข้อความ Base64", t);
      return r.skipValue();
    }
    std::string text;
    if (!r.readString(text)) return;
    std::vector<uint8_t> v;
    if (!decodeBase64(text, v)) return r.base64Error(start);
    out = Bytes(std::move(v));
  } else if constexpr (IsVector<T>::value) {
    if (t != Tok::Array) {
      r.typeError(start, "อาร์เรย์", t);
      return r.skipValue();
    }
    T v;
    if (!r.enterArray()) return;
    bool first = true;
    while (r.nextItem(first)) {
      typename T::value_type item{};
      read(r, item);
      v.push_back(std::move(item));
    }
    out = std::move(v);
  } else if constexpr (IsStringMap<T>::value) {
    if (t != Tok::Object) {
      r.typeError(start, "ออบเจกต์", t);
      return r.skipValue();
    }
    T v;
    if (!r.enterObject()) return;
    bool first = true;
    std::string name;
    while (r.nextMember(first, name)) {
      auto it = v.insert_or_assign(name, typename T::mapped_type{}).first;
      read(r, it->second);
    }
    out = std::move(v);
  } else if constexpr (Record<T>) {
    if (t != Tok::Object) {
      r.typeError(start, "ออบเจกต์", t);
      return r.skipValue();
    }
    T v{};
    readRecord(r, v);
    out = std::move(v);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (std::is_same_v<T, Value>) return v.isNull();
  else if constexpr (IsOptional<T>::value) return !v.has_value();
  else if constexpr (Record<T>) return false;
  else return v.empty();  // strings, Bytes, vectors, maps
}

template <class T>
void write(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (isInteger<T>) {
    if constexpr (std::is_signed_v<T>) w.integer(static_cast<int64_t>(v));
    else w.unsignedInteger(static_cast<uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.floating(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    w.bytes(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    w.value(v);
  } else if constexpr (IsOptional<T>::value) {
    if (v) write(w, *v);
    else w.null();
  } else if constexpr (IsVector<T>::value) {
    w.beginArray();
    for (const auto& item : v) write(w, item);
    w.endArray();
  } else if constexpr (IsStringMap<T>::value) {
    w.beginObject();
    for (const auto& [k, item] : v) {
      w.name(k);
      write(w, item);
    }
    w.endObject();
  } else if constexpr (Record<T>) {
    w.beginObject();
    std::apply(
        [&](const auto&... f) {
          ((f.omitEmpty && isEmpty(v.*(f.member)) ? void() : (w.name(f.name), write(w, v.*(f.member)))),
           ...);
        },
        T::jsonFields());
    w.endObject();
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

// The document's own record is filled in place, so members it does not mention keep the
// caller's values; everything below it is replaced as a whole.
template <class T>
void readTop(Reader& r, T& out) {
  if constexpr (Record<T>) {
    if (r.peek() == Tok::Object) return readRecord(r, out);
  }
  read(r, out);
}

}  // namespace detail

// Reads data into out under the strict rules above.
template <class T>
Error decode(std::string_view data, T& out) {
  detail::Reader r(data);
  if (Error e = r.start()) return e;
  T v(out);
  detail::readTop(r, v);
  if (Error e = r.finish()) return e;
  out = std::move(v);
  return {};
}
template <class T>
Error decode(std::span<const uint8_t> data, T& out) {
  return decode(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), out);
}

// The dynamic reader, with the same byte-order mark, syntax and trailing-data rules.
Error parse(std::string_view data, Value& out);
Error parse(std::span<const uint8_t> data, Value& out);

// Extra rules for a document that is judged before anything reads it.
struct CheckOptions {
  // Strings must be well-formed UTF-8 (validUtf8 of base/encoding.h); without this, each
  // byte that is not reads as U+FFFD.
  bool wellFormedUtf8 = false;
};

// Whether data is exactly one JSON value under the reading rules above (byte-order mark,
// grammar, nesting, trailing data) and the options, without keeping what it holds.
Error check(std::string_view data, const CheckOptions& options = {});

// Compact form.
template <class T>
std::string encode(const T& v) {
  detail::Writer w(false);
  detail::write(w, v);
  return w.take();
}

// Two-space indentation, ": " after names, "{}" / "[]" when empty, no final line feed.
template <class T>
std::string encodeIndent(const T& v) {
  detail::Writer w(true);
  detail::write(w, v);
  return w.take();
}

// Reads a dynamic value into a typed target, as decode() of its compact form.
template <class T>
Error fromValue(const Value& v, T& out) {
  return decode(encode(v), out);
}

}  // namespace jov::json

/*
 * Drives the JSON reader and writer mostly through tables of input text and expected outcome.
 * Records list their members in jsonFields(), and the same list serves decode(), fromValue() and
 * the encoders. Many cases run through more than one entry point (typed decode(), parse() into a
 * Value, check()), since these must agree on grammar, nesting limit and errors. Positioned
 * failures go to expectReadError(), while trailing data is compared with its own error value
 * because its text carries no offset. The tests share only the record types below and each builds
 * its own targets, so they can run in any order.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace jov {
namespace {

using json::ReadError;

// The small record used as a member, a map value, an optional and a list element. The defaulted
// comparison lets a test check both fields at once, including that one left out of the text is
// back at its default.
struct Inner {
  std::string Name;
  int32_t Count = 0;
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("name", &Inner::Name), json::field("count", &Inner::Count));
  }
  bool operator==(const Inner&) const = default;
};

// Has one member for each kind of target the decode tests aim at. The names in jsonFields() are
// part of the tests: expected offsets are counted from their lengths, so renaming "str" to
// something longer would shift the numbers in the tables.
struct Rec {
  std::string Str;
  int64_t I64 = 0;
  uint64_t U64 = 0;
  int32_t I32 = 0;
  uint32_t U32 = 0;
  uint8_t U8 = 0;
  bool Flag = false;
  double D = 0;
  std::vector<int> List;
  std::map<std::string, Inner, std::less<>> Map;
  std::optional<std::string> Opt;
  std::optional<Inner> OptInner;
  Inner Nested;
  json::Bytes Data;
  json::Value Extra;
  static constexpr auto jsonFields() {
    return std::make_tuple(
        json::field("str", &Rec::Str), json::field("i64", &Rec::I64), json::field("u64", &Rec::U64),
        json::field("i32", &Rec::I32), json::field("u32", &Rec::U32), json::field("u8", &Rec::U8),
        json::field("flag", &Rec::Flag), json::field("d", &Rec::D), json::field("list", &Rec::List),
        json::field("map", &Rec::Map), json::field("opt", &Rec::Opt),
        json::field("optInner", &Rec::OptInner), json::field("nested", &Rec::Nested),
        json::field("data", &Rec::Data), json::field("extra", &Rec::Extra));
  }
};

// Two members whose names differ only in case, a third matched only loosely, and one
// whose name a Unicode-aware folding would confuse with a non-ASCII letter.
struct Cased {
  // The names here differ from the JSON ones: lower is bound to "url" and upper to "URL". Their
  // order in jsonFields() matters, because a loose match falls to the first one listed.
  std::string lower, upper, name, kind;
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("url", &Cased::lower), json::field("URL", &Cased::upper),
                           json::field("Name", &Cased::name), json::field("kind", &Cased::kind));
  }
};

// Checks a failure's kind and offset, and that its text says both.
void expectReadError(const Error& err, ReadError::Kind kind, size_t offset, const std::string& input) {
  // Table loops call this helper, so the trace is what tells which input failed. A failed ASSERT
  // below returns from the helper only, and the caller's loop goes on with its next case.
  SCOPED_TRACE("input: " + input);
  ASSERT_TRUE(err);
  const ReadError* re = as<ReadError>(err);
  ASSERT_NE(re, nullptr) << err.text();
  EXPECT_EQ(int(re->kind), int(kind)) << err.text();
  EXPECT_EQ(re->offset, offset) << err.text();
  // Searching backwards from position 0 can only match at position 0, so this is a prefix test.
  EXPECT_EQ(err.text().rfind("JSON ", 0), 0u) << err.text();
  EXPECT_NE(err.text().find("ตำแหน่ง " + std::to_string(offset)), std::string::npos) << err.text();
}

// Offsets are byte positions in the input as given. With the three-byte mark in front, the value
// in {"i64":"7"} starts at 3 + 7 = 10. Empty input is reported at its end, after whatever mark and
// white space were skipped, so the mark and two spaces give 5.
TEST(JsonDecode, ByteOrderMarkWhiteSpaceAndEmptyInput) {
  struct Case {
    std::string in;
    bool ok;
    ReadError::Kind kind = ReadError::Kind::Empty;
    size_t offset = 0;
  } cases[] = {
      {"\xEF\xBB\xBF{\"i64\":7}", true},
      {"{\"i64\":7}\n", true},
      {" \t\r\n{\"i64\":7} \r\n\t", true},
      {"", false, ReadError::Kind::Empty, 0},
      {" \n\t", false, ReadError::Kind::Empty, 3},
      {"\xEF\xBB\xBF", false, ReadError::Kind::Empty, 3},     // the mark alone: nothing left
      {"\xEF\xBB\xBF  ", false, ReadError::Kind::Empty, 5},
      {"\xEF\xBB", false, ReadError::Kind::Syntax, 0},         // too short to be the mark
      {" \xEF\xBB\xBF{}", false, ReadError::Kind::Syntax, 1},  // only at the very start
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", false, ReadError::Kind::Syntax, 3},
      // offsets count the skipped mark
      {"\xEF\xBB\xBF{\"i64\":\"7\"}", false, ReadError::Kind::Type, 10},
  };
  for (const auto& c : cases) {
    // A fresh record starts with I64 at 0, so finding 7 afterwards shows that this input was read.
    Rec r;
    Error err = json::decode(c.in, r);
    if (c.ok) {
      EXPECT_FALSE(err) << c.in << ": " << err.text();
      EXPECT_EQ(r.I64, 7);
    } else {
      expectReadError(err, c.kind, c.offset, c.in);
    }
  }
}

// Once a complete value has been read, only space, tab, carriage return and line feed may follow.
// A vertical tab, a control byte or a second byte order mark counts as data, and it makes no
// difference whether what follows would be valid JSON by itself.
TEST(JsonDecode, AnythingAfterTheFirstValueIsTrailingData) {
  const std::string inputs[] = {"{}{}", "{} x", "{}\n]", "{} {", "{}\"", "{} \x01", "{}\xEF\xBB\xBF",
                                "{} null", "{},", "{}\n\v"};
  for (const auto& in : inputs) {
    Rec r;
    Error err = json::decode(in, r);
    EXPECT_EQ(err.text(), "JSON มีข้อมูลเกิน") << in;
    EXPECT_TRUE(is(err, json::errTrailingData)) << in;
    json::Value v;
    EXPECT_EQ(json::parse(in, v).text(), "JSON มีข้อมูลเกิน") << in;
  }
  // A number at the top level ends where the grammar lets it end. In "01" the value is 0 and the 1
  // is left over, so this is trailing data and not a syntax error. Inside a list the same text is
  // a syntax error, because a comma or bracket has to follow the 0; see "[01]" in the next test.
  for (std::string in : {"1 2", "0 0", "01", "-01", "1x", "null 1", "nullnull"}) {
    int64_t n = 0;
    EXPECT_EQ(json::decode(in, n).text(), "JSON มีข้อมูลเกิน") << in;
    json::Value v;
    EXPECT_EQ(json::parse(in, v).text(), "JSON มีข้อมูลเกิน") << in;
  }
}

TEST(JsonDecode, SyntaxErrorsNameTheOffset) {
  struct Case {
    std::string in;
    size_t offset;
  } cases[] = {
      {"{\"a\":}", 5},        {"{\"a\" 1}", 5},       {"[1,]", 3},           {"{\"a\":1,}", 7},
      {"{\"a\":tru}", 8},     {"nul", 3},            {"\"a\x01\"", 2},      {"\"a\tb\"", 2},
      {"[\"a\x1f\"]", 3},     {"\"\\q\"", 1},         {"\"\\u12\"", 1},      {"\"\\u12G4\"", 1},
      {"\"abc", 4},           {"\"abc\\", 5},         {"{", 1},              {"[", 1},
      {"[1", 2},              {"-", 1},              {"1.", 2},             {"1.e5", 2},
      {"1e", 2},              {"1e+", 3},            {"+1", 0},             {".5", 0},
      {"'a'", 0},             {"NaN", 0},            {"[1 2]", 3},          {"{\"a\":1 \"b\":2}", 7},
      {"{1:2}", 1},           {"[01]", 2},           {"[-01]", 3},          {"{\"a\":[1,{\"b\":}]}", 13},
      {"{\"a\"", 4},          {"[,1]", 1},           {"{,}", 1},            {"]", 0},
  };
  for (const auto& c : cases) {
    json::Value v;
    expectReadError(json::parse(c.in, v), ReadError::Kind::Syntax, c.offset, c.in);
    Rec r;  // the typed reader applies the same grammar, also to members it skips
    // The prefix {"skipped": is 11 bytes long, hence the shift. The object is left unclosed on
    // purpose: a closing brace would become part of an unfinished string such as "abc and move the
    // offset at which the input runs out.
    expectReadError(json::decode("{\"skipped\":" + c.in, r), ReadError::Kind::Syntax,
                    c.offset + 11, c.in);
  }
}

// An exact name goes to its own member whatever the order in the text. A name that differs in case
// still counts as an occurrence of the member it falls to, so in {"uRL":"c","url":"d"} both reach
// lower and the later "d" stays. Folding covers ASCII letters only, and a space or a missing
// letter prevents a match.
TEST(JsonDecode, MembersMatchIgnoringCaseWithExactWinning) {
  struct Case {
    std::string in;
    std::string lower, upper, name, kind;
  } cases[] = {
      {R"({"URL":"a","url":"b"})", "b", "a", "", ""},
      {R"({"url":"b","URL":"a"})", "b", "a", "", ""},
      {R"({"Url":"c"})", "c", "", "", ""},  // no exact match: the first listed member
      {R"({"uRL":"c","url":"d"})", "d", "", "", ""},
      {R"({"NAME":"n"})", "", "", "n", ""},
      {R"({"nAmE":"x","name":"y"})", "", "", "y", ""},
      {R"({"\u0055RL":"e"})", "", "e", "", ""},  // names are compared after unescaping
      {"{\"\xE2\x84\xAAind\":\"k\"}", "", "", "", ""},  // KELVIN SIGN is not an ASCII K
      {R"({"KIND":"k"})", "", "", "", "k"},
      {R"({"url ":"x","ur":"y"})", "", "", "", ""},
  };
  for (const auto& c : cases) {
    Cased r;
    ASSERT_FALSE(json::decode(c.in, r)) << c.in;
    EXPECT_EQ(r.lower, c.lower) << c.in;
    EXPECT_EQ(r.upper, c.upper) << c.in;
    EXPECT_EQ(r.name, c.name) << c.in;
    EXPECT_EQ(r.kind, c.kind) << c.in;
  }
}

// A repeat replaces and never merges. The second "nested" has no count, and the 5 from the first
// must not survive, so the result is {"b", 0}. Likewise the second "map" drops "j", and within it
// the second "k" wins.
TEST(JsonDecode, RepeatedMemberReplacesTheEarlierOne) {
  Rec r;
  ASSERT_FALSE(json::decode(R"({
    "i64": 1, "i64": 2,
    "list": [1, 2, 3], "list": [4],
    "nested": {"name": "a", "count": 5}, "nested": {"name": "b"},
    "map": {"k": {"count": 1}, "j": {}}, "map": {"k": {"name": "z"}, "k": {"name": "y"}}
  })", r));
  EXPECT_EQ(r.I64, 2);
  EXPECT_EQ(r.List, std::vector<int>{4});
  EXPECT_EQ(r.Nested, (Inner{"b", 0}));
  ASSERT_EQ(r.Map.size(), 1u);
  EXPECT_EQ(r.Map["k"], (Inner{"y", 0}));
}

TEST(JsonDecode, UnknownMembersAreSkippedButChecked) {
  Rec r;
  ASSERT_FALSE(json::decode(
      R"({"zzz": {"a": [1, {"b": null}, "\ud83d\ude00", -1.5e-3, true]}, "i64": 5, "I64x": "s"})", r));
  EXPECT_EQ(r.I64, 5);
  // The skipped list breaks at the closing brace: eight bytes come before the bracket, then the
  // bracket, the 1 and the comma, which puts the brace at 11.
  expectReadError(json::decode(R"({"zzz": [1,}, "i64": 5})", r), ReadError::Kind::Syntax, 11,
                  "unknown member");
  EXPECT_EQ(r.I64, 5);
}

// Range means an integer literal that the member cannot hold; Type means the text is no integer
// literal at all. A fraction or exponent makes it the latter even when the value is whole, as in
// 1.0 or 1e3. An unsigned member refuses any minus sign, including that of -0, as out of range.
TEST(JsonDecode, IntegersAreExactAndRangeChecked) {
  using K = ReadError::Kind;
  struct Case {
    std::string member, number;
    bool ok;
    K kind = K::Range;
  } cases[] = {
      {"i64", "9223372036854775807", true},
      {"i64", "-9223372036854775808", true},
      {"i64", "9223372036854775808", false},
      {"i64", "-9223372036854775809", false},
      {"i64", "-0", true},
      {"i64", "100000000000000000000000000000000000000000000000000000000000", false},
      {"u64", "18446744073709551615", true},
      {"u64", "18446744073709551616", false},
      {"u64", "0", true},
      {"u64", "-0", false},
      {"u64", "-1", false},
      {"i32", "2147483647", true},
      {"i32", "-2147483648", true},
      {"i32", "2147483648", false},
      {"i32", "-2147483649", false},
      {"u32", "4294967295", true},
      {"u32", "4294967296", false},
      {"u8", "255", true},
      {"u8", "256", false},
      {"i64", "1.0", false, K::Type},
      {"i64", "1e3", false, K::Type},
      {"i64", "1E0", false, K::Type},
      {"u64", "0.5", false, K::Type},
      {"i64", "\"1\"", false, K::Type},
  };
  for (const auto& c : cases) {
    const std::string in = "{\"" + c.member + "\":" + c.number + "}";
    Rec r;
    // 42 is a marker no case uses as its number. It shows that a successful "0" was really stored,
    // and that a refused number left the record alone.
    r.I64 = r.I32 = 42;
    r.U64 = r.U32 = r.U8 = 42;
    Error err = json::decode(in, r);
    if (!c.ok) {
      // The number starts after a brace, two quotes and a colon, which is the name's length plus
      // 4: for "i64" that is 7.
      expectReadError(err, c.kind, c.member.size() + 4, in);
      EXPECT_EQ(r.I64, 42);  // a failed decode leaves the target as it was
      continue;
    }
    ASSERT_FALSE(err) << in << ": " << err.text();
    // Written back, the value is the same text (minus the sign of -0).
    std::string written = json::encode(r);
    // An integer has no negative zero, so -0 read into i64 comes back as 0. The other accepted
    // numbers must return digit for digit, which is how the loop checks exactness without a typed
    // expected value.
    std::string want = "\"" + c.member + "\":" + (c.number == "-0" ? "0" : c.number);
    EXPECT_NE(written.find(want), std::string::npos) << written;
  }
}

// The offset is where the offending value starts, however deep it lies. In {"list":[1,"2"]} that
// is the string at 11, not the list at 8. Text that is not valid base64 is also a wrong type,
// reported at the opening quote and not at the bad character.
TEST(JsonDecode, WrongTypesAreRefused) {
  struct Case {
    std::string in;
    size_t offset;
  } cases[] = {
      {R"({"str":1})", 7},           {R"({"str":["a"]})", 7},      {R"({"flag":1})", 8},
      {R"({"flag":"true"})", 8},     {R"({"d":"1.5"})", 5},        {R"({"list":{}})", 8},
      {R"({"list":[1,"2"]})", 11},   {R"({"map":[]})", 7},         {R"({"map":{"k":1}})", 12},
      {R"({"nested":"x"})", 10},     {R"({"opt":false})", 7},      {R"({"data":5})", 8},
      {R"({"data":"AA="})", 8},      {R"({"data":"A@=="})", 8},     {"[]", 0},
      {"\"x\"", 0},                  {"  7", 2},
  };
  for (const auto& c : cases) {
    Rec r;
    expectReadError(json::decode(c.in, r), ReadError::Kind::Type, c.offset, c.in);
  }
  // A syntax error later in the value outweighs an earlier wrong type; the first wrong
  // type outweighs trailing data.
  Rec r;
  // The wrong type at 7 does not stop the reading. The reader goes on to the brace at 17, where a
  // value should be, and reports that instead.
  expectReadError(json::decode(R"({"str":1, "i64": })", r), ReadError::Kind::Syntax, 17, "late");
  expectReadError(json::decode(R"({"str":1, "i64":"x"} x)", r), ReadError::Kind::Type, 7, "first");
}

// For most members null means "nothing said", so a value set beforehand stays. Optionals become
// empty, and a json::Value member takes the null itself, since null is one of the values it can
// hold.
TEST(JsonDecode, NullLeavesMembersUnchangedExceptOptionals) {
  Rec r;
  r.Str = "s";
  r.I64 = 3;
  r.Flag = true;
  r.List = {1};
  r.Nested = {"n", 1};
  r.Map["k"] = {"v", 2};
  r.Data = json::Bytes{1, 2};
  r.Opt = "o";
  r.OptInner = Inner{"i", 3};
  r.Extra = json::Value::string("e");
  ASSERT_FALSE(json::decode(R"({"str":null,"i64":null,"flag":null,"list":null,"nested":null,
      "map":null,"data":null,"opt":null,"optInner":null,"extra":null})", r));
  EXPECT_EQ(r.Str, "s");
  EXPECT_EQ(r.I64, 3);
  EXPECT_TRUE(r.Flag);
  EXPECT_EQ(r.List, std::vector<int>{1});
  EXPECT_EQ(r.Nested, (Inner{"n", 1}));
  EXPECT_EQ(r.Map.at("k"), (Inner{"v", 2}));
  EXPECT_EQ(r.Data, (json::Bytes{1, 2}));
  EXPECT_FALSE(r.Opt.has_value());
  EXPECT_FALSE(r.OptInner.has_value());
  EXPECT_TRUE(r.Extra.isNull());

  // Inside containers a null element is a default value.
  ASSERT_FALSE(json::decode(R"({"list":[1,null,3],"map":{"a":null}})", r));
  EXPECT_EQ(r.List, (std::vector<int>{1, 0, 3}));
  EXPECT_EQ(r.Map.at("a"), Inner{});
  // A whole document of null changes nothing.
  ASSERT_FALSE(json::decode("null", r));
  EXPECT_EQ(r.List, (std::vector<int>{1, 0, 3}));
}

TEST(JsonDecode, NestedRecordsContainersAndOptionals) {
  Rec r;
  r.Str = "kept";  // members absent from the document keep their values
  const std::string doc = R"({
    "i64": -5, "flag": true, "d": 0.25,
    "list": [3, 1, 2],
    "map": {"b": {"name": "B", "count": 2}, "a": {"name": "A"}},
    "opt": "", "optInner": {"count": 7},
    "nested": {"name": "ไทย", "count": -1, "unknown": [1]},
    "data": "AAEC/w==",
    "extra": {"z": [1.50, "x", null, true], "a": {}}
  })";
  ASSERT_FALSE(json::decode(doc, r));
  EXPECT_EQ(r.Str, "kept");
  EXPECT_EQ(r.I64, -5);
  EXPECT_TRUE(r.Flag);
  EXPECT_EQ(r.D, 0.25);
  EXPECT_EQ(r.List, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(r.Map.size(), 2u);
  EXPECT_EQ(r.Map.at("b"), (Inner{"B", 2}));
  EXPECT_EQ(r.Map.at("a"), (Inner{"A", 0}));
  EXPECT_EQ(r.Opt, std::optional<std::string>(""));
  EXPECT_EQ(r.OptInner, (Inner{"", 7}));
  EXPECT_EQ(r.Nested, (Inner{"ไทย", -1}));
  // "AAEC/w==" is base64 for the four bytes 0, 1, 2 and 255. The last byte stands alone in its
  // group, which is why there are two padding signs.
  EXPECT_EQ(r.Data, (json::Bytes{0, 1, 2, 255}));
  ASSERT_TRUE(r.Extra.isObject());
  ASSERT_EQ(r.Extra.members().size(), 2u);
  EXPECT_EQ(r.Extra.members()[0].first, "z");  // document order, not sorted
  EXPECT_EQ(json::encode(r.Extra), R"({"z":[1.50,"x",null,true],"a":{}})");

  // Top-level containers and the byte-span overload.
  std::map<std::string, std::vector<uint64_t>> m;
  // The first number is the largest uint64_t. It would be rounded if the reader went through
  // double, so it also checks that elements of nested containers are read as integers.
  const std::string text = R"({"x":[18446744073709551615,0]})";
  std::vector<uint8_t> raw(text.begin(), text.end());
  ASSERT_FALSE(json::decode(std::span<const uint8_t>(raw), m));
  EXPECT_EQ(m.at("x"), (std::vector<uint64_t>{18446744073709551615ull, 0}));
  // std::vector<bool> hands out proxies instead of references, so a bool& cannot be bound to an
  // element. Each value has to be read into a bool of its own and then stored.
  std::vector<bool> bits;  // elements that are not addressable
  ASSERT_FALSE(json::decode("[true,false,true]", bits));
  EXPECT_EQ(bits, (std::vector<bool>{true, false, true}));
}

// The two ends of the range are treated differently: a number too small for a double reads as
// zero, while one too large is refused and not turned into infinity. The comparison is exact,
// since a reader that was off by the last bit would be wrong.
TEST(JsonDecode, DoublesReadExactlyAndRefuseOverflow) {
  struct Case {
    std::string number;
    bool ok;
    double want = 0;
  } cases[] = {
      {"0.1", true, 0.1},
      {"-0", true, -0.0},
      {"1e308", true, 1e308},
      {"5e-324", true, 5e-324},
      {"1e-400", true, 0.0},  // underflow reads as zero
      {"123456789012345678901234567890", true, 123456789012345678901234567890.0},
      {"1e400", false},
      {"-1e400", false},
  };
  for (const auto& c : cases) {
    Rec r;
    Error err = json::decode("{\"d\":" + c.number + "}", r);
    if (c.ok) {
      ASSERT_FALSE(err) << c.number << ": " << err.text();
      EXPECT_EQ(r.D, c.want) << c.number;
      // -0.0 == 0.0 holds, so the comparison above cannot see a lost sign; only the sign bit tells
      // them apart.
      EXPECT_EQ(std::signbit(r.D), std::signbit(c.want)) << c.number;
    } else {
      expectReadError(err, ReadError::Kind::Range, 5, c.number);
    }
  }
}

TEST(JsonDecode, StringsEscapesSurrogatesAndInvalidUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u0E01\uFFFF")", "A\xC3\xA9\xE0\xB8\x81\xEF\xBF\xBF"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", fffd},
      {R"("\ude00")", fffd},
      {R"("\ud83dx")", fffd + "x"},
      {R"("\ud83d\u0041")", fffd + "A"},
      {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", fffd + fffd},
      {"\"a\xFF" "b\"", "a" + fffd + "b"},
      {"\"\xC0\x80\"", fffd + fffd},              // overlong NUL
      {"\"\xED\xA0\x80\"", fffd + fffd + fffd},   // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\"\xF0\x9F\x98\"", fffd + fffd + fffd},   // cut short by the closing quote
      {"\"\xE0\xB8\x81\x7F\"", "\xE0\xB8\x81\x7F"},
  };
  for (const auto& c : cases) {
    std::string s = "unchanged";
    ASSERT_FALSE(json::decode(c.in, s)) << c.in;
    EXPECT_EQ(s, c.want) << c.in;
    json::Value v;
    ASSERT_FALSE(json::parse(c.in, v)) << c.in;
    EXPECT_EQ(v.text(), c.want) << c.in;
  }
}

// check() judges a document by the reader's own rules; with wellFormedUtf8 a string that
// is not well-formed UTF-8 fails it instead of reading as U+FFFD.
TEST(JsonCheck, SameGrammarAndOptionalWellFormedUtf8) {
  // plain is the verdict without options, strict the one with wellFormedUtf8. The option looks at
  // raw bytes only: the escaped lone surrogate in the first case is written in plain ASCII and
  // passes both.
  struct Case {
    std::string in;
    bool plain, strict;
  } cases[] = {
      {"\xEF\xBB\xBF {\"\xE0\xB8\x81\":[1,-0.5e3,true,null,\"\\ud800\"]}\r\n", true, true},
      {"{\"a\":\"\xFF\"}", true, false},
      {"{\"a\":\"\xC0\xAF\"}", true, false},         // overlong "/"
      {"{\"a\":\"\xE0\x80\xAF\"}", true, false},     // overlong, three bytes
      {"{\"\xED\xB0\x80\":1}", true, false},           // encoded surrogate, in a name
      {"[\"\xF4\x90\x80\x80\"]", true, false},        // above U+10FFFF
      {"\"\xF0\x9F\x98\"", true, false},               // cut short
      {"{} {}", false, false},
      {"{\"a\":01}", false, false},
      {"", false, false},
      {"[\"a\"\xFF]", false, false},                     // outside a string: never
  };
  for (const auto& c : cases) {
    // An Error is true when something failed, so the negation reads as "accepted". PrintToString
    // escapes the raw bytes, which could not be shown as they are.
    EXPECT_EQ(!json::check(c.in), c.plain) << testing::PrintToString(c.in);
    EXPECT_EQ(!json::check(c.in, {.wellFormedUtf8 = true}), c.strict) << testing::PrintToString(c.in);
    json::Value v;
    // parse() must agree with the plain verdict, so a document that check() accepts is one that
    // can be read.
    EXPECT_EQ(!json::parse(c.in, v), c.plain) << testing::PrintToString(c.in);
  }
  EXPECT_TRUE(is(json::check("{} {}"), json::errTrailingData));
  // check() keeps the same nesting limit of 512 levels as the readers, although it builds no
  // value.
  EXPECT_TRUE(json::check(std::string(513, '[') + std::string(513, ']')));
}

// 512 levels are allowed, and the failure is placed at the bracket that would open level 513,
// which is offset 512 when the input is brackets only. The limit has to be tested on the way down,
// since a reader that first recursed to the end of the million brackets would exhaust the stack.
TEST(JsonDecode, DeepNestingIsRefusedWithoutCrashing) {
  auto nested = [](int depth, std::string_view open, std::string_view close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  json::Value v;
  EXPECT_FALSE(json::parse(nested(512, "[", "]"), v));
  // Each opener is five bytes, so 512 * 5 is the position just after the last one. Replacing zero
  // characters there inserts the 1 that the innermost member needs as its value.
  EXPECT_FALSE(json::parse(nested(512, "{\"a\":", "}").replace(512 * 5, 0, "1"), v));
  expectReadError(json::parse(nested(513, "[", "]"), v), ReadError::Kind::Depth, 512, "513");

  // Far deeper than any stack would take, unclosed, in every reading path.
  const std::string deep(1000000, '[');
  Rec r;
  expectReadError(json::parse(deep, v), ReadError::Kind::Depth, 512, "parse");
  // The object is level 1, so 511 brackets still fit. The first one is at offset 8, right after
  // {"skip":, and the one refused is 511 further on. The next case differs only in its longer
  // name, which makes the start 9.
  expectReadError(json::decode("{\"skip\":" + deep, r), ReadError::Kind::Depth, 8 + 511, "skip");
  expectReadError(json::decode("{\"extra\":" + deep, r), ReadError::Kind::Depth, 9 + 511, "Value");
  std::vector<json::Value> list;
  expectReadError(json::decode(deep, list), ReadError::Kind::Depth, 512, "vector");
  // Typed nesting counts too: the record's object is the first level.
  std::string typed = "{\"extra\":" + nested(511, "[", "]") + "}";
  EXPECT_FALSE(json::decode(typed, r));
  typed = "{\"extra\":" + nested(512, "[", "]") + "}";
  expectReadError(json::decode(typed, r), ReadError::Kind::Depth, 9 + 511, "typed");
}

// A Value stores a number's text, so 1.50e+3 and an integer beyond uint64_t are written back
// unchanged, and conversion happens only when asked for. Both members named "n" are kept as well,
// which is why four members are counted.
TEST(JsonValue, KeepsNumbersAsWrittenAndMembersInOrder) {
  json::Value v;
  ASSERT_FALSE(json::parse("\xEF\xBB\xBF{\"n\": [1.50e+3, -0, 18446744073709551616, 7],"
                           " \"b\": true, \"s\": \"x\", \"n\": 2}",
                           v));
  ASSERT_TRUE(v.isObject());
  ASSERT_EQ(v.members().size(), 4u);
  EXPECT_EQ(v.members()[0].second.items()[0].text(), "1.50e+3");
  EXPECT_EQ(json::encode(v), R"({"n":[1.50e+3,-0,18446744073709551616,7],"b":true,"s":"x","n":2})");
  ASSERT_NE(v.find("n"), nullptr);
  EXPECT_EQ(v.find("n")->asInt64(), 2);  // the later member, as decode() would take it
  // find() compares names exactly, unlike decode(), which would accept "N" for "n".
  EXPECT_EQ(v.find("N"), nullptr);
  EXPECT_TRUE(v.find("b")->asBool());

  const auto& items = v.members()[0].second.items();
  // The value is 1500, but the literal has a fraction and an exponent. asInt64() refuses it just
  // as decode() refuses such a number for an integer member.
  EXPECT_EQ(items[0].asInt64(), std::nullopt);  // not an integer literal
  EXPECT_EQ(items[0].asDouble(), 1500.0);
  EXPECT_EQ(items[2].asUint64(), std::nullopt);  // one beyond uint64
  EXPECT_EQ(items[3].asUint64(), 7u);
  EXPECT_EQ(v.find("s")->asInt64(), std::nullopt);

  struct Small {
    std::vector<int64_t> N;
    bool B = false;
    // A local class may have static member functions but no static data members, so a field list
    // given as a function works for types declared inside a test too.
    static constexpr auto jsonFields() {
      return std::make_tuple(json::field("n", &Small::N), json::field("b", &Small::B));
    }
  } small;
  // "n" holds 1.50e+3 (no integer), and later 2 (no list).
  EXPECT_TRUE(json::fromValue(v, small));
  // Removes the later "n", which leaves the list as the only one. The next call then fails on the
  // element 1.50e+3 alone.
  v.members().pop_back();
  ASSERT_TRUE(json::fromValue(v, small));  // 1.50e+3 is no integer
  // Values can be edited in place through members() and items(). With whole numbers in the list,
  // the same record now reads without error.
  v.members()[0].second.items() = {json::Value::number(int64_t{-9}), json::Value::number(3u)};
  ASSERT_FALSE(json::fromValue(v, small));
  EXPECT_EQ(small.N, (std::vector<int64_t>{-9, 3}));
  EXPECT_TRUE(small.B);
}

TEST(JsonEncode, IndentedTextIsExact) {
  struct Listing {
    std::string Version;
    std::vector<Inner> Files;
    std::map<std::string, bool> Seen;
    // Empty and NoKeys are listed without omitEmpty, so they appear as [] and {} on one line even
    // in indented text. Notice and Absent carry the option and vanish while they hold nothing.
    std::vector<int> Empty;
    std::map<std::string, int> NoKeys;
    std::string Notice;
    std::optional<int> Absent;
    static constexpr auto jsonFields() {
      return std::make_tuple(json::field("version", &Listing::Version),
                             json::field("files", &Listing::Files),
                             json::field("seen", &Listing::Seen),
                             json::field("empty", &Listing::Empty),
                             json::field("noKeys", &Listing::NoKeys),
                             json::field("notice", &Listing::Notice, json::omitEmpty),
                             json::field("absent", &Listing::Absent, json::omitEmpty));
    }
  } l;
  l.Version = "1.0.2";
  l.Files = {{"VEL2Loader.exe", 3}, {"b", 0}};
  // Inserted out of order; written in byte order (upper case before lower, ASCII before Thai).
  l.Seen["zeta"] = true;
  // std::string compares bytes as unsigned. This letter begins with E0 in UTF-8, which is above
  // the 7A of 'z', so it comes last in the map and in the text.
  l.Seen["ก"] = false;
  l.Seen["Alpha"] = true;
  l.Seen["alpha"] = false;
  EXPECT_EQ(json::encodeIndent(l),
            "{\n"
            "  \"version\": \"1.0.2\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"name\": \"VEL2Loader.exe\",\n"
            "      \"count\": 3\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"b\",\n"
            "      \"count\": 0\n"
            "    }\n"
            "  ],\n"
            "  \"seen\": {\n"
            "    \"Alpha\": true,\n"
            "    \"alpha\": false,\n"
            "    \"zeta\": true,\n"
            "    \"ก\": false\n"
            "  },\n"
            "  \"empty\": [],\n"
            "  \"noKeys\": {}\n"
            "}");
  EXPECT_EQ(json::encode(l),
            R"({"version":"1.0.2","files":[{"name":"VEL2Loader.exe","count":3},{"name":"b","count":0}],)"
            R"("seen":{"Alpha":true,"alpha":false,"zeta":true,"ก":false},"empty":[],"noKeys":{}})");
  l.Notice = "n";
  l.Absent = 0;  // present though zero: only an absent optional is empty
  EXPECT_NE(json::encode(l).find(R"("noKeys":{},"notice":"n","absent":0})"), std::string::npos);

  // With its only member omitted, the record is written as {} without a line break, just as an
  // empty map is.
  struct Empty {
    std::string A;
    static constexpr auto jsonFields() { return std::make_tuple(json::field("a", &Empty::A, json::omitEmpty)); }
  };
  EXPECT_EQ(json::encodeIndent(Empty{}), "{}");
  EXPECT_EQ(json::encodeIndent(std::vector<int>{1}), "[\n  1\n]");
}

// Doubles use a short form that reads back to the same value, and infinity, which JSON cannot
// express, becomes null. Only quotes, backslashes and control characters below 0x20 are escaped;
// the slash, 0x7F and <&> pass through. Invalid UTF-8 is replaced byte by byte as in the reader.
// Bytes use the standard base64 alphabet with padding: FB FF splits into 62, 63 and 60, giving
// "+/8=".
TEST(JsonEncode, ScalarsAndStrings) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {json::encode(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {json::encode(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {json::encode(int8_t{-128}), "-128"},
      {json::encode(true), "true"},
      {json::encode(0.1), "0.1"},
      {json::encode(1e21), "1e+21"},
      {json::encode(-0.0), "-0"},
      {json::encode(5e-324), "5e-324"},
      {json::encode(std::numeric_limits<double>::infinity()), "null"},
      {json::encode(std::optional<int>()), "null"},
      {json::encode(std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f")), R"("\"\\/\b\f\n\r\t\u0001\u001f)" "\x7f\""},
      {json::encode(std::string("é ไทย <&>")), "\"é ไทย <&>\""},
      {json::encode(std::string("a\xFF" "b\xC0\x80\xE0\xB8")),
       "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {json::encode(std::string("a\0b", 3)), R"("a\u0000b")"},
      {json::encode(json::Bytes{}), R"("")"},
      {json::encode(json::Bytes{0}), R"("AA==")"},
      {json::encode(json::Bytes{0, 1}), R"("AAE=")"},
      {json::encode(json::Bytes{0, 1, 2}), R"("AAEC")"},
      {json::encode(json::Bytes{0xfb, 0xff}), R"("+/8=")"},
      {json::encode(json::Value::number(-2.5)), "-2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonRoundTrip, WrittenRecordsReadBackEqual) {
  Rec r;
  // The explicit length is needed because a NUL inside would otherwise end the string: five single
  // bytes plus three Thai letters of three bytes each make 14.
  r.Str = std::string("x\0\x1f\"\\ไทย", 14);
  r.I64 = std::numeric_limits<int64_t>::min();
  r.U64 = std::numeric_limits<uint64_t>::max();
  r.I32 = -1;
  r.U8 = 255;
  // The sum is not the double nearest to 0.3 but 0.30000000000000004, so a writer that cut the
  // digits short would fail the comparison.
  r.D = 0.1 + 0.2;
  r.List = {std::numeric_limits<int>::min(), 0};
  r.Map["b"] = {"B", 1};
  r.Map[""] = {};
  // An optional holding a default record must come back as present. It is written as an object,
  // whereas the unset Opt is written as null.
  r.OptInner = Inner{};
  r.Extra = json::Value::array({json::Value::number(1e300), json::Value::object({{"k", {}}})});
  // Lengths 0 to 7 cover each remainder modulo 3, and with it each form of base64 padding. The
  // bytes wrap at 256 and start 200, 41, 138, so length 1 is written as "yA==" and length 3 as
  // "yCmK".
  for (int len = 0; len < 8; ++len) {
    r.Data.assign(len, uint8_t(0));
    for (int i = 0; i < len; ++i) r.Data[i] = uint8_t(i * 97 + 200);
    for (bool indent : {false, true}) {
      const std::string text = indent ? json::encodeIndent(r) : json::encode(r);
      Rec back;
      ASSERT_FALSE(json::decode(text, back)) << text;
      EXPECT_EQ(back.Str, r.Str);
      EXPECT_EQ(back.I64, r.I64);
      EXPECT_EQ(back.U64, r.U64);
      EXPECT_EQ(back.I32, r.I32);
      EXPECT_EQ(back.U8, r.U8);
      EXPECT_EQ(back.D, r.D);
      EXPECT_EQ(back.List, r.List);
      EXPECT_EQ(back.Map, r.Map);
      EXPECT_EQ(back.Opt, r.Opt);
      EXPECT_EQ(back.OptInner, r.OptInner);
      EXPECT_EQ(back.Data, r.Data) << text;
      EXPECT_EQ(back.Extra, r.Extra);
      // Encoding the copy again also covers the members not compared above: U32, Flag and Nested.
      EXPECT_EQ(indent ? json::encodeIndent(back) : json::encode(back), text);
    }
  }
}

}  // namespace
}  // namespace jov

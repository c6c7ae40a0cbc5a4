// Decodes arbitrary bytes into a record that uses every kind of member, and checks that
// whatever was accepted writes out and reads back to the very same text, in both forms.
// The dynamic reader gets the same bytes and the same check, and so does the verdict of
// check(), plain and strict.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/json.h"

namespace {

using namespace jov;

struct Leaf {
  std::string Name;
  int64_t Size = 0;
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("name", &Leaf::Name), json::field("size", &Leaf::Size));
  }
};

struct Doc {
  std::string Text;
  int64_t Signed = 0;
  uint64_t Unsigned = 0;
  uint8_t Small = 0;
  bool Flag = false;
  double Real = 0;
  std::vector<Leaf> List;
  std::map<std::string, int32_t> Map;
  std::optional<std::string> Opt;
  std::optional<Leaf> OptLeaf;
  Leaf Nested;
  json::Bytes Data;
  json::Value Any;
  static constexpr auto jsonFields() {
    return std::make_tuple(
        // "TEXT" differs from "text" only in case: exact names must still win.
        json::field("text", &Doc::Text), json::field("TEXT", &Doc::Signed),
        json::field("signed", &Doc::Signed), json::field("unsigned", &Doc::Unsigned),
        json::field("small", &Doc::Small), json::field("flag", &Doc::Flag, json::omitEmpty),
        json::field("real", &Doc::Real), json::field("list", &Doc::List),
        json::field("map", &Doc::Map, json::omitEmpty), json::field("opt", &Doc::Opt),
        json::field("optLeaf", &Doc::OptLeaf, json::omitEmpty),
        json::field("nested", &Doc::Nested), json::field("data", &Doc::Data),
        json::field("any", &Doc::Any));
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);

  Doc doc;
  if (!json::decode(in, doc)) {
    const std::string once = json::encode(doc);
    Doc again;
    check(!json::decode(once, again));
    check(json::encode(again) == once);
    Doc indented;
    check(!json::decode(json::encodeIndent(doc), indented));
    check(json::encode(indented) == once);
  }

  // check() is the reader's own verdict: it accepts what parse() accepts, and with
  // wellFormedUtf8 exactly that part of it which is well-formed UTF-8 throughout.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Value v;
  const bool parsed = !json::parse(in, v);
  check(!json::check(text) == parsed);
  check(!json::check(text, json::CheckOptions{.wellFormedUtf8 = true}) == (parsed && validUtf8(text)));
  if (parsed) {
    const std::string once = json::encode(v);
    json::Value again;
    check(!json::parse(once, again));
    check(again == v);
    check(json::encode(again) == once);
  }
  return 0;
}

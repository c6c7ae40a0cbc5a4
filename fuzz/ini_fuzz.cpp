// Reads and writes arbitrary profile files with arbitrary names and values. Besides not
// crashing: a read never reports more than the buffer holds, a write never disturbs what
// another key reads, and a plain value reads back as written. The loader settings check
// for its "[VEL2]" line judges a UTF-16LE file as it judges the same text in UTF-8.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/game/game_effects.h"
#include "base/encoding.h"
#include "base/ini.h"
#include "base/text.h"
#include "runtimepatch/package.h"

namespace {

bool isBlank(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x1A || c == 0x20; }

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isBlank(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Names that cannot change the shape of the line they are written into ("=" would split
// the key, a leading "[" could make the line a section header) and that mean the same in
// a UTF-16 file (the launcher's names come from UTF-16 or ASCII text, never broken UTF-8).
bool plainNames(const std::string& section, const std::string& key) {
  const std::string k = trimmed(key);
  return jov::validUtf8(section) && jov::validUtf8(key) && k.find('=') == k.npos && (k.empty() || k[0] != '[');
}

bool sameName(const std::string& a, const std::string& b) {
  return jov::text::foldCase(trimmed(a)) == jov::text::foldCase(trimmed(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(24);
  const std::string key = in.ConsumeRandomLengthString(24);
  const std::string value = in.ConsumeRandomLengthString(300);
  const std::string otherSection = in.ConsumeRandomLengthString(24);
  const std::string otherKey = in.ConsumeRandomLengthString(24);
  const bool missing = in.ConsumeIntegralInRange<int>(0, 15) == 0;
  const size_t units = in.ConsumeIntegralInRange<size_t>(1, 300);
  const std::string file = in.ConsumeRemainingBytesAsString();
  const std::string* before = missing ? nullptr : &file;

  const bool hasSection = jov::app::velConfigHasSection(file);
  if (!file.starts_with("\xFF\xFE") && !file.starts_with("\xEF\xBB\xBF") &&
      hasSection != jov::runtimepatch::validConfig(file))
    __builtin_trap();
  if (jov::validUtf8(file)) {
    std::string wide("\xFF\xFE", 2);
    for (char16_t u : jov::utf8ToUtf16(file)) {
      wide.push_back(static_cast<char>(u & 0xFF));
      wide.push_back(static_cast<char>(u >> 8));
    }
    if (jov::app::velConfigHasSection(wide) != jov::runtimepatch::validConfig(file)) __builtin_trap();
    if (jov::app::velConfigHasSection(wide + "x")) __builtin_trap();  // an odd length is never complete
  }

  const jov::ini::Value small = jov::ini::getString(before, section, key, value, units);
  if (small.length > units - 1 || jov::utf8ToUtf16(small.text).size() != small.length) __builtin_trap();

  const jov::ini::Value otherBefore = jov::ini::getString(before, otherSection, otherKey, "");
  std::string after;
  if (jov::Error err = jov::ini::setString(before, section, key, value, after)) {
    if (!jov::is(err, jov::ini::errLineBreak)) __builtin_trap();
    return 0;
  }

  if (plainNames(section, key) && !(sameName(section, otherSection) && sameName(key, otherKey))) {
    const jov::ini::Value otherAfter = jov::ini::getString(&after, otherSection, otherKey, "");
    if (otherAfter.text != otherBefore.text || otherAfter.length != otherBefore.length) __builtin_trap();
  }

  const bool plainValue = jov::validUtf8(value) && jov::utf8ToUtf16(value).size() < jov::ini::kBufferUnits - 1 &&
                          trimmed(value) == value && (value.empty() || (value[0] != '"' && value[0] != '\''));
  if (plainNames(section, key) && plainValue) {
    const jov::ini::Value back = jov::ini::getString(&after, section, key, "");
    if (back.text != value) __builtin_trap();
  }
  return 0;
}

// Byte-exact edits of the INI engine. What a read returns is checked against the system
// functions themselves in tests/sys/profile_test.cpp; here are the bytes a write leaves,
// which only the engine can promise (Wine's writer re-serialises the whole file).
#include "base/ini.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/encoding.h"

namespace jov {
namespace {

std::string utf16File(std::u16string_view text) {
  std::string out("\xFF\xFE", 2);
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

TEST(IniWrite, ChangesOnlyWhatItMust) {
  const std::string loader =
      "; written by the loader\r\n"
      "[VEL2]\r\n"
      "  UseVelpAutoload = 0 ; old\r\n"
      "VelpAutoloadFile=Original-EF.velp\r\n"
      "\r\n"
      "[Other]\r\n"
      "UseVelpAutoload=7\r\n";
  const struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file yet
    const char *section, *key, *value;
    std::string after;
  } cases[] = {
      {"replaced in place, indentation and spelling kept, names folded", loader, "vel2", "usevelpautoload", "1",
       "; written by the loader\r\n"
       "[VEL2]\r\n"
       "  UseVelpAutoload=1\r\n"
       "VelpAutoloadFile=Original-EF.velp\r\n"
       "\r\n"
       "[Other]\r\n"
       "UseVelpAutoload=7\r\n"},
      {"new key after the section's last line, before the blank line", loader, "VEL2", "UseHideGui", "0",
       "; written by the loader\r\n"
       "[VEL2]\r\n"
       "  UseVelpAutoload = 0 ; old\r\n"
       "VelpAutoloadFile=Original-EF.velp\r\n"
       "UseHideGui=0\r\n"
       "\r\n"
       "[Other]\r\n"
       "UseVelpAutoload=7\r\n"},
      {"new section at the end", loader, "New", "k", "v", loader + "[New]\r\nk=v\r\n"},
      {"line feed file keeps line feeds", "[A]\nx=1\n", "A", "k", "v", "[A]\nx=1\nk=v\n"},
      {"last line without a line end", "[A]\nx=1", "A", "k", "v", "[A]\nx=1\nk=v"},
      {"new section after a last line without a line end", "[A]\nx=1", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
      {"empty section at the end", "[A]\r\n", "A", "k", "v", "[A]\r\nk=v\r\n"},
      {"missing file", std::nullopt, "VEL2", "UseHideGui", "0", "[VEL2]\r\nUseHideGui=0\r\n"},
      {"empty file", "", "VEL2", "UseHideGui", "0", "[VEL2]\r\nUseHideGui=0\r\n"},
      {"key line without a value gets one", "[A]\r\nk\r\nz=1\r\n", "A", "k", "v", "[A]\r\nk=v\r\nz=1\r\n"},
      {"only the first of two equal sections is used", "[A]\r\nx=1\r\n[a]\r\nk=1\r\n", "A", "k", "2",
       "[A]\r\nx=1\r\nk=2\r\n[a]\r\nk=1\r\n"},
      {"an empty value, the bytes after it kept", "[A]\r\nk=long value\r\nz=1", "A", "k", "",
       "[A]\r\nk=\r\nz=1"},
      // Windows does not know a UTF-8 mark: "[A]" on the first line is text, not a header.
      {"UTF-8 mark is text", "\xEF\xBB\xBF[A]\r\nk=1\r\n", "A", "k", "2", "\xEF\xBB\xBF[A]\r\nk=1\r\n[A]\r\nk=2\r\n"},
      {"UTF-8 text kept byte for byte", "[A]\r\nname=ภาพ\r\nk=1\r\n", "A", "k", "สอง",
       "[A]\r\nname=ภาพ\r\nk=สอง\r\n"},
      {"UTF-16LE stays UTF-16LE", utf16File(u"[A]\r\nname=ภาพ\r\nk=1\r\n"), "a", "K", "สอง",
       utf16File(u"[A]\r\nname=ภาพ\r\nk=สอง\r\n")},
      {"UTF-16LE new key", utf16File(u"[A]\nx=1\n\n[B]\n"), "A", "k", "v", utf16File(u"[A]\nx=1\nk=v\n\n[B]\n")},
      {"UTF-16LE mark alone", std::string("\xFF\xFE", 2), "S", "k", "ค่า", utf16File(u"[S]\r\nk=ค่า\r\n")},
      {"UTF-16LE odd last byte dropped", utf16File(u"[A]\r\nk=1\r\n") + "\x01", "A", "k", "2",
       utf16File(u"[A]\r\nk=2\r\n")},
  };
  for (const Case& c : cases) {
    std::string out;
    const std::string* before = c.before ? &*c.before : nullptr;
    Error err = ini::setString(before, c.section, c.key, c.value, out);
    ASSERT_FALSE(err) << c.name << ": " << err.text();
    EXPECT_EQ(out, c.after) << c.name;
    // And the value reads back from the new bytes.
    ini::Value v = ini::getString(&out, c.section, c.key, "default");
    EXPECT_EQ(v.text, c.value) << c.name;
    EXPECT_EQ(v.length, utf8ToUtf16(c.value).size()) << c.name;
  }
}

TEST(IniWrite, RefusesLineBreaksAndNul) {
  const std::string file = "[A]\r\nk=1\r\n";
  for (auto [section, key, value] : {std::tuple<std::string_view, std::string_view, std::string_view>{"A", "k", "1\r\nx=2"},
                                     {"A", "k", "1\nx"},
                                     {"A", "k", "1\rx"},
                                     {"A]\r\n[B", "k", "1"},
                                     {"A", "k\nx", "1"},
                                     {"A", "k", std::string_view("1\0x", 3)}}) {
    std::string out = "untouched";
    EXPECT_TRUE(is(ini::setString(&file, section, key, value, out), ini::errLineBreak)) << value;
    EXPECT_EQ(out, "untouched");
  }
}

TEST(IniRead, BufferCutCountsUtf16Units) {
  // Thai letters are one unit each, a character outside the basic plane two: the cut and
  // the reported length follow the units, as the system's wide buffer does.
  std::string thai;
  for (int i = 0; i < 300; ++i) thai += "ก";
  const std::string file = "[A]\nthai=" + thai + "\nemoji=" + std::string(254, 'x') + "\xF0\x9F\x98\x80\n";
  ini::Value v = ini::getString(&file, "A", "thai", "");
  EXPECT_EQ(v.length, 255u);
  EXPECT_EQ(utf8ToUtf16(v.text).size(), 255u);
  v = ini::getString(&file, "A", "emoji", "");
  EXPECT_EQ(v.length, 255u);  // 254 + 2 units need 257: the pair is cut after its first half
  EXPECT_EQ(v.text, std::string(254, 'x') + "\xEF\xBF\xBD");
  // A smaller buffer cuts earlier; a buffer of one unit holds only the terminator.
  EXPECT_EQ(ini::getString(&file, "A", "thai", "", 5).length, 4u);
  EXPECT_EQ(ini::getString(&file, "A", "thai", "", 1).text, "");
}

}  // namespace
}  // namespace jov

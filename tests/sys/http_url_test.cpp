// Web addresses: the standard text form that goes on the wire, and query reading.
#include "sys/http_url.h"

#include <gtest/gtest.h>

namespace jov::http {
namespace {

TEST(Url, StandardFormEscapesOnlyWhatAnAddressMayNotCarry) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://localhost/jovdata/version.json?t=1", "https://localhost/jovdata/version.json?t=1"},
      {"https://Host:8443/a/b.zip", "https://Host:8443/a/b.zip"},
      {"https://h/JOV patch.zip", "https://h/JOV%20patch.zip"},
      {"https://h/%E0%B8%81 already/ok", "https://h/%E0%B8%81%20already/ok"},
      {"https://h/ก.zip", "https://h/%E0%B8%81.zip"},
      {"https://h/50%.zip", "https://h/50%25.zip"},
      {"https://h/a\"<>\\^`{|}b", "https://h/a%22%3C%3E%5C%5E%60%7B%7C%7Db"},
      {"https://h/a?x=1 2&y=?/ก", "https://h/a?x=1%202&y=?/%E0%B8%81"},
      {"https://h/p;v=1/a,b(c)!*'$+=@:", "https://h/p;v=1/a,b(c)!*'$+=@:"},
      {"https://h/a#frag", "https://h/a"},
  };
  for (const auto& c : cases) {
    Url u;
    ASSERT_FALSE(parseUrl(c.in, u)) << c.in;
    EXPECT_EQ(u.string(), c.out) << c.in;
    // The standard form is a fixed point.
    Url again;
    ASSERT_FALSE(parseUrl(u.string(), again));
    EXPECT_EQ(again.string(), c.out);
  }
}

TEST(Url, AResolvedPathNeverTurnsIntoAHost) {
  // Removing the dot segments leaves "//evil.example/x" as the path of an address without
  // a host; written out and read back it must still have none.
  Url base, ref;
  ASSERT_FALSE(parseUrl("https://localhost/jovdata/version.json", base));
  ASSERT_FALSE(parseUrl("https:/a/..//evil.example/x", ref));
  std::string text = resolveUrl(base, ref).string();
  EXPECT_EQ(text, "https:/.//evil.example/x");
  Url back;
  ASSERT_FALSE(parseUrl(text, back));
  EXPECT_EQ(back.hostname(), "");
  EXPECT_EQ(back.string(), text);
}

TEST(Url, QueryReadingKeepsEveryGoodMember) {
  std::vector<std::pair<std::string, std::string>> q;
  Error e = parseQuery("a=1&b=%zz&&c=x+y%21;d&e", q);
  EXPECT_EQ(e.text(), "invalid URL escape %zz");
  const std::vector<std::pair<std::string, std::string>> want = {{"a", "1"}, {"e", ""}};
  EXPECT_EQ(q, want);
  ASSERT_FALSE(parseQuery("c=x+y%21&a", q));
  const std::vector<std::pair<std::string, std::string>> want2 = {{"c", "x y!"}, {"a", ""}};
  EXPECT_EQ(q, want2);
}

TEST(Url, PathEscapesDecodeWithoutTurningPlusIntoSpace) {
  std::string out;
  ASSERT_FALSE(unescapePath("a%20b+c%2F", out));
  EXPECT_EQ(out, "a b+c/");
  EXPECT_TRUE(unescapePath("a%2", out));
  EXPECT_TRUE(unescapePath("%g0", out));
}

}  // namespace
}  // namespace jov::http

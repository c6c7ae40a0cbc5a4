// Where the user's cache folder is.
#include "sys/user_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace jov::sys {
namespace {

#ifdef _WIN32
TEST(UserCacheDir, IsTheLocalApplicationDataFolder) {
  const char* expected = std::getenv("LOCALAPPDATA");
  // Stops here when the variable is unset, since building a path from the null pointer below would
  // be undefined.
  ASSERT_TRUE(expected && *expected);
  std::filesystem::path dir;
  ASSERT_FALSE(userCacheDir(dir));
  EXPECT_EQ(dir, std::filesystem::path(expected));
}
#else
// Sets (or, with nullopt, removes) a variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change, because setenv or unsetenv may invalidate the pointer getenv
    // returned.
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    // A variable that was unset before is removed again, not left behind as an empty string.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserCacheDir, FromTheEnvironment) {
  // An unset, empty or relative XDG_CACHE_HOME falls back to HOME: "relative/cache" with "/home/u"
  // gives "/home/u/.cache".
  const struct {
    std::optional<std::string> xdg, home;
    const char* want;  // null: an error
  } cases[] = {
      {"/x/cache", "/home/u", "/x/cache"},
      {std::nullopt, "/home/u", "/home/u/.cache"},
      {"", "/home/u", "/home/u/.cache"},
      {"relative/cache", "/home/u", "/home/u/.cache"},
      {"/x/cache", std::nullopt, "/x/cache"},
      {std::nullopt, std::nullopt, nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg.value_or("(unset)")) + " / " + c.home.value_or("(unset)"));
    // Both are restored at the end of each pass, so no row sees the values of the one before.
    EnvVar xdg("XDG_CACHE_HOME", c.xdg), home("HOME", c.home);
    std::filesystem::path dir;
    Error e = userCacheDir(dir);
    if (c.want) {
      ASSERT_FALSE(e) << e.text();
      EXPECT_EQ(dir, std::filesystem::path(c.want));
    } else {
      EXPECT_TRUE(e);
    }
  }
}
#endif

}  // namespace
}  // namespace jov::sys

// What a link is: the kind a reparse tag gives, the components of a path that are looked
// at, and the first link on the way, with a stand-in examination so that drive mappings,
// shares and links of every kind can be had on any system.
#include "sys/links.h"

#include <gtest/gtest.h>

#include <map>

namespace jov::sys {
namespace {

TEST(ReparseKind, LinksByTagAndEverythingElseAsWhatItHolds) {
  struct Case {
    const char* what;
    uint32_t tag;
    bool directory;
    FileKind want;
  } cases[] = {
      {"symbolic link to a folder", 0xA000000C, true, FileKind::Symlink},
      {"symbolic link to a file", 0xA000000C, false, FileKind::Symlink},
      {"junction", 0xA0000003, true, FileKind::Junction},
      {"another subsystem's link (name surrogate)", 0xA000001D, false, FileKind::Reparse},
      {"no tag at all (Wine's host links)", 0, true, FileKind::Reparse},
      {"deduplicated file", 0x80000013, false, FileKind::File},
      {"cloud placeholder folder", 0x9000601A, true, FileKind::Directory},
      {"cloud placeholder file", 0x9000001A, false, FileKind::File},
      {"app execution alias", 0x8000001B, false, FileKind::File},
  };
  for (const Case& c : cases) EXPECT_EQ(reparseKind(c.tag, c.directory), c.want) << c.what;
}

TEST(ComponentPaths, EveryFolderBelowTheRootAndNeverTheRoot) {
  using Paths = std::vector<std::string>;
  struct Case {
    const char* path;
    bool windows;
    Paths want;
  } cases[] = {
      {R"(C:\Games\JOV)", true, {R"(C:\Games)", R"(C:\Games\JOV)"}},
      {R"(S:\)", true, {}},
      {"s:/Games/./JOV/", true, {R"(s:\Games)", R"(s:\Games\JOV)"}},
      {R"(\\?\C:\Games\JOV)", true, {R"(\\?\C:\Games)", R"(\\?\C:\Games\JOV)"}},
      {R"(\\?\UNC\server\share\Games\JOV)", true, {R"(\\?\UNC\server\share\Games)", R"(\\?\UNC\server\share\Games\JOV)"}},
      {R"(\\?\UNC\server\share)", true, {}},
      {R"(\\server\share\Games)", true, {R"(\\server\share\Games)"}},
      {R"(\\?\Volume{1234}\Games)", true, {R"(\\?\Volume{1234}\Games)"}},
      {R"(C:\Games\old\..\JOV)", true, {R"(C:\Games)", R"(C:\Games\JOV)"}},
      {"/home/p/game", false, {"/home", "/home/p", "/home/p/game"}},
      {"/", false, {}},
      {"/home/a\\b", false, {"/home", "/home/a\\b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(componentPaths(c.path, c.windows), c.want) << c.path;
}

// A stand-in file system: kinds by path, everything else a plain folder; records what was
// examined.
struct FakeDisk {
  std::map<std::string, FileKind> kinds;
  std::string failAt;
  std::vector<std::string> asked;
  Examiner examiner() {
    return [this](const std::filesystem::path& p, FileInfo& info) -> Error {
      const std::string s = u8string(p);
      asked.push_back(s);
      if (s == failAt) return Error::system(5, s + ": Access denied.");
      auto it = kinds.find(s);
      info = FileInfo{};
      info.kind = it == kinds.end() ? FileKind::Directory : it->second;
      return {};
    };
  }
};

TEST(FirstLink, OnlyAComponentThatIsALinkCounts) {
  struct Case {
    const char* what;
    const char* path;
    std::map<std::string, FileKind> kinds;
    std::string want;
  } cases[] = {
      // A SUBST or mapped drive resolves to another volume or a share; no component of
      // the path the player uses is a link.
      {"SUBST or mapped drive", R"(S:\Games\JOV)", {}, ""},
      {"network share", R"(\\?\UNC\server\share\Games\JOV)", {}, ""},
      {"cloud placeholder folder", R"(C:\Users\p\OneDrive\JOV)",
       {{R"(C:\Users\p\OneDrive)", reparseKind(0x9000701A, true)}}, ""},
      {"junction on the way", R"(C:\Games\JOV)", {{R"(C:\Games)", FileKind::Junction}}, R"(C:\Games)"},
      {"the folder itself a symbolic link", R"(S:\Games\JOV)", {{R"(S:\Games\JOV)", FileKind::Symlink}},
       R"(S:\Games\JOV)"},
      {"a link of another kind", R"(\\?\UNC\server\share\Games\JOV)",
       {{R"(\\?\UNC\server\share\Games)", FileKind::Reparse}}, R"(\\?\UNC\server\share\Games)"},
      {"missing below a link-free part", R"(C:\Games\JOV\new)", {{R"(C:\Games\JOV)", FileKind::Absent}}, ""},
  };
  for (const Case& c : cases) {
    FakeDisk disk{c.kinds, "", {}};
    std::string link = "unset";
    Error e = firstLink(c.path, disk.examiner(), link, true);
    EXPECT_FALSE(e) << c.what << ": " << e.text();
    EXPECT_EQ(link, c.want) << c.what;
    // The walk never asks about the drive or the share, and stops at the first link.
    for (const std::string& a : disk.asked) {
      EXPECT_NE(a, R"(S:\)") << c.what;
      EXPECT_NE(a, R"(\\?\UNC\server\share)") << c.what;
    }
    if (!c.want.empty()) EXPECT_EQ(disk.asked.back(), c.want) << c.what;
  }

  FakeDisk failing{{}, R"(C:\Games)", {}};
  std::string link;
  EXPECT_EQ(firstLink(R"(C:\Games\JOV)", failing.examiner(), link, true).text(), R"(C:\Games: Access denied.)");
  EXPECT_EQ(link, "");
}

}  // namespace
}  // namespace jov::sys

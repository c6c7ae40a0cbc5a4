// The release tool's library: what it packs is what the launcher accepts, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/encoding.h"
#include "lib/release.h"
#include "sys/file_write.h"
#include "testutil.h"

namespace jov::release {
namespace {

using test::TempDir;
using test::writeFile;

// Packs a small release folder and checks that the launcher's decoder and package check accept the
// result, then that damaged or unfit input is refused. layRelease lays the files, makeKeys
// supplies the key pair, and input joins them into a valid PackInput that a test can change in one
// place. The contents are the little that the checks ask for: an MZ start for programs and a
// [VEL2] section in the config. Key files and the atomic writer are tested on their own; the
// writer's test uses a global step hook, which has to be cleared after use.
void layRelease(const std::filesystem::path& dir) {
  writeFile(dir / "VEL2Loader.exe", "MZ loader");
  writeFile(dir / "VELClient2.dll", "MZ client");
  writeFile(dir / "velrconvert.exe", "MZ converter");
  writeFile(dir / "VEL2_DATA" / "vel2config.ini", "[VEL2]\r\nEffect=Default\r\n");
  writeFile(dir / "VEL2_DATA" / "VELP" / "Default" / "b.dat", std::string(5000, 'b'));
  writeFile(dir / "VEL2_DATA" / "VELP" / "Default" / "a.dat", "a");
  writeFile(dir / "VEL2_DATA" / sys::u8path("ภาษาไทย.txt"), "สวัสดี");
}

// The seed goes into packing, the public text into checkRelease, so the two halves meet only
// through the signature.
struct Keys {
  Bytes seed;
  std::string publicText;
};

// Needs a folder without keys, because generateKeys refuses to replace existing ones.
Keys makeKeys(const std::filesystem::path& dir) {
  Keys k;
  EXPECT_FALSE(generateKeys(dir, k.publicText));
  EXPECT_FALSE(readKeyFile(dir / "private.key", k.seed, 32));
  return k;
}

// The URL carries port 8443 while updateHost is the bare name: the port is not part of the host
// comparison. Notice, minimum and blocked are left for the test to set.
PackInput input(const std::filesystem::path& from, const Keys& keys) {
  PackInput in;
  in.from = from;
  in.version = "1.2.3";
  in.seed = keys.seed;
  in.url = "https://localhost:8443/jovdata/patch/JOV_Runtime_1.2.3.zip";
  in.updateHost = "localhost";
  return in;
}

TEST(ReleaseTool, KeygenWritesTheBuildSettingFormAndNeverOverwrites) {
  TempDir tmp;
  Keys keys = makeKeys(tmp.path() / "keys");
  std::string pub = test::readFile(tmp.path() / "keys" / "public.key");
  // 32 key bytes make 44 base64 characters (11 groups of 4), and the newline is the 45th.
  ASSERT_EQ(pub.size(), 45u);
  EXPECT_EQ(pub.back(), '\n');
  EXPECT_EQ(pub.substr(0, 44), keys.publicText);
  Bytes decoded;
  EXPECT_FALSE(base64Decode(keys.publicText, decoded));
  EXPECT_EQ(decoded.size(), 32u);
#ifndef _WIN32
  // Read and write for the owner and nothing for group or others, compared exactly, so an extra
  // bit fails as well.
  auto perms = std::filesystem::status(tmp.path() / "keys" / "private.key").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  std::string again;
  // The second run has to fail, and the seed read afterwards shows that the failed run left the
  // old key in place.
  EXPECT_TRUE(generateKeys(tmp.path() / "keys", again));
  Bytes seedAfter;
  ASSERT_FALSE(readKeyFile(tmp.path() / "keys" / "private.key", seedAfter, 32));
  EXPECT_EQ(seedAfter, keys.seed);
}

// A power cut while a release is written: the writer is stopped before each of its steps
// in turn. Whatever it had done by then, the published name holds the old release or the
// whole new one (never an empty or partial file), and the content is flushed to the disk
// before the rename puts it under that name.
TEST(ReleaseTool, PowerCutWhileWritingLeavesOldOrWholeRelease) {
  // Thrown rather than returned as an Error, so the writer cannot take its ordinary path for a
  // failed step.
  struct PowerCut {};
  // The different ending makes a file cut short unequal to the whole one, whatever length it was
  // cut to.
  const Bytes next = test::bytes(std::string(70000, 'n') + "end");
  std::vector<std::string> steps;
  {
    TempDir tmp;
    // A first run with nothing stopped records the step names; their number sets how many stopping
    // points are tried below.
    sys::setFileStepHook([&](std::string_view step, const std::filesystem::path&) -> Error {
      steps.emplace_back(step);
      return {};
    });
    Error e = writeFileAtomic(tmp.path() / "patch.zip", next);
    // Cleared before the assertion can leave the test, because the hook refers to local variables
    // and would outlive them.
    sys::setFileStepHook({});
    ASSERT_FALSE(e) << e.text();
  }
  // A step that never ran gets the index steps.size(). A missing flush therefore fails the first
  // comparison, and a missing replace fails the second.
  auto at = [&](const char* name) { return std::find(steps.begin(), steps.end(), name) - steps.begin(); };
  ASSERT_LT(at("flush"), at("replace"));
  ASSERT_LT(at("replace"), static_cast<std::ptrdiff_t>(steps.size()));

  // The last round, k == steps.size(), stops nothing. With 4 steps, k = 0 to 3 cut the write and k
  // = 4 lets it finish.
  for (size_t k = 0; k <= steps.size(); ++k) {
    for (bool hadOld : {false, true}) {
      TempDir tmp;
      const auto target = tmp.path() / "patch.zip";
      if (hadOld) writeFile(target, "old release");
      size_t seen = 0;
      sys::setFileStepHook([&](std::string_view, const std::filesystem::path&) -> Error {
        // With k = 2 the first two calls pass and the third throws, so two steps were done at the
        // cut.
        if (seen++ == k) throw PowerCut{};
        return {};
      });
      bool cut = false;
      try {
        EXPECT_FALSE(writeFileAtomic(target, next));
      } catch (const PowerCut&) {
        cut = true;
      }
      sys::setFileStepHook({});
      EXPECT_EQ(cut, k < steps.size());
      if (std::filesystem::exists(target)) {
        std::string now = test::readFile(target);
        EXPECT_TRUE((hadOld && now == "old release") || now == test::str(next)) << "stop " << k << ": " << now.size();
      } else {
        // No file at all is acceptable only when there was none before and the write was cut.
        EXPECT_FALSE(hadOld) << "stop " << k;
        EXPECT_TRUE(cut) << "stop " << k;
      }
    }
  }
}

TEST(ReleaseTool, PackIsDeterministicAndPassesCheckButNoChangedByte) {
  TempDir tmp;
  layRelease(tmp.path() / "rel");
  Keys keys = makeKeys(tmp.path() / "keys");
  PackInput in = input(tmp.path() / "rel", keys);
  in.notice = "ปิดปรับปรุงคืนนี้";
  in.minimum = "1.0.0";
  PackOutput a, b;
  ASSERT_FALSE(packRelease(in, a));
  ASSERT_FALSE(packRelease(in, b));
  EXPECT_EQ(a.archive, b.archive);
  EXPECT_EQ(a.manifestText, b.manifestText);
  EXPECT_EQ(a.archiveName, "JOV_Runtime_1.2.3.zip");

  runtimepatch::Manifest m;
  ASSERT_FALSE(runtimepatch::Decode(a.manifestText, m));
  EXPECT_EQ(m.Latest, "1.2.3");
  EXPECT_EQ(m.Minimum, "1.0.0");
  EXPECT_EQ(m.Notice, "ปิดปรับปรุงคืนนี้");
  EXPECT_FALSE(m.Blocked);
  // An unset block leaves its key out of the text altogether, not present with an empty value.
  EXPECT_EQ(a.manifestText.find("blocked"), std::string::npos);
  ASSERT_TRUE(m.Patch);
  EXPECT_EQ(m.Patch->URL, in.url);
  EXPECT_EQ(m.Patch->Size, static_cast<int64_t>(a.archive.size()));

  ASSERT_FALSE(checkRelease(a.archive, "1.2.3", &keys.publicText, &m));
  EXPECT_EQ(checkRelease(a.archive, "1.2.4", &keys.publicText, &m).text(), "เวอร์ชันแพตช์ไม่ตรงกับประกาศ");
  // One flipped bit leaves the length as announced, so the size cannot give the change away. This
  // runs a full check per archive byte, which is why the sample release is kept small.
  for (size_t i = 0; i < a.archive.size(); ++i) {
    Bytes bad = a.archive;
    bad[i] ^= 0x01;
    ASSERT_TRUE(checkRelease(bad, "1.2.3", &keys.publicText, &m)) << "byte " << i;
  }

  // The list inside holds program files first, then the data folder in byte order.
  runtimepatch::Package pkg;
  std::map<std::string, Bytes> contents;
  ASSERT_FALSE(runtimepatch::CheckPackage(a.archive, "1.2.3", pkg, contents));
  std::vector<std::string> paths;
  for (const auto& f : pkg.Files) paths.push_back(f.Path);
  // Byte order puts capital V (0x56) before small v (0x76), so VELP precedes vel2config.ini, and
  // the Thai name, whose UTF-8 starts at 0xE0, comes last. layRelease writes b.dat before a.dat,
  // so the order is not that of creation.
  EXPECT_EQ(paths, (std::vector<std::string>{"VEL2Loader.exe", "VELClient2.dll", "velrconvert.exe",
                                             "VEL2_DATA/VELP/Default/a.dat", "VEL2_DATA/VELP/Default/b.dat",
                                             "VEL2_DATA/vel2config.ini", "VEL2_DATA/ภาษาไทย.txt"}));
}

TEST(ReleaseTool, PackRefusesWhatTheLauncherWouldRefuse) {
  // An edit changes either the input or the folder on disk. An empty want means the pack has to
  // succeed, as for the blocked manifest.
  struct Case {
    const char* name;
    std::function<void(PackInput&, const std::filesystem::path&)> edit;
    std::string want;
  } cases[] = {
      {"blocked manifest", [](auto& in, auto&) { in.blocked = "ปิดบริการชั่วคราว"; }, ""},
      {"plain HTTP", [](auto& in, auto&) { in.url = "http://localhost/p.zip"; }, "URL อัปเดตต้องเป็น HTTPS ของ localhost"},
      {"other host", [](auto& in, auto&) { in.url = "https://example.invalid/p.zip"; },
       "URL อัปเดตต้องเป็น HTTPS ของ localhost"},
      {"user information", [](auto& in, auto&) { in.url = "https://u:p@localhost/p.zip"; },
       "URL อัปเดตต้องเป็น HTTPS ของ localhost"},
      {"no file name", [](auto& in, auto&) { in.url = "https://localhost/dir/"; }, "URL อัปเดตต้องเป็น HTTPS ของ localhost"},
      {"query after the name", [](auto& in, auto&) { in.url = "https://localhost/p.zip?v=2"; },
       "URL อัปเดตต้องเป็น HTTPS ของ localhost"},
      {"bad version", [](auto& in, auto&) { in.version = "1.2"; }, "เวอร์ชันไม่ถูกต้อง: 1.2"},
      {"minimum above version", [](auto& in, auto&) { in.minimum = "1.3.0"; }, "minimum 1.3.0 สูงกว่าเวอร์ชัน 1.2.3"},
      {"missing config",
       [](auto&, auto& dir) { std::filesystem::remove(dir / "VEL2_DATA" / "vel2config.ini"); },
       "แพตช์ไม่มี VEL2_DATA/vel2config.ini"},
      {"config without section",
       [](auto&, auto& dir) { writeFile(dir / "VEL2_DATA" / "vel2config.ini", "x=1\r\n"); },
       "config เริ่มต้นไม่สมบูรณ์"},
      {"program file without MZ", [](auto&, auto& dir) { writeFile(dir / "VELClient2.dll", "ELF"); },
       "ไฟล์โปรแกรมไม่สมบูรณ์: VELClient2.dll"},
#ifndef _WIN32  // Windows cannot even hold such a file
      {"name the launcher refuses", [](auto&, auto& dir) { writeFile(dir / "VEL2_DATA" / "nul.txt", "x"); },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/nul.txt"},
#endif
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, since some edits delete or overwrite release files.
    TempDir tmp;
    layRelease(tmp.path() / "rel");
    Keys keys = makeKeys(tmp.path() / "keys");
    PackInput in = input(tmp.path() / "rel", keys);
    // Has to run after the layout and before packing, because the edits assume the complete folder
    // is there.
    c.edit(in, tmp.path() / "rel");
    PackOutput out;
    Error err = packRelease(in, out);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.text();
    } else {
      EXPECT_EQ(err.text(), c.want) << c.name;
    }
  }
}

TEST(ReleaseTool, PackRefusesLinksInTheReleaseFolder) {
  TempDir tmp;
  layRelease(tmp.path() / "rel");
  writeFile(tmp.path() / "outside.txt", "secret");
  std::error_code ec;
  // The target lies outside the release folder, so following the link would put a foreign file
  // into the archive.
  std::filesystem::create_symlink(tmp.path() / "outside.txt", tmp.path() / "rel" / "VEL2_DATA" / "link.txt", ec);
  if (ec) GTEST_SKIP() << "this system cannot make symbolic links here";
  Keys keys = makeKeys(tmp.path() / "keys");
  PackOutput out;
  Error err = packRelease(input(tmp.path() / "rel", keys), out);
  // The message names the link itself, not the file it leads to.
  EXPECT_EQ(err.text(), "ต้องเป็นไฟล์ธรรมดา ไม่ใช่โฟลเดอร์หรือลิงก์: " + sys::u8string(tmp.path() / "rel" / "VEL2_DATA" / "link.txt"));
}

}  // namespace
}  // namespace jov::release

#include "runtimepatch/local.h"

#include <gtest/gtest.h>

#include <functional>

#include "../sys/link_maker.h"
#include "base/json.h"
#include "gamefolder_fixture.h"

namespace fs = std::filesystem;
using namespace jov::runtimepatch;
using jov::Error;
using jov::test::readFile;
using jov::test::writeFile;

namespace {

std::string text(const Error& e) { return e ? e.text() : "ok"; }

// A game folder with the release's files in place and its installed list written.
void lay(const fs::path& root, const jov::test::PackageFixture& f, bool withList = true) {
  for (const auto& [path, data] : f.contents) writeFile(root / path, std::string(data.begin(), data.end()));
  if (withList) writeFile(root / "JOV_data/patcher/installed.json", jov::json::encodeIndent(f.pkg));
}

TEST(SafeTarget, PathsAndKinds) {
  jov::test::TempDir t;
  writeFile(t.path() / "VEL2Loader.exe", "MZ");
  writeFile(t.path() / "VEL2_DATA/sub/file.ini", "x");
  fs::create_directories(t.path() / "VEL2_DATA/folder.ini");
  writeFile(t.path() / "VEL2_DATA/plainfile", "x");
  std::string root = jov::test::rootText(t.path());

  struct Case {
    std::string rel, want;
  } cases[] = {
      {"installed.json", "ok"},
      {"VEL2Loader.exe", "ok"},
      {"velrconvert.exe", "ok"},                  // a missing file is fine
      {"VEL2_DATA/new/deeper/file.bin", "ok"},    // so is a missing tail
      {"VEL2_DATA/sub/file.ini", "ok"},
      {"vel2loader.exe", "ปฏิเสธตำแหน่งไฟล์: vel2loader.exe"},
      {"VEL2_DATA/../x", "ปฏิเสธตำแหน่งไฟล์: VEL2_DATA/../x"},
      {"other/file", "ปฏิเสธตำแหน่งไฟล์: other/file"},
      // a folder where a file belongs, a file where a folder belongs
      {"VEL2_DATA/folder.ini", "ปฏิเสธลิงก์หรือชนิดไฟล์ผิดปกติ: VEL2_DATA/folder.ini"},
      {"VEL2_DATA/sub", "ปฏิเสธลิงก์หรือชนิดไฟล์ผิดปกติ: VEL2_DATA/sub"},
      {"VEL2_DATA/plainfile/x.ini", "ปฏิเสธลิงก์หรือชนิดไฟล์ผิดปกติ: VEL2_DATA/plainfile/x.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(safeTarget(root, c.rel)), c.want) << c.rel;
}

// A link at any component of the path is refused, wherever it points.
TEST(SafeTarget, LinkAtEveryComponent) {
  const std::string rel = "VEL2_DATA/VELP/pack/file.velp";
  const std::string refused = "ปฏิเสธลิงก์หรือชนิดไฟล์ผิดปกติ: " + rel;
  struct Case {
    std::string linkAt;  // relative path that becomes a link to a real folder or file
    bool folder;
  } cases[] = {
      {"VEL2_DATA", true},
      {"VEL2_DATA/VELP", true},
      {"VEL2_DATA/VELP/pack", true},
#ifndef _WIN32
      // Wine shows links to files as plain files, so only natively.
      {"VEL2_DATA/VELP/pack/file.velp", false},
#endif
  };
  for (const auto& c : cases) {
    jov::test::LinkDir t;
    fs::path game = t.path() / "game";
    fs::path elsewhere = t.path() / "elsewhere";
    writeFile(elsewhere / "VEL2_DATA/VELP/pack/file.velp", "real");
    writeFile(game / "VEL2Loader.exe", "MZ");
    fs::path link = game / c.linkAt;
    fs::create_directories(link.parent_path());
    fs::path target = c.folder ? elsewhere / c.linkAt : elsewhere / c.linkAt;
    if (!jov::test::makeLink(target, link, c.folder)) GTEST_SKIP() << "links cannot be made here";
    EXPECT_EQ(text(safeTarget(jov::test::rootText(game), rel)), refused) << c.linkAt;
  }
}

TEST(ReadInstalled, DamagedListReadsAsNothingInstalled) {
  jov::test::TempDir t;
  std::string root = jov::test::rootText(t.path());
  auto f = jov::test::release("1.2.3", "a");
  fs::path list = t.path() / "JOV_data/patcher/installed.json";
  std::string good = jov::json::encodeIndent(f.pkg);

  std::function<void()> states[] = {
      [&] { fs::remove(list); },
      [&] { writeFile(list, good + "\n{}"); },  // trailing text after the object
      [&] { writeFile(list, "{\"schema\":2,\"version\":\"1.2\",\"files\":[]}"); },
      [&] {
        auto bad = f.pkg;
        bad.Files.pop_back();
        bad.Files[0].Path = "../evil.exe";
        writeFile(list, jov::json::encodeIndent(bad));
      },
  };
  for (auto& s : states) {
    s();
    Package p = ReadInstalled(root);
    EXPECT_EQ(p.Schema, 0);
    EXPECT_EQ(p.Version, "0.0.0");
    EXPECT_TRUE(p.Files.empty());
  }
  writeFile(list, "\xEF\xBB\xBF" + good + "\n");
  EXPECT_EQ(ReadInstalled(root), f.pkg);
}

TEST(LocalReady, FirstProblemWins) {
  auto f = jov::test::release("1.2.3", "a");
  const std::string firstInstall =
      "ยังไม่มีรายการไฟล์ VEL2_DATA ที่ตรวจสอบได้ กรุณาเชื่อมต่อเพื่อติดตั้งแพตช์ครั้งแรก";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string want;
  } cases[] = {
      {"ready", [](const fs::path&) {}, "ok"},
      {"no list", [](const fs::path& r) { fs::remove(r / "JOV_data/patcher/installed.json"); }, firstInstall},
      {"no list, no loader",
       [](const fs::path& r) {
         fs::remove(r / "JOV_data/patcher/installed.json");
         fs::remove(r / "VEL2Loader.exe");
         fs::remove(r / "velrconvert.exe");
       },
       "ไม่พบไฟล์โปรแกรมที่สมบูรณ์: VEL2Loader.exe"},
      {"converter not an image", [](const fs::path& r) { writeFile(r / "velrconvert.exe", "M"); },
       "ไม่พบไฟล์โปรแกรมที่สมบูรณ์: velrconvert.exe"},
      {"config without section", [](const fs::path& r) { writeFile(r / "VEL2_DATA/vel2config.ini", "[OTHER]\n"); },
       "ไม่พบ config ที่ใช้ได้: VEL2_DATA/vel2config.ini"},
      {"config missing", [](const fs::path& r) { fs::remove(r / "VEL2_DATA/vel2config.ini"); },
       "ไม่พบ config ที่ใช้ได้: VEL2_DATA/vel2config.ini"},
      {"user-edited config", [](const fs::path& r) { writeFile(r / "VEL2_DATA/vel2config.ini", " [vel2] \nX=1\n"); },
       "ok"},
      {"listed file missing", [](const fs::path& r) { fs::remove(r / "VEL2_DATA/VELP/Original-EF.velp"); },
       "ไฟล์ขาด: VEL2_DATA/VELP/Original-EF.velp"},
      {"listed file changed", [](const fs::path& r) { writeFile(r / "VEL2_DATA/extra/a/data.bin", "other"); },
       "ไฟล์ VEL2_DATA/extra/a/data.bin ขาดหรือเสียหาย ต้องดาวน์โหลดแพตช์ซ่อม"},
      {"program file changed", [](const fs::path& r) { writeFile(r / "VELClient2.dll", "MZ changed"); },
       "ไฟล์ VELClient2.dll ขาดหรือเสียหาย ต้องดาวน์โหลดแพตช์ซ่อม"},
      {"listed file is a folder",
       [](const fs::path& r) {
         fs::remove(r / "VEL2_DATA/extra/a/data.bin");
         fs::create_directories(r / "VEL2_DATA/extra/a/data.bin");
       },
       "ปฏิเสธลิงก์หรือชนิดไฟล์ผิดปกติ: VEL2_DATA/extra/a/data.bin"},
      {"schema 1 list",
       [](const fs::path& r) {
         auto old = jov::test::release("1.0.0", "a");
         old.pkg.Schema = 1;
         old.pkg.Files.resize(3);
         writeFile(r / "JOV_data/patcher/installed.json", jov::json::encodeIndent(old.pkg));
       },
       "รายการแพตช์รุ่นเดิมยังไม่รวม VEL2_DATA ต้องตรวจแพตช์ใหม่"},
      {"version 0.0.0",
       [&](const fs::path& r) {
         auto zero = f.pkg;
         zero.Version = "0.0.0";
         writeFile(r / "JOV_data/patcher/installed.json", jov::json::encodeIndent(zero));
       },
       firstInstall},
  };
  for (const auto& c : cases) {
    jov::test::TempDir t;
    lay(t.path(), f);
    c.damage(t.path());
    EXPECT_EQ(text(LocalReady(jov::test::rootText(t.path()))), c.want) << c.name;
  }
}

TEST(LocalReady, JunctionedDataFolderIsRefused) {
  jov::test::LinkDir t;
  auto f = jov::test::release("1.2.3", "a");
  fs::path game = t.path() / "game";
  lay(t.path() / "elsewhere", f);
  lay(game, f);
  fs::remove_all(game / "VEL2_DATA");
  if (!jov::test::makeLink(t.path() / "elsewhere/VEL2_DATA", game / "VEL2_DATA", true))
    GTEST_SKIP() << "links cannot be made here";
  EXPECT_EQ(text(LocalReady(jov::test::rootText(game))), "ปฏิเสธลิงก์หรือชนิดไฟล์ผิดปกติ: VEL2_DATA/vel2config.ini");
}

TEST(ResolveConfig, Cases) {
  struct Case {
    std::string name;
    std::vector<std::string> packs;  // files laid in VEL2_DATA/VELP
    std::string in, want;
  } cases[] = {
      {"autoload off, pack missing", {}, "[VEL2]\nUseVelpAutoload=0\nVelpAutoloadFile=gone.velp\n",
       "[VEL2]\nUseVelpAutoload=0\nVelpAutoloadFile=gone.velp\n"},
      {"configured pack present", {"Mine.velp", "Original-EF.velp"},
       "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Mine.velp\r\n",
       "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Mine.velp\r\n"},
      {"old default replaced", {"Original.velp", "Original-EF.velp"},
       "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original.velp\r\nX=1",
       "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-EF.velp\r\nX=1"},
      {"old default kept without the new one", {"OriginalHave.velp"},
       "[VEL2]\nUseVelpAutoload=1\nVelpAutoloadFile=OriginalHave.velp",
       "[VEL2]\nUseVelpAutoload=1\nVelpAutoloadFile=OriginalHave.velp"},
      {"missing pack, one other", {"Only.velp", "notes.txt"},
       "[vel2]\n USEVELPAUTOLOAD = 1 \nVelpAutoloadFile = gone.velp\n",
       "[vel2]\n USEVELPAUTOLOAD = 1 \nVelpAutoloadFile=Only.velp\n"},
      {"missing pack, two others", {"A.velp", "B.velp"}, "[VEL2]\nUseVelpAutoload=1\nVelpAutoloadFile=gone.velp\n",
       "config ชี้ไปยัง VELP ที่ไม่มีอยู่ (gone.velp) กรุณาเลือกไฟล์ที่ถูกต้อง"},
      {"no pack line, default present", {"Original-EF.velp"}, "[VEL2]\nUseVelpAutoload=1\n",
       "[VEL2]\nUseVelpAutoload=1\n\n[VEL2]\r\nVelpAutoloadFile=Original-EF.velp\r"},
      {"no packs at all", {}, "[VEL2]\nUseVelpAutoload=1\n",
       "config ชี้ไปยัง VELP ที่ไม่มีอยู่ () กรุณาเลือกไฟล์ที่ถูกต้อง"},
      {"keys outside the section ignored", {}, "[VEL2]\nX=1\n[OTHER]\nUseVelpAutoload=1\n",
       "[VEL2]\nX=1\n[OTHER]\nUseVelpAutoload=1\n"},
      {"unusable text", {}, "UseVelpAutoload=1\n", "vel2config.ini ไม่สมบูรณ์"},
      {"no-break spaces read as the configuration check reads them", {"Only.velp"},
       "\xC2\xA0[Vel2]\nUseVelpAutoload=1\xC2\xA0\nVelpAutoloadFile=gone.velp\n",
       "\xC2\xA0[Vel2]\nUseVelpAutoload=1\xC2\xA0\nVelpAutoloadFile=Only.velp\n"},
  };
  for (const auto& c : cases) {
    jov::test::TempDir t;
    for (const auto& p : c.packs) writeFile(t.path() / "VEL2_DATA/VELP" / p, "pack");
    std::string out;
    Error e = ResolveConfig(jov::test::rootText(t.path()), c.in, out);
    EXPECT_EQ(e ? e.text() : out, c.want) << c.name;
    if (!e && c.in == c.want) {
      EXPECT_EQ(out, c.in);
    }
  }
}

TEST(ResolveConfig, EmptyDefaultPackDoesNotCount) {
  jov::test::TempDir t;
  writeFile(t.path() / "VEL2_DATA/VELP/Original-EF.velp", "");
  writeFile(t.path() / "VEL2_DATA/VELP/Original.velp", "pack");
  std::string in = "[VEL2]\nUseVelpAutoload=1\nVelpAutoloadFile=Original.velp\n", out;
  ASSERT_FALSE(ResolveConfig(jov::test::rootText(t.path()), in, out));
  EXPECT_EQ(out, in);
}

TEST(TargetPath, MapsInstalledListAndSeparators) {
  fs::path root = fs::path("game");
  EXPECT_EQ(fs::path(targetPath("game", "installed.json")), root / "JOV_data" / "patcher" / "installed.json");
  EXPECT_EQ(fs::path(targetPath("game", "VEL2_DATA/VELP/a.velp")), root / "VEL2_DATA" / "VELP" / "a.velp");
#ifdef _WIN32
  EXPECT_EQ(targetPath("C:\\Game", "VEL2_DATA/a/b.ini"), "C:\\Game\\VEL2_DATA\\a\\b.ini");
#endif
}

}  // namespace

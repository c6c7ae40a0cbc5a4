// The launcher release the tool publishes is what the launcher accepts, and nothing the
// launcher would refuse gets published.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "../support/pe_image.h"
#include "base/encoding.h"
#include "base/zip.h"
#include "launcherupdate/release.h"
#include "lib/release.h"
#include "sys/process.h"
#include "testutil.h"

namespace jov::release {
namespace {

namespace fs = std::filesystem;

// Packs launcher releases from synthetic PE images and throwaway keys, then passes the archive and
// announcement through the launcher's own checks. Tool makes the key pair and builds the input,
// packLauncher turns that into an archive and a manifest text, and the decoded manifest feeds
// Validate and Verify. An Error is true on failure, so success reads as EXPECT_FALSE, or as "ok"
// through textOf. Refusals are matched by their Thai text, so rewording a message breaks them
// here. The last test runs the real command and compares its files with the library's output.
std::string textOf(const Error& e) { return e ? e.text() : "ok"; }

Bytes image(std::array<uint16_t, 4> version) {
  test::PeSpec s;
  s.file = version;
  s.product = version;
  return test::buildPe(s);
}

// The seed is read back from the key file, so it signs with the same key the command gets by path.
// Failures are EXPECT because gtest's ASSERT macros cannot be used in a constructor.
struct Tool {
  test::TempDir dir;
  std::string publicKey;
  Bytes seed;
  Tool() {
    EXPECT_FALSE(generateKeys(dir.path() / "keys", publicKey));
    EXPECT_FALSE(readKeyFile(dir.path() / "keys" / "private.key", seed, 32));
  }
  // Writes to one fixed path, so a second call replaces the image that an earlier input still
  // points to. Pack before asking for the next input.
  LauncherPackInput input(const Bytes& exe, const std::string& version) {
    test::writeFile(dir.path() / "JOVLauncher.exe", test::str(exe));
    return LauncherPackInput{dir.path() / "JOVLauncher.exe", version, seed, "localhost"};
  }
};

TEST(PackLauncher, PublishesWhatTheLauncherAccepts) {
  Tool t;
  const Bytes exe = image({1, 0, 26, 0});
  LauncherPackOutput out;
  ASSERT_EQ(textOf(packLauncher(t.input(exe, "1.0.26"), out)), "ok");
  EXPECT_EQ(out.archiveName, "JOV_Launcher_v1.0.26.zip");

  zip::Reader r;
  ASSERT_FALSE(zip::Reader::open(out.archive, r));
  ASSERT_EQ(r.entries().size(), 2u);
  EXPECT_EQ(r.entries()[0].name, "patch.json");
  EXPECT_EQ(r.entries()[1].name, "JOVLauncher.exe");

  // The launcher's own checks, from the announcement as it is written.
  launcherupdate::Manifest m;
  ASSERT_FALSE(json::decode(out.manifestText, m));
  EXPECT_EQ(m.Patch.URL, "https://localhost/jovdata/download/JOV_Launcher_v1.0.26.zip");
  EXPECT_FALSE(launcherupdate::Validate(m, "localhost"));
  EXPECT_FALSE(runtimepatch::Verify(out.archive, t.publicKey, m.Patch));
  launcherupdate::Package pkg;
  Bytes inside;
  ASSERT_FALSE(launcherupdate::Check(out.archive, "1.0.26", pkg, inside));
  EXPECT_EQ(inside, exe);

  // Pins the layout as well as the values: key order, two-space indent and, below, a final
  // newline. Decoding alone would accept other spacing.
  EXPECT_TRUE(out.manifestText.starts_with("{\n  \"kind\": \"jov-launcher\",\n  \"latest\": \"1.0.26\",\n  \"patch\": {"))
      << out.manifestText;
  EXPECT_TRUE(out.manifestText.ends_with("}\n"));

  // The same input gives the same bytes.
  LauncherPackOutput again;
  ASSERT_FALSE(packLauncher(t.input(exe, "1.0.26"), again));
  EXPECT_EQ(again.archive, out.archive);
  EXPECT_EQ(again.manifestText, out.manifestText);
}

TEST(PackLauncher, RefusesWhatEveryLauncherWouldRefuse) {
  Tool t;
  struct Case {
    const char* name;
    Bytes exe;
    std::string version;
    std::string want;  // the error's text, or its beginning
  };
  test::PeSpec noVersion;
  noVersion.typeId = 3;
  // The last number counts too: {1, 0, 26, 1} is refused although its first three match 1.0.26.
  const Case cases[] = {
      {"version text", image({1, 0, 26, 0}), "1.0", "เวอร์ชันไม่ถูกต้อง: 1.0"},
      {"another version inside", image({1, 0, 25, 0}), "1.0.26", "เวอร์ชัน EXE ภายในแพตช์ไม่ตรง: 1.0.25 (<nil>)"},
      {"a fourth number", image({1, 0, 26, 1}), "1.0.26", "ข้อมูลเวอร์ชัน EXE ไม่ถูกต้อง"},
      {"no version resource", test::buildPe(noVersion), "1.0.26", "อ่านเวอร์ชัน EXE ไม่ได้: "},
      {"not an executable", Bytes{'P', 'K', 3, 4}, "1.0.26", "Launcher ภายใน ZIP ไม่สมบูรณ์"},
      {"empty", Bytes{}, "1.0.26", "Launcher ภายใน ZIP ไม่สมบูรณ์"},
  };
  for (const Case& c : cases) {
    LauncherPackOutput out;
    const std::string got = textOf(packLauncher(t.input(c.exe, c.version), out));
    EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    EXPECT_TRUE(out.archive.empty()) << c.name;
  }

  LauncherPackOutput out;
  // One byte over 64 MiB (67108864). The MZ start keeps a missing program header from being the
  // reason for the refusal.
  Bytes big(67108865, 0);
  big[0] = 'M';
  big[1] = 'Z';
  EXPECT_TRUE(textOf(packLauncher(t.input(big, "1.0.26"), out)).starts_with("ไฟล์ใหญ่เกินกำหนด: "));
  // The input is valid until its path is swapped, so only the kind of file can be at fault.
  LauncherPackInput folder = t.input(image({1, 0, 26, 0}), "1.0.26");
  folder.exe = t.dir.path();
  EXPECT_TRUE(textOf(packLauncher(folder, out)).starts_with("ต้องเป็นไฟล์ธรรมดา ไม่ใช่โฟลเดอร์หรือลิงก์: "));
  std::error_code ec;
  // The link leads to a valid executable, so a packer that followed it would succeed. Where links
  // cannot be made, this part is passed over.
  fs::create_symlink(t.dir.path() / "JOVLauncher.exe", t.dir.path() / "link.exe", ec);
  if (!ec) {
    folder.exe = t.dir.path() / "link.exe";
    EXPECT_TRUE(textOf(packLauncher(folder, out)).starts_with("ต้องเป็นไฟล์ธรรมดา ไม่ใช่โฟลเดอร์หรือลิงก์: "));
  }
  LauncherPackInput shortKey = t.input(image({1, 0, 26, 0}), "1.0.26");
  // One byte short of the 32 a seed needs.
  shortKey.seed.resize(31);
  EXPECT_EQ(textOf(packLauncher(shortKey, out)), "กุญแจส่วนตัวต้องยาว 32 ไบต์");
}

// The command as an operator runs it.
fs::path tool() {
  // With the variable unset the path is relative, and the tool is looked for under the working
  // directory.
  const char* bin = std::getenv("JOV_BINARY_DIR");
  std::string p = bin ? bin : "";
#ifdef _WIN32
  if (p.starts_with("/")) p = "Z:" + p;  // a host path, seen from inside Wine
  return fs::path(p) / "tools" / "jov-release.exe";
#else
  return fs::path(p) / "tools" / "jov-release";
#endif
}

// Returns the exit code, or -1 when the process did not start, in which case the file at out is
// not written.
int runTool(const std::vector<std::string>& args, const fs::path& out) {
  sys::PipeEnd readEnd, writeEnd;
  EXPECT_FALSE(sys::makePipe(readEnd, writeEnd));
  sys::ProcessOptions o;
  o.program = tool();
  o.args = args;
  o.stdOutput = writeEnd.native();
  sys::Process p;
  if (Error e = sys::startProcess(o, p)) {
    ADD_FAILURE() << e.text();
    return -1;
  }
  // The parent's copy of the write end has to go, or the read loop below would never see the end
  // of the pipe and would hang.
  writeEnd.close();
  std::string printed;
  char buf[4096];
  // Drained before waiting, since a child blocked on a full pipe would never exit. Starting n at 1
  // enters the loop; a read of 0 bytes ends it.
  for (size_t n = 1; n > 0;) {
    if (readEnd.read(buf, sizeof buf, n)) break;
    printed.append(buf, n);
  }
  int code = -1;
  EXPECT_FALSE(p.wait(Context::background()));
  EXPECT_FALSE(p.exitCode(code));
  test::writeFile(out, printed);
  return code;
}

TEST(PackLauncher, TheCommand) {
  Tool t;
  test::writeFile(t.dir.path() / "next.exe", test::str(image({1, 0, 26, 0})));
  const fs::path printed = t.dir.path() / "printed.txt";
  const std::string exe = sys::u8string(t.dir.path() / "next.exe");
  const std::string key = sys::u8string(t.dir.path() / "keys" / "private.key");
  const fs::path outDir = t.dir.path() / "ออก";

  // Exit code 2 is for the missing --out; 1 is for a release that is refused, here a 1.0.26 image
  // announced as 1.0.27.
  EXPECT_EQ(runTool({"pack-launcher", "--exe", exe, "--version", "1.0.26", "--key", key}, printed), 2);
  EXPECT_EQ(runTool({"pack-launcher", "--exe", exe, "--version", "1.0.27", "--key", key, "--out",
                     sys::u8string(outDir)},
                    printed),
            1);
  EXPECT_FALSE(fs::exists(outDir)) << "nothing written for a refused release";

  ASSERT_EQ(runTool({"pack-launcher", "--exe", exe, "--version", "1.0.26", "--key", key, "--out", sys::u8string(outDir)},
                    printed),
            0);
  const std::string zipPath = sys::u8string(outDir / "JOV_Launcher_v1.0.26.zip");
  const std::string jsonPath = sys::u8string(outDir / "launcher.json");
  std::string lines = test::readFile(printed);
  lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());  // a console's line ends
  EXPECT_EQ(lines, zipPath + "\n" + jsonPath + "\n");
  LauncherPackOutput same;
  ASSERT_FALSE(packLauncher(t.input(image({1, 0, 26, 0}), "1.0.26"), same));
  // The command read next.exe and the library JOVLauncher.exe, so equal bytes also show that the
  // source file's name does not reach the archive.
  EXPECT_EQ(test::readFile(outDir / "JOV_Launcher_v1.0.26.zip"), test::str(same.archive));
  EXPECT_EQ(test::readFile(outDir / "launcher.json"), same.manifestText);
}

}  // namespace
}  // namespace jov::release

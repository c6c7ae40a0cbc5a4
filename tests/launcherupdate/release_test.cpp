// The announcement rule and the release ZIP check, on archives built by the test.
#include <gtest/gtest.h>

#include <functional>

#include "base/text.h"
#include "base/zip.h"
#include "fixture.h"
#include "launcherupdate/release.h"

namespace jov::launcherupdate {
namespace {

using test::Bytes;

// The full address admitted for 1.0.26 when no update host is passed. The refused addresses below
// differ from it in one part each, apart from the rows about the version itself.
const std::string url26 = "https://localhost/jovdata/download/JOV_Launcher_v1.0.26.zip";

TEST(Validate, AdmitsOnlyTheOneAddressOfTheVersion) {
  struct Case {
    const char* name;
    std::string kind, latest, url;
    int64_t size;
    std::string want;  // "" for accepted
  };
  const std::string bad = "ประกาศ Launcher ไม่ถูกต้อง";
  // The size limits are tested on both sides: 1 and 67108864 (64 * 1024 * 1024) pass, while 0, -1
  // and 67108865 do not. In the row "version first" the kind, address and size are wrong too, yet
  // the version's text is expected, so the version has to be checked before them. The "leading
  // zero" row uses an address that agrees with its version, which leaves the spelling of the
  // number as the only reason to refuse.
  const Case cases[] = {
      {"valid", "jov-launcher", "1.0.26", url26, 1234, ""},
      {"smallest", "jov-launcher", "1.0.26", url26, 1, ""},
      {"largest", "jov-launcher", "1.0.26", url26, 67108864, ""},
      {"size 0", "jov-launcher", "1.0.26", url26, 0, bad},
      {"size above 64 MiB", "jov-launcher", "1.0.26", url26, 67108865, bad},
      {"negative size", "jov-launcher", "1.0.26", url26, -1, bad},
      {"kind with a trailing space", "jov-launcher ", "1.0.26", url26, 10, bad},
      {"kind of the runtime patch", "runtime", "1.0.26", url26, 10, bad},
      {"host in other letter case", "jov-launcher", "1.0.26",
       "https://LOCALHOST/jovdata/download/JOV_Launcher_v1.0.26.zip", 10, bad},
      {"file name in other letter case", "jov-launcher", "1.0.26",
       "https://localhost/jovdata/download/jov_launcher_v1.0.26.zip", 10, bad},
      {"plain http", "jov-launcher", "1.0.26", "http://localhost/jovdata/download/JOV_Launcher_v1.0.26.zip", 10, bad},
      {"another version's file", "jov-launcher", "1.0.26",
       "https://localhost/jovdata/download/JOV_Launcher_v1.0.25.zip", 10, bad},
      {"with a port", "jov-launcher", "1.0.26", "https://localhost:8443/jovdata/download/JOV_Launcher_v1.0.26.zip", 10,
       bad},
      {"with a query", "jov-launcher", "1.0.26", url26 + "?x=1", 10, bad},
      {"version first, whatever else is wrong", "", "1.0", "", 0, "เวอร์ชันไม่ถูกต้อง: 1.0"},
      {"leading zero", "jov-launcher", "1.0.026", "https://localhost/jovdata/download/JOV_Launcher_v1.0.026.zip", 10,
       "เวอร์ชันไม่ถูกต้อง: 1.0.026"},
  };
  for (const Case& c : cases) {
    // The fourth and fifth arguments are filler even in the accepted rows, which shows that
    // Validate does not judge them.
    Error e = Validate(c.kind, c.latest, c.url, "not looked at", "not looked at", c.size);
    EXPECT_EQ(e ? e.text() : "", c.want) << c.name;
  }
  // Another update host admits its own address and no longer the build's.
  EXPECT_FALSE(Validate("jov-launcher", "1.0.26", "https://updates.example/jovdata/download/JOV_Launcher_v1.0.26.zip",
                        "", "", 10, "updates.example"));
  EXPECT_TRUE(Validate("jov-launcher", "1.0.26", url26, "", "", 10, "updates.example"));
}

// One entry of a hand-built archive.
struct Entry {
  std::string name;
  Bytes content;
  // The defaults give an ordinary entry. Rows that need a false record override the attributes,
  // size, CRC-32 or method here, while the content stays as given.
  zip::AddOptions opt{};
};

// Entries are added in the order given and without a check for repeated names, so a test can build
// archives with a duplicate and can find an entry by its index.
Bytes archive(const std::vector<Entry>& entries) {
  zip::Writer w;
  for (const Entry& e : entries) w.add(e.name, e.content, e.opt);
  return w.finish();
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Check, TakesTheOneExecutableOfAWellFormedRelease) {
  const Bytes exe = test::launcherImage({1, 0, 26, 0});
  // The order of the two entries must not matter, so the same release is checked with the list
  // first and with the executable first.
  for (bool exeFirst : {false, true}) {
    std::vector<Entry> entries = {{"patch.json", bytesOf(test::packageList("1.0.26", exe))}, {"JOVLauncher.exe", exe}};
    if (exeFirst) std::swap(entries[0], entries[1]);
    Package pkg;
    Bytes got;
    Error e = Check(archive(entries), "1.0.26", pkg, got);
    ASSERT_FALSE(e) << e.text();
    EXPECT_EQ(got, exe);
    EXPECT_EQ(pkg.Schema, 1);
    EXPECT_EQ(pkg.Kind, "jov-launcher");
    EXPECT_EQ(pkg.Version, "1.0.26");
    ASSERT_EQ(pkg.Files.size(), 1u);
    EXPECT_EQ(pkg.Files[0].Path, "JOVLauncher.exe");
  }
}

TEST(Check, RefusesEveryOtherArchive) {
  const Bytes exe = test::launcherImage({1, 0, 26, 0});
  const Bytes list = bytesOf(test::packageList("1.0.26", exe));
  // Edits the text of a correct list, so that a row is wrong in one place and right everywhere
  // else.
  auto listWith = [&](const std::function<std::string(std::string)>& edit) {
    return bytesOf(edit(test::packageList("1.0.26", exe)));
  };
  // The search goes on behind the inserted text, so a replacement is not searched again. The text
  // to find must not be empty: it would match at every position and the loop would not end.
  auto replaceAll = [](std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
  };
  // The list for this image is made from the changed bytes, so its size and digest agree and only
  // the first two letters are left to refuse.
  Bytes notMZ = exe;
  notMZ[0] = 'N';

  const std::string entriesMsg = "รายการไฟล์ Launcher ไม่ถูกต้อง";
  const std::string readMsg = "อ่าน Launcher ไม่ครบ";
  const std::string innerVersion = "เวอร์ชันภายใน Launcher ZIP ไม่ตรง";
  const std::string incomplete = "Launcher ภายใน ZIP ไม่สมบูรณ์";

  zip::AddOptions dir;
  // A ZIP entry made on Unix keeps its file mode in the upper 16 bits of the external attributes.
  // Mode 0040755 is a folder and 0120777 below is a symbolic link, and both are put on entries
  // whose name and content are right.
  dir.externalAttributes = 0040755u << 16;
  zip::AddOptions link;
  link.externalAttributes = 0120777u << 16;
  zip::AddOptions listTooLong;
  // One byte above 64 KiB, in the record only; the list itself stays short. The expected text is
  // the one for bad entries and not the one for failed reading, so the recorded size alone must be
  // enough to refuse.
  listTooLong.recordedUncompressedSize = 65537;
  zip::AddOptions shortRecord;
  // The record promises one byte less than the entry holds. Storing without compression keeps the
  // full content in the archive, so the difference shows up while the entry is being read.
  shortRecord.recordedUncompressedSize = exe.size() - 1;
  shortRecord.stored = true;
  zip::AddOptions badCrc;
  badCrc.recordedCrc32 = 0x12345678;
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string want;
  };
  // The rows go from the outside inwards: the number of entries, their names and records, reading
  // the executable, the fields of the list, and last the executable against its listing. Each text
  // belongs to one of these stages, so a check that moves to another stage shows up as a different
  // message.
  const Case cases[] = {
      {"three entries", {{"patch.json", list}, {"JOVLauncher.exe", exe}, {"readme.txt", bytesOf("hi")}},
       "แพตช์ Launcher ต้องมีสองไฟล์เท่านั้น"},
      {"the executable alone", {{"JOVLauncher.exe", exe}}, "แพตช์ Launcher ต้องมีสองไฟล์เท่านั้น"},
      {"the executable twice", {{"JOVLauncher.exe", exe}, {"JOVLauncher.exe", exe}}, entriesMsg},
      {"lower-case executable name", {{"patch.json", list}, {"jovlauncher.exe", exe}}, entriesMsg},
      {"executable in a folder", {{"patch.json", list}, {"bin/JOVLauncher.exe", exe}}, entriesMsg},
      {"executable recorded as a folder", {{"patch.json", list}, {"JOVLauncher.exe", exe, dir}}, entriesMsg},
      {"executable recorded as a link", {{"patch.json", list}, {"JOVLauncher.exe", exe, link}}, entriesMsg},
      {"list declaring 65,537 bytes", {{"patch.json", list, listTooLong}, {"JOVLauncher.exe", exe}}, entriesMsg},
      {"executable longer than recorded", {{"patch.json", list}, {"JOVLauncher.exe", exe, shortRecord}}, readMsg},
      {"executable with a wrong CRC-32", {{"patch.json", list}, {"JOVLauncher.exe", exe, badCrc}}, readMsg},
      {"schema 2", {{"patch.json", listWith([&](std::string s) { return replaceAll(s, "\"schema\":1", "\"schema\":2"); })},
                    {"JOVLauncher.exe", exe}},
       innerVersion},
      {"runtime patch kind",
       {{"patch.json", bytesOf(test::packageList("1.0.26", exe, "JOVLauncher.exe", 1, "runtime"))}, {"JOVLauncher.exe", exe}},
       innerVersion},
      {"another version inside", {{"patch.json", bytesOf(test::packageList("1.0.27", exe))}, {"JOVLauncher.exe", exe}},
       innerVersion},
      {"two listed files",
       {{"patch.json", listWith([](std::string s) {
           // Copies the single file entry of the list. Searching from 1 skips the outer opening
           // brace, and searching back from size - 2 skips the outer closing one. With
           // {"files":[{x}]} the size is 15, open is 10 and close is 12, so ",{x}" goes in at 13
           // and gives {"files":[{x},{x}]}. This needs a list without trailing characters whose
           // only inner object is the file entry.
           size_t open = s.find('{', 1), close = s.rfind('}', s.size() - 2);
           std::string entry = s.substr(open, close - open + 1);
           return s.insert(close + 1, "," + entry);
         })},
        {"JOVLauncher.exe", exe}},
       innerVersion},
      {"listed under another name",
       {{"patch.json", bytesOf(test::packageList("1.0.26", exe, "JOVLauncher.EXE"))}, {"JOVLauncher.exe", exe}}, incomplete},
      {"digest in upper case",
       {{"patch.json", listWith([&](std::string s) {
           // The digest still has the same value in other letters, so the comparison has to be one
           // of text and not of the number behind it.
           return replaceAll(s, runtimepatch::Hash(exe), text::toUpperAscii(runtimepatch::Hash(exe)));
         })},
        {"JOVLauncher.exe", exe}},
       incomplete},
      {"listed size differs",
       {{"patch.json", listWith([&](std::string s) {
           // The digest stays right and the size is one too high, so a matching digest does not
           // excuse a wrong size.
           return replaceAll(s, "\"size\":" + std::to_string(exe.size()), "\"size\":" + std::to_string(exe.size() + 1));
         })},
        {"JOVLauncher.exe", exe}},
       incomplete},
      {"not starting with MZ", {{"patch.json", bytesOf(test::packageList("1.0.26", notMZ))}, {"JOVLauncher.exe", notMZ}},
       incomplete},
      {"an empty executable", {{"patch.json", bytesOf(test::packageList("1.0.26", {}))}, {"JOVLauncher.exe", {}}},
       incomplete},
  };
  for (const Case& c : cases) {
    Package pkg;
    Bytes got;
    Error e = Check(archive(c.entries), "1.0.26", pkg, got);
    EXPECT_EQ(e ? e.text() : "accepted", c.want) << c.name;
    // The executable is handed over only when every check has passed, even where it was readable
    // and the fault was in the list.
    EXPECT_TRUE(got.empty()) << c.name;
  }
}

TEST(Check, PassesTheReadersOwnErrorsOn) {
  const Bytes exe = test::launcherImage({1, 0, 26, 0});
  Package pkg;
  Bytes got;

  // The archive is a sound release, so the malformed expected version is the only thing to refuse.
  EXPECT_EQ(Check(test::releaseZip("1.0.26", exe), "1.0.x", pkg, got).text(), "เวอร์ชันไม่ถูกต้อง: 1.0.x");

  // One byte above 64 MiB, and all zeros, so it is no archive either. The text about the size
  // shows that the limit is applied before the reader opens anything.
  Bytes huge(67108865, 0);
  EXPECT_EQ(Check(huge, "1.0.26", pkg, got).text(), "แพตช์ Launcher ใหญ่เกินกำหนด");

  // Not an archive, an entry the reader cannot open, a list that is not JSON: the reader's
  // own texts, never one of the release's.
  const Bytes notZip = bytesOf("PK but not a zip");
  zip::Reader r;
  // The expected text comes from the reader itself. The test then holds whatever wording the
  // reader uses, as long as Check passes it on unchanged.
  Error zipErr = zip::Reader::open(notZip, r);
  ASSERT_TRUE(zipErr);
  EXPECT_EQ(Check(notZip, "1.0.26", pkg, got).text(), zipErr.text());

  zip::AddOptions unknownMethod;
  // No such compression method is known to the reader, and raw supplies the bytes to be written
  // for it. The archive as a whole still opens and only this entry fails, which is why open is
  // asserted to succeed first.
  unknownMethod.method = 99;
  unknownMethod.raw = exe;
  Bytes odd = archive({{"patch.json", bytesOf(test::packageList("1.0.26", exe))}, {"JOVLauncher.exe", exe, unknownMethod}});
  ASSERT_FALSE(zip::Reader::open(odd, r));
  // Index 1 is the executable, because archive() keeps the order of its list.
  Error openErr = r.openEntry(r.entries()[1]);
  ASSERT_TRUE(openErr);
  EXPECT_EQ(Check(odd, "1.0.26", pkg, got).text(), openErr.text());

  Package decoded;
  // Decoding the same broken text into a Package gives the error that Check must return for it.
  Error jsonErr = json::decode(std::string_view("{\"schema\":1,"), decoded);
  ASSERT_TRUE(jsonErr);
  EXPECT_EQ(Check(archive({{"patch.json", bytesOf("{\"schema\":1,")}, {"JOVLauncher.exe", exe}}), "1.0.26", pkg, got).text(),
            jsonErr.text());
}

}  // namespace
}  // namespace jov::launcherupdate

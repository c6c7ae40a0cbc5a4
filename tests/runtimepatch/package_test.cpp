// Whole-archive validation and the signature check, on small archives built here.
#include <gtest/gtest.h>

#include <functional>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/zip_writer.h"
#include "runtimepatch/package.h"
#include "sys/secure_random.h"

namespace jov::runtimepatch {
namespace {

struct Item {
  std::string name;
  std::string data;
  zip::AddOptions opt{};
};

const std::vector<Item> kFiles = {
    {"VEL2Loader.exe", "MZ loader"},
    {"VELClient2.dll", "MZ client library"},
    {"velrconvert.exe", "MZ converter"},
    {"VEL2_DATA/vel2config.ini", "; loader settings\r\n[VEL2]\r\nEffect=Default\r\n"},
    {"VEL2_DATA/VELP/Default/pack.dat", std::string(3000, 'x') + "tail"},
};

Package listFor(const std::vector<Item>& files, int64_t schema, const std::string& version) {
  Package p{schema, version, {}};
  for (const Item& f : files) p.Files.push_back({f.name, static_cast<int64_t>(f.data.size()), Hash(f.data)});
  return p;
}

using ListEdit = std::function<void(Package&)>;
using EntryEdit = std::function<void(std::vector<Item>&)>;

// The archive of kFiles with "patch.json" first; edits change the list before it is
// written and the archive entries (patch.json included, at index 0) after.
Bytes build(const ListEdit& editList = {}, const EntryEdit& editEntries = {}) {
  Package pkg = listFor(kFiles, 2, "1.0.7");
  if (editList) editList(pkg);
  std::vector<Item> entries{{"patch.json", json::encodeIndent(pkg)}};
  entries.insert(entries.end(), kFiles.begin(), kFiles.end());
  if (editEntries) editEntries(entries);
  zip::Writer w;
  for (const Item& e : entries) w.add(e.name, e.data, e.opt);
  return w.finish();
}

constexpr const char* kReaderError = "<reader>";  // the archive reader's own error

TEST(CheckPackage, AcceptsAValidArchiveAndReturnsListedContents) {
  Package pkg;
  std::map<std::string, Bytes> contents;
  ASSERT_FALSE(CheckPackage(build(), "1.0.7", pkg, contents));
  EXPECT_EQ(pkg, listFor(kFiles, 2, "1.0.7"));
  ASSERT_EQ(contents.size(), kFiles.size());
  for (const Item& f : kFiles) EXPECT_EQ(std::string(contents[f.name].begin(), contents[f.name].end()), f.data);
  EXPECT_FALSE(contents.count("patch.json"));
}

TEST(CheckPackage, Refusals) {
  const uint32_t unixDir = 0040755u << 16, unixLink = 0120777u << 16, unixFifo = 0010644u << 16;
  struct Case {
    const char* name;
    ListEdit list;
    EntryEdit entries;
    std::string want;
  } cases[] = {
      {"schema 1 archive still validates",
       [](Package& p) { p.Schema = 1, p.Files.resize(3); }, [](auto& e) { e.resize(4); }, ""},
      {"stored entries and forced ZIP64 are fine", {},
       [](auto& e) {
         for (auto& i : e) i.opt.zip64 = true;
         e[2].opt.stored = true;
       },
       ""},
      {"three entries", {}, [](auto& e) { e.resize(3); }, "จำนวนไฟล์แพตช์ไม่ถูกต้อง"},
      {"1026 entries", {},
       [](auto& e) {
         for (int i = 0; e.size() < 1026; ++i) e.push_back({"VEL2_DATA/x" + std::to_string(i), ""});
       },
       "จำนวนไฟล์แพตช์ไม่ถูกต้อง"},
      {"folder entry", {}, [](auto& e) { e.insert(e.begin() + 4, {"VEL2_DATA/", ""}); },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/"},
      {"folder by unix mode", {},
       [&](auto& e) { e.push_back({"VEL2_DATA/dir", "", {.externalAttributes = unixDir}}); },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/dir"},
      {"folder by MS-DOS attribute", {},
       [](auto& e) { e.push_back({"VEL2_DATA/dir", "", {.creator = 0, .externalAttributes = 0x10}}); },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/dir"},
      {"symbolic link", {},
       [&](auto& e) { e[5].opt.externalAttributes = unixLink; },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/VELP/Default/pack.dat"},
      {"named pipe", {}, [&](auto& e) { e[1].opt.externalAttributes = unixFifo; },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2Loader.exe"},
      {"traversal", {}, [](auto& e) { e.push_back({"VEL2_DATA/../evil.dll", "x"}); },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/../evil.dll"},
      {"absolute name", {}, [](auto& e) { e.push_back({"/etc/passwd", "x"}); },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: /etc/passwd"},
      {"backslash", {}, [](auto& e) { e.push_back({"VEL2_DATA\\..\\evil.dll", "x"}); },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA\\..\\evil.dll"},
      {"duplicate differing in case names the second", {},
       [](auto& e) { e.push_back({"VEL2_DATA/velp/default/PACK.dat", "x"}); },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/velp/default/PACK.dat"},
      {"recorded sizes summing past the limit", {},
       [](auto& e) {
         e[5].opt.zip64 = true;
         e[5].opt.recordedUncompressedSize = 134217728ull;
       },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/VELP/Default/pack.dat"},
      {"recorded size that would wrap a 64-bit sum", {},
       [](auto& e) {
         e[5].opt.zip64 = true;
         e[5].opt.recordedUncompressedSize = ~0ull;
       },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/VELP/Default/pack.dat"},
      {"oversized patch.json", {},
       [](auto& e) { e[0].data += std::string(262145 - e[0].data.size(), ' '); }, "patch.json ใหญ่เกินกำหนด"},
      {"unsupported compression method", {}, [](auto& e) { e[2].opt.method = 14; }, kReaderError},
      {"recorded size smaller than the data", {},
       [](auto& e) { e[5].opt.recordedUncompressedSize = 10; },
       "อ่านไฟล์แพตช์ไม่ครบ: VEL2_DATA/VELP/Default/pack.dat"},
      {"recorded size larger than the data", {},
       [](auto& e) { e[5].opt.recordedUncompressedSize = 5000; },
       "อ่านไฟล์แพตช์ไม่ครบ: VEL2_DATA/VELP/Default/pack.dat"},
      {"CRC-32 mismatch", {}, [](auto& e) { e[3].opt.recordedCrc32 = 0x12345678; },
       "อ่านไฟล์แพตช์ไม่ครบ: velrconvert.exe"},
      {"bomb recorded as tiny", {},
       [](auto& e) {
         e.push_back({"VEL2_DATA/bomb.bin", std::string(64u << 20, '\0'), {.recordedUncompressedSize = 16}});
       },
       "อ่านไฟล์แพตช์ไม่ครบ: VEL2_DATA/bomb.bin"},
      {"no patch.json", {},
       [](auto& e) {
         e.erase(e.begin());
         e.push_back({"VEL2_DATA/extra", "x"});
       },
       "<empty json>"},
      {"patch.json that is not JSON", {}, [](auto& e) { e[0].data = "<html>"; }, "<json>"},
      {"list refused by its own rules", [](Package& p) { p.Files[4].Path = "VEL2_DATA/a/./b"; }, {},
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/a/./b"},
      {"other version than announced", [](Package& p) { p.Version = "1.0.8"; }, {},
       "เวอร์ชันแพตช์ไม่ตรงกับประกาศ"},
      {"extra unlisted file", {}, [](auto& e) { e.push_back({"VEL2_DATA/extra.txt", "x"}); },
       "เวอร์ชันแพตช์ไม่ตรงกับประกาศ"},
      {"listed file stored under other letter case", {},
       [](auto& e) { e[5].name = "VEL2_DATA/VELP/default/pack.dat"; },
       "ไฟล์แพตช์ไม่ผ่านการตรวจสอบ: VEL2_DATA/VELP/Default/pack.dat"},
      {"content differs from the listed digest", {}, [](auto& e) { e[2].data[3] ^= 1; },
       "ไฟล์แพตช์ไม่ผ่านการตรวจสอบ: VELClient2.dll"},
      {"listed size differs", [](Package& p) { p.Files[1].Size += 1; }, {},
       "ไฟล์แพตช์ไม่ผ่านการตรวจสอบ: VELClient2.dll"},
      {"upper-case listed digest", [](Package& p) {
         for (char& c : p.Files[4].SHA256) c = static_cast<char>(std::toupper(c));
       },
       {}, "ไฟล์แพตช์ไม่ผ่านการตรวจสอบ: VEL2_DATA/VELP/Default/pack.dat"},
      {"program file without MZ",
       [](Package& p) { p.Files[2] = {"velrconvert.exe", 3, Hash(std::string("ELF"))}; },
       [](auto& e) { e[3].data = "ELF"; }, "ไฟล์โปรแกรมไม่สมบูรณ์: velrconvert.exe"},
      {"config without a section line",
       [](Package& p) { p.Files[3] = {"VEL2_DATA/vel2config.ini", 5, Hash(std::string("x=1\r\n"))}; },
       [](auto& e) { e[4].data = "x=1\r\n"; }, "config เริ่มต้นไม่สมบูรณ์"},
      // On the player's disk this name is the configuration file: the same check applies.
      {"config in capitals without a section line",
       [](Package& p) { p.Files[3] = {"VEL2_DATA/VEL2CONFIG.INI", 5, Hash(std::string("x=1\r\n"))}; },
       [](auto& e) { e[4] = {"VEL2_DATA/VEL2CONFIG.INI", "x=1\r\n"}; }, "config เริ่มต้นไม่สมบูรณ์"},
      {"case duplicate beyond Latin-1", {},
       [](auto& e) {
         e.push_back({"VEL2_DATA/ạ.txt", "x"});
         e.push_back({"VEL2_DATA/Ạ.txt", "x"});
       },
       "รายการไฟล์แพตช์ไม่ถูกต้อง: VEL2_DATA/Ạ.txt"},
  };
  std::string emptyJsonError, htmlJsonError;
  {
    Package p;
    emptyJsonError = Decode(std::string_view(""), p).text();
    htmlJsonError = Decode(std::string_view("<html>"), p).text();
  }
  for (const auto& c : cases) {
    Package pkg;
    std::map<std::string, Bytes> contents;
    Error err = CheckPackage(build(c.list, c.entries), "1.0.7", pkg, contents);
    std::string want = c.want == "<empty json>" ? emptyJsonError : c.want == "<json>" ? htmlJsonError : c.want;
    if (want.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.text();
    } else if (want == kReaderError) {
      EXPECT_TRUE(err.text().starts_with("อ่าน ZIP ไม่ได้: ")) << c.name << ": " << err.text();
    } else {
      EXPECT_EQ(err.text(), want) << c.name;
    }
    if (err) EXPECT_TRUE(contents.empty()) << c.name;
  }
}

TEST(CheckPackage, TruncatedAndCorruptArchivesFailCleanly) {
  Bytes good = build();
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    Package pkg;
    std::map<std::string, Bytes> contents;
    Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_TRUE(CheckPackage(part, "1.0.7", pkg, contents)) << "cut at " << cut;
  }
  // A flipped byte is either refused, or it only touched bytes nobody reads (time stamps,
  // attribute bits): then the contents handed back are still exactly the originals.
  for (size_t i = 0; i < good.size(); ++i) {
    Bytes bad = good;
    bad[i] ^= 0x40;
    Package pkg;
    std::map<std::string, Bytes> contents;
    if (!CheckPackage(bad, "1.0.7", pkg, contents)) {
      for (const Item& f : kFiles) {
        ASSERT_EQ(std::string(contents[f.name].begin(), contents[f.name].end()), f.data) << "byte " << i;
      }
    }
  }
}

TEST(Verify, OrderOfChecks) {
  crypto::KeyPair keys;
  ASSERT_FALSE(crypto::ed25519Generate(keys, sys::secureRandom));
  Bytes data = build();
  std::array<uint8_t, 64> sig{};
  ASSERT_FALSE(crypto::ed25519Sign(keys.seed, data, sig));
  const std::string key = base64Encode(keys.publicKey);
  const Artifact good{"https://localhost/p.zip", Hash(data), base64Encode(sig), static_cast<int64_t>(data.size())};

  crypto::KeyPair other;
  ASSERT_FALSE(crypto::ed25519Generate(other, sys::secureRandom));
  std::array<uint8_t, 64> otherSig{};
  ASSERT_FALSE(crypto::ed25519Sign(other.seed, data, otherSig));

  const std::string sizeMsg = "ขนาดหรือ SHA-256 ของแพตช์ไม่ตรง";
  const std::string keyMsg = "ยังไม่ได้กำหนด public key ของ JOV";
  const std::string sigMsg = "ลายเซ็นแพตช์ไม่ถูกต้อง";
  struct Case {
    const char* name;
    std::function<void(Artifact&, std::string&)> edit;
    std::string want;
  } cases[] = {
      {"valid", [](auto&, auto&) {}, ""},
      {"key with white space around it", [](auto&, auto& k) { k = " \t" + k + "\r\n"; }, ""},
      {"size one less", [](auto& a, auto&) { a.Size -= 1; }, sizeMsg},
      {"negative size", [](auto& a, auto&) { a.Size = -1; }, sizeMsg},
      {"upper-case digest", [](auto& a, auto&) {
         for (char& c : a.SHA256) c = static_cast<char>(std::toupper(c));
       }, sizeMsg},
      {"wrong size wins over an empty key", [](auto& a, auto& k) { a.Size += 1, k.clear(); }, sizeMsg},
      {"empty key after size and digest", [](auto&, auto& k) { k.clear(); }, keyMsg},
      {"key of 31 bytes", [](auto&, auto& k) { k = base64Encode(Bytes(31, 1)); }, keyMsg},
      {"key that is not Base64", [](auto&, auto& k) { k[5] = '*'; }, keyMsg},
      {"signature by another key", [&](auto& a, auto&) { a.Signature = base64Encode(otherSig); }, sigMsg},
      {"verified against another key", [&](auto&, auto& k) { k = base64Encode(other.publicKey); }, sigMsg},
      {"signature of 63 bytes", [&](auto& a, auto&) { a.Signature = base64Encode(std::span(sig).first(63)); }, sigMsg},
      {"signature not trimmed", [](auto& a, auto&) { a.Signature += " "; }, sigMsg},
      {"empty signature", [](auto& a, auto&) { a.Signature.clear(); }, sigMsg},
  };
  for (const auto& c : cases) {
    Artifact a = good;
    std::string k = key;
    c.edit(a, k);
    Error err = Verify(data, k, a);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.text();
    } else {
      EXPECT_EQ(err.text(), c.want) << c.name;
    }
  }

  // One changed byte anywhere in the archive fails, even with the digest and size made to
  // match: the signature covers every byte.
  for (size_t i = 0; i < data.size(); i += 13) {
    Bytes bad = data;
    bad[i] ^= 1;
    Artifact a = good;
    a.SHA256 = Hash(bad);
    EXPECT_EQ(Verify(bad, key, a).text(), sigMsg) << "byte " << i;
  }
}

}  // namespace
}  // namespace jov::runtimepatch

// The version reader on executables written by the test itself, and in the windows build
// on the real launcher and against the system's own version functions.
#include "base/pe_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "../support/testutil.h"
#include "build_settings.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace jov {
namespace {

using Bytes = std::vector<uint8_t>;
using Quad = std::array<uint16_t, 4>;

void put16(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

struct Spec {
  bool pe32plus = true;
  Quad file{1, 0, 25, 0};
  Quad product{1, 0, 25, 0};
  // One version block per language; block i carries build number file[2] + i.
  std::vector<uint16_t> languages{0x409};
  uint16_t typeId = 16;
  uint16_t nameId = 1;
  std::u16string key = u"VS_VERSION_INFO";
  uint32_t signature = 0xFEEF04BD;
  uint16_t valueLength = 52;
  bool resourceDirectory = true;
  std::optional<uint32_t> dataRva;   // overrides the first data entry's address
  std::optional<uint32_t> dataSize;  // overrides the first data entry's size
  bool nameLoopsToRoot = false;      // the name level points back at the type directory
  std::optional<uint16_t> sections;  // overrides the section count
};

// A minimal executable: DOS header, PE headers, one ".rsrc" section holding a three-level
// resource directory and the version blocks.
Bytes buildPe(const Spec& s) {
  constexpr uint32_t kRsrcRva = 0x1000, kRsrcAt = 0x200;
  // Resource section: type dir, name dir, language dir, data entries, blocks.
  const uint32_t n = static_cast<uint32_t>(s.languages.size());
  const uint32_t nameDir = 24, langDir = 48, entries = langDir + 16 + 8 * n, blocks = entries + 16 * n;
  Bytes r;
  put16(r, 14, 1);
  put32(r, 16, s.typeId);
  put32(r, 20, 0x80000000u | nameDir);
  put16(r, nameDir + 14, 1);
  put32(r, nameDir + 16, s.nameId);
  put32(r, nameDir + 20, 0x80000000u | (s.nameLoopsToRoot ? 0 : langDir));
  put16(r, langDir + 14, static_cast<uint16_t>(n));
  // Directory entries go in ascending order of their IDs (the system searches them by
  // halving); block i stays the one of languages[i].
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return s.languages[a] < s.languages[b]; });
  for (uint32_t k = 0; k < n; ++k) {
    put32(r, langDir + 16 + 8 * k, s.languages[order[k]]);
    put32(r, langDir + 20 + 8 * k, entries + 16 * order[k]);
  }
  uint32_t blockAt = blocks;
  for (uint32_t i = 0; i < n; ++i) {
    // The block: header, key with its NUL, padding, fixed info.
    const size_t keyEnd = 6 + 2 * (s.key.size() + 1);
    const size_t valueAt = (keyEnd + 3) & ~size_t{3};
    const uint32_t length = static_cast<uint32_t>(valueAt + 52);
    put16(r, blockAt, length);
    put16(r, blockAt + 2, s.valueLength);
    put16(r, blockAt + 4, 0);
    for (size_t k = 0; k < s.key.size(); ++k) put16(r, blockAt + 6 + 2 * k, s.key[k]);
    put16(r, blockAt + 6 + 2 * s.key.size(), 0);
    const size_t v = blockAt + valueAt;
    put32(r, v, s.signature);
    put32(r, v + 4, 0x00010000);
    put32(r, v + 8, (uint32_t{s.file[0]} << 16) | s.file[1]);
    put32(r, v + 12, (uint32_t{static_cast<uint16_t>(s.file[2] + i)} << 16) | s.file[3]);
    put32(r, v + 16, (uint32_t{s.product[0]} << 16) | s.product[1]);
    put32(r, v + 20, (uint32_t{s.product[2]} << 16) | s.product[3]);
    put32(r, v + 48, 0);
    put32(r, entries + 16 * i, (i == 0 && s.dataRva) ? *s.dataRva : kRsrcRva + blockAt);
    put32(r, entries + 16 * i + 4, (i == 0 && s.dataSize) ? *s.dataSize : length);
    blockAt += (length + 3) & ~3u;
  }
  const uint32_t rsrcSize = static_cast<uint32_t>(r.size());
  const uint32_t rawSize = (rsrcSize + 0x1FF) & ~0x1FFu;

  Bytes b(kRsrcAt + rawSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, 0x80);
  const size_t pe = 0x80, opt = pe + 24;
  const uint16_t optSize = s.pe32plus ? 240 : 224;
  put32(b, pe, 0x00004550);
  put16(b, pe + 4, s.pe32plus ? 0x8664 : 0x14C);
  put16(b, pe + 6, s.sections.value_or(1));
  put16(b, pe + 20, optSize);
  put16(b, pe + 22, s.pe32plus ? 0x22 : 0x102);
  put16(b, opt, s.pe32plus ? 0x20B : 0x10B);
  const size_t winSpecific = s.pe32plus ? 24 : 28;  // image base onwards
  if (s.pe32plus) put32(b, opt + winSpecific, 0x40000000);
  else put32(b, opt + winSpecific, 0x400000);
  put32(b, opt + 32, 0x1000);  // section alignment
  put32(b, opt + 36, 0x200);   // file alignment
  put16(b, opt + 40, 6);       // operating system version
  put16(b, opt + 48, 6);       // subsystem version
  put32(b, opt + 56, kRsrcRva + ((rsrcSize + 0xFFF) & ~0xFFFu));  // size of image
  put32(b, opt + 60, kRsrcAt);                                    // size of headers
  put16(b, opt + 68, 2);                                          // GUI subsystem
  const size_t count = s.pe32plus ? 108 : 92, dirs = s.pe32plus ? 112 : 96;
  put32(b, opt + count, 16);
  if (s.resourceDirectory) {
    put32(b, opt + dirs + 16, kRsrcRva);
    put32(b, opt + dirs + 20, rsrcSize);
  }
  const size_t sec = opt + optSize;
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (int i = 0; i < 8; ++i) b[sec + i] = static_cast<uint8_t>(name[i]);
  put32(b, sec + 8, rsrcSize);
  put32(b, sec + 12, kRsrcRva);
  put32(b, sec + 16, rawSize);
  put32(b, sec + 20, kRsrcAt);
  put32(b, sec + 36, 0x40000040);  // initialised data, readable
  std::copy(r.begin(), r.end(), b.begin() + kRsrcAt);
  return b;
}

Bytes withBytes(Bytes b, size_t at, std::initializer_list<uint8_t> v) {
  std::copy(v.begin(), v.end(), b.begin() + static_cast<ptrdiff_t>(at));
  return b;
}

struct Case {
  const char* name;
  Bytes image;
  std::optional<Error> err;  // nullopt: reads file and product
  Quad file{1, 0, 25, 0};
  Quad product{1, 0, 25, 0};
  // False where the system's functions would read past the file's mapping (and fault), or
  // read what the reader deliberately does not.
  bool askSystem = true;
};

std::vector<Case> cases() {
  const Bytes good = buildPe({});
  const Bytes text(std::string_view("MZ is not enough").begin(), std::string_view("MZ is not enough").end());
  Spec patched;
  patched.file = {1, 0, 26, 1};
  patched.product = {2, 3, 4, 5};
  Spec pe32;
  pe32.pe32plus = false;
  Spec thaiThenEnglish;
  thaiThenEnglish.languages = {0x41E, 0x409};
  Spec thaiThenNeutral;
  thaiThenNeutral.languages = {0x41E, 0x409, 0};
  Spec thaiOnly;
  thaiOnly.languages = {0x41E};
  Spec shortKey;
  shortKey.key = std::u16string(1, u'V');  // the value moves with the key
  auto with = [](auto edit) {
    Spec s;
    edit(s);
    return buildPe(s);
  };
  return {
      {"PE32+", good, std::nullopt},
      {"PE32", buildPe(pe32), std::nullopt},
      {"all four numbers and the product version", buildPe(patched), std::nullopt, {1, 0, 26, 1}, {2, 3, 4, 5}},
      {"neutral language first", buildPe(thaiThenNeutral), std::nullopt, {1, 0, 27, 0}},
      {"then US English", buildPe(thaiThenEnglish), std::nullopt, {1, 0, 26, 0}},
      {"else the first language", buildPe(thaiOnly), std::nullopt},
      {"a shorter key", buildPe(shortKey), std::nullopt},
      {"text", text, pe::errNotPE},
      {"empty", {}, pe::errNotPE},
      {"no PE signature", withBytes(good, 0x80, {'N', 'E'}), pe::errNotPE},
      {"PE header past the end", withBytes(good, 0x3C, {0xF0, 0xFF, 0xFF, 0x7F}), pe::errNotPE},
      {"section table past the end", with([](Spec& s) { s.sections = 0xFFFF; }), pe::errNotPE, {}, {}, false},
      {"unknown optional header", withBytes(good, 0x80 + 24, {0x07, 0x01}), pe::errNotPE},
      {"no resource directory", with([](Spec& s) { s.resourceDirectory = false; }), pe::errNoVersion},
      {"resources without a version", with([](Spec& s) { s.typeId = 3; }), pe::errNoVersion},
      {"version under another name", with([](Spec& s) { s.nameId = 2; }), pe::errNoVersion},
      {"a directory pointing back at the root", with([](Spec& s) { s.nameLoopsToRoot = true; }), pe::errNoVersion},
      {"data outside every section", with([](Spec& s) { s.dataRva = 0x7FFF0000; }), pe::errNoVersion, {}, {}, false},
      // The system reads on into its mapping of the file, past the section's stored bytes;
      // the reader takes only what the file holds.
      {"data running past its section", with([](Spec& s) { s.dataSize = 0x300; }), pe::errNoVersion, {}, {}, false},
      {"empty version resource", with([](Spec& s) { s.dataSize = 0; }), pe::errNoVersion},
      {"version resource over 1 MiB", with([](Spec& s) { s.dataSize = pe::kMaxVersionResource + 1; }),
       pe::errNoVersion, {}, {}, false},
      {"directory with more entries than bytes", withBytes(good, 0x200 + 12, {0xFF, 0xFF, 0xFF, 0xFF}),
       pe::errNoVersion, {}, {}, false},
      {"wrong signature", with([](Spec& s) { s.signature = 0xFEEF04BC; }), pe::errBadVersionBlock},
      {"fixed block under 52 bytes", with([](Spec& s) { s.valueLength = 51; }), pe::errBadVersionBlock},
      {"key without its end", with([](Spec& s) { s.dataSize = 20; }), pe::errBadVersionBlock},
  };
}

TEST(PeVersion, ImagesBuiltHere) {
  for (const Case& c : cases()) {
    pe::FixedVersion v;
    Error err = pe::readFixedVersion(c.image, v);
    if (c.err) {
      EXPECT_TRUE(is(err, *c.err)) << c.name << ": " << err.text();
      EXPECT_EQ(v.file, Quad{}) << c.name;
    } else {
      ASSERT_FALSE(err) << c.name << ": " << err.text();
      EXPECT_EQ(v.file, c.file) << c.name;
      EXPECT_EQ(v.product, c.product) << c.name;
    }
  }
}

// Every prefix of a good image is read from a buffer of exactly that size (the sanitizers
// catch a read past it): either the bytes the reader needs are all there, or it says
// which part is missing.
TEST(PeVersion, EveryPrefixIsSafe) {
  const Bytes good = buildPe({});
  for (size_t n = 0; n <= good.size(); ++n) {
    const Bytes prefix(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    pe::FixedVersion v;
    Error err = pe::readFixedVersion(prefix, v);
    if (err) {
      EXPECT_TRUE(is(err, pe::errNotPE) || is(err, pe::errNoVersion) || is(err, pe::errBadVersionBlock)) << n;
    } else {
      EXPECT_EQ(v.file, (Quad{1, 0, 25, 0})) << n;
    }
  }
}

#ifdef _WIN32
std::filesystem::path hostDir(const char* var) {
  const char* dir = std::getenv(var);
  if (!dir) return {};
  std::string p = dir;
  if (p.starts_with("/")) p = "Z:" + p;  // a host path, seen from inside Wine
  return std::filesystem::path(p);
}

// The system's answer through version.dll, loaded by name from the system folder.
struct SystemVersion {
  bool ok = false;
  UINT length = 0;
  VS_FIXEDFILEINFO info{};
};

SystemVersion systemVersion(const std::filesystem::path& file) {
  using SizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using InfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  static HMODULE dll = LoadLibraryExW(L"version.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto size = reinterpret_cast<SizeFn>(reinterpret_cast<void*>(GetProcAddress(dll, "GetFileVersionInfoSizeW")));
  auto info = reinterpret_cast<InfoFn>(reinterpret_cast<void*>(GetProcAddress(dll, "GetFileVersionInfoW")));
  auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(dll, "VerQueryValueW")));
  SystemVersion out;
  if (!size || !info || !query) return out;
  DWORD ignored = 0;
  const DWORD n = size(file.c_str(), &ignored);
  if (n == 0) return out;
  std::vector<uint8_t> data(n);
  if (!info(file.c_str(), 0, n, data.data())) return out;
  void* value = nullptr;
  if (!query(data.data(), L"\\", &value, &out.length) || !value) return out;
  const size_t at = static_cast<size_t>(static_cast<uint8_t*>(value) - data.data());
  const size_t copy = out.length < sizeof out.info ? out.length : sizeof out.info;
  if (at > data.size() || copy > data.size() - at) return out;  // a value outside what was copied
  out.ok = true;
  std::memcpy(&out.info, value, copy);
  return out;
}

// The system reads the same numbers where the reader finds a version, and finds no
// usable one where the reader refuses.
TEST(PeVersion, AgreesWithTheSystem) {
  test::TempDir dir;
  int i = 0;
  for (const Case& c : cases()) {
    if (!c.askSystem) continue;
    const auto file = dir.path() / ("image" + std::to_string(i++) + ".exe");
    test::writeFile(file, std::string_view(reinterpret_cast<const char*>(c.image.data()), c.image.size()));
    const SystemVersion sys = systemVersion(file);
    const bool sysUsable = sys.ok && sys.length >= 52 && sys.info.dwSignature == 0xFEEF04BD;
    if (c.err) {
      EXPECT_FALSE(sysUsable) << c.name;
      continue;
    }
    ASSERT_TRUE(sysUsable) << c.name;
    EXPECT_EQ(sys.info.dwFileVersionMS, (uint32_t{c.file[0]} << 16 | c.file[1])) << c.name;
    EXPECT_EQ(sys.info.dwFileVersionLS, (uint32_t{c.file[2]} << 16 | c.file[3])) << c.name;
    EXPECT_EQ(sys.info.dwProductVersionMS, (uint32_t{c.product[0]} << 16 | c.product[1])) << c.name;
    EXPECT_EQ(sys.info.dwProductVersionLS, (uint32_t{c.product[2]} << 16 | c.product[3])) << c.name;
  }
}

TEST(PeVersion, TheLauncherAsBuilt) {
  const auto exe = hostDir("JOV_BINARY_DIR") / "bin" / "JOVLauncher.exe";
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << exe << " is not built";
  const std::string bytes = test::readFile(exe);
  pe::FixedVersion v;
  ASSERT_FALSE(pe::readFixedVersion(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), v));
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", v.file[0], v.file[1], v.file[2], v.file[3]);
  EXPECT_EQ(std::string(text), std::string(build::launcherVersion) + ".0");
  EXPECT_EQ(v.product, v.file);
  const SystemVersion sys = systemVersion(exe);
  ASSERT_TRUE(sys.ok);
  EXPECT_EQ(sys.info.dwFileVersionMS, (uint32_t{v.file[0]} << 16 | v.file[1]));
  EXPECT_EQ(sys.info.dwFileVersionLS, (uint32_t{v.file[2]} << 16 | v.file[3]));
}
#endif

}  // namespace
}  // namespace jov

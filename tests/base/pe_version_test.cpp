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

#include "../support/pe_image.h"
#include "../support/testutil.h"
#include "build_settings.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace jov {
namespace {

using Bytes = std::vector<uint8_t>;
using Quad = std::array<uint16_t, 4>;

using Spec = test::PeSpec;
using test::buildPe;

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

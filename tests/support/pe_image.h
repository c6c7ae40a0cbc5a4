// Executables written by the tests themselves: the headers, one section and a version
// resource, as small as the system's own version functions still accept.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jov::test {

namespace pe_image {
using Bytes = std::vector<uint8_t>;
using Quad = std::array<uint16_t, 4>;

inline void put16(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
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
inline Bytes buildPe(const Spec& s) {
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

}  // namespace pe_image

using pe_image::buildPe;
using PeSpec = pe_image::Spec;

}  // namespace jov::test

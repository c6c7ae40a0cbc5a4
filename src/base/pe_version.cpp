#include "base/pe_version.h"

#include <iterator>
#include <optional>
#include <vector>

namespace jov::pe {

const Error errNotPE = Error::make("ไม่ใช่ไฟล์โปรแกรม Windows");
const Error errNoVersion = Error::make("ไม่พบข้อมูลเวอร์ชันในไฟล์โปรแกรม");
const Error errBadVersionBlock = Error::make("ข้อมูลเวอร์ชันในไฟล์โปรแกรมไม่ถูกต้อง");

namespace {

constexpr uint16_t kResourceVersion = 16;  // RT_VERSION
constexpr uint16_t kVersionInfoId = 1;     // VS_VERSION_INFO
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr size_t kFixedSize = 52;
constexpr uint32_t kSubdirectory = 0x80000000u;

class Image {
 public:
  explicit Image(std::span<const uint8_t> d) : d_(d) {}

  bool has(uint64_t off, uint64_t len) const { return off <= d_.size() && len <= d_.size() - off; }
  uint16_t u16(uint64_t off) const { return static_cast<uint16_t>(d_[off] | (d_[off + 1] << 8)); }
  uint32_t u32(uint64_t off) const {
    return static_cast<uint32_t>(d_[off]) | (static_cast<uint32_t>(d_[off + 1]) << 8) |
           (static_cast<uint32_t>(d_[off + 2]) << 16) | (static_cast<uint32_t>(d_[off + 3]) << 24);
  }

  // Reads the headers and the section table.
  Error open() {
    if (!has(0, 64) || d_[0] != 'M' || d_[1] != 'Z') return errNotPE;
    const uint64_t pe = u32(0x3C);
    if (!has(pe, 24) || u32(pe) != 0x00004550) return errNotPE;  // "PE\0\0"
    sections_ = u16(pe + 6);
    const uint16_t optionalSize = u16(pe + 20);
    const uint64_t opt = pe + 24;
    sectionTable_ = opt + optionalSize;
    if (!has(opt, 2) || !has(sectionTable_, uint64_t{sections_} * 40)) return errNotPE;
    uint64_t dirs = 0, count = 0;
    switch (u16(opt)) {
      case 0x10B: count = 92, dirs = 96; break;    // PE32
      case 0x20B: count = 108, dirs = 112; break;  // PE32+
      default: return errNotPE;
    }
    // The resource directory is entry 2 of the data directories; a header too short to
    // hold it, or one that lists fewer entries, has no resources.
    if (optionalSize < dirs + 3 * 8 || !has(opt, dirs + 3 * 8) || u32(opt + count) < 3) return {};
    resourceRva_ = u32(opt + dirs + 2 * 8);
    return {};
  }

  uint32_t resourceRva() const { return resourceRva_; }

  // The file offset of len bytes at a relative virtual address, when they lie wholly in
  // one section's data in the file.
  std::optional<uint64_t> map(uint64_t rva, uint64_t len) const {
    for (uint32_t i = 0; i < sections_; ++i) {
      const uint64_t s = sectionTable_ + uint64_t{i} * 40;
      const uint64_t va = u32(s + 12), rawSize = u32(s + 16), rawAt = u32(s + 20);
      if (rva < va || rva - va >= rawSize) continue;
      const uint64_t into = rva - va;
      if (len > rawSize - into) return std::nullopt;
      if (!has(rawAt + into, len)) return std::nullopt;
      return rawAt + into;
    }
    return std::nullopt;
  }

 private:
  std::span<const uint8_t> d_;
  uint32_t sections_ = 0;
  uint64_t sectionTable_ = 0;
  uint32_t resourceRva_ = 0;
};

struct Entry {
  uint32_t name = 0;    // an ID unless the high bit is set
  uint32_t target = 0;  // high bit: a subdirectory
};

// The entries of the resource directory at offset off from the resource base.
std::optional<std::vector<Entry>> directory(const Image& img, uint32_t base, uint32_t off) {
  auto at = img.map(uint64_t{base} + off, 16);
  if (!at) return std::nullopt;
  const uint64_t count = uint64_t{img.u16(*at + 12)} + img.u16(*at + 14);
  auto entries = img.map(uint64_t{base} + off + 16, count * 8);
  if (!entries) return std::nullopt;
  std::vector<Entry> out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) out.push_back({img.u32(*entries + i * 8), img.u32(*entries + i * 8 + 4)});
  return out;
}

const Entry* byId(const std::vector<Entry>& entries, uint16_t id) {
  for (const Entry& e : entries)
    if (!(e.name & 0x80000000u) && e.name == id) return &e;
  return nullptr;
}

}  // namespace

Error readFixedVersion(std::span<const uint8_t> data, FixedVersion& out) {
  out = FixedVersion{};
  Image img(data);
  if (Error e = img.open()) return e;
  const uint32_t base = img.resourceRva();
  if (base == 0) return errNoVersion;

  // Type, then name: both must lead to a subdirectory.
  auto types = directory(img, base, 0);
  if (!types) return errNoVersion;
  const Entry* type = byId(*types, kResourceVersion);
  if (!type || !(type->target & kSubdirectory)) return errNoVersion;
  auto names = directory(img, base, type->target & ~kSubdirectory);
  if (!names) return errNoVersion;
  const Entry* name = byId(*names, kVersionInfoId);
  if (!name || !(name->target & kSubdirectory)) return errNoVersion;
  auto languages = directory(img, base, name->target & ~kSubdirectory);
  if (!languages || languages->empty()) return errNoVersion;
  const Entry* lang = byId(*languages, 0);
  if (!lang) lang = byId(*languages, 0x409);
  if (!lang) lang = &languages->front();
  if (lang->target & kSubdirectory) return errNoVersion;

  // The data entry gives the resource's own address (not relative to the base) and size.
  auto dataEntry = img.map(uint64_t{base} + lang->target, 16);
  if (!dataEntry) return errNoVersion;
  const uint32_t rva = img.u32(*dataEntry), size = img.u32(*dataEntry + 4);
  if (size == 0 || size > kMaxVersionResource) return errNoVersion;
  auto block = img.map(rva, size);
  if (!block) return errNoVersion;

  // VS_VERSIONINFO: length, value length, type, a NUL-terminated UTF-16 key, padding to
  // four bytes from the block's start, then the fixed block as the value. The key's text
  // and the lengths around it are not judged, as the system does not judge them either:
  // what counts is a fixed block of at least 52 bytes with its signature.
  if (size < 6) return errBadVersionBlock;
  const uint64_t b = *block;
  if ((img.u16(b + 4) & 0xFF) >= 0x20) return errBadVersionBlock;  // the 16-bit form keeps text here
  uint64_t keyEnd = 6;
  while (keyEnd + 2 <= size && img.u16(b + keyEnd) != 0) keyEnd += 2;
  if (keyEnd + 2 > size) return errBadVersionBlock;
  const uint64_t valueAt = (keyEnd + 2 + 3) & ~uint64_t{3};
  const uint16_t valueLength = img.u16(b + 2);
  if (valueLength < kFixedSize || valueAt + kFixedSize > size) return errBadVersionBlock;
  const uint64_t v = b + valueAt;
  if (img.u32(v) != kFixedSignature) return errBadVersionBlock;
  const uint32_t fileMS = img.u32(v + 8), fileLS = img.u32(v + 12);
  const uint32_t productMS = img.u32(v + 16), productLS = img.u32(v + 20);
  out.file = {static_cast<uint16_t>(fileMS >> 16), static_cast<uint16_t>(fileMS), static_cast<uint16_t>(fileLS >> 16),
              static_cast<uint16_t>(fileLS)};
  out.product = {static_cast<uint16_t>(productMS >> 16), static_cast<uint16_t>(productMS),
                 static_cast<uint16_t>(productLS >> 16), static_cast<uint16_t>(productLS)};
  out.resourceSize = size;
  return {};
}

}  // namespace jov::pe

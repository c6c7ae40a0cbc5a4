#include "base/jpeg.h"

#include <cstring>

namespace jov::jpeg {

const Error errNotJPEG = Error::make("ไม่ใช่ข้อมูลภาพ JPEG");
const Error errTruncated = Error::make("ข้อมูลภาพจบก่อนถึงเครื่องหมายจบภาพ");
const Error errUnsupported =
    Error::make("ไม่รองรับ JPEG ชนิดนี้ (รองรับเฉพาะภาพ 8 บิตแบบ baseline, extended และ progressive)");
const Error errMalformed = Error::make("โครงสร้างไฟล์ JPEG ไม่ถูกต้อง");
const Error errTooManySegments = Error::make("ไฟล์ JPEG มีส่วนข้อมูลมากเกินกำหนด");

namespace {

constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kTEM = 0x01;

bool isRestart(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// Every start-of-frame marker: C0-C3, C5-C7, C9-CB, CD-CF (C4 is DHT, C8 reserved, CC DAC).
bool isFrame(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

Error malformedAt(size_t offset) { return errorf("%w ที่ไบต์ %d", errMalformed, static_cast<unsigned long long>(offset)); }

class Walker {
 public:
  explicit Walker(std::string_view data) : d_(reinterpret_cast<const uint8_t*>(data.data())), n_(data.size()) {}

  // Walks to the first frame header (full = false) or to the end-of-image marker.
  Error run(Header& out, bool full) {
    out = Header{};
    if (n_ < 2 || d_[0] != 0xFF || d_[1] != kSOI) return errNotJPEG;
    size_t pos = 2;
    bool haveFrame = false, haveScan = false;
    size_t segments = 0;
    for (;;) {
      // A marker: 0xFF, any number of 0xFF fill bytes, then the code.
      if (pos >= n_) return errTruncated;
      if (d_[pos] != 0xFF) return malformedAt(pos);
      const size_t at = pos;
      while (pos < n_ && d_[pos] == 0xFF) ++pos;
      if (pos >= n_) return errTruncated;
      const uint8_t m = d_[pos++];

      if (m == kEOI) {
        if (!haveFrame || !haveScan) return malformedAt(at);
        return {};
      }
      if (isRestart(m) || m == kTEM) continue;  // no length; the decoders skip them here too
      if (m == 0x00 || m == kSOI) return malformedAt(at);

      if (pos + 2 > n_) return errTruncated;
      const size_t len = (static_cast<size_t>(d_[pos]) << 8) | d_[pos + 1];
      if (len < 2) return malformedAt(at);
      if (pos + len > n_) return errTruncated;
      if (++segments > kMaxSegments) return errTooManySegments;
      const uint8_t* body = d_ + pos + 2;
      const size_t bodyLen = len - 2;
      pos += len;

      if (isFrame(m)) {
        if (haveFrame) return malformedAt(at);
        if (Error e = frame(m, body, bodyLen, at, out)) return e;
        haveFrame = true;
        if (!full) return {};
      } else if (m == kSOS) {
        if (!haveFrame) return malformedAt(at);
        if (Error e = scanHeader(body, bodyLen, at)) return e;
        haveScan = true;
        if (Error e = skipEntropyData(pos)) return e;
      }
      // Any other segment (tables, restart interval, application data, comments) is
      // skipped by its length; the decoder judges its content.
    }
  }

 private:
  Error frame(uint8_t m, const uint8_t* b, size_t len, size_t at, Header& out) const {
    if (m != 0xC0 && m != 0xC1 && m != 0xC2) return errUnsupported;
    if (len < 6) return malformedAt(at);
    if (b[0] != 8) return errUnsupported;
    const int height = (b[1] << 8) | b[2];
    const int width = (b[3] << 8) | b[4];
    const int nf = b[5];
    if (len != 6 + 3 * static_cast<size_t>(nf)) return malformedAt(at);
    // A height of 0 would come later in a DNL segment, which no decoder here supports.
    if (width == 0 || height == 0) return errUnsupported;
    if (nf < 1 || nf > 4) return errUnsupported;
    for (int i = 0; i < nf; ++i) {
      const uint8_t sampling = b[6 + 3 * i + 1], table = b[6 + 3 * i + 2];
      const int h = sampling >> 4, v = sampling & 0x0F;
      if (h < 1 || h > 4 || v < 1 || v > 4 || table > 3) return malformedAt(at);
    }
    out.width = width;
    out.height = height;
    out.components = nf;
    out.frameMarker = m;
    out.progressive = m == 0xC2;
    return {};
  }

  static Error scanHeader(const uint8_t* b, size_t len, size_t at) {
    if (len < 1) return malformedAt(at);
    const size_t ns = b[0];
    if (ns < 1 || ns > 4 || len != 4 + 2 * ns) return malformedAt(at);
    return {};
  }

  // Entropy-coded data runs until a marker other than a stuffed zero or a restart marker;
  // pos is left on that marker's first 0xFF.
  Error skipEntropyData(size_t& pos) const {
    while (pos < n_) {
      const void* ff = std::memchr(d_ + pos, 0xFF, n_ - pos);
      if (!ff) break;
      size_t i = static_cast<size_t>(static_cast<const uint8_t*>(ff) - d_);
      size_t j = i + 1;
      while (j < n_ && d_[j] == 0xFF) ++j;  // fill bytes before a marker
      if (j >= n_) break;
      const uint8_t next = d_[j];
      if (next == 0x00 || isRestart(next)) {
        pos = j + 1;
        continue;
      }
      pos = i;
      return {};
    }
    pos = n_;
    return errTruncated;
  }

  const uint8_t* d_;
  size_t n_;
};

}  // namespace

Error readHeader(std::string_view data, Header& out) {
  Error e = Walker(data).run(out, false);
  if (e) out = Header{};
  return e;
}

Error checkStructure(std::string_view data, Header& out) {
  Error e = Walker(data).run(out, true);
  if (e) out = Header{};
  return e;
}

}  // namespace jov::jpeg

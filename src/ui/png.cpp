#include "ui/png.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace jov::ui {

namespace {

uint32_t bigEndian(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the per-row filters in place; rows are 1 filter byte + stride bytes.
bool unfilter(std::vector<unsigned char>& data, size_t rows, size_t stride, size_t bpp) {
  const unsigned char* prev = nullptr;
  for (size_t y = 0; y < rows; ++y) {
    unsigned char* row = data.data() + y * (stride + 1);
    const int type = row[0];
    unsigned char* px = row + 1;
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= bpp ? px[i - bpp] : 0, b = prev ? prev[i] : 0, c = prev && i >= bpp ? prev[i - bpp] : 0;
      switch (type) {
        case 0: break;
        case 1: px[i] = static_cast<unsigned char>(px[i] + a); break;
        case 2: px[i] = static_cast<unsigned char>(px[i] + b); break;
        case 3: px[i] = static_cast<unsigned char>(px[i] + (a + b) / 2); break;
        case 4: px[i] = static_cast<unsigned char>(px[i] + paeth(a, b, c)); break;
        default: return false;
      }
    }
    prev = px;
  }
  return true;
}

}  // namespace

bool decodeSimplePng(std::string_view bytes, Pixels& out) {
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t size = bytes.size(), pos = 8;
  if (size < 8 || std::memcmp(p, signature, 8) != 0) return false;
  uint32_t width = 0, height = 0;
  size_t bpp = 0;
  std::string compressed;
  bool header = false, ended = false;
  while (!ended) {
    if (size - pos < 12) return false;
    const uint32_t length = bigEndian(p + pos);
    if (length > size - pos - 12) return false;
    const std::string_view type(reinterpret_cast<const char*>(p + pos + 4), 4);
    const unsigned char* data = p + pos + 8;
    // The checksum covers the type and the data.
    if (crc32(crc32(0, nullptr, 0), p + pos + 4, length + 4) != bigEndian(data + length)) return false;
    if (!header) {
      if (type != "IHDR" || length != 13) return false;
      width = bigEndian(data);
      height = bigEndian(data + 4);
      const int depth = data[8], colour = data[9];
      if (width == 0 || height == 0 || width > 4096 || height > 4096 || depth != 8 || (colour != 2 && colour != 6) ||
          data[10] != 0 || data[11] != 0 || data[12] != 0)
        return false;
      bpp = colour == 6 ? 4 : 3;
      header = true;
    } else if (type == "IDAT") {
      compressed.append(reinterpret_cast<const char*>(data), length);
    } else if (type == "IEND") {
      ended = true;
    }
    pos += 12 + length;
  }
  const size_t stride = width * bpp;
  std::vector<unsigned char> raw(height * (stride + 1));
  uLongf got = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &got, reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size())) != Z_OK ||
      got != raw.size())
    return false;
  if (!unfilter(raw, height, stride, bpp)) return false;
  Pixels px;
  px.width = static_cast<int>(width);
  px.height = static_cast<int>(height);
  px.bgra.resize(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char* row = raw.data() + y * (stride + 1) + 1;
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* s = row + x * bpp;
      const uint32_t a = bpp == 4 ? s[3] : 255;
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      px.bgra[static_cast<size_t>(y) * width + x] = (a << 24) | (pre(s[0]) << 16) | (pre(s[1]) << 8) | pre(s[2]);
    }
  }
  out = std::move(px);
  return true;
}

}  // namespace jov::ui

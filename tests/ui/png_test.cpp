#include "ui/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace jov::ui {
namespace {

void put32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}

void chunk(std::string& png, const std::string& type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  std::string body = type + data;
  png += body;
  put32(png, crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
}

// An 8-bit picture of w x h pixels of channels bytes each, every row filtered with filter
// (0-4), the data split over two IDAT chunks.
std::string encode(int w, int h, int channels, const std::vector<unsigned char>& pixels, int filter,
                   int interlace = 0) {
  const int stride = w * channels;
  std::string raw;
  auto at = [&](int y, int i) -> int { return y >= 0 && i >= 0 ? pixels[y * stride + i] : 0; };
  for (int y = 0; y < h; ++y) {
    raw.push_back(static_cast<char>(filter));
    for (int i = 0; i < stride; ++i) {
      int a = at(y, i - channels), b = at(y - 1, i), c = at(y - 1, i - channels), pred = 0;
      if (filter == 1) pred = a;
      if (filter == 2) pred = b;
      if (filter == 3) pred = (a + b) / 2;
      if (filter == 4) {
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      raw.push_back(static_cast<char>(at(y, i) - pred));
    }
  }
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  z.resize(n);
  std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
  put32(ihdr, static_cast<uint32_t>(w));
  put32(ihdr, static_cast<uint32_t>(h));
  ihdr += std::string{8, static_cast<char>(channels == 4 ? 6 : 2), 0, 0, static_cast<char>(interlace)};
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z.substr(0, z.size() / 2));
  chunk(png, "tEXt", "Comment\0x");
  chunk(png, "IDAT", z.substr(z.size() / 2));
  chunk(png, "IEND", "");
  return png;
}

// 5 x 3 pixels whose bytes differ from their neighbours in every direction.
std::vector<unsigned char> sample(int channels) {
  std::vector<unsigned char> px(5 * 3 * channels);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i * 97 + 13) % 256);
  return px;
}

// Every filter, with and without alpha, decodes to the premultiplied BGRA of the source.
TEST(SimplePng, EveryFilterAndBothChannelLayouts) {
  for (int channels : {3, 4}) {
    std::vector<unsigned char> px = sample(channels);
    for (int filter = 0; filter <= 4; ++filter) {
      SCOPED_TRACE(testing::Message() << channels << " channels, filter " << filter);
      Pixels out;
      ASSERT_TRUE(decodeSimplePng(encode(5, 3, channels, px, filter), out));
      ASSERT_EQ(out.width, 5);
      ASSERT_EQ(out.height, 3);
      for (int i = 0; i < 15; ++i) {
        const unsigned char* s = &px[i * channels];
        uint32_t a = channels == 4 ? s[3] : 255;
        auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
        ASSERT_EQ(out.bgra[i], (a << 24) | (pre(s[0]) << 16) | (pre(s[1]) << 8) | pre(s[2])) << "pixel " << i;
      }
    }
  }
}

// What it does not decode it refuses, never half-decodes: a damaged checksum, a cut file,
// an interlaced picture, an unknown filter, a missing end.
TEST(SimplePng, RefusesWhatItCannotDecode) {
  const std::string good = encode(5, 3, 4, sample(4), 4);
  std::string badCrc = good;
  badCrc[30] ^= 1;  // inside IHDR
  std::string badFilter = encode(5, 3, 4, sample(4), 4);
  std::vector<std::string> cases = {
      "", good.substr(0, 8), good.substr(0, good.size() - 12), badCrc, encode(5, 3, 4, sample(4), 0, 1),
      encode(5, 3, 4, sample(4), 5),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Pixels out;
    out.width = 7;
    EXPECT_FALSE(decodeSimplePng(cases[i], out)) << "case " << i;
    EXPECT_EQ(out.width, 7) << "case " << i;
  }
}

// The program's own logo decodes.
TEST(SimplePng, TheLogo) {
  const char* src = std::getenv("JOV_SOURCE_DIR");
  std::ifstream f(std::string(src ? src : ".") + "/src/resources/logo.png", std::ios::binary);
  std::stringstream bytes;
  bytes << f.rdbuf();
  Pixels out;
  ASSERT_TRUE(decodeSimplePng(bytes.str(), out));
  EXPECT_EQ(out.width, 256);
  EXPECT_EQ(out.height, 256);
  EXPECT_EQ(out.bgra[0] >> 24, 0u);  // a round badge: the corner is transparent
}

}  // namespace
}  // namespace jov::ui

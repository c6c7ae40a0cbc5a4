// The JPEG structure reader and the platform decoder, on one committed 1024 x 768 picture,
// byte edits of it, and tiny pictures built here. The same expectations hold in both
// builds unless a row says otherwise.
#include "sys/jpeg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "../support/testutil.h"
#include "base/jpeg.h"

#ifdef _WIN32
#include <objbase.h>
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace jov {
namespace {

std::string fixture() {
  const char* src = std::getenv("JOV_SOURCE_DIR");
  if (!src) return {};
  std::string p = src;
#ifdef _WIN32
  if (p.starts_with("/")) p = "Z:" + p;  // a host path, seen from inside Wine
#endif
  return test::readFile(fs::path(p) / "tests" / "fixtures" / "login-1024x768.jpg");
}

std::string be16(size_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

std::string segment(uint8_t marker, std::string_view body) {
  return std::string("\xFF") + static_cast<char>(marker) + be16(body.size() + 2) + std::string(body);
}

// Offset of the first segment with this marker, walking from the start of the file.
size_t findSegment(const std::string& jpg, uint8_t marker) {
  size_t pos = 2;
  while (pos + 4 <= jpg.size()) {
    const uint8_t m = static_cast<uint8_t>(jpg[pos + 1]);
    if (m == marker) return pos;
    pos += 2 + ((static_cast<uint8_t>(jpg[pos + 2]) << 8) | static_cast<uint8_t>(jpg[pos + 3]));
  }
  return std::string::npos;
}

// A 16 x 8 grey picture of two blocks, every coefficient zero (so every pixel is 128),
// with a restart marker between the blocks. Progressive: a DC scan, then the Huffman
// table of the AC scan, then the AC scan. dropAfter cuts the file after that many scans.
std::string tinyJpeg(bool progressive, int dropAfterScans = -1) {
  const std::string oneCode = std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0');
  std::string s = "\xFF\xD8";
  s += segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
  s += segment(progressive ? 0xC2 : 0xC0, std::string("\x08\x00\x08\x00\x10\x01\x01\x11\x00", 9));
  s += segment(0xDD, std::string("\x00\x01", 2));
  s += segment(0xC4, std::string(1, '\x00') + oneCode);  // DC table 0: symbol 0 as code "0"
  if (!progressive) {
    s += segment(0xC4, std::string(1, '\x10') + oneCode);  // AC table 0: end-of-block as "0"
    s += segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
    s += "\x3F\xFF\xD0\x3F";  // per block: DC "0", end-of-block "0", padded with ones
  } else {
    s += segment(0xDA, std::string("\x01\x01\x00\x00\x00\x00", 6));
    s += "\x7F\xFF\xD0\x7F";
    if (dropAfterScans == 1) return s;
    s += segment(0xC4, std::string(1, '\x10') + oneCode);
    s += segment(0xDA, std::string("\x01\x01\x00\x01\x3F\x00", 6));
    s += "\x7F\xFF\xD0\x7F";
  }
  return s + "\xFF\xD9";
}

TEST(Jpeg, CommittedPictureDecodesTheSameInBothBuilds) {
  const std::string jpg = fixture();
  ASSERT_FALSE(jpg.empty()) << "JOV_SOURCE_DIR is not set";
  jpeg::Header h;
  ASSERT_FALSE(jpeg::readHeader(jpg, h));
  EXPECT_EQ(h.width, 1024);
  EXPECT_EQ(h.height, 768);
  EXPECT_EQ(h.components, 3);
  EXPECT_FALSE(h.progressive);

  sys::JpegPixels px;
  Error err = sys::decodeJpeg(jpg, &px);
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(px.width, 1024);
  ASSERT_EQ(px.height, 768);
  ASSERT_EQ(px.rgb.size(), 1024u * 768 * 3);
  // Orange top left, green disc bottom right, blue elsewhere (as drawn; JPEG moves each
  // channel by a few levels, a decoder by one or two more).
  const struct {
    int x, y, r, g, b;
  } samples[] = {{100, 100, 224, 160, 32}, {900, 100, 48, 96, 192}, {768, 576, 32, 160, 64}, {100, 700, 48, 96, 192}};
  for (const auto& s : samples) {
    const uint8_t* p = &px.rgb[(static_cast<size_t>(s.y) * 1024 + s.x) * 3];
    EXPECT_NEAR(p[0], s.r, 8) << s.x << "," << s.y;
    EXPECT_NEAR(p[1], s.g, 8) << s.x << "," << s.y;
    EXPECT_NEAR(p[2], s.b, 8) << s.x << "," << s.y;
  }
}

TEST(Jpeg, TinyPicturesWithRestartsAndProgressiveScans) {
  for (bool progressive : {false, true}) {
    const std::string jpg = tinyJpeg(progressive);
    jpeg::Header h;
    ASSERT_FALSE(jpeg::checkStructure(jpg, h)) << progressive;
    EXPECT_EQ(h.width, 16);
    EXPECT_EQ(h.height, 8);
    EXPECT_EQ(h.components, 1);
    EXPECT_EQ(h.progressive, progressive);
    sys::JpegPixels px;
    Error err = sys::decodeJpeg(jpg, &px);
    ASSERT_FALSE(err) << progressive << ": " << err.text();
    ASSERT_EQ(px.rgb.size(), 16u * 8 * 3);
    for (uint8_t v : px.rgb) ASSERT_EQ(v, 128) << progressive;
  }
  // Every scan counts: without the AC scan's end the file is cut, though each scan
  // before it was complete.
  const std::string cut = tinyJpeg(true, 1);
  jpeg::Header h;
  EXPECT_FALSE(jpeg::readHeader(cut, h));
  EXPECT_TRUE(is(jpeg::checkStructure(cut, h), jpeg::errTruncated));
  EXPECT_TRUE(is(sys::decodeJpeg(cut), jpeg::errTruncated));
}

enum class Decode { Ok, Same, Refused, NativeRefused };

TEST(Jpeg, EditedPictures) {
  const std::string jpg = fixture();
  ASSERT_FALSE(jpg.empty()) << "JOV_SOURCE_DIR is not set";
  const size_t sof = findSegment(jpg, 0xC0), sos = findSegment(jpg, 0xDA);
  ASSERT_NE(sof, std::string::npos);
  ASSERT_NE(sos, std::string::npos);
  const size_t scanData = sos + 2 + 12;  // 3-component scan header
  auto edited = [&](size_t at, std::string_view bytes) {
    std::string s = jpg;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  std::string comments;
  while (comments.size() <= (1u << 20)) comments += segment(0xFE, std::string(65533, 'c'));
  std::string manySegments;
  for (size_t i = 0; i < jpeg::kMaxSegments; ++i) manySegments += segment(0xFE, "");

  const std::string png = "\x89PNG\r\n\x1A\n" + std::string(64, '\0');
  const struct Case {
    const char* name;
    std::string data;
    std::optional<Error> header;  // nullopt: the header reads as 1024 x (height)
    int height;
    std::optional<Error> structure;
    Decode decode;
  } cases[] = {
      {"PNG bytes", png, jpeg::errNotJPEG, 0, jpeg::errNotJPEG, Decode::Same},
      {"empty", "", jpeg::errNotJPEG, 0, jpeg::errNotJPEG, Decode::Same},
      // 769 lines where the scan holds 768: libjpeg warns about the missing rows (an error
      // here); callers refuse the size before they decode.
      {"height 769", edited(sof + 5, be16(769)), std::nullopt, 769, std::nullopt, Decode::NativeRefused},
      {"comments past 1 MiB before everything", "\xFF\xD8" + comments + jpg.substr(2), std::nullopt, 768, std::nullopt,
       Decode::Ok},
      {"bytes after the end marker", jpg + "trailing", std::nullopt, 768, std::nullopt, Decode::Ok},
      {"cut before the frame", jpg.substr(0, sof + 3), jpeg::errTruncated, 0, jpeg::errTruncated, Decode::Same},
      {"cut right after the frame", jpg.substr(0, sof + 19), std::nullopt, 768, jpeg::errTruncated, Decode::Same},
      {"cut in the scan header", jpg.substr(0, sos + 6), std::nullopt, 768, jpeg::errTruncated, Decode::Same},
      {"cut in the middle of the scan", jpg.substr(0, (scanData + jpg.size()) / 2), std::nullopt, 768,
       jpeg::errTruncated, Decode::Same},
      {"end marker missing", jpg.substr(0, jpg.size() - 2), std::nullopt, 768, jpeg::errTruncated, Decode::Same},
      {"half an end marker", jpg.substr(0, jpg.size() - 1), std::nullopt, 768, jpeg::errTruncated, Decode::Same},
      {"lossless frame", edited(sof + 1, "\xC3"), jpeg::errUnsupported, 0, jpeg::errUnsupported, Decode::Same},
      {"arithmetic coding", edited(sof + 1, "\xC9"), jpeg::errUnsupported, 0, jpeg::errUnsupported, Decode::Same},
      {"12-bit samples", edited(sof + 4, "\x0C"), jpeg::errUnsupported, 0, jpeg::errUnsupported, Decode::Same},
      {"no frame before the scan", edited(sof + 1, "\xFE"), jpeg::errMalformed, 0, jpeg::errMalformed, Decode::Same},
      {"segment length below 2", edited(sof + 2, be16(1)), jpeg::errMalformed, 0, jpeg::errMalformed, Decode::Same},
      {"segment longer than the file", edited(2 + 2, be16(0xFFFF)), jpeg::errTruncated, 0, jpeg::errTruncated,
       Decode::Same},
      {"too many segments", "\xFF\xD8" + manySegments + jpg.substr(2), jpeg::errTooManySegments, 0,
       jpeg::errTooManySegments, Decode::Same},
      // Baseline scans in a frame marked progressive: the structure is fine, the
      // decoder refuses the scan parameters.
      {"baseline scans in a progressive frame", edited(sof + 1, "\xC2"), std::nullopt, 768, std::nullopt,
       Decode::Refused},
      // Codes of all ones are no Huffman code: libjpeg warns and the warning is an error.
      // Whether the system decoder objects is its own matter (under Wine it does not).
      {"damaged scan data", edited((scanData + jpg.size()) / 2, std::string(64, '\xFE')), std::nullopt, 768,
       std::nullopt, Decode::NativeRefused},
  };
#ifdef _WIN32
  const bool native = false;
#else
  const bool native = true;
#endif
  for (const Case& c : cases) {
    jpeg::Header h;
    Error e = jpeg::readHeader(c.data, h);
    if (c.header) {
      EXPECT_TRUE(is(e, *c.header)) << c.name << ": " << e.text();
      EXPECT_EQ(h.width, 0) << c.name;
    } else {
      EXPECT_FALSE(e) << c.name << ": " << e.text();
      EXPECT_EQ(h.width, 1024) << c.name;
      EXPECT_EQ(h.height, c.height) << c.name;
    }
    e = jpeg::checkStructure(c.data, h);
    if (c.structure) {
      EXPECT_TRUE(is(e, *c.structure)) << c.name << ": " << e.text();
    } else {
      EXPECT_FALSE(e) << c.name << ": " << e.text();
    }

    sys::JpegPixels px;
    e = sys::decodeJpeg(c.data, &px);
    switch (c.decode) {
      case Decode::Ok:
        EXPECT_FALSE(e) << c.name << ": " << e.text();
        EXPECT_EQ(px.rgb.size(), 1024u * 768 * 3) << c.name;
        break;
      case Decode::Same:
        EXPECT_TRUE(is(e, *c.structure)) << c.name << ": " << e.text();
        break;
      case Decode::Refused:
        EXPECT_TRUE(is(e, sys::errJpegDecode)) << c.name << ": " << e.text();
        break;
      case Decode::NativeRefused:
        if (native) {
          EXPECT_TRUE(is(e, sys::errJpegDecode)) << c.name << ": " << e.text();
        }
        break;
    }
    if (e) {
      EXPECT_TRUE(px.rgb.empty()) << c.name;
    }
  }
}

TEST(Jpeg, PixelLimitComesBeforeDecoding) {
  const std::string jpg = fixture();
  ASSERT_FALSE(jpg.empty());
  EXPECT_TRUE(is(sys::decodeJpeg(jpg, nullptr, 1024 * 768 - 1), sys::errJpegTooLarge));
  EXPECT_FALSE(sys::decodeJpeg(jpg, nullptr, 1024 * 768));
  // A header claiming a huge picture is refused without the decoder allocating for it.
  const size_t sof = findSegment(jpg, 0xC0);
  std::string huge = jpg;
  huge.replace(sof + 5, 4, be16(0xFFFF) + be16(0xFFFF));
  EXPECT_TRUE(is(sys::decodeJpeg(huge), sys::errJpegTooLarge));
}

#ifdef _WIN32
// The decoder initialises COM for itself and leaves the thread as it found it, whatever
// apartment the calling thread is in.
TEST(Jpeg, LeavesTheThreadsComStateAsItWas) {
  const std::string jpg = fixture();
  ASSERT_FALSE(jpg.empty());
  const struct {
    const char* name;
    std::optional<DWORD> callerInit;
    HRESULT afterwards;  // CoInitializeEx(apartment-threaded) once the decode is done
  } cases[] = {
      {"no COM yet", std::nullopt, S_OK},
      {"single-threaded apartment", COINIT_APARTMENTTHREADED, S_FALSE},
      {"multithreaded apartment", COINIT_MULTITHREADED, RPC_E_CHANGED_MODE},
  };
  for (const auto& c : cases) {
    Error err;
    HRESULT afterwards = E_FAIL;
    std::thread t([&] {
      if (c.callerInit) CoInitializeEx(nullptr, *c.callerInit);
      err = sys::decodeJpeg(jpg);
      afterwards = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      if (SUCCEEDED(afterwards)) CoUninitialize();
      if (c.callerInit) CoUninitialize();
    });
    t.join();
    EXPECT_FALSE(err) << c.name << ": " << err.text();
    EXPECT_EQ(afterwards, c.afterwards) << c.name;
  }
}
#endif

}  // namespace
}  // namespace jov

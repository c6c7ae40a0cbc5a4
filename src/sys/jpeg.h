// Decoding every pixel of a JPEG with the platform's decoder: the Windows Imaging
// Component in the windows build, libjpeg-turbo natively.
//
// Before the decoder sees the data, base/jpeg.h checks the whole structure up to the
// end-of-image marker and the picture's size is held against a pixel limit, so a cut file
// or a decompression bomb fails the same way in both builds. The decoders then judge the
// content: natively every libjpeg warning (corrupt data, extraneous bytes) is an error.
//
// The windows build initialises COM on the calling thread for the call (multithreaded;
// a thread already in a single-threaded apartment is used as it is) and uninitialises
// only what it initialised. Safe to call from any background thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/jpeg.h"

namespace jov::sys {

struct JpegPixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom
};

// Larger pictures are refused before decoding (the decoders would need memory in
// proportion, several hundred megabytes for a progressive one near this size).
inline constexpr uint64_t kMaxJpegPixels = 16'000'000;

// Decodes data completely. out, when given, receives the pixels (CMYK pictures are
// converted naively natively; colours of such pictures may differ slightly between the
// builds). Errors: those of jpeg::checkStructure, errJpegTooLarge, and errJpegDecode
// wrapped with the decoder's reason.
Error decodeJpeg(std::string_view data, JpegPixels* out = nullptr, uint64_t maxPixels = kMaxJpegPixels);

extern const Error errJpegTooLarge;  // more pixels than the limit
extern const Error errJpegDecode;    // the platform decoder refused the data

namespace detail {
// The platform half: decodes data whose structure and size were checked, expecting the
// header's size.
Error decodeJpegPlatform(std::string_view data, const jpeg::Header& header, JpegPixels* out);
}  // namespace detail

}  // namespace jov::sys

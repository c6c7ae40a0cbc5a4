// A bounded reader of the JPEG file structure (ITU T.81 markers), without decoding pixels.
//
// readHeader finds the picture's size: the data must start with the start-of-image
// marker, and the segments are walked up to the first frame header. That frame must be
// baseline, extended or progressive Huffman coding (SOF0, SOF1, SOF2) with 8-bit samples;
// anything else (12-bit, lossless, arithmetic or hierarchical coding, no frame at all) is
// not a picture the launcher accepts as a real JPEG.
//
// checkStructure walks on through every following segment and every scan's entropy-coded
// data up to the end-of-image marker. The platform decoders differ in how they treat a
// file cut short (some fill the missing part with grey and report success), so this walk
// is what decides, the same way in every build, that a file is complete.
//
// Nothing in the data is trusted: every length is checked against the bytes that are
// really there before it is used, nothing is allocated from a recorded size, and the
// number of segments is capped, so any input is walked in time linear in its size.
// Bytes after the end-of-image marker are ignored, as the decoders do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace jov::jpeg {

struct Header {
  int width = 0;
  int height = 0;
  int components = 0;        // 1 (grey), 3 (colour) or 4 (CMYK)
  uint8_t frameMarker = 0;   // 0xC0, 0xC1 or 0xC2
  bool progressive = false;  // SOF2
};

// Segments with a length (scans included) that one file may hold. Real pictures have a
// few dozen.
inline constexpr size_t kMaxSegments = 4096;

Error readHeader(std::string_view data, Header& out);
Error checkStructure(std::string_view data, Header& out);

// The errors, recognisable with is() (a malformed segment is wrapped with its offset).
extern const Error errNotJPEG;          // no start-of-image marker at the start
extern const Error errTruncated;        // the data ends before the end-of-image marker
extern const Error errUnsupported;      // a frame other than 8-bit SOF0, SOF1 or SOF2
extern const Error errMalformed;        // a bad marker, length, frame or scan header
extern const Error errTooManySegments;  // more than kMaxSegments segments

}  // namespace jov::jpeg

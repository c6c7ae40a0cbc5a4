// Walks arbitrary bytes as a JPEG and hands what passes to the platform decoder (libjpeg
// in this build), with a small pixel limit so that each input stays cheap. Besides not
// crashing: the header and the full walk agree, and the decoder never accepts what the
// walk refused or reports another size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/jpeg.h"
#include "sys/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  jov::jpeg::Header header, full;
  const jov::Error headerErr = jov::jpeg::readHeader(bytes, header);
  const jov::Error fullErr = jov::jpeg::checkStructure(bytes, full);
  if (!fullErr && (headerErr || header.width != full.width || header.height != full.height)) __builtin_trap();

  jov::sys::JpegPixels px;
  const jov::Error decodeErr = jov::sys::decodeJpeg(bytes, &px, 1u << 18);
  if (!decodeErr) {
    if (fullErr || px.width != full.width || px.height != full.height) __builtin_trap();
    if (px.rgb.size() != static_cast<size_t>(px.width) * static_cast<size_t>(px.height) * 3) __builtin_trap();
  } else if (!px.rgb.empty()) {
    __builtin_trap();
  }
  return 0;
}

/*
 * Checks structure, then pixel count, and only then runs the platform decoder, since its memory
 * use grows with the picture.
 */
#include "sys/jpeg.h"

namespace jov::sys {

const Error errJpegTooLarge = Error::make("ภาพ JPEG มีจำนวนพิกเซลมากเกินกำหนด");
const Error errJpegDecode = Error::make("ถอดรหัสภาพ JPEG ไม่สำเร็จ");

Error decodeJpeg(std::string_view data, JpegPixels* out, uint64_t maxPixels) {
  if (out) *out = JpegPixels{};
  jpeg::Header header;
  if (Error e = jpeg::checkStructure(data, header)) return e;
  if (static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height) > maxPixels) return errJpegTooLarge;
  Error e = detail::decodeJpegPlatform(data, header, out);
  // A decoder may fail after filling some rows; the caller gets no partial picture.
  if (e && out) *out = JpegPixels{};
  return e;
}

}  // namespace jov::sys

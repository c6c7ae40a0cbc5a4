// libjpeg reports fatal errors through a callback that must not return. The usual answer
// is setjmp/longjmp, which skips C++ destructors: here every setjmp sits in a small
// function whose frame holds only plain C data, so a jump out of libjpeg never passes a
// C++ object. The C++ caller owns the buffers and always ends with
// jpeg_destroy_decompress, which frees everything libjpeg allocated on any path.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "sys/jpeg.h"

namespace jov::sys {

namespace {

// libjpeg's work memory for one picture (a progressive 16-megapixel picture needs about
// 100 MB of coefficients); beyond it libjpeg fails instead of growing.
constexpr long kMaxDecoderMemory = 512L << 20;

struct ErrorManager {
  jpeg_error_mgr pub;  // first, so libjpeg's pointer is also ours
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void failDecode(j_common_ptr cinfo) {
  auto* m = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, m->message);
  std::longjmp(m->jump, 1);
}

// Warnings (level -1) mean damaged data that libjpeg would paper over: they fail the
// decode too. Trace messages (level >= 0) are dropped.
extern "C" void onMessage(j_common_ptr cinfo, int level) {
  if (level < 0) failDecode(cinfo);
}

extern "C" void noOutput(j_common_ptr) {}

// Reads the header and sets the output format. False on an error (message in err).
bool startHeader(jpeg_decompress_struct* cinfo, ErrorManager* err, const unsigned char* data, unsigned long size) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = kMaxDecoderMemory;
  jpeg_mem_src(cinfo, data, size);
  jpeg_read_header(cinfo, TRUE);
  if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK)
    cinfo->out_color_space = JCS_CMYK;
  else
    cinfo->out_color_space = JCS_RGB;
  return true;
}

bool startDecode(jpeg_decompress_struct* cinfo, ErrorManager* err) {
  if (setjmp(err->jump)) return false;
  jpeg_start_decompress(cinfo);
  return true;
}

// Reads every row into rows (one row of stride bytes each), or reuses a single row when
// keepAll is false. Ends with jpeg_finish_decompress, which reads up to the end marker.
bool readRows(jpeg_decompress_struct* cinfo, ErrorManager* err, unsigned char* rows, size_t stride, bool keepAll) {
  if (setjmp(err->jump)) return false;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = rows + (keepAll ? static_cast<size_t>(cinfo->output_scanline) * stride : 0);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
      // A suspending source cannot happen with a memory source; a zero here is damage.
      std::strcpy(err->message, "no scanline");
      return false;
    }
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

Error decoderError(const ErrorManager& err) { return errorf("%w: %s", errJpegDecode, err.message); }

}  // namespace

namespace detail {

Error decodeJpegPlatform(std::string_view data, const jpeg::Header& header, JpegPixels* out) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&err, 0, sizeof err);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = failDecode;
  err.pub.emit_message = onMessage;
  err.pub.output_message = noOutput;

  struct Destroy {
    jpeg_decompress_struct* c;
    ~Destroy() { jpeg_destroy_decompress(c); }  // safe on a half-created object too
  } destroy{&cinfo};

  if (!startHeader(&cinfo, &err, reinterpret_cast<const unsigned char*>(data.data()),
                   static_cast<unsigned long>(data.size())))
    return decoderError(err);
  if (static_cast<int>(cinfo.image_width) != header.width || static_cast<int>(cinfo.image_height) != header.height)
    return errorf("%w: ขนาดภาพไม่ตรงกับส่วนหัว", errJpegDecode);
  if (!startDecode(&cinfo, &err)) return decoderError(err);

  const size_t width = cinfo.output_width, height = cinfo.output_height;
  const size_t channels = static_cast<size_t>(cinfo.output_components);
  const size_t stride = width * channels;
  std::vector<unsigned char> rows(out ? stride * height : stride);
  if (!readRows(&cinfo, &err, rows.data(), stride, out != nullptr)) return decoderError(err);
  if (!out) return {};

  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  if (channels == 3) {
    out->rgb.assign(rows.begin(), rows.end());
  } else {
    // CMYK as Adobe writes it (inverted): each colour is its ink times the black.
    out->rgb.resize(width * height * 3);
    for (size_t i = 0, px = width * height; i < px; ++i) {
      const unsigned k = rows[i * 4 + 3];
      for (size_t c = 0; c < 3; ++c) out->rgb[i * 3 + c] = static_cast<uint8_t>(rows[i * 4 + c] * k / 255);
    }
  }
  return {};
}

}  // namespace detail

}  // namespace jov::sys

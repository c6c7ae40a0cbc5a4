// The Windows Imaging Component decodes the picture: the system's own JPEG decoder,
// registered with COM and loaded from the system folder, never from beside the program.
#include <windows.h>
#include <wincodec.h>

#include <cstdio>

#include "sys/com_win.h"
#include "sys/jpeg.h"

namespace jov::sys {

namespace {

template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** put() { return &p; }
  T* operator->() const { return p; }
};

Error hresultError(const char* step, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return errorf("%w: %s (%s)", errJpegDecode, step, code);
}

// COM for the duration of one call. The picture is decoded on a background thread: it
// joins the multithreaded apartment, unless the thread already lives in a
// single-threaded one (RPC_E_CHANGED_MODE), where the in-process decoder works as well
// and COM stays the caller's to uninitialise.
class ComScope {
 public:
  ComScope() : hr_(com::initialize(COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) com::uninitialize();  // S_OK and S_FALSE both took a reference
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  Error error() const {
    if (SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE) return {};
    return hresultError("CoInitializeEx", hr_);
  }

 private:
  HRESULT hr_;
};

}  // namespace

namespace detail {

Error decodeJpegPlatform(std::string_view data, const jpeg::Header& header, JpegPixels* out) {
  ComScope com;
  if (Error e = com.error()) return e;

  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  HRESULT hr = com::createInstance(CLSID_WICImagingFactory, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.put()));
  if (FAILED(hr)) return hresultError("CoCreateInstance", hr);
  if (FAILED(hr = factory->CreateStream(stream.put()))) return hresultError("CreateStream", hr);
  // The stream only reads the caller's bytes, which outlive every object here.
  if (FAILED(hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(data.data())),
                                               static_cast<DWORD>(data.size()))))
    return hresultError("InitializeFromMemory", hr);
  // The JPEG decoder only: a file that merely starts like a JPEG is never handed to
  // whatever other codec would claim it.
  if (FAILED(hr = factory->CreateDecoder(GUID_ContainerFormatJpeg, nullptr, decoder.put())))
    return hresultError("CreateDecoder", hr);
  if (FAILED(hr = decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand))) return hresultError("Initialize", hr);
  if (FAILED(hr = decoder->GetFrame(0, frame.put()))) return hresultError("GetFrame", hr);
  UINT w = 0, h = 0;
  if (FAILED(hr = frame->GetSize(&w, &h))) return hresultError("GetSize", hr);
  if (static_cast<int>(w) != header.width || static_cast<int>(h) != header.height)
    return errorf("%w: ขนาดภาพไม่ตรงกับส่วนหัว", errJpegDecode);
  if (FAILED(hr = factory->CreateFormatConverter(converter.put()))) return hresultError("CreateFormatConverter", hr);
  if (FAILED(hr = converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom)))
    return hresultError("FormatConverter", hr);

  // Row bands keep the working memory small when only the decode's success is wanted;
  // asking for every band makes the decoder produce every pixel.
  constexpr UINT kBand = 64;
  const UINT stride = w * 4;
  std::vector<BYTE> band(static_cast<size_t>(stride) * kBand);
  if (out) {
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    out->rgb.resize(static_cast<size_t>(w) * h * 3);
  }
  for (UINT y = 0; y < h; y += kBand) {
    const UINT rows = (h - y < kBand) ? h - y : kBand;
    WICRect rect{0, static_cast<INT>(y), static_cast<INT>(w), static_cast<INT>(rows)};
    if (FAILED(hr = converter->CopyPixels(&rect, stride, stride * rows, band.data())))
      return hresultError("CopyPixels", hr);
    if (!out) continue;
    for (UINT r = 0; r < rows; ++r) {
      const BYTE* src = band.data() + static_cast<size_t>(r) * stride;
      uint8_t* dst = out->rgb.data() + (static_cast<size_t>(y + r) * w) * 3;
      for (UINT x = 0; x < w; ++x) {
        dst[x * 3 + 0] = src[x * 4 + 2];
        dst[x * 3 + 1] = src[x * 4 + 1];
        dst[x * 3 + 2] = src[x * 4 + 0];
      }
    }
  }
  return {};
}

}  // namespace detail

}  // namespace jov::sys

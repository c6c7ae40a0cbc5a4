#include <windows.h>
#include <wincodec.h>

#include "sys/com_win.h"
#include "ui/gdi_canvas_win.h"
#include "ui/gdi_win.h"
#include "ui/png.h"
#include "ui/toolkit.h"
#include "ui/wide_win.h"

namespace jov::ui {

bool FontHandleKind::free(void* hfont) { return GdiKind<HFONT>::free(static_cast<HFONT>(hfont)); }
bool IconHandleKind::free(void* hicon) { return IconObjectKind::free(static_cast<HICON>(hicon)); }

Font createFont(std::string_view face, int points, bool bold, Error* err) {
  int dpi = 96;
  if (WindowDc screen(nullptr); screen) dpi = GetDeviceCaps(screen.get(), LOGPIXELSY);
  std::wstring wf = wide(face);
  HFONT f = CreateFontW(-MulDiv(points, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, wf.c_str());
  if (!f && err) *err = lastError("CreateFont");
  return Font(f);
}

Icon loadAppIcon(int resourceId, Error* err) {
  HANDLE h = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
  if (!h && err) *err = lastError("LoadImage icon");
  return Icon(h);
}

std::string_view resourceBytes(int resourceId) {
  HMODULE m = GetModuleHandleW(nullptr);
  HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!r) return {};
  HGLOBAL g = LoadResource(m, r);
  if (!g) return {};
  const void* p = LockResource(g);
  DWORD n = SizeofResource(m, r);
  if (!p || n == 0) return {};
  return {static_cast<const char*>(p), n};
}

void showError(Window* owner, std::string_view text) {
  HWND h = owner ? static_cast<HWND>(owner->handle()) : nullptr;
  MessageBoxW(h, wide(text).c_str(), L"แจ้งเตือน", MB_OK | MB_ICONINFORMATION);
}

bool askOkCancel(Window* owner, std::string_view title, std::string_view text) {
  HWND h = owner ? static_cast<HWND>(owner->handle()) : nullptr;
  return MessageBoxW(h, wide(text).c_str(), wide(title).c_str(), MB_OKCANCEL | MB_ICONINFORMATION) == IDOK;
}

namespace {

template <class T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** put() { return &p; }
  T* operator->() const { return p; }
};

}  // namespace

std::shared_ptr<Image> decodePng(std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  // Our own pictures need nothing of the system; anything else goes to its codecs.
  if (Pixels own; decodeSimplePng(bytes, own)) return std::make_shared<PixelImage>(std::move(own));
  // COM loads the imaging codecs from the system folder by their registration; nothing
  // is looked up beside the program.
  HRESULT init = sys::com::initialize(COINIT_APARTMENTTHREADED);
  std::shared_ptr<Image> result;
  {
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> conv;
    UINT w = 0, h = 0;
    if (SUCCEEDED(sys::com::createInstance(CLSID_WICImagingFactory, IID_IWICImagingFactory,
                                            reinterpret_cast<void**>(factory.put()))) &&
        SUCCEEDED(factory->CreateStream(stream.put())) &&
        SUCCEEDED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                               static_cast<DWORD>(bytes.size()))) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                                   decoder.put())) &&
        SUCCEEDED(decoder->GetFrame(0, frame.put())) && SUCCEEDED(factory->CreateFormatConverter(conv.put())) &&
        SUCCEEDED(conv->Initialize(frame.p, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(conv->GetSize(&w, &h)) && w > 0 && h > 0 && w <= 4096 && h <= 4096) {
      Pixels px;
      px.width = static_cast<int>(w);
      px.height = static_cast<int>(h);
      px.bgra.resize(static_cast<size_t>(w) * h);
      if (SUCCEEDED(conv->CopyPixels(nullptr, w * 4, static_cast<UINT>(px.bgra.size() * 4),
                                     reinterpret_cast<BYTE*>(px.bgra.data())))) {
        result = std::make_shared<PixelImage>(std::move(px));
      }
    }
  }
  if (SUCCEEDED(init)) sys::com::uninitialize();
  return result;
}

}  // namespace jov::ui

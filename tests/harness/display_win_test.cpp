// GUI tests run real windows on the Xvfb display that scripts/with-xvfb provides. This one
// proves that chain: a window shown on that display paints Thai text in "Tahoma", and what
// a screen capture reads back is exactly what the same drawing gives off screen.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ui/gdi_win.h"

namespace {

const wchar_t kThai[] = L"\u0e40\u0e23\u0e34\u0e48\u0e21\u0e40\u0e01\u0e21";  // เริ่มเกม
constexpr int W = 240, H = 48;

void paint(HDC dc) {
  RECT all{0, 0, W, H};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  jov::ui::FontObject font(CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma"));
  jov::ui::Selection chosen(dc, font.get());
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  RECT r{8, 0, W - 8, H};
  DrawTextW(dc, kThai, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    paint(BeginPaint(w, &ps));
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

// W x H pixels (0xRRGGBB) copied from a device context at (x, y).
std::vector<uint32_t> grab(HDC from, int x, int y) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = W;
  bi.bmiHeader.biHeight = -H;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  jov::ui::MemoryDc mem(CreateCompatibleDC(from));
  jov::ui::Bitmap bmp(CreateDIBSection(mem.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  jov::ui::Selection target(mem.get(), bmp.get());
  BitBlt(mem.get(), 0, 0, W, H, from, x, y, SRCCOPY);
  GdiFlush();
  std::vector<uint32_t> out(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + W * H);
  for (auto& p : out) p &= 0xFFFFFF;
  return out;
}

void pump(DWORD ms) {
  DWORD start = GetTickCount();
  MSG m;
  while (GetTickCount() - start < ms) {
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    Sleep(10);
  }
}

TEST(Display, WindowOnTheDisplayShowsThaiAsDrawnOffScreen) {
  if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0)
    GTEST_SKIP() << "no display: run the windows tests through scripts/with-xvfb";

  // The reference: the same painting into a memory bitmap.
  jov::ui::WindowDc screen(nullptr);
  std::vector<uint32_t> expected;
  {
    jov::ui::MemoryDc mem(CreateCompatibleDC(screen.get()));
    jov::ui::Bitmap bmp(CreateCompatibleBitmap(screen.get(), W, H));
    jov::ui::Selection target(mem.get(), bmp.get());
    paint(mem.get());
    expected = grab(mem.get(), 0, 0);
  }
  size_t ink = 0;
  for (auto p : expected) ink += p != 0xFFFFFF;
  ASSERT_GT(ink, 50u) << "the text left (almost) no ink";

  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"jov-harness-display";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"harness", WS_POPUP, 40, 40, W, H, nullptr, nullptr,
                           wc.hInstance, nullptr);
  ASSERT_NE(w, nullptr) << "no window on DISPLAY: " << GetLastError();
  ShowWindow(w, SW_SHOWNORMAL);
  UpdateWindow(w);

  // The X server shows the window asynchronously: capture until it matches or a few
  // seconds have passed.
  std::vector<uint32_t> shown;
  for (int i = 0; i < 50 && shown != expected; ++i) {
    pump(100);
    RECT r;
    GetWindowRect(w, &r);
    shown = grab(screen.get(), r.left, r.top);
  }
  DestroyWindow(w);
  size_t differing = 0;
  for (size_t i = 0; i < shown.size(); ++i) differing += shown[i] != expected[i];
  EXPECT_EQ(differing, 0u) << "of " << W * H << " pixels captured from the screen";
}

}  // namespace

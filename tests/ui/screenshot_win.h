// A part of the screen saved as a 24-bit BMP, for the window tests' artifacts
// (run-gui-test turns them into PNGs).
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "ui/gdi_win.h"

namespace jov::test {

inline void saveScreenBmp(const RECT& r, const std::filesystem::path& file) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  jov::ui::WindowDc screen(nullptr);
  jov::ui::MemoryDc mem(CreateCompatibleDC(screen.get()));
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;  // bottom-up, as BMP files store it
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  jov::ui::Bitmap bmp(CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bmp) return;
  jov::ui::Selection target(mem.get(), bmp.get());
  BitBlt(mem.get(), 0, 0, w, h, screen.get(), r.left, r.top, SRCCOPY);
  GdiFlush();
  const int stride = ((w * 3) + 3) & ~3;
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + stride * h;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
  out.write(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof bi.bmiHeader);
  out.write(static_cast<const char*>(bits), stride * h);
}

}  // namespace jov::test

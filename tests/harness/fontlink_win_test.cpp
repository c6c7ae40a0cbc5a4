// The launcher draws all its text, Thai included, with "Tahoma". Wine has no Tahoma with
// Thai glyphs, so the test prefix links a Thai font under that name; without the link
// every Thai letter would be drawn as a missing-glyph box and the GUI tests would check
// pixels of boxes.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ui/gdi_win.h"

namespace {

// "เริ่มเกม": leading vowel, consonants, an above vowel and a tone mark stacked on one letter.
const wchar_t kThai[] = L"\u0e40\u0e23\u0e34\u0e48\u0e21\u0e40\u0e01\u0e21";

// The entries of the Tahoma value under FontLink\SystemLink, each "File.ttf,Family".
std::vector<std::wstring> tahomaLinks() {
  std::vector<std::wstring> out;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return out;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, L"Tahoma", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ) {
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 2, 0);
    if (RegQueryValueExW(key, L"Tahoma", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) == ERROR_SUCCESS) {
      for (const wchar_t* p = buf.data(); *p; p += wcslen(p) + 1) out.emplace_back(p);
    }
  }
  RegCloseKey(key);
  return out;
}

std::wstring familyOf(const std::wstring& entry) {
  auto comma = entry.find(L',');
  if (comma == std::wstring::npos) return L"";
  auto family = entry.substr(comma + 1);
  family.erase(0, family.find_first_not_of(L' '));
  return family;
}

HFONT makeFont(const wchar_t* face, int height, int weight) {
  return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
}

// What a line of text leaves on a white canvas, cut to the box around its ink so that a
// font's different ascent (and so a shifted baseline) does not count as a difference.
struct Ink {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  bool operator==(const Ink&) const = default;
  friend void PrintTo(const Ink& ink, std::ostream* os) {
    *os << ink.width << "x" << ink.height << " pixels of ink";
  }
};

Ink draw(const wchar_t* face, int height, int weight, const wchar_t* text) {
  const int W = 480, H = 64;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = W;
  bi.bmiHeader.biHeight = -H;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  jov::ui::MemoryDc memory(CreateCompatibleDC(nullptr));
  HDC dc = memory.get();
  jov::ui::Bitmap bmp(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  jov::ui::FontObject font(makeFont(face, height, weight));
  Ink ink;
  if (!dc || !bmp || !bits || !font) return ink;
  jov::ui::Selection target(dc, bmp.get());
  jov::ui::Selection chosen(dc, font.get());
  PatBlt(dc, 0, 0, W, H, WHITENESS);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  RECT r{8, 8, W - 8, H - 8};
  DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  GdiFlush();

  const auto* px = static_cast<const uint32_t*>(bits);
  int left = W, top = H, right = -1, bottom = -1;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if ((px[y * W + x] & 0xFFFFFF) != 0xFFFFFF) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  if (right >= 0) {
    ink.width = right - left + 1;
    ink.height = bottom - top + 1;
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x) ink.pixels.push_back(px[y * W + x] & 0xFFFFFF);
  }
  return ink;
}

// The first family linked under Tahoma that is installed (Wine quietly substitutes a
// similar font for one it does not have, so the selected face must carry that very name)
// and has a glyph for every letter of kThai; empty when there is none.
std::wstring linkedThaiFamily() {
  for (const auto& entry : tahomaLinks()) {
    std::wstring family = familyOf(entry);
    if (family.empty()) continue;
    jov::ui::MemoryDc dc(CreateCompatibleDC(nullptr));
    jov::ui::FontObject font(makeFont(family.c_str(), -12, FW_NORMAL));
    wchar_t got[LF_FACESIZE] = {};
    const int n = static_cast<int>(wcslen(kThai));
    std::vector<WORD> glyphs(n);
    DWORD mapped = 0;
    {
      jov::ui::Selection chosen(dc.get(), font.get());
      GetTextFaceW(dc.get(), LF_FACESIZE, got);
      mapped = GetGlyphIndicesW(dc.get(), kThai, n, glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    }
    bool covers = mapped == static_cast<DWORD>(n) && std::find(glyphs.begin(), glyphs.end(), 0xFFFF) == glyphs.end();
    if (family == got && covers) return family;
  }
  return L"";
}

TEST(FontLink, TahomaIsLinkedToAnInstalledThaiFont) {
  auto links = tahomaLinks();
  ASSERT_FALSE(links.empty()) << "no REG_MULTI_SZ Tahoma value under FontLink\\SystemLink";
  std::wstring all;
  for (const auto& l : links) all += l + L"; ";
  EXPECT_FALSE(linkedThaiFamily().empty())
      << "no installed Thai font among the Tahoma links: " << std::string(all.begin(), all.end());
}

TEST(FontLink, ThaiInTahomaIsDrawnWithTheLinkedFontsGlyphs) {
  std::wstring family = linkedThaiFamily();
  ASSERT_FALSE(family.empty()) << "no Thai font linked under Tahoma";

  // The launcher's two fonts: 9 pt regular and 10 pt bold at 96 dpi.
  struct Case {
    int height, weight;
  } cases[] = {{-12, FW_NORMAL}, {-13, FW_BOLD}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << " weight " << c.weight);
    Ink tahoma = draw(L"Tahoma", c.height, c.weight, kThai);
    Ink linked = draw(family.c_str(), c.height, c.weight, kThai);
    ASSERT_GT(tahoma.width, 0) << "nothing drawn";
    // Missing glyphs are drawn as the default character, which differs from these.
    EXPECT_EQ(tahoma, linked) << "Thai drawn with Tahoma does not match the linked font";
  }
}

}  // namespace

#include "app/view/appearance.h"

#include <string>
#include <system_error>
#include <tuple>

#include "base/json.h"
#include "sys/file_write.h"
#include "sys/fs.h"

namespace jov::app {

namespace {

constexpr ui::Color hex(uint32_t rrggbb) {
  return ui::rgb((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF);
}

constexpr Palette lightPalette{hex(0xF7F8FA), hex(0xFFFFFF), hex(0x202630), hex(0x5B6574),
                               hex(0xDDE1E7), hex(0xB92639), hex(0xFDEDEF), hex(0xE9ECF0),
                               hex(0xEFF1F4), hex(0xB7BFCA), hex(0xB92639), hex(0x991C2D),
                               hex(0xFFFFFF)};
constexpr Palette darkPalette{hex(0x14181F), hex(0x1C212B), hex(0xE7EBF2), hex(0xA5AFBE),
                              hex(0x3C4656), hex(0xFF7E8E), hex(0x37212A), hex(0x232A36),
                              hex(0x2A3240), hex(0x5B6779), hex(0xB92639), hex(0xD23044),
                              hex(0xFFFFFF)};

constexpr size_t maxSettingsBytes = 4096;

// The settings file: one text member; its name matches without regard to letter case,
// other members are ignored, a later repeat replaces an earlier one and null changes nothing.
struct themeSettings {
  std::string theme;
  static constexpr auto jsonFields() { return std::make_tuple(json::field("theme", &themeSettings::theme)); }
};

std::filesystem::path settingsPath(const std::filesystem::path& root) {
  return root / "JOV_data" / "ui-settings.json";
}

}  // namespace

const Palette& paletteFor(bool dark) { return dark ? darkPalette : lightPalette; }

bool loadDarkTheme(const std::filesystem::path& root) {
  // A file larger than any settings file we write is treated like an unreadable one.
  std::string data;
  if (sys::readFile(settingsPath(root), data, maxSettingsBytes)) return false;

  themeSettings settings;
  if (json::decode(data, settings)) return false;
  return settings.theme == "dark";
}

Error saveDarkTheme(const std::filesystem::path& root, bool dark) {
  std::error_code ec;
  std::filesystem::path dir = root / "JOV_data";
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    // Only a Windows code may travel as a system code; the C library's numbers mean others.
    if (ec.category() == std::system_category()) return Error::system(static_cast<uint32_t>(ec.value()), ec.message());
    return Error::make(ec.message());
  }
  std::string bytes = json::encode(themeSettings{dark ? "dark" : "light"}) + "\n";
  return sys::writeFileAtomic(settingsPath(root), ".ui-settings-", bytes);
}

}  // namespace jov::app

// The light and dark looks and the saved choice between them.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "ui/canvas.h"

namespace jov::app {

struct Palette {
  ui::Color background, surface, text, mutedText, border, accent, accentSoft, inset, hover,
      neutral, primary, primaryHover, onPrimary;
};

const Palette& paletteFor(bool dark);

// root\JOV_data\ui-settings.json says "dark"; every problem reading it means light.
bool loadDarkTheme(const std::filesystem::path& root);

// Replaces the settings file atomically with the given choice.
Error saveDarkTheme(const std::filesystem::path& root, bool dark);

}  // namespace jov::app

// Hiding the window to the notification area and bringing it back.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "ui/toolkit.h"

namespace jov::app {

struct trayController {
  ui::Icon image;  // outlives the tray icon that shows it
  std::unique_ptr<ui::TrayIcon> icon;
  ui::Window* window = nullptr;

  void Dispose();
  Error Hide();
  void Restore();
};

std::unique_ptr<trayController> newTrayController(ui::Window& window, const std::string& launcherVersion,
                                                  Error* err);

// Loads icon resource 101 and makes it the window's icon; out keeps it alive meanwhile.
Error configureWindowIcon(ui::Window& window, ui::Icon* out);

// Centres the window on the monitor's work area.
Error centerWindow(ui::Window& window, void* monitor);

}  // namespace jov::app

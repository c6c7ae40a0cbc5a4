// The one launcher state record. Only the UI thread reads or writes it; whoever changes a
// field the paint reads asks the view to repaint afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtimepatch/progress.h"

namespace jov::app {

using runtimepatch::DownloadProgress;

struct uiState {
  int64_t page = 0;  // 0 settings, 1 help
  bool windowMode = false;
  bool perfectSound = false;
  bool newShader = false;
  bool gameEffects = false;
  bool effectsKnown = false;
  bool gameRunning = false;
  bool gameCheckFailed = false;
  int64_t bulletin = 0;
  bool busy = false;
  bool launching = false;  // implies busy
  bool ready = false;
  DownloadProgress download;
  std::string patchVersion;
  std::string patchMessage;
  std::string notice;
  std::string normalNotice;
  bool noticeLive = false;
  // Both maps start absent; whoever records a service status creates them.
  std::optional<std::map<std::string, bool>> serviceOutages;
  std::optional<std::map<std::string, uint64_t>> serviceRevisions;
  bool healthProbeBusy = false;
  int64_t noticeOffset = 0;
  int64_t noticeSpan = 0;
  double progress = 0;
  bool darkTheme = false;
  bool loginBackground = false;

  bool operator==(const uiState&) const = default;
};

// The window controls and the theme switch: usable whatever the launcher is doing.
bool gameSafeControl(std::string_view id);

// Whether the control with this id reacts to the mouse and the keyboard.
bool lightControlEnabled(const uiState& s, std::string_view id);

// The start button's label for the current busy/launching/ready flags.
std::string startButtonLabel(const uiState& s);

}  // namespace jov::app

// The program's entry. Before anything else the DLL search is narrowed to the system
// folder: players run the launcher from game and download folders, where a planted DLL
// must never be picked up.
#include <windows.h>

#include <string>
#include <vector>

#include "app/main.h"
#include "base/encoding.h"
#include "runtimepatch/client.h"
#include "runtimepatch/local.h"
#include "sys/fs.h"
#include "sys/process.h"

namespace {

// Interim idle check for the settings that must not change under a running game, until
// the game activity check is part of this program: no process named "Vevidada.exe", from
// any folder, in a snapshot of all processes. A snapshot that fails is never taken to
// mean that no game runs.
jov::Error interimGameSettingsIdle() {
  bool running = false;
  jov::Error err = jov::sys::forEachProcess([&](const jov::sys::ProcessEntry& p) {
    running = jov::sys::lowerCase(p.exeName) == jov::sys::lowerCase("Vevidada.exe");
    return !running;
  });
  if (err) return jov::errorf("ตรวจสถานะเกมไม่ได้ กรุณาลองใหม่: %w", err);
  if (running) return jov::Error::make("กรุณาปิดเกมทุกจอก่อนเปลี่ยนการตั้งค่า");
  return {};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(jov::narrow(argv[i]));
  jov::app::launcherHooks hooks;
  hooks.newClient = jov::runtimepatch::NewClient;
  // The installed runtime patch version, shown on both pages until the update check
  // reports its own.
  hooks.loadState = [](jov::app::shell& sh) {
    sh.state.patchVersion = jov::runtimepatch::ReadInstalled(jov::sys::u8string(sh.root)).Version;
    jov::app::reloadGameSettings(sh);
  };
  hooks.reloadSettings = jov::app::reloadGameSettings;
  hooks.windowMode = jov::app::windowModeAction;
  hooks.bulletin = jov::app::bulletinAction;
  hooks.effects = [](jov::app::shell& sh, bool on) { jov::app::effectsAction(sh, on, interimGameSettingsIdle); };
  return jov::app::runLauncher(args, hooks);
}

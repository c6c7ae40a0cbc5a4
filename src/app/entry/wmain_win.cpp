// The program's entry. Before anything else the DLL search is narrowed to the system
// folder: players run the launcher from game and download folders, where a planted DLL
// must never be picked up.
#include <windows.h>

#include <string>
#include <vector>

#include "app/login_background.h"
#include "app/login_background_picker.h"
#include "app/game_activity.h"
#include "app/main.h"
#include "app/shader_mode.h"
#include "appversion/appversion.h"
#include "base/encoding.h"
#include "build_settings.h"
#include "launcherupdate/worker.h"
#include "runtimepatch/client.h"
#include "runtimepatch/local.h"
#include "sys/fs.h"
#include "sys/process.h"

namespace {

// The game activity monitor over the shell: its looks reach the state through the UI
// queue, it re-reads the settings with the shell's own reload, and the last game closing
// runs the update check that had to wait.
void startGameMonitor(jov::app::shell& sh, const jov::app::launcherHooks& hooks) {
  jov::app::activityMonitorHost host;
  host.post = sh.post;
  host.spawn = sh.spawnJoined;
  host.windowExists = sh.windowExists;
  host.repaint = sh.repaint;
  host.reloadSettings = [&sh, &hooks](const std::filesystem::path&, jov::app::uiState&) {
    if (hooks.reloadSettings) hooks.reloadSettings(sh);
  };
  jov::app::startGameActivityMonitor(sh.context, host, sh.root, sh.state,
                                     [&sh, &hooks] { jov::app::afterGameClosed(sh, hooks); });
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(jov::narrow(argv[i]));
  jov::app::launcherHooks hooks;
  // The update worker: a copy of this program, started by the launcher it replaces.
  hooks.runWorker = [](const std::filesystem::path& root) {
    return jov::launcherupdate::RunWorker(root, jov::appversion::Version(), std::string(jov::build::publicKey) + "\n");
  };
  // The outcome of the last self-update, shown once by the first update check.
  hooks.consumeResult = [](const std::filesystem::path& root) {
    std::string failure;
    // Unreadable: the start goes on without a message, as after an update that succeeded.
    if (jov::launcherupdate::ConsumeResult(root, failure)) return std::string();
    return failure;
  };
  hooks.newClient = jov::runtimepatch::NewClient;
  // The installed runtime patch version, shown on both pages until the update check
  // reports its own; whether a chosen login picture is active.
  hooks.loadState = [](jov::app::shell& sh) {
    sh.state.patchVersion = jov::runtimepatch::ReadInstalled(jov::sys::u8string(sh.root)).Version;
    sh.state.loginBackground = jov::app::hasLoginBackground(sh.root);
    jov::app::reloadGameSettings(sh);
  };
  hooks.choosePicture = [](jov::app::shell& sh) {
    jov::app::choosePictureAction(sh, [](jov::app::shell& s) { return jov::app::browseLoginBackground(s.owner); });
  };
  hooks.restorePicture = jov::app::restorePictureAction;
  hooks.reloadSettings = jov::app::reloadGameSettings;
  hooks.windowMode = jov::app::windowModeAction;
  hooks.bulletin = jov::app::bulletinAction;
  hooks.lighting = jov::app::lightingAction;
  hooks.effects = [](jov::app::shell& sh, bool on) { jov::app::effectsAction(sh, on, jov::app::requireGameSettingsIdle); };
  hooks.refreshGameActivity = [](jov::app::shell& sh) { jov::app::refreshGameActivity(sh.state); };
  hooks.started = [&hooks](jov::app::shell& sh) { startGameMonitor(sh, hooks); };
  return jov::app::runLauncher(args, hooks);
}

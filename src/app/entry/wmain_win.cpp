// The program's entry. Before anything else the DLL search is narrowed to the system
// folder: players run the launcher from game and download folders, where a planted DLL
// must never be picked up.
#include <windows.h>

#include <string>
#include <vector>

#include "app/login_background.h"
#include "app/login_background_picker.h"
#include "app/main.h"
#include "base/encoding.h"
#include "runtimepatch/client.h"
#include "runtimepatch/local.h"
#include "sys/fs.h"

int wmain(int argc, wchar_t** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(jov::narrow(argv[i]));
  jov::app::launcherHooks hooks;
  hooks.newClient = jov::runtimepatch::NewClient;
  // The installed runtime patch version, shown on both pages until the update check
  // reports its own; whether a chosen login picture is active.
  hooks.loadState = [](jov::app::shell& sh) {
    sh.state.patchVersion = jov::runtimepatch::ReadInstalled(jov::sys::u8string(sh.root)).Version;
    sh.state.loginBackground = jov::app::hasLoginBackground(sh.root);
  };
  hooks.choosePicture = [](jov::app::shell& sh) {
    jov::app::choosePictureAction(sh, [](jov::app::shell& s) { return jov::app::browseLoginBackground(s.owner); });
  };
  hooks.restorePicture = jov::app::restorePictureAction;
  return jov::app::runLauncher(args, hooks);
}

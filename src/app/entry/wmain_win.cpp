// The program's entry. Before anything else the DLL search is narrowed to the system
// folder: players run the launcher from game and download folders, where a planted DLL
// must never be picked up.
#include <windows.h>

#include <string>
#include <vector>

#include "app/main.h"
#include "appversion/appversion.h"
#include "base/encoding.h"
#include "build_settings.h"
#include "launcherupdate/worker.h"
#include "runtimepatch/client.h"
#include "runtimepatch/local.h"
#include "sys/fs.h"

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
  // reports its own.
  hooks.loadState = [](jov::app::shell& sh) {
    sh.state.patchVersion = jov::runtimepatch::ReadInstalled(jov::sys::u8string(sh.root)).Version;
  };
  return jov::app::runLauncher(args, hooks);
}

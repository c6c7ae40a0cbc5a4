#include "app/main.h"

#include "app/appearance.h"
#include "sys/fs.h"

namespace jov::app {

StartMode startModeFor(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != workerSwitch) return StartMode::Normal;
  return args.size() == 2 ? StartMode::Worker : StartMode::WorkerUsage;
}

int runWorkerMode(const std::vector<std::string>& args, const launcherHooks& hooks) {
  if (startModeFor(args) != StartMode::Worker) return 1;
  if (!hooks.runWorker) return 1;  // this build carries no update worker yet
  return hooks.runWorker(sys::u8path(args[1])) ? 1 : 0;
}

bool actionGuard(shell& sh, const launcherHooks& hooks, const std::string& id) {
  if (gameSafeControl(id)) return true;
  if (hooks.refreshGameActivity) hooks.refreshGameActivity(sh);
  if (!sh.state.busy && hooks.reloadSettings) hooks.reloadSettings(sh);
  return lightControlEnabled(sh.state, id);
}

void themeAction(shell& sh) {
  sh.state.darkTheme = !sh.state.darkTheme;
  if (Error err = saveDarkTheme(sh.root, sh.state.darkTheme)) {
    if (sh.showError) sh.showError("เปลี่ยนธีมแล้ว แต่บันทึกการตั้งค่าไม่ได้: " + err.text());
  }
}

}  // namespace jov::app

// The update pass's view of the real game folder: the installed list, readiness, the
// updater lock, recovery, the install itself and the part a download keeps.
#include "runtimepatch/install.h"
#include "runtimepatch/local.h"
#include "runtimepatch/update.h"

namespace jov::runtimepatch {

std::shared_ptr<const GameFolderOps> realGameFolder() {
  auto o = std::make_shared<GameFolderOps>();
  o->installedVersion = [](const std::string& root) {
    std::string v = ReadInstalled(root).Version;
    return v.empty() ? std::string("0.0.0") : v;
  };
  o->localReady = [](const std::string& root) { return LocalReady(root); };
  o->lock = [](const std::string& root, std::unique_ptr<sys::NamedLock>& held) { return lock(root, held); };
  o->recoverPending = [](const std::string& root, const std::function<Error()>& before) {
    return recoverPending(root, before);
  };
  o->install = [](const std::string& root, const Package& pkg, const std::map<std::string, Bytes>& contents) {
    return install(root, pkg, contents, replace);
  };
  o->partial = [](const std::string& root) { return partialDownload(root); };
  return o;
}

}  // namespace jov::runtimepatch

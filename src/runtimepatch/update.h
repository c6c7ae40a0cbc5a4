// One runtime patch update pass for a game folder: lock, roll back an interrupted install,
// judge the local files, fetch and judge the manifest, then nothing, an update or a repair.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "runtimepatch/client.h"
#include "runtimepatch/partial.h"
#include "sys/named_lock.h"

namespace jov::runtimepatch {

// The outcome of Update; filled up to the point of failure when it returns an error.
struct Result {
  std::string Version;   // installed version after the pass ("0.0.0" when none)
  std::string Message;   // outcome for the status line
  std::string Notice;    // the manifest's notice
  bool NoticePresent = false;
  bool Updated = false;
  bool Offline = false;
};

// What Update does to the game folder, as one record so that the decisions can be tested
// against a folder that is only simulated. The launcher uses the real game folder
// operations (NewClient sets them).
struct GameFolderOps {
  std::function<std::string(const std::string& root)> installedVersion;  // "0.0.0" when none
  std::function<Error(const std::string& root)> localReady;
  // Takes the updater lock into held; the pass lets go when it ends.
  std::function<Error(const std::string& root, std::unique_ptr<sys::NamedLock>& held)> lock;
  std::function<Error(const std::string& root, const std::function<Error()>& beforeInstall)> recoverPending;
  std::function<Error(const std::string& root, const Package& pkg, const std::map<std::string, Bytes>& contents)> install;
  // Where a download keeps its bytes between passes (partial.h).
  std::function<std::unique_ptr<PartialDownload>(const std::string& root)> partial;
};

// The real game folder's operations (NewClient installs them).
std::shared_ptr<const GameFolderOps> realGameFolder();

// The manifest address with its "t" member set to unixSeconds, the query sorted by name.
Error manifestAddress(const std::string& url, long long unixSeconds, std::string& out);

// The update pass. folder must be set (NewClient does).
Error Update(const Client& c, const GameFolderOps& folder, const Context& ctx, const std::string& root,
             const StatusFunc& status, Result& result);

}  // namespace jov::runtimepatch

// Installing a verified package into the game folder so that it is never left half
// updated. Every file the install will touch is first copied to a fresh backup folder
// and a journal ("pending.json") is written; that journal is the point of no return.
// Any failure after it rolls everything back at once, and an install that was cut off by
// a crash or a power cut is rolled back from the journal before the next one
// (recoverPending). Every write is flushed and every rename written through, so each
// step is on the disk before the next begins.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "runtimepatch/package.h"
#include "sys/named_lock.h"

namespace jov::runtimepatch {

// The state of one touched path before an install.
struct savedFile {
  bool Exists = false;
  std::string SHA256;  // empty when the path held no file

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("exists", &savedFile::Exists), json::field("sha256", &savedFile::SHA256));
  }
  bool operator==(const savedFile&) const = default;
};

// The content of "pending.json".
struct journal {
  std::string Backup;
  std::map<std::string, savedFile> Originals;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("backup", &journal::Backup), json::field("originals", &journal::Originals));
  }
};

using ReplaceFunc = std::function<Error(const std::string& source, const std::string& target)>;

// The launcher's patch data folder under root, and the journal in it.
std::string patcherFolder(std::string_view root);
std::string pendingPath(std::string_view root);

// Writes data to path through a flushed temporary ".jov-patch-*" beside it.
Error atomicWrite(std::string_view path, std::span<const uint8_t> data);
Error atomicWrite(std::string_view path, std::string_view data);

// Moves source over target; returns once the rename is on the disk.
Error replace(const std::string& source, const std::string& target);

// Takes the per-game-folder updater lock into held; the second taker fails at once instead
// of waiting. Destroying held lets go.
Error lock(std::string_view root, std::unique_ptr<sys::NamedLock>& held);

// An error while the game, the loader or the converter runs.
Error InUse();

// Installs a package whose contents CheckPackage has accepted.
Error install(std::string_view root, const Package& pkg, const std::map<std::string, Bytes>& contents,
              const ReplaceFunc& replaceFn);

// Puts every recorded path back as it was before an install, then deletes the journal.
Error restore(std::string_view root, std::string_view backup, const std::map<std::string, savedFile>& entries);

// Rolls back an install that was cut off, if any. beforeInstall (may be empty) runs
// first and its failure leaves the journal alone.
Error recoverPending(std::string_view root, const std::function<Error()>& beforeInstall);

}  // namespace jov::runtimepatch

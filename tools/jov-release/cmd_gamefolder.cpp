// ready, apply, recover: the game-folder side of the support tool. apply is the offline
// install for players without a working connection, through exactly the steps the
// launcher takes: the updater lock, recovery of a cut-off install, the signature and
// package checks, the running-game check and the journaled install.
#include "cli.h"
#include "runtimepatch/install.h"
#include "runtimepatch/local.h"
#include "sys/fs.h"

namespace jov::release {
namespace {

constexpr uint64_t maxArchiveRead = 2ull * 134217728;
constexpr uint64_t maxManifestBytes = 65536;

// Game-folder operations work on the absolute folder with its links resolved.
Error gameRoot(const Args& args, std::string& root) {
  std::filesystem::path resolved;
  if (Error e = sys::resolvePath(sys::u8path(args.get("root")), resolved)) return e;
  root = sys::u8string(resolved);
  return {};
}

int ready(const Args& args) {
  std::string root;
  if (Error e = gameRoot(args, root)) return finish(e);
  if (Error e = runtimepatch::LocalReady(root)) return finish(e);
  printLine("ok");
  return 0;
}

int recover(const Args& args) {
  std::string root;
  if (Error e = gameRoot(args, root)) return finish(e);
  std::unique_ptr<sys::NamedLock> held;
  if (Error e = runtimepatch::lock(root, held)) return finish(e);
  Error e = runtimepatch::recoverPending(root, runtimepatch::InUse);
  held.reset();
  if (e) return finish(e);
  printLine("ok");
  return 0;
}

Error applyLocked(const std::string& root, const Args& args) {
  if (Error e = runtimepatch::recoverPending(root, runtimepatch::InUse)) return e;

  std::filesystem::path zipPath = sys::u8path(args.get("package"));
  Bytes archive, keyText, manifestBytes;
  if (Error e = readFile(zipPath, archive, maxArchiveRead)) return e;
  if (Error e = readFile(sys::u8path(args.get("key")), keyText, 4096)) return e;
  // The signed artifact record is the version.json published beside the archive.
  if (Error e = readFile(zipPath.parent_path() / "version.json", manifestBytes, maxManifestBytes)) return e;
  runtimepatch::Manifest manifest;
  if (Error e = runtimepatch::Decode(std::span<const uint8_t>(manifestBytes), manifest)) return e;
  runtimepatch::Artifact artifact = manifest.Patch.value_or(runtimepatch::Artifact{});
  std::string key(keyText.begin(), keyText.end());
  if (Error e = runtimepatch::Verify(archive, key, artifact)) return e;

  runtimepatch::Package pkg;
  std::map<std::string, runtimepatch::Bytes> contents;
  if (Error e = runtimepatch::CheckPackage(archive, args.get("version"), pkg, contents)) return e;
  if (pkg.Schema < 2) return Error::make("แพตช์บนเว็บยังไม่รวม VEL2_DATA กรุณาอัปโหลดแพตช์รุ่นใหม่ที่รวมโฟลเดอร์นี้");
  if (Error e = runtimepatch::InUse()) return e;
  return runtimepatch::install(root, pkg, contents, runtimepatch::replace);
}

int apply(const Args& args) {
  std::string root;
  if (Error e = gameRoot(args, root)) return finish(e);
  std::unique_ptr<sys::NamedLock> held;
  if (Error e = runtimepatch::lock(root, held)) return finish(e);
  Error e = applyLocked(root, args);
  held.reset();
  if (e) return finish(e);
  printLine("ok");
  return 0;
}

const Registrar regReady("ready", Command{"ready --root DIR", {"root"}, {}, 0, ready});
const Registrar regApply("apply", Command{"apply --root DIR --package ZIP --version V --key PUBLIC",
                                          {"root", "package", "version", "key"}, {}, 0, apply});
const Registrar regRecover("recover", Command{"recover --root DIR", {"root"}, {}, 0, recover});

}  // namespace
}  // namespace jov::release

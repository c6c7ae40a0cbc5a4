// check: what the launcher would say about a runtime patch archive.
#include "cli.h"

namespace jov::release {
namespace {

constexpr uint64_t maxArchiveRead = 2ull * 134217728;
constexpr uint64_t maxManifestBytes = 65536;

Error check(const Args& args) {
  std::filesystem::path zipPath = sys::u8path(args.positional[0]);
  Bytes archive;
  if (Error err = readFile(zipPath, archive, maxArchiveRead)) return err;
  if (!args.has("key")) {
    if (args.has("manifest")) return Error::make("--manifest ต้องใช้คู่กับ --key");
    return checkRelease(archive, args.get("version"), nullptr, nullptr);
  }
  // Without --manifest, the version.json that pack wrote beside the archive.
  std::filesystem::path manifestPath =
      args.has("manifest") ? sys::u8path(args.get("manifest")) : zipPath.parent_path() / "version.json";
  Bytes keyText, manifestBytes;
  if (Error err = readFile(sys::u8path(args.get("key")), keyText, 4096)) return err;
  if (Error err = readFile(manifestPath, manifestBytes, maxManifestBytes)) return err;
  runtimepatch::Manifest manifest;
  if (Error err = runtimepatch::Decode(std::span<const uint8_t>(manifestBytes), manifest)) return err;
  std::string key(keyText.begin(), keyText.end());
  return checkRelease(archive, args.get("version"), &key, &manifest);
}

int run(const Args& args) {
  if (Error err = check(args)) return finish(err);
  printLine("ok");
  return 0;
}

const Registrar reg("check",
                    Command{"check --version V [--key PUBLIC] [--manifest FILE] ZIP", {"version"}, {"key", "manifest"}, 1, run});

}  // namespace
}  // namespace jov::release

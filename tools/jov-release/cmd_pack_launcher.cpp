// pack-launcher: a signed launcher release and its announcement launcher.json.
#include "build_settings.h"
#include "cli.h"

namespace jov::release {
namespace {

Error packLauncherCommand(const Args& args) {
  LauncherPackInput in;
  in.exe = sys::u8path(args.get("exe"));
  in.version = args.get("version");
  in.updateHost = build::updateHost;
  if (Error err = readKeyFile(sys::u8path(args.get("key")), in.seed, 32)) return err;
  LauncherPackOutput out;
  if (Error err = packLauncher(in, out)) return err;

  std::filesystem::path dir = sys::u8path(args.get("out"));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return errorf("สร้างโฟลเดอร์ไม่ได้: %s", sys::u8string(dir));
  // The package first: an announcement must never name a package that is not there.
  if (Error err = writeFileAtomic(dir / sys::u8path(out.archiveName), out.archive)) return err;
  if (Error err = writeFileAtomic(dir / "launcher.json", Bytes(out.manifestText.begin(), out.manifestText.end()))) {
    return err;
  }
  printLine(sys::u8string(dir / sys::u8path(out.archiveName)));
  printLine(sys::u8string(dir / "launcher.json"));
  return {};
}

int run(const Args& args) { return finish(packLauncherCommand(args)); }

const Registrar reg("pack-launcher", Command{"pack-launcher --exe FILE --version V --key PRIVATE --out DIR",
                                             {"exe", "version", "key", "out"},
                                             {},
                                             0,
                                             run});

}  // namespace
}  // namespace jov::release

// pack: a signed runtime patch archive and version.json from a release folder.
#include "build_settings.h"
#include "cli.h"

namespace jov::release {
namespace {

Error pack(const Args& args) {
  PackInput in;
  in.from = sys::u8path(args.get("from"));
  in.version = args.get("version");
  in.url = args.get("url");
  in.updateHost = build::updateHost;
  in.notice = args.get("notice");
  in.minimum = args.get("minimum");
  if (args.has("blocked")) in.blocked = args.get("blocked");
  if (Error err = readKeyFile(sys::u8path(args.get("key")), in.seed, 32)) return err;
  PackOutput out;
  if (Error err = packRelease(in, out)) return err;

  std::filesystem::path dir = sys::u8path(args.get("out"));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return errorf("สร้างโฟลเดอร์ไม่ได้: %s", sys::u8string(dir));
  if (Error err = writeFileAtomic(dir / sys::u8path(out.archiveName), out.archive)) return err;
  if (Error err = writeFileAtomic(dir / "version.json", Bytes(out.manifestText.begin(), out.manifestText.end()))) {
    return err;
  }
  printLine(sys::u8string(dir / sys::u8path(out.archiveName)));
  printLine(sys::u8string(dir / "version.json"));
  return {};
}

int run(const Args& args) { return finish(pack(args)); }

const Registrar reg("pack",
                    Command{"pack --from DIR --version V --key PRIVATE --url URL --out DIR [--notice T] [--minimum V] "
                            "[--blocked REASON]",
                            {"from", "version", "key", "url", "out"},
                            {"notice", "minimum", "blocked"},
                            0,
                            run});

}  // namespace
}  // namespace jov::release

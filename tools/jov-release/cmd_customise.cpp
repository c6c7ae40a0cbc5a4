// sound-publish, sound, picture: Perfect Sound and the login picture outside the launcher.
//
// sound-publish prepares the two replacement sounds for the update host with the
// launcher's own check, and prints what an operator compares after the upload. sound and
// picture let support put a player's files right (or back) with exactly the launcher's
// calls and idle checks, for instance when the launcher itself no longer starts.
#include "app/game/game_activity.h"
#include "app/customise/login_background.h"
#include "app/customise/perfect_sound.h"
#include "base/crypto.h"
#include "build_settings.h"
#include "cli.h"

namespace jov::release {
namespace {

int soundPublish(const Args& args) {
  const std::filesystem::path from = sys::u8path(args.get("from"));
  const std::filesystem::path out = sys::u8path(args.get("out")) / "jovdata" / "sound";
  std::vector<std::pair<std::string, std::string>> files;
  // Both files are checked before either is written.
  for (std::string_view name : app::perfectSoundFiles) {
    std::string data;
    if (Error e = sys::readFile(from / sys::u8path(name), data, app::soundFileLimit)) {
      if (is(e, sys::errFileTooLarge)) return finish(Error::make("ไฟล์เสียงใหญ่เกินกำหนด"));
      return finish(e);
    }
    if (!app::soundFileValid(data)) return finish(errorf("%s ไม่ใช่ไฟล์เสียง WAV ที่ใช้ได้", name));
    files.emplace_back(std::string(name), std::move(data));
  }
  for (const auto& [name, data] : files) {
    if (Error e = app::writeSoundFile(out / sys::u8path(name), data)) return finish(e);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    printLine(format("%s %d %s", name, static_cast<long long>(data.size()), crypto::sha256Hex(bytes)));
  }
  return 0;
}

// Exactly one of the flags names what to do.
bool oneOf(const Args& args, std::initializer_list<const char*> flags, std::string& which) {
  int n = 0;
  for (const char* f : flags) {
    if (args.has(f)) {
      which = f;
      ++n;
    }
  }
  return n == 1;
}

int sound(const Args& args) {
  std::string which;
  if (!oneOf(args, {"on", "off"}, which) || (which == "off" && args.has("url"))) {
    printError("usage: jov-release sound --root DIR --on [--url URL] | --off");
    return 2;
  }
  const std::filesystem::path root = sys::u8path(args.get("root"));
  const bool on = which == "on";
  if (on) {
    // Without a system HTTPS stack the client has no transport: only a download fails.
    std::shared_ptr<const app::soundClient> client;
    if (app::sharedSoundClient(client)) client = std::make_shared<app::soundClient>();
    const std::string base = args.has("url") ? args.get("url") : app::soundBaseURL(build::updateHost);
    if (Error e = app::ensurePerfectSound(Context::background(), root, base, *client)) return finish(e);
  }
  if (Error e = app::requireGameSettingsIdle()) return finish(e);
  if (Error e = app::preparePerfectSound(root, on)) return finish(e);
  printLine("ok");
  return 0;
}

int picture(const Args& args) {
  std::string which;
  if (!oneOf(args, {"choose", "restore", "ensure"}, which)) {
    printError("usage: jov-release picture --root DIR --choose FILE | --restore | --ensure");
    return 2;
  }
  const std::filesystem::path root = sys::u8path(args.get("root"));
  auto idle = [root] { return app::backgroundGameIdle(root); };
  Error e = which == "choose"    ? app::chooseLoginBackground(root, args.get("choose"), idle)
            : which == "restore" ? app::restoreLoginBackground(root, idle)
                                 : app::ensureLoginBackground(root, idle);
  if (e) return finish(e);
  printLine("ok");
  return 0;
}

const Registrar regPublish("sound-publish",
                           Command{"sound-publish --from DIR --out DIR", {"from", "out"}, {}, 0, soundPublish});
const Registrar regSound("sound", Command{"sound --root DIR --on [--url URL] | --off", {"root"}, {"url"}, 0, sound,
                                          {"on", "off"}});
const Registrar regPicture("picture", Command{"picture --root DIR --choose FILE | --restore | --ensure", {"root"},
                                              {"choose"}, 0, picture, {"restore", "ensure"}});

}  // namespace
}  // namespace jov::release

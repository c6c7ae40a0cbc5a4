// options: what the launcher reads from a game folder, as key=value lines, for support.
// It only reads; changes and game starts stay with the launcher, which checks that no game
// runs and owns the prompts that go with them.
#include "app/game/game_effects.h"
#include "app/game/game_options.h"
#include "app/game/window_mode.h"
#include "cli.h"
#include "sys/fs.h"
#include "sys/process.h"

namespace jov::release {
namespace {

// Any process named like the game, from whatever folder, as the launcher counts them.
Error gameRunning(bool& running) {
  running = false;
  const std::string game = sys::lowerCase("Vevidada.exe");
  return sys::forEachProcess([&](const sys::ProcessEntry& p) {
    running = sys::lowerCase(p.exeName) == game;
    return !running;
  });
}

int options(const Args& args) {
  std::filesystem::path root;
  if (Error e = sys::resolvePath(sys::u8path(args.get("root")), root)) return finish(e);
  app::uiState state;
  app::loadGameOptions(root, state);
  printLine(std::string("effects=") + (!state.effectsKnown ? "unknown" : state.gameEffects ? "on" : "off"));
  printLine("bulletin=" + std::to_string(state.bulletin));
  printLine(std::string("lighting=") + (state.newShader ? "new" : "old"));
  printLine(std::string("window_mode=") + (app::readWindowMode(root) ? "on" : "off"));
  bool running = false;
  if (Error e = gameRunning(running)) {
    printLine("game=unknown");
    printLine("game_error=" + e.text());
  } else {
    printLine(std::string("game=") + (running ? "running" : "none"));
  }
  return 0;
}

const Registrar regOptions("options", Command{"options --root DIR", {"root"}, {}, 0, options});

}  // namespace
}  // namespace jov::release

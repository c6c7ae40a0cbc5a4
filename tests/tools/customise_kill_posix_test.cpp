// Real process kills: the support tool's picture and sound commands are killed at random
// moments of their run, then the next start's call and the way back run as new processes.
// The game's own picture and sounds must come back byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "../app/picture_fixture.h"
#include "../support/child_process.h"
#include "sys/process.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

fs::path tool() {
  const char* bin = std::getenv("JOV_BINARY_DIR");
  return fs::path(bin ? bin : "") / "tools" / "jov-release";
}

// Whether a temporary of the crash-safe writers is there: the first sign of a change (the
// caller also compares the game's files and records). The running program may remove what
// is being looked at: a folder gone mid-walk ends the walk.
bool working(const fs::path& game) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(game, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(".jov-")) return true;
  }
  return false;
}

// The support tool as a real process.
class Proc : public jov::test::ChildProcess {
 public:
  explicit Proc(const std::vector<std::string>& args) : ChildProcess(tool(), args) {}
};

int run(const std::vector<std::string>& args) {
  Proc p(args);
  return p.started() ? p.wait() : -1;
}

// The running program may remove the file between the look and the read.
std::string content(const fs::path& p) {
  std::error_code ec;
  try {
    return fs::exists(fs::symlink_status(p, ec)) ? jov::test::readFile(p) : "<absent>";
  } catch (const std::exception&) {
    if (!fs::exists(fs::symlink_status(p, ec))) return "<absent>";
    throw;
  }
}

std::string wav(const std::string& tag) { return std::string("RIFF\x24\0\0\0WAVE", 12) + tag + std::string(64, '.'); }

struct Case {
  const char* name;
  std::function<void(const fs::path& game)> before;  // brings the folder to where the change starts
  std::vector<std::string> change;                    // killed; "GAME" stands for the folder
  std::vector<std::vector<std::string>> after;        // the next start, then the way back
};

std::vector<std::string> with(std::vector<std::string> args, const fs::path& game) {
  for (std::string& a : args) {
    if (a == "GAME") a = game.string();
  }
  return args;
}

TEST(CustomiseKill, OwnPictureAndSoundsComeBackAfterKills) {
  ASSERT_TRUE(fs::exists(tool())) << tool();
  jov::test::waitUntilNoGameRuns();
  // The killed programs' own leak check at exit would only stretch the time to aim at.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  jov::test::TempDir t;
  const fs::path picture = t.path() / "mine.jpg";
  jov::test::writeFile(picture, jov::test::loginPicture("mine"));
  auto fresh = [&](const fs::path& game) {
    jov::test::writeFile(game / "data" / "intro.jpg", "the game's own picture");
    jov::test::writeFile(game / "sound" / "effect_p1.wav", "own p1");  // the game has no effect_p2.wav
    jov::test::writeFile(game / "JOV_data" / "perfect_sound" / "effect_p1.wav", wav("new p1"));
    jov::test::writeFile(game / "JOV_data" / "perfect_sound" / "effect_p2.wav", wav("new p2"));
  };
  auto own = [](const fs::path& game) {
    return std::vector<std::string>{content(game / "data" / "intro.jpg"), content(game / "sound" / "effect_p1.wav"),
                                    content(game / "sound" / "effect_p2.wav")};
  };
  // The game's files and the launcher's records: a kill between the two shows here.
  auto state = [&own](const fs::path& game) {
    auto s = own(game);
    s.push_back(content(game / "JOV_data" / "login-background.json"));
    s.push_back(content(game / "JOV_data" / "backups" / "perfect_sound" / "originals.json"));
    return s;
  };
  const std::vector<std::string> chosen = {"picture", "--root", "GAME", "--choose", picture.string()};
  const std::vector<std::string> restore = {"picture", "--root", "GAME", "--restore"};
  const std::vector<std::string> ensure = {"picture", "--root", "GAME", "--ensure"};
  const std::vector<std::string> on = {"sound", "--root", "GAME", "--on"};
  const std::vector<std::string> off = {"sound", "--root", "GAME", "--off"};
  const std::vector<Case> cases = {
      {"choose", nullptr, chosen, {ensure, restore}},
      {"restore", [&](const fs::path& g) { ASSERT_EQ(run(with(chosen, g)), 0); }, restore, {ensure, restore}},
      {"sound on", nullptr, on, {on, off}},
      {"sound off", [&](const fs::path& g) { ASSERT_EQ(run(with(on, g)), 0); }, off, {off}},
  };

  std::mt19937 gen(20261216);  // fixed: the same moments every run
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Waits until the change shows its first file, or the process has ended.
    auto waitForWork = [&](Proc& p, const fs::path& game, const std::vector<std::string>& before) {
      while (!working(game) && state(game) == before) {
        if (p.exited()) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      return true;
    };
    // Two whole runs: the first gives the finished state, the second the span of the
    // change's own work, from its first file to that state (the program's start and exit
    // left out).
    auto whole = [&](const std::string& name) {
      fs::path g = t.path() / (std::string(c.name) + "-" + name);
      fresh(g);
      if (c.before) c.before(g);
      return g;
    };
    const fs::path reference = whole("reference");
    ASSERT_EQ(run(with(c.change, reference)), 0);
    const auto done = state(reference);
    const fs::path timed = whole("timed");
    Proc first(with(c.change, timed));
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitForWork(first, timed, state(timed)));
    const auto start = Clock::now();
    while (state(timed) != done && !first.exited()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto span = Clock::now() - start;
    ASSERT_EQ(first.wait(), 0);

    const int rounds = 8;
    int cut = 0;
    for (int r = 0; r < rounds; ++r) {
      SCOPED_TRACE("round " + std::to_string(r));
      fs::path game = t.path() / (std::string(c.name) + "-" + std::to_string(r));
      fresh(game);
      const auto mine = own(game);
      if (c.before) c.before(game);
      const auto before = state(game);
      auto delay = std::chrono::duration_cast<std::chrono::microseconds>(span) *
                   std::uniform_real_distribution<double>(0.0, 1.0)(gen);
      Proc p(with(c.change, game));
      ASSERT_TRUE(p.started());
      waitForWork(p, game, before);
      std::this_thread::sleep_for(delay);
      p.kill();
      p.wait();
      if (const auto now = state(game); now != before && now != done) ++cut;
      for (const auto& next : c.after) {
        // A choice killed before its profile was saved left nothing to restore.
        if (next == restore && !fs::exists(game / "JOV_data" / "login-background.json")) continue;
        ASSERT_EQ(run(with(next, game)), 0);
      }
      EXPECT_EQ(own(game), mine);
      EXPECT_FALSE(fs::exists(game / "JOV_data" / "backups" / "perfect_sound" / "originals.json"));
    }
    std::printf("%s: %d of %d kills cut the change off half way\n", c.name, cut, rounds);
  }
}

}  // namespace

// A real process kill: the offline install of the release tool is killed at moments
// spread over a large install, then recover runs. The folder must be byte-identical to
// before, or (when the kill came after the end) hold the whole new release.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "../support/child_process.h"
#include "gamefolder_fixture.h"
#include "sys/process.h"

namespace fs = std::filesystem;
using jov::test::snapshot;
using jov::test::writeFile;

namespace {

fs::path tool() {
  const char* bin = std::getenv("JOV_BINARY_DIR");
  std::string p = bin ? bin : "";
#ifdef _WIN32
  if (p.starts_with("/")) p = "Z:" + p;  // a host path, seen from inside Wine
  return fs::path(p) / "tools" / "jov-release.exe";
#else
  return fs::path(p) / "tools" / "jov-release";
#endif
}

// The release tool as a real process: args[0] is the program.
class Proc : public jov::test::ChildProcess {
 public:
  explicit Proc(const std::vector<std::string>& args)
      : ChildProcess(args[0], std::vector<std::string>(args.begin() + 1, args.end())) {}
};

using Clock = std::chrono::steady_clock;

// Waits until the install's first change (its backup folder) appears, or the process ends.
bool waitForWork(Proc& p, const fs::path& game) {
  while (!fs::exists(game / "JOV_data/patcher/backups")) {
    if (p.exited()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

int run(const std::vector<std::string>& args) {
  Proc p(args);
  return p.started() ? p.wait() : -1;
}

std::string blob(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The release's files under dir: the program files, the configuration and big data.
void layRelease(const fs::path& dir, const std::string& tag, uint32_t seed) {
  writeFile(dir / "VEL2Loader.exe", "MZ loader " + tag);
  writeFile(dir / "VELClient2.dll", "MZ client " + tag);
  writeFile(dir / "velrconvert.exe", "MZ converter " + tag);
  writeFile(dir / "VEL2_DATA/vel2config.ini", "[VEL2]\r\nUseVelpAutoload=0\r\n");
  for (int i = 0; i < 6; ++i) writeFile(dir / "VEL2_DATA/big" / (std::to_string(i) + ".bin"), blob(2 << 20, seed + i));
}

TEST(ApplyKill, RecoverAfterKillAtRandomMoments) {
  fs::path exe = tool();
  ASSERT_TRUE(fs::exists(exe)) << exe;
  jov::test::TempDir t;
  std::string keys = (t.path() / "keys").string(), out = (t.path() / "out").string();
  ASSERT_EQ(run({exe.string(), "keygen", "--out", keys}), 0);
  layRelease(t.path() / "from", "v2", 100);
  fs::create_directories(out);
  ASSERT_EQ(run({exe.string(), "pack", "--from", (t.path() / "from").string(), "--version", "2.0.0", "--key",
                 keys + "/private.key", "--url", "https://localhost/jovdata/patch-2.0.0.zip", "--out", out}),
            0);
  auto apply = [&](const fs::path& game) {
    return std::vector<std::string>{exe.string(), "apply", "--root", game.string(), "--package",
                                    out + "/patch-2.0.0.zip", "--version", "2.0.0", "--key", keys + "/public.key"};
  };
  auto fresh = [&](const fs::path& game) {
    layRelease(game, "v1", 1);
    // The user's own loader settings, which every install keeps.
    writeFile(game / "VEL2_DATA/vel2config.ini", "; mine\r\n[VEL2]\r\nBulletinBlockMode=1\r\n");
  };

  // One whole run gives the time span of the install's own work (from its first change
  // to its end, leaving out the program's start) and the finished state.
  fs::path whole = t.path() / "whole";
  fresh(whole);
  Proc first(apply(whole));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(waitForWork(first, whole));
  auto start = Clock::now();
  while (!first.exited()) std::this_thread::sleep_for(std::chrono::microseconds(500));
  auto span = Clock::now() - start;
  ASSERT_EQ(first.wait(), 0);
  auto installed = snapshot(whole);
  ASSERT_NE(installed, snapshot(t.path() / "from"));

  std::mt19937 gen(20261215);  // fixed: the same moments every run
  const int rounds = 6;
  int cutOff = 0;
  for (int r = 0; r < rounds; ++r) {
    fs::path game = t.path() / ("round" + std::to_string(r));
    fresh(game);
    auto before = snapshot(game);
    auto delay = std::chrono::duration_cast<std::chrono::microseconds>(span) *
                 std::uniform_real_distribution<double>(0.0, 1.0)(gen);
    Proc p(apply(game));
    ASSERT_TRUE(p.started());
    waitForWork(p, game);
    std::this_thread::sleep_for(delay);
    p.kill();
    p.wait();
    if (fs::exists(game / "JOV_data/patcher/pending.json")) ++cutOff;
    ASSERT_EQ(run({exe.string(), "recover", "--root", game.string()}), 0) << "round " << r;
    auto after = snapshot(game);
    EXPECT_TRUE(after == before || after == installed) << "round " << r;
    EXPECT_FALSE(fs::exists(game / "JOV_data/patcher/pending.json"));
    EXPECT_EQ(jov::test::readFile(game / "VEL2_DATA/vel2config.ini"), "; mine\r\n[VEL2]\r\nBulletinBlockMode=1\r\n");
  }
  std::printf("%d of %d kills cut an install off after its journal\n", cutOff, rounds);
}

}  // namespace

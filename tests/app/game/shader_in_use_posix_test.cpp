// The game-folder idle check against real processes: copies of /bin/sleep under the names
// and in the places that matter.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/game/folder_guard.h"
#include "sys/process.h"
#include "testutil.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;

std::string text(const Error& e) { return e ? e.text() : "ok"; }

// A copy of /bin/sleep at exe, running until the owner goes.
class Sleeper {
 public:
  explicit Sleeper(const fs::path& exe) {
    fs::create_directories(exe.parent_path());
    fs::copy_file("/bin/sleep", exe);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(exe.c_str(), exe.filename().c_str(), "60", nullptr);
      ::_exit(127);
    }
    // Running once its executable reads as the copy.
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) == exe) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the copy did not start: " << exe;
  }
  ~Sleeper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

 private:
  pid_t pid_ = -1;
};

TEST(ShaderGameInUse, RefusesTheConverterAnywhereAndAnyProgramFromTheGameFolder) {
  test::TempDir t;
  const fs::path base = fs::canonical(t.path());
  const fs::path game = base / "Game";
  fs::create_directories(game);
  ASSERT_EQ(text(shaderGameInUse(game)), "ok");

  struct Row {
    const char* name;
    fs::path exe;
    std::string want;
  } rows[] = {
      {"converter elsewhere", base / "elsewhere" / "velrconvert.exe", "กรุณาปิดเกมและ VEL2Loader ก่อนติดตั้งแพตช์"},
      {"patcher inside", game / "tools" / "Patcher.exe", "กรุณาปิด Patcher.exe ที่เปิดจากโฟลเดอร์เกมก่อนตรวจ ShaderFX"},
      {"patcher beside", base / "Patcher.exe", "ok"},
      {"patcher in a sibling", base / "Game2" / "Patcher.exe", "ok"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sleeper running(row.exe);
    EXPECT_EQ(text(shaderGameInUse(game)), row.want);
    // Reached through a link to the game folder, the same answer.
    fs::path alias = base / "alias";
    fs::create_directory_symlink(game, alias);
    EXPECT_EQ(text(shaderGameInUse(alias)), row.want);
    fs::remove(alias);
  }
  EXPECT_TRUE(shaderGameInUse(base / "missing"));
}

// The launcher lives in the game folder: its own process never counts. A copy of this
// test program run from the game folder asks for its own folder.
TEST(ShaderGameInUse, OwnProcessIsPassedOver) {
  if (const char* folder = std::getenv("JOV_SHADER_SELF_CHECK")) {
    test::writeFile(fs::path(folder) / "answer.txt", text(shaderGameInUse(folder)));
    return;
  }
  fs::path self;
  ASSERT_FALSE(sys::currentExecutable(self));
  test::TempDir t;
  const fs::path game = fs::canonical(t.path()) / "Game";
  fs::create_directories(game);
  fs::copy_file(self, game / "JOVLauncher.exe");
  const std::string command = "JOV_SHADER_SELF_CHECK='" + game.string() + "' '" + (game / "JOVLauncher.exe").string() +
                              "' --gtest_filter=ShaderGameInUse.OwnProcessIsPassedOver >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(test::readFile(game / "answer.txt"), "ok");
}

}  // namespace
}  // namespace jov::app

// Files that another program holds while the real JOVLauncher.exe changes them, as a virus
// scanner holds a file it looks at. Wine enforces sharing modes: a replace over a file held
// without FILE_SHARE_DELETE is refused, as on Windows. The holder is hold_file.exe (beside
// this test); the launcher meets the loopback server on 127.0.0.1:443 with a ready release.
// Run by run-gui-test: argv[1] is the launcher, argv[2] a folder for screenshots (unused).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

// testutil.h first: release_server.h uses its byte helpers.
#include "../support/testutil.h"
#include "../runtimepatch/gamefolder_fixture.h"
#include "launcher_window.h"
#include "ready_server.h"
#include "runtimepatch/install.h"
#include "runtimepatch/local.h"
#include "sys/file_write.h"
#include "sys/fs.h"

namespace {

namespace fs = std::filesystem;
using namespace jov;
using namespace jov::test;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

fs::path gLauncher;

// Read with every sharing right, as sys::readFile does: a plain stream read would hold the
// file against the launcher's replace itself.
std::string content(const fs::path& p) {
  std::string data;
  if (!fs::exists(p)) return "<absent>";
  if (sys::readFile(p, data)) return "<unreadable>";
  return data;
}

// The holder, started from this test's folder, holding file from now on and for holdMs
// once after exists; ended by its id if it is still there when the test ends.
class Holder {
 public:
  Holder(const fs::path& file, int holdMs, const fs::path& after) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    sys::ProcessOptions o;
    o.program = fs::path(self).parent_path() / "hold_file.exe";
    o.args = {sys::u8string(file), std::to_string(holdMs), sys::u8string(after), sys::u8string(reports_.path())};
    o.workDir = reports_.path();
    if (Error e = sys::startProcess(o, p_)) {
      ADD_FAILURE() << "cannot start the holder: " << e.text();
      return;
    }
    if (!poll([&] { return fs::exists(reports_.path() / "held"); }, seconds(20))) ADD_FAILURE() << "the holder never held";
  }
  ~Holder() {
    if (!p_) return;
    stop();
    bool ended = false;
    if (p_.waitFor(seconds(10), ended) || !ended) (void)p_.kill();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  void stop() const { writeFile(reports_.path() / "stop", ""); }
  // Waits for the holder to let go and end; then its report: "after=present" or
  // "after=gone", a line feed and the held file's bytes at that moment.
  std::string released(seconds limit) const {
    bool ended = false;
    if (!p_ || p_.waitFor(limit, ended) || !ended) return "<still holding>";
    return content(reports_.path() / "released");
  }

 private:
  TempDir reports_;
  sys::Process p_;
};

// The launcher in a game folder where release 0.9.0 is installed, so that the start-up
// check finds 1.0.0 and replaces every program file.
class OldGame {
 public:
  OldGame() {
    fs::create_directories(root_);
    fs::copy_file(gLauncher, root_ / "JOVLauncher.exe");
    auto old = makePackage("0.9.0", {{"VEL2Loader.exe", "MZ loader 0.9.0"},
                                     {"VELClient2.dll", "MZ client 0.9.0"},
                                     {"velrconvert.exe", "MZ converter 0.9.0"},
                                     {"VEL2_DATA/vel2config.ini", "[VEL2]\r\nDisableShader=0\r\n"}});
    if (Error e = runtimepatch::install(sys::u8string(root_), old.pkg, old.contents, runtimepatch::replace)) {
      ADD_FAILURE() << "cannot lay release 0.9.0: " << e.text();
    }
  }
  ~OldGame() { endLaunchersIn(root_); }
  OldGame(const OldGame&) = delete;
  OldGame& operator=(const OldGame&) = delete;

  const fs::path& root() const { return root_; }
  fs::path journal() const { return root_ / "JOV_data" / "patcher" / "pending.json"; }

  // Starts the launcher and waits for its window.
  HWND start() {
    sys::ProcessOptions o;
    o.program = root_ / "JOVLauncher.exe";
    o.workDir = root_;
    p_ = sys::Process();
    if (Error e = sys::startProcess(o, p_)) {
      ADD_FAILURE() << "start failed: " << e.text();
      return nullptr;
    }
    HWND main = nullptr;
    poll([&] { return (main = mainWindowOf(p_.pid())) != nullptr; }, seconds(30));
    EXPECT_NE(main, nullptr) << "no launcher window";
    return main;
  }
  DWORD pid() const { return p_.pid(); }

 private:
  TempDir dir_;
  fs::path root_ = dir_.path() / sys::u8path("เกม JOV");
  sys::Process p_;
};

class LockedFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      server_ = readyServer(gLauncher, &release_).release();
    } catch (const std::exception& e) {
      reason_ = e.what();
      return;
    }
    if (Error e = runtimepatch::CheckPackage(release_.patch.archive, kReadyPatchVersion, pkg_, contents_)) {
      reason_ = "the ready release does not check: " + e.text();
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!reason_.empty()) FAIL() << "no update server for the launcher: " << reason_;
  }

  // The program files of the release the server offers.
  static std::string released(const std::string& name) { return str(contents_.at(name)); }
  static void expectInstalled(const OldGame& g) {
    EXPECT_EQ(runtimepatch::ReadInstalled(sys::u8string(g.root())).Version, kReadyPatchVersion);
    for (const char* name : {"VEL2Loader.exe", "VELClient2.dll", "velrconvert.exe"})
      EXPECT_EQ(content(g.root() / name), released(name)) << name;
    EXPECT_FALSE(fs::exists(g.journal()));
  }

  static inline UpdateServer* server_ = nullptr;
  static inline ReadyRelease release_;
  static inline runtimepatch::Package pkg_;
  static inline std::map<std::string, runtimepatch::Bytes> contents_;
  static inline std::string reason_;
};

// A program file held for 1.5 s from the moment the install has written its journal: the
// check waits for it and installs the release, with no message.
TEST_F(LockedFiles, HeldBrieflyTheCheckInstalls) {
  for (const char* name : {"VEL2Loader.exe", "VELClient2.dll"}) {
    SCOPED_TRACE(name);
    OldGame g;
    Holder holder(g.root() / name, 1500, g.journal());
    HWND main = g.start();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(waitStartReady(g.pid(), GetWindow(main, GW_CHILD)), "");
    const std::string report = holder.released(seconds(30));
    // Let go while the install was still under way: it had waited for the file.
    EXPECT_EQ(report.substr(0, report.find('\n')), "after=present") << report;
    expectInstalled(g);
  }
}

// Held past the bound: the check fails with the install's text and the last refusal, the
// game folder is as before, and once the file is free the next start installs.
TEST_F(LockedFiles, HeldPastTheBoundTheCheckFailsAndTheNextStartInstalls) {
  OldGame g;
  const auto before = snapshot(g.root());
  const fs::path loader = g.root() / "VEL2Loader.exe";
  Holder holder(loader, 20000, g.journal());
  // The refusal the launcher meets, as this build words it.
  Error refusal;
  {
    sys::AtomicWriteOptions o;
    o.replace = [&refusal](const fs::path& from, const fs::path& to) { return refusal = sys::moveReplace(from, to); };
    sys::FileWaitScope once(Context::background(), {.bound = std::chrono::milliseconds(0)});
    EXPECT_TRUE(sys::writeFileAtomic(loader, ".jov-test-", "x", o));
  }
  ASSERT_TRUE(refusal) << "the held loader could be replaced";

  HWND main = g.start();
  ASSERT_NE(main, nullptr);
  const auto started = Clock::now();
  HWND box = nullptr;
  ASSERT_TRUE(poll([&] { return (box = alertBox(g.pid())) != nullptr; }, seconds(60))) << viewText(GetWindow(main, GW_CHILD));
  const auto waited = Clock::now() - started;
  // The message is one of the box's texts (its button's is another).
  const std::string message = "ติดตั้ง VEL2Loader.exe ไม่สำเร็จ: " + refusal.text() + "\n";
  const std::string texts = boxText(box);
  EXPECT_TRUE(texts.starts_with(message) || texts.find("\n" + message) != std::string::npos) << texts;
  EXPECT_GE(waited, seconds(10));
  EXPECT_EQ(snapshot(g.root()), before);

  holder.stop();
  EXPECT_NE(holder.released(seconds(10)), "<still holding>");
  endLaunchersIn(g.root());
  main = g.start();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(waitStartReady(g.pid(), GetWindow(main, GW_CHILD)), "");
  expectInstalled(g);
}

// ui-settings.json held while the player switches the theme: the window keeps answering
// while the save waits, and the choice is saved once the holder lets go.
TEST_F(LockedFiles, HeldSettingsAreSavedOnceLetGo) {
  OldGame g;
  const fs::path settings = g.root() / "JOV_data" / "ui-settings.json";
  writeFile(settings, "{\"theme\":\"light\"}\n");
  HWND main = g.start();
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(waitStartReady(g.pid(), GetWindow(main, GW_CHILD)), "");

  // Held from the moment the save has written its temporary, for 1.5 s.
  const fs::path saving = settings.parent_path() / ".ui-settings-*";
  Holder holder(settings, 1500, saving);
  clickAt(main, 275, 23);  // the theme switch
  ASSERT_TRUE(poll([&] {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(saving.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
  }, seconds(10))) << "no save began";
  DWORD_PTR ignored = 0;
  EXPECT_NE(SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 500, &ignored), 0) << "the window stopped answering";
  // Still saving when the holder let go, and the file still the old one then.
  EXPECT_EQ(holder.released(seconds(30)), "after=present\n{\"theme\":\"light\"}\n");
  EXPECT_TRUE(poll([&] { return content(settings) == "{\"theme\":\"dark\"}\n"; }, seconds(10))) << content(settings);
  EXPECT_EQ(alertBox(g.pid()), nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    fprintf(stderr, "usage: ui_locked_files_gui LAUNCHER.exe ARTIFACT-DIR\n");
    return 2;
  }
  gLauncher = argv[1];
  return RUN_ALL_TESTS();
}

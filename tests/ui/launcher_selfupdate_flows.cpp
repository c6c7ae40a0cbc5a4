// The launcher's own release in the start-up check of the real JOVLauncher.exe, against the
// loopback server on 127.0.0.1:443. The hand-over itself (the installing status, the window
// closing, the restarted launcher checking the patch, a refused package, a worker's failure
// shown once) runs end to end in tests/launcherupdate/handover_e2e.cpp; here is what the
// check does when the update host has no release announcement at all. Run by run-gui-test:
// argv[1] is the launcher, argv[2] a folder for screenshots (unused).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// testutil.h first: release_server.h uses its byte helpers.
#include "../support/testutil.h"
#include "base/json.h"
#include "launcher_window.h"
#include "ready_server.h"
#include "runtimepatch/local.h"
#include "sys/fs.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

fs::path gLauncher;

std::vector<std::string> requestedPaths(const jov::test::UpdateServer& server) {
  std::vector<std::string> out;
  for (const std::string& line : server.requests()) {
    jov::json::Value v;
    if (jov::json::parse(line, v) || !v.isObject() || !v.find("path")) continue;
    out.push_back(v.find("path")->text());
  }
  return out;
}

// launcher.json missing (404): the launcher step gives way, and the same pass still checks
// and installs the patch and ends ready without a message box.
TEST(SelfUpdateFlows, MissingAnnouncementStillChecksThePatch) {
  jov::test::ReadyRelease release;
  std::unique_ptr<jov::test::UpdateServer> server;
  try {
    server = jov::test::readyServer(gLauncher, &release);
  } catch (const std::exception& e) {
    FAIL() << "no update server for the launcher: " << e.what();
  }
  jov::json::Value routes = jov::test::readyRoutes(*server, release);
  std::vector<jov::json::Value::Member> kept;
  for (const auto& [path, route] : routes.members()) {
    if (path != "/jovdata/launcher.json") kept.push_back({path, route});
  }
  server->script(jov::json::encode(jov::json::Value::object({{"routes", jov::json::Value::object(std::move(kept))}})));

  jov::test::TempDir dir;
  const fs::path root = dir.path() / jov::sys::u8path("เกม JOV");
  fs::create_directories(root);
  fs::copy_file(gLauncher, root / "JOVLauncher.exe");
  struct EndAll {
    fs::path folder;
    ~EndAll() { jov::test::endLaunchersIn(folder); }
  } endAll{root};
  jov::sys::ProcessOptions o;
  o.program = root / "JOVLauncher.exe";
  o.workDir = root;
  jov::sys::Process p;
  ASSERT_FALSE(jov::sys::startProcess(o, p));
  HWND main = nullptr;
  jov::test::poll([&] { return (main = jov::test::mainWindowOf(p.pid())) != nullptr; }, seconds(30));
  ASSERT_TRUE(main) << "no launcher window";
  EXPECT_EQ(jov::test::waitStartReady(p.pid(), GetWindow(main, GW_CHILD)), "");

  const std::vector<std::string> paths = requestedPaths(*server);
  const auto announcement = std::find(paths.begin(), paths.end(), "/jovdata/launcher.json");
  const auto manifest = std::find(paths.begin(), paths.end(), "/jovdata/version.json");
  EXPECT_NE(announcement, paths.end()) << "launcher.json never asked for";
  EXPECT_NE(manifest, paths.end()) << "the patch was not checked";
  EXPECT_LT(announcement, manifest);
  EXPECT_EQ(jov::runtimepatch::ReadInstalled(jov::sys::u8string(root)).Version, jov::test::kReadyPatchVersion);
  EXPECT_FALSE(fs::exists(root / "JOV_data" / "launcher-update" / "request.json")) << "an update was prepared";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    fprintf(stderr, "usage: ui_launcher_selfupdate_flows LAUNCHER.exe ARTIFACT-DIR\n");
    return 2;
  }
  gLauncher = argv[1];
  return RUN_ALL_TESTS();
}

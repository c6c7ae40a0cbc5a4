// The update server a real JOVLauncher.exe meets at start, for the window tests: on
// 127.0.0.1:443, where the launcher's portless "https://localhost" addresses lead, it serves
// launcher.json at the launcher's own version (nothing newer, so no self-update), a runtime
// patch signed with the build's development key, and presence answering {"ok": true}.
// The start-up check then installs the patch and ends on "เริ่มเกม" without a message box.
// Tests that use it hold port 443 and must run alone (RUN_SERIAL).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

// testutil.h first: release_server.h uses its byte helpers.
#include "../support/testutil.h"
#include "../launcherupdate/release_server.h"
#include "../support/fake_game.h"
#include "base/encoding.h"
#include "input_win.h"
#include "launcherupdate/files.h"
#include "lib/release.h"

namespace jov::test {

inline constexpr char kReadyPatchVersion[] = "1.0.0";

struct ReadyRelease {
  release::LauncherPackOutput launcher;  // the launcher under test, announced as is
  release::PackOutput patch;             // the runtime patch
};

// Packs both releases with the development key. The patch carries the fake loader (so a
// start opens a fake game window), the fake converter, a client library of a few bytes and
// a configuration file; an existing configuration in the game folder is kept by the install.
// A notice, when given, is announced in version.json.
inline Error packReadyRelease(const std::filesystem::path& launcherExe, ReadyRelease& out,
                              const std::string& patchVersion = kReadyPatchVersion, const std::string& notice = {}) {
  release::LauncherPackInput li;
  li.exe = launcherExe;
  if (Error e = launcherupdate::BinaryVersion(li.exe, li.version)) return e;
  if (Error e = devSeed(li.seed)) return e;
  li.updateHost = build::updateHost;
  if (Error e = release::packLauncher(li, out.launcher)) return e;

  const std::filesystem::path from =
      std::filesystem::temp_directory_path() / ("jov-ready-release-" + std::to_string(GetTickCount64()));
  std::error_code ec;
  std::filesystem::create_directories(from / "VEL2_DATA", ec);
  std::filesystem::copy_file(fakesFolder() / "VEL2Loader.exe", from / "VEL2Loader.exe", ec);
  if (!ec) std::filesystem::copy_file(fakesFolder() / "velrconvert.exe", from / "velrconvert.exe", ec);
  if (ec) return Error::make("cannot copy the fake programs: " + ec.message());
  writeFile(from / "VELClient2.dll", "MZ client " + patchVersion);
  writeFile(from / "VEL2_DATA" / "vel2config.ini", "[VEL2]\r\nDisableShader=0\r\n");
  release::PackInput pi;
  pi.from = from;
  pi.version = patchVersion;
  pi.seed = li.seed;
  pi.updateHost = build::updateHost;
  pi.url = "https://" + std::string(build::updateHost) + "/jovdata/download/JOV_Patch_v" + patchVersion + ".zip";
  pi.notice = notice;
  Error packed = release::packRelease(pi, out.patch);
  std::filesystem::remove_all(from, ec);
  return packed;
}

// The routes of a ready server: both announcements and both archives.
inline json::Value readyRoutes(UpdateServer& server, const ReadyRelease& r) {
  auto serve = [&server](const std::string& name, const std::string& body) {
    server.writeFile(name, body);
    return json::Value::object({{"body_file", json::Value::string(server.unixPath(name))}});
  };
  return json::Value::object({
      {"/jovdata/launcher.json", serve("launcher.json", r.launcher.manifestText)},
      {"/jovdata/download/" + r.launcher.archiveName, serve(r.launcher.archiveName, str(r.launcher.archive))},
      {"/jovdata/version.json", serve("version.json", r.patch.manifestText)},
      {"/jovdata/download/" + r.patch.archiveName, serve(r.patch.archiveName, str(r.patch.archive))},
  });
}

// The server on 443 with a ready release published; throws with the reason when it cannot
// be had (no development key, port 443 taken or not allowed), so the test fails.
inline std::unique_ptr<UpdateServer> readyServer(const std::filesystem::path& launcherExe, ReadyRelease* release = nullptr) {
  ReadyRelease r;
  if (Error e = packReadyRelease(launcherExe, r)) throw std::runtime_error("cannot pack the ready release: " + e.text());
  auto server = std::make_unique<UpdateServer>(443);
  server->script(json::encode(json::Value::object({{"routes", readyRoutes(*server, r)}})));
  if (release) *release = std::move(r);
  return server;
}

// What the launcher's window says, one line each (start button, status, notice): the
// view's window text.
inline std::string viewText(HWND view) {
  wchar_t text[1024] = {};
  if (view) GetWindowTextW(view, text, 1024);
  return narrow(text);
}

// The first line of viewText: the start button's label.
inline std::string startLabel(HWND view) {
  std::string t = viewText(view);
  return t.substr(0, t.find('\n'));
}

// The launcher's message box ("แจ้งเตือน") on screen, if any.
inline HWND alertBox(DWORD pid) { return visibleWindow(pid, L"#32770", "แจ้งเตือน"); }

// The texts of a message box, its buttons included, joined by line feeds.
inline std::string boxText(HWND box) {
  std::string out;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t text[2048] = {};
    GetWindowTextW(c, text, 2048);
    if (text[0]) out += narrow(text) + "\n";
  }
  return out;
}

// Waits until the start-up check has ended on "เริ่มเกม". Returns "" then, otherwise why
// not: a message box (its text) or what the window said when the time ran out.
inline std::string waitStartReady(DWORD pid, HWND view, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (HWND box = alertBox(pid)) return "a message box during the start-up check: " + boxText(box);
    if (startLabel(view) == "เริ่มเกม") return "";
    if (std::chrono::steady_clock::now() >= until) return "the start-up check did not end ready; the window says: " + viewText(view);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The update server for a whole test program: every launcher it starts meets it. Without
// the server every test fails with the reason.
class ReadyServerEnvironment : public ::testing::Environment {
 public:
  explicit ReadyServerEnvironment(std::filesystem::path launcherExe) : launcher_(std::move(launcherExe)) {}
  void SetUp() override {
    try {
      server_ = readyServer(launcher_);
    } catch (const std::exception& e) {
      FAIL() << "no update server for the launcher: " << e.what();
    }
  }
  void TearDown() override { server_.reset(); }

 private:
  std::filesystem::path launcher_;
  std::unique_ptr<UpdateServer> server_;
};

}  // namespace jov::test

// The launcher's flows end to end: the real JOVLauncher.exe in a scratch game folder, real
// clicks, the loopback server on 127.0.0.1:443 with releases signed by the build's key, the
// fake loader and game. Run by run-gui-test: argv[1] is the launcher, argv[2] a folder for
// screenshots (unused).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "ready_server.h"
#include "runtimepatch/local.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "sys/user_dirs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path gLauncher;

bool waitUntil(const std::function<bool()>& cond, int ms = 15000) {
  return jov::test::poll(cond, std::chrono::milliseconds(ms));
}

struct Found {
  DWORD pid;
  const wchar_t* cls;
  HWND hwnd = nullptr;
};

BOOL CALLBACK findProc(HWND h, LPARAM lp) {
  auto* f = reinterpret_cast<Found*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  if (pid == f->pid && wcscmp(cls, f->cls) == 0 && IsWindowVisible(h)) {
    f->hwnd = h;
    return FALSE;
  }
  return TRUE;
}

HWND visibleWindow(DWORD pid, const wchar_t* cls) {
  Found f{pid, cls};
  EnumWindows(findProc, reinterpret_cast<LPARAM>(&f));
  return f.hwnd;
}

// The installation id file in the prefix's local application-data folder.
fs::path idFile() {
  fs::path cache;
  EXPECT_FALSE(jov::sys::userCacheDir(cache));
  return cache / "Orvane" / "online-client.id";
}

bool lowerHex(const std::string& s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One presence report's body.
struct Report {
  std::string id, session, version, action;
};

Report reportOf(const jov::test::PresenceRequest& r) {
  jov::json::Value v;
  Report out;
  if (jov::json::parse(r.body, v) || !v.isObject()) {
    ADD_FAILURE() << "not a JSON object: " << r.body;
    return out;
  }
  auto text = [&v](const char* k) {
    const jov::json::Value* m = v.find(k);
    return m ? m->text() : std::string();
  };
  out = {text("id"), text("session"), text("version"), text("action")};
  // The members in this order and nothing else, as the server reads them.
  EXPECT_EQ(r.body, "{\"id\":\"" + out.id + "\",\"session\":\"" + out.session + "\",\"version\":\"" + out.version +
                        "\",\"action\":\"" + out.action + "\"}");
  return out;
}

std::vector<Report> reports(const jov::test::UpdateServer& server, const std::string& action) {
  std::vector<Report> out;
  for (const auto& r : server.presenceRequests()) {
    Report rep = reportOf(r);
    if (rep.action == action) out.push_back(rep);
  }
  return out;
}

// The paths the server was asked for, in order.
std::vector<std::string> requestedPaths(const jov::test::UpdateServer& server) {
  std::vector<std::string> out;
  for (const std::string& line : server.requests()) {
    jov::json::Value v;
    if (jov::json::parse(line, v) || !v.isObject() || !v.find("path")) {
      ADD_FAILURE() << "requests.log: " << line;
      continue;
    }
    out.push_back(v.find("path")->text());
  }
  return out;
}

size_t firstIndex(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

// The launcher copied into dir and started there; waits for its window and for the
// start-up check to end on "เริ่มเกม".
class Launcher {
 public:
  explicit Launcher(const fs::path& dir) {
    fs::copy_file(gLauncher, dir / "JOVLauncher.exe", fs::copy_options::overwrite_existing);
    jov::sys::ProcessOptions o;
    o.program = dir / "JOVLauncher.exe";
    o.workDir = dir;
    if (jov::Error e = jov::sys::startProcess(o, p_)) {
      ADD_FAILURE() << "start failed: " << e.text();
      return;
    }
    waitUntil([&] { return (main_ = visibleWindow(p_.pid(), L"JOV.Main")) != nullptr; }, 30000);
    if (!main_) {
      ADD_FAILURE() << "no launcher window";
      return;
    }
    view_ = GetWindow(main_, GW_CHILD);
    ready_ = jov::test::waitStartReady(p_.pid(), view_);
    if (!ready_.empty()) ADD_FAILURE() << ready_;
    SetForegroundWindow(main_);
  }
  ~Launcher() {
    if (!p_) return;
    if (HWND box = jov::test::alertBox(p_.pid())) ADD_FAILURE() << "an unexpected message box: " << jov::test::boxText(box);
    bool ended = false;
    (void)p_.kill();  // one that has ended already is left alone
    (void)p_.waitFor(std::chrono::seconds(10), ended);
  }

  bool ready() const { return main_ && ready_.empty(); }
  HWND main() const { return main_; }
  const jov::sys::Process& process() const { return p_; }
  // The view's lines: start label, status, notice.
  std::string line(int n) const {
    std::string t = jov::test::viewText(view_);
    for (int i = 0; i < n; ++i) t = t.substr(std::min(t.size(), t.find('\n') + 1));
    return t.substr(0, t.find('\n'));
  }

  void click(int x, int y) const {
    RECT r{};
    GetWindowRect(main_, &r);
    SetForegroundWindow(main_);
    SetCursorPos(r.left + x, r.top + y);
    INPUT in[3]{};
    for (auto& i : in) i.type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(3, in, sizeof in[0]);
  }

  // The close control; returns how long the process outlived its window, or -1 ms when it
  // did not end within 15 s.
  std::chrono::milliseconds closeAndTime(int& exitCode) {
    click(410, 20);
    Clock::time_point gone{};
    waitUntil([&] { return !IsWindow(main_); }, 15000);
    gone = Clock::now();
    bool ended = false;
    if (p_.waitFor(std::chrono::seconds(15), ended) || !ended) return std::chrono::milliseconds(-1);
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gone);
    exitCode = -1;
    (void)p_.exitCode(exitCode);
    return after;
  }

 private:
  jov::sys::Process p_;
  HWND main_ = nullptr;
  HWND view_ = nullptr;
  std::string ready_ = "not started";
};

class LauncherFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      server_ = jov::test::readyServer(gLauncher, &release_);
    } catch (const std::exception& e) {
      FAIL() << "no update server for the launcher: " << e.what();
    }
  }
  std::unique_ptr<jov::test::UpdateServer> server_;
  jov::test::ReadyRelease release_;
};

// An empty folder: the launcher's own release is asked about before the patch, the patch
// is installed, the window ends ready, and presence gets a new installation id; the next
// start keeps the id, opens a new session and downloads nothing again.
TEST_F(LauncherFlows, EmptyFolderInstallsThePatchAndReportsPresence) {
  ASSERT_TRUE(server_);
  std::error_code ec;
  fs::remove(idFile(), ec);
  jov::test::TempDir dir;
  const std::string patchZip = "/jovdata/download/" + release_.patch.archiveName;
  Report first;
  {
    Launcher l(dir.path());
    ASSERT_TRUE(l.ready());
    const std::vector<std::string> paths = requestedPaths(*server_);
    const size_t launcherAt = firstIndex(paths, "/jovdata/launcher.json"), patchAt = firstIndex(paths, "/jovdata/version.json");
    ASSERT_LT(launcherAt, paths.size()) << "launcher.json never asked for";
    ASSERT_LT(patchAt, paths.size()) << "version.json never asked for";
    EXPECT_LT(launcherAt, patchAt) << "version.json asked for before launcher.json";
    EXPECT_EQ(server_->count(patchZip), 1u);

    EXPECT_EQ(jov::runtimepatch::ReadInstalled(jov::sys::u8string(dir.path())).Version, jov::test::kReadyPatchVersion);
    EXPECT_EQ(jov::test::readFile(dir.path() / "VEL2Loader.exe"),
              jov::test::readFile(jov::test::fakesFolder() / "VEL2Loader.exe"));
    EXPECT_EQ(jov::test::readFile(dir.path() / "VELClient2.dll"), std::string("MZ client ") + jov::test::kReadyPatchVersion);
    EXPECT_TRUE(fs::exists(dir.path() / "VEL2_DATA" / "vel2config.ini"));

    ASSERT_TRUE(waitUntil([&] { return !reports(*server_, "ping").empty(); }, 10000)) << "no ping";
    ASSERT_TRUE(fs::exists(idFile())) << "no id file";
    const std::string id = jov::test::readFile(idFile());
    EXPECT_TRUE(lowerHex(id, 32)) << "id file: [" << id << "]";
    first = reports(*server_, "ping").front();
    EXPECT_EQ(first.id, id);
    EXPECT_TRUE(lowerHex(first.session, 32)) << first.session;
    int code = -1;
    EXPECT_GE(l.closeAndTime(code).count(), 0);
    EXPECT_EQ(code, 0);
  }
  {
    Launcher l(dir.path());
    ASSERT_TRUE(l.ready());
    EXPECT_EQ(server_->count(patchZip), 1u) << "the installed patch was downloaded again";
    ASSERT_TRUE(waitUntil([&] { return reports(*server_, "ping").size() >= 2; }, 10000)) << "no ping on the next start";
    const Report second = reports(*server_, "ping").back();
    EXPECT_EQ(second.id, first.id);
    EXPECT_NE(second.session, first.session);
  }
}

// The start button opens a new game window from the folder and says so.
TEST_F(LauncherFlows, StartButtonOpensTheGame) {
  ASSERT_TRUE(server_);
  jov::test::FakeGame game;
  Launcher l(game.path());
  ASSERT_TRUE(l.ready());
  l.click(288, 388);  // "เริ่มเกม"
  EXPECT_TRUE(waitUntil([&] { return l.line(0) == "กำลังเปิดตัวเกม..."; }, 5000)) << l.line(0);
  EXPECT_TRUE(waitUntil([&] { return l.line(1) == "เปิดเกมแล้ว · กดเริ่มเกมเพื่อเปิดจอถัดไป"; }, 60000))
      << "the window says: " << jov::test::viewText(GetWindow(l.main(), GW_CHILD));
  const std::vector<uint32_t> games = game.processes("Vevidada.exe");
  ASSERT_EQ(games.size(), 1u);
  EXPECT_NE(visibleWindow(games[0], L"FakeGameWindow"), nullptr);
  EXPECT_EQ(game.log("VEL2Loader").size(), 1u);
}

// Closing sends one leave with the run's id and session, and a leave the server holds
// for 10 s keeps the process no longer than the launcher's bounded wait.
TEST_F(LauncherFlows, CloseSendsOneLeaveWithoutWaitingForIt) {
  ASSERT_TRUE(server_);
  jov::json::Value script;
  ASSERT_FALSE(jov::json::parse(R"({"presence": {"leave": {"delay": 10}}})", script));
  jov::json::Value routes = jov::test::readyRoutes(*server_, release_);
  server_->script(jov::json::encode(jov::json::Value::object({{"routes", routes}, {"presence", *script.find("presence")}})));
  jov::test::TempDir dir;
  Launcher l(dir.path());
  ASSERT_TRUE(l.ready());
  ASSERT_TRUE(waitUntil([&] { return !reports(*server_, "ping").empty(); }, 10000)) << "no ping";
  const Report ping = reports(*server_, "ping").front();
  int code = -1;
  const std::chrono::milliseconds after = l.closeAndTime(code);
  std::printf("[ shutdown ] the process ended %lld ms after its window\n", static_cast<long long>(after.count()));
  ASSERT_GE(after.count(), 0) << "the process did not end";
  EXPECT_LE(after.count(), 2200);
  EXPECT_EQ(code, 0);
  const std::vector<Report> leaves = reports(*server_, "leave");
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].id, ping.id);
  EXPECT_EQ(leaves[0].session, ping.session);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    fprintf(stderr, "usage: ui_launcher_flows LAUNCHER.exe ARTIFACT-DIR\n");
    return 2;
  }
  gLauncher = argv[1];
  return RUN_ALL_TESTS();
}

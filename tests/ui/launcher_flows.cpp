// The launcher's flows end to end: the real JOVLauncher.exe in a scratch game folder, real
// clicks and real dialogs, the loopback server on 127.0.0.1:443 with releases signed by the
// build's key, the fake loader and game. Run by run-gui-test: argv[1] is the launcher,
// argv[2] a folder for screenshots (unused).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../app/picture_fixture.h"
#include "../support/log_lines.h"
#include "app/view/notice.h"
#include "base/json.h"
#include "input_win.h"
#include "ready_server.h"
#include "runtimepatch/local.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "sys/user_dirs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace jov;
using namespace jov::test;

fs::path gLauncher;  // the launcher under test (argv[1])

bool waitUntil(const std::function<bool()>& cond, int ms = 15000) {
  return poll(cond, std::chrono::milliseconds(ms));
}

using jov::test::visibleWindow;

using jov::test::clickOn;
using jov::test::mouseAt;
using jov::test::pressKey;
using jov::test::typeText;

// The installation id file in the prefix's local application-data folder.
fs::path idFile() {
  fs::path cache;
  EXPECT_FALSE(sys::userCacheDir(cache));
  return cache / "Orvane" / "online-client.id";
}

bool lowerHex(const std::string& s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One presence report's body.
struct Report {
  std::string id, session, version, action;
};

Report reportOf(const PresenceRequest& r) {
  json::Value v;
  Report out;
  if (json::parse(r.body, v) || !v.isObject()) {
    ADD_FAILURE() << "not a JSON object: " << r.body;
    return out;
  }
  auto text = [&v](const char* k) {
    const json::Value* m = v.find(k);
    return m ? m->text() : std::string();
  };
  out = {text("id"), text("session"), text("version"), text("action")};
  // The members in this order and nothing else, as the server reads them.
  EXPECT_EQ(r.body, "{\"id\":\"" + out.id + "\",\"session\":\"" + out.session + "\",\"version\":\"" + out.version +
                        "\",\"action\":\"" + out.action + "\"}");
  return out;
}

std::vector<Report> reports(const UpdateServer& server, const std::string& action) {
  std::vector<Report> out;
  for (const auto& r : server.presenceRequests()) {
    Report rep = reportOf(r);
    if (rep.action == action) out.push_back(rep);
  }
  return out;
}

// The paths the server was asked for, in order (presence reports are logged apart).
std::vector<std::string> requestedPaths(const UpdateServer& server) {
  std::vector<std::string> out;
  for (const std::string& line : server.requests()) {
    json::Value v;
    if (json::parse(line, v) || !v.isObject() || !v.find("path")) {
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

// A script for the server: the given routes and, when not null, a presence section.
std::string scriptOf(const json::Value& routes, const char* presenceJson = nullptr) {
  json::Value doc = json::Value::object({{"routes", routes}});
  if (presenceJson) {
    json::Value p;
    if (json::parse(presenceJson, p)) ADD_FAILURE() << "presence script: " << presenceJson;
    doc = json::Value::object({{"routes", routes}, {"presence", p}});
  }
  return json::encode(doc);
}

// The members of answerJson put into one route's answer (added when the path has none):
// {"status": 503} makes an announcement fail, {"drip": [N, S]} slows an archive down.
json::Value withRoute(json::Value routes, const std::string& path, const char* answerJson) {
  json::Value extra;
  if (json::parse(answerJson, extra) || !extra.isObject()) ADD_FAILURE() << "route answer: " << answerJson;
  for (auto& [k, answer] : routes.members()) {
    if (k != path || !answer.isObject()) continue;
    for (const auto& [name, value] : extra.members()) {
      auto& ms = answer.members();
      auto it = std::find_if(ms.begin(), ms.end(), [&](const json::Value::Member& m) { return m.first == name; });
      if (it != ms.end()) {
        it->second = value;
      } else {
        ms.emplace_back(name, value);
      }
    }
    return routes;
  }
  routes.members().emplace_back(path, extra);
  return routes;
}

std::string content(const fs::path& p) { return fs::exists(p) ? readFile(p) : "<absent>"; }

// Every file below dir with its bytes, the fakes' own logs, plans and quit files left out:
// what a step that must change nothing is compared by.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext == ".log" || ext == ".plan" || ext == ".quit") continue;
    const auto stamp = fs::last_write_time(e.path()).time_since_epoch().count();
    out[sys::u8string(fs::relative(e.path(), dir))] = std::to_string(stamp) + ":" + readFile(e.path());
  }
  return out;
}

// The launcher copied into dir and started there. With waitReady it waits for its window
// and for the start-up check to end on "เริ่มเกม"; otherwise only for the window.
class Launcher {
 public:
  explicit Launcher(const fs::path& dir, bool waitReady = true) {
    fs::copy_file(gLauncher, dir / "JOVLauncher.exe", fs::copy_options::overwrite_existing);
    sys::ProcessOptions o;
    o.program = dir / "JOVLauncher.exe";
    o.workDir = dir;
    if (Error e = sys::startProcess(o, p_)) {
      ADD_FAILURE() << "start failed: " << e.text();
      return;
    }
    waitUntil([&] { return (main_ = visibleWindow(p_.pid(), L"JOV.Main")) != nullptr; }, 30000);
    if (!main_) {
      ADD_FAILURE() << "no launcher window";
      return;
    }
    view_ = GetWindow(main_, GW_CHILD);
    ready_ = waitReady ? waitStartReady(p_.pid(), view_) : "";
    if (!ready_.empty()) ADD_FAILURE() << ready_;
    SetForegroundWindow(main_);
  }
  ~Launcher() {
    if (!p_) return;
    if (HWND box = alertBox(p_.pid())) ADD_FAILURE() << "an unexpected message box: " << boxText(box);
    bool ended = false;
    (void)p_.kill();  // one that has ended already is left alone
    (void)p_.waitFor(std::chrono::seconds(10), ended);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  bool ready() const { return main_ && ready_.empty(); }
  // Ends the process at once, as the task manager would, and waits for its end.
  void kill() {
    bool ended = false;
    EXPECT_FALSE(p_.kill());
    EXPECT_FALSE(p_.waitFor(std::chrono::seconds(10), ended));
    EXPECT_TRUE(ended);
  }
  HWND main() const { return main_; }
  DWORD pid() const { return p_.pid(); }
  // Whether the process still runs (or how it ended), and its support log so far: what a
  // window that stopped answering is read with.
  std::string state(const fs::path& dir) const {
    bool ended = false;
    int code = 0;
    std::string out = "the launcher ";
    if (!p_ || p_.waitFor(std::chrono::milliseconds(0), ended)) {
      out += "cannot be asked";
    } else if (!ended) {
      out += "runs";
    } else {
      out += p_.exitCode(code) ? "ended" : "ended with exit code " + std::to_string(code);
    }
    return out + "; its log:\n" + supportLog(dir);
  }
  const sys::Process& process() const { return p_; }
  std::string text() const { return viewText(view_); }
  // The view's lines: 0 the start label, 1 the status, 2 the notice.
  std::string line(int n) const {
    std::string t = text();
    for (int i = 0; i < n; ++i) t = t.substr(std::min(t.size(), t.find('\n') + 1));
    return t.substr(0, t.find('\n'));
  }
  bool waitLine(int n, const std::string& want, int ms = 15000) const {
    return waitUntil([&] { return line(n) == want; }, ms);
  }

  void click(int x, int y) const {
    RECT r{};
    GetWindowRect(main_, &r);
    SetForegroundWindow(main_);
    mouseAt(r.left + x, r.top + y);
  }

  // The launcher's message box ("แจ้งเตือน"): its static texts, closed with OK.
  std::string takeMessage() const {
    HWND box = nullptr;
    if (!waitUntil([&] { return (box = alertBox(p_.pid())) != nullptr; }, 10000)) return "<no message box>";
    EXPECT_EQ(GetWindow(box, GW_OWNER), main_);
    std::string out;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      wchar_t cls[32] = {}, t[2048] = {};
      GetClassNameW(c, cls, 32);
      GetWindowTextW(c, t, 2048);
      if (_wcsicmp(cls, L"Static") == 0 && t[0]) out += narrow(t);
    }
    clickOn(GetDlgItem(box, IDOK));
    if (!waitUntil([&] { return !IsWindow(box); }, 3000)) PostMessageW(box, WM_COMMAND, IDOK, 0);
    waitUntil([&] { return !IsWindow(box); }, 3000);
    return out;
  }

  // The close control. Returns how long the process outlived its window, or -1 ms when it
  // did not end within 15 s; a message box of the process seen after the window was gone
  // fails the test.
  std::chrono::milliseconds closeAndTime(int& exitCode) {
    click(410, 20);
    waitUntil([&] { return !IsWindow(main_); }, 15000);
    const Clock::time_point gone = Clock::now();
    bool ended = false, boxSeen = false;
    const auto until = gone + std::chrono::seconds(15);
    while (!ended && Clock::now() < until) {
      if (HWND box = alertBox(p_.pid())) {
        if (!boxSeen) ADD_FAILURE() << "a message box after the window was gone: " << boxText(box);
        boxSeen = true;
      }
      if (p_.waitFor(std::chrono::milliseconds(10), ended)) break;
    }
    if (!ended) return std::chrono::milliseconds(-1);
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gone);
    exitCode = -1;
    (void)p_.exitCode(exitCode);
    return after;
  }

 private:
  sys::Process p_;
  HWND main_ = nullptr;
  HWND view_ = nullptr;
  std::string ready_ = "not started";
};

// Every test gets the server on 443 with a ready release published.
class LauncherFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      server_ = readyServer(gLauncher, &release_);
    } catch (const std::exception& e) {
      FAIL() << "no update server for the launcher: " << e.what();
    }
  }
  json::Value routes() { return readyRoutes(*server_, release_); }
  std::string patchZip() const { return "/jovdata/download/" + release_.patch.archiveName; }

  std::unique_ptr<UpdateServer> server_;
  ReadyRelease release_;
};

// An empty folder: the launcher's own release is asked about before the patch, the patch
// is installed, the window ends ready, and presence gets a new installation id; the next
// start keeps the id, opens a new session and downloads nothing again. version.json
// announces a notice too, but the presence server's notice, on screen before the patch has
// arrived, is the one that stays.
TEST_F(LauncherFlows, EmptyFolderInstallsThePatchAndReportsPresence) {
  ASSERT_TRUE(server_);
  const std::string presenceNotice = "ข่าวจากเซิร์ฟเวอร์ออนไลน์", manifestNotice = "ประกาศจากไฟล์แพตช์";
  jov::test::ReadyRelease noticed;
  jov::Error packed = jov::test::packReadyRelease(gLauncher, noticed, jov::test::kReadyPatchVersion, manifestNotice);
  ASSERT_FALSE(packed) << packed.text();
  release_ = std::move(noticed);
  server_->script(scriptOf(withRoute(routes(), patchZip(), R"({"delay": 2})"),
                           R"({"ping": {"notice": "ข่าวจากเซิร์ฟเวอร์ออนไลน์"}})"));
  std::error_code ec;
  fs::remove(idFile(), ec);
  jov::test::TempDir dir;
  const std::string patchZip = this->patchZip();
  Report first;
  {
    Launcher l(dir.path());
    ASSERT_TRUE(l.ready());
    EXPECT_TRUE(l.waitLine(2, presenceNotice, 3000)) << "the notice line: " << l.line(2);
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

// The start button opens a new game window from the folder and says so; the support log
// then tells the whole run in order, from the start through the patch install and the game
// start to the end of the process.
TEST_F(LauncherFlows, StartButtonOpensTheGame) {
  ASSERT_TRUE(server_);
  jov::test::FakeGame game;
  Launcher l(game.path());
  ASSERT_TRUE(l.ready());
  l.click(288, 388);  // "เริ่มเกม"
  EXPECT_TRUE(waitUntil([&] { return l.line(0) == "กำลังเปิดตัวเกม..."; }, 5000)) << l.line(0);
  EXPECT_TRUE(waitUntil([&] { return l.line(1) == "เปิดเกมแล้ว · กดเริ่มเกมเพื่อเปิดจอถัดไป"; }, 60000))
      << "the window says: " << l.text();
  const std::vector<uint32_t> games = game.processes("Vevidada.exe");
  ASSERT_EQ(games.size(), 1u);
  EXPECT_NE(visibleWindow(games[0], L"FakeGameWindow"), nullptr);
  EXPECT_EQ(game.log("VEL2Loader").size(), 1u);

  int code = -1;
  EXPECT_GE(l.closeAndTime(code).count(), 0);
  const std::string log = supportLog(game.path());
  const std::string pid = "[" + std::to_string(l.pid()) + "] ";
  expectInOrder(log, {pid + "info  start: JOVLauncher " + std::string(build::launcherVersion) + " on Windows …; folder …; "
                                "runtime patch 0.0.0; theme light",
                      pid + "info  update: automatic update check started",
                      pid + "info  update: update to " + std::string(kReadyPatchVersion),
                      pid + "info  download: https://localhost/jovdata/download/" + release_.patch.archiveName + ": ",
                      pid + "info  install: installing ", pid + "info  install: installed ",
                      pid + "info  update: the update check ended: ", pid + "info  game: game start; Perfect Sound off",
                      pid + "info  game: VEL2Loader.exe started (plain start)", pid + "info  game: new game window after ",
                      pid + "info  shutdown: exit code 0; shutdown waited "});
  std::printf("[ log      ] %s", log.c_str());
}

// Closing sends one leave with the run's id and session, and a leave the server holds
// for 10 s keeps the process no longer than the launcher's bounded wait.
TEST_F(LauncherFlows, CloseSendsOneLeaveWithoutWaitingForIt) {
  ASSERT_TRUE(server_);
  server_->script(scriptOf(routes(), R"({"leave": {"delay": 10}})"));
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

// A valid replacement sound: "RIFF", a size, "WAVE" and more than 44 bytes in all.
std::string wav(const std::string& name) { return "RIFF0000WAVEfmt " + name + std::string(64, '.'); }

constexpr char kOpened[] = "เปิดเกมแล้ว · กดเริ่มเกมเพื่อเปิดจอถัดไป";
constexpr char kWaiting[] = "รอปิดเกมครบทุกจอเพื่อตรวจอัปเดต";

bool endsReady(const std::string& status) {
  const std::string tail = " · พร้อมเข้าเกม";
  return status.size() > tail.size() && status.compare(status.size() - tail.size(), tail.size(), tail) == 0;
}

// Every fake game of the folder told to quit; true once none runs (the quit file is then
// taken away, so the folder's game can be started again).
bool quitGames(const jov::test::FakeGame& game) {
  jov::test::writeFile(game.path() / "Vevidada.quit", "");
  const bool gone = waitUntil([&] { return game.processes("Vevidada.exe").empty(); }, 15000);
  std::error_code ec;
  fs::remove(game.path() / "Vevidada.quit", ec);
  return gone;
}

// Perfect Sound on: the start fetches both sounds, keeps the game's own and puts the
// replacements in. A second press while that game runs only opens another window: no file
// changes, nothing is fetched, and the settings and the help tab meanwhile refuse. Then,
// with the patch damaged and two games running at start, the start-up check waits without
// asking the server and the start button's manual check waits too, with its message; once
// the last game has quit the check runs by itself and repairs the patch.
TEST_F(LauncherFlows, PerfectSoundStartSecondWindowAndChecksThatWait) {
  ASSERT_TRUE(server_);
  jov::json::Value r = routes();
  for (const char* name : {"effect_p1.wav", "effect_p2.wav"}) {
    server_->writeFile(name, wav(name));
    r.members().emplace_back("/jovdata/sound/" + std::string(name),
                             jov::json::Value::object({{"body_file", jov::json::Value::string(server_->unixPath(name))}}));
  }
  server_->script(scriptOf(r));
  jov::test::FakeGame game;
  const fs::path sound = game.path() / "sound", data = game.path() / "JOV_data";
  jov::test::writeFile(sound / "effect_p1.wav", "the game's own first sound");  // and no second one
  {
    Launcher l(game.path());
    ASSERT_TRUE(l.ready());
    l.click(300, 147);  // "Perfect Sound"
    l.click(288, 388);  // "เริ่มเกม"
    ASSERT_TRUE(l.waitLine(1, kOpened, 60000)) << "the window says: " << l.text();
    EXPECT_EQ(server_->count("/jovdata/sound/effect_p1.wav"), 1u);
    EXPECT_EQ(server_->count("/jovdata/sound/effect_p2.wav"), 1u);
    EXPECT_EQ(content(data / "perfect_sound" / "effect_p1.wav"), wav("effect_p1.wav"));
    EXPECT_EQ(content(sound / "effect_p1.wav"), wav("effect_p1.wav"));
    EXPECT_EQ(content(sound / "effect_p2.wav"), wav("effect_p2.wav"));
    EXPECT_EQ(content(data / "backups" / "perfect_sound" / "effect_p1.wav"), "the game's own first sound");
    jov::json::Value record;
    ASSERT_FALSE(jov::json::parse(content(data / "backups" / "perfect_sound" / "originals.json"), record));
    const jov::json::Value* originals = record.find("originals");
    ASSERT_TRUE(originals && originals->find("effect_p1.wav") && originals->find("effect_p2.wav"));
    EXPECT_TRUE(originals->find("effect_p1.wav")->asBool());
    EXPECT_FALSE(originals->find("effect_p2.wav")->asBool());
    ASSERT_EQ(game.processes("Vevidada.exe").size(), 1u);

    const auto files = snapshot(game.path());
    const size_t asked = server_->requests().size();
    // The game runs: the help tab, window mode, old lighting, bulletin "ทั้งหมด" and effects
    // "ปิด" refuse (had the tab opened, the last press would have hit the update button).
    for (POINT p : {POINT{300, 68}, POINT{100, 147}, POINT{250, 226}, POINT{373, 264}, POINT{362, 186}}) {
      l.click(p.x, p.y);
    }
    l.click(288, 388);  // "เริ่มเกม" again
    EXPECT_TRUE(waitUntil([&] { return game.log("VEL2Loader").size() == 2; }, 10000)) << "the loader did not start again";
    EXPECT_TRUE(waitUntil([&] { return game.processes("Vevidada.exe").size() == 2; }, 30000)) << "no second game";
    EXPECT_TRUE(l.waitLine(0, "เริ่มเกม", 60000)) << "the window says: " << l.text();
    EXPECT_EQ(l.line(1), kOpened);
    EXPECT_EQ(snapshot(game.path()), files) << "a file changed while the game ran";
    EXPECT_EQ(server_->requests().size(), asked) << "the server was asked while the game ran";
    ASSERT_TRUE(quitGames(game));
    int code = -1;
    EXPECT_GE(l.closeAndTime(code).count(), 0);
    EXPECT_EQ(code, 0);
  }

  fs::remove(game.path() / "VELClient2.dll");
  ASSERT_TRUE(jov::test::startIn(game.path() / "Vevidada.exe"));
  ASSERT_TRUE(jov::test::startIn(game.path() / "Vevidada.exe"));
  ASSERT_TRUE(waitUntil([&] { return game.processes("Vevidada.exe").size() == 2; }, 10000));
  const size_t asked = server_->requests().size();
  Launcher l(game.path(), false);
  ASSERT_NE(l.main(), nullptr);
  EXPECT_TRUE(l.waitLine(1, kWaiting, 10000)) << "the window says: " << l.text();
  EXPECT_EQ(l.line(0), "ตรวจอัปเดตอีกครั้ง");
  l.click(288, 388);  // not ready: a manual check
  EXPECT_EQ(l.takeMessage(), "ไฟล์ในเครื่องยังไม่พร้อม กรุณาปิดเกมทุกจอก่อนตรวจและติดตั้งอัปเดต") << l.state(game.path());
  EXPECT_EQ(l.line(1), kWaiting);

  // One game ended: the other still runs, so the check still waits.
  {
    jov::sys::Process first;
    ASSERT_FALSE(jov::sys::openProcess(game.processes("Vevidada.exe").front(), first,
                                       PROCESS_TERMINATE | jov::sys::processQueryAndWait));
    ASSERT_FALSE(first.kill());
    bool ended = false;
    (void)first.waitFor(std::chrono::seconds(5), ended);
  }
  Sleep(1500);  // three looks of the activity monitor
  EXPECT_EQ(server_->requests().size(), asked) << "the server was asked while a game ran";
  EXPECT_EQ(l.line(1), kWaiting);

  ASSERT_TRUE(quitGames(game));
  EXPECT_TRUE(waitUntil([&] { return l.line(0) == "เริ่มเกม" && endsReady(l.line(1)); }, 30000))
      << "no check after the last game quit; the window says: " << l.text();
  EXPECT_EQ(server_->count(patchZip()), 2u);
  EXPECT_EQ(jov::test::readFile(game.path() / "VELClient2.dll"), std::string("MZ client ") + jov::test::kReadyPatchVersion);
}

// The server's last answer to path (its sent.log): status, Range and If-Range asked for, and
// the body bytes sent.
struct SentAnswer {
  int64_t status = 0, bytes = 0;
  std::string range, ifRange;
};
SentAnswer lastAnswerTo(const UpdateServer& server, const std::string& path) {
  SentAnswer out;
  std::ifstream f(server.path("sent.log"), std::ios::binary);
  for (std::string line; std::getline(f, line);) {
    json::Value v;
    if (json::parse(line, v) || !v.isObject() || !v.find("path") || v.find("path")->text() != path) continue;
    auto text = [&v](const char* k) {
      const json::Value* m = v.find(k);
      return m && m->isString() ? m->text() : std::string();
    };
    auto number = [&v](const char* k) {
      const json::Value* m = v.find(k);
      return m ? m->asInt64().value_or(0) : 0;
    };
    out = {number("status"), number("bytes"), text("range"), text("if_range")};
  }
  return out;
}

// Closing or killing the launcher while the patch is still arriving. A close ends within
// the bounded wait with exit code 0 and no message box, and with no good ping in the run no
// leave is sent. Either way nothing is installed and the bytes that came are kept in
// JOV_data\patcher\download.part; the next start asks the server only for the rest and
// installs the patch.
TEST_F(LauncherFlows, CloseOrKillMidDownloadThenTheNextStartResumes) {
  ASSERT_TRUE(server_);
  const char* resumable = R"({"ranges": true, "headers": [["ETag", "\"ready-1\""]]})";
  const int64_t size = static_cast<int64_t>(release_.patch.archive.size());
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "closed");
    json::Value slow = withRoute(withRoute(routes(), patchZip(), resumable), patchZip(), R"({"drip": [2048, 0.05]})");
    server_->script(scriptOf(slow, R"({"ping": {"status": 500}})"));
    const size_t asked = server_->count(patchZip());
    jov::test::TempDir dir;
    const fs::path part = dir.path() / "JOV_data" / "patcher" / "download.part";
    int64_t kept = 0;
    {
      Launcher l(dir.path(), false);
      ASSERT_NE(l.main(), nullptr);
      ASSERT_TRUE(waitUntil([&] { return server_->count(patchZip()) == asked + 1; }, 30000)) << "the patch was never asked for";
      ASSERT_TRUE(waitUntil([&] {
        std::error_code ec;
        return fs::file_size(part, ec) >= 16384 && !ec;
      }, 30000)) << "no part on the disk";
      ASSERT_NE(l.line(0), "เริ่มเกม") << "the download ended before the close";
      if (kill) {
        l.kill();
      } else {
        ASSERT_TRUE(waitUntil([&] { return !reports(*server_, "ping").empty(); }, 10000)) << "no ping";
        int code = -1;
        const std::chrono::milliseconds after = l.closeAndTime(code);
        std::printf("[ shutdown ] mid-download: the process ended %lld ms after its window\n",
                    static_cast<long long>(after.count()));
        ASSERT_GE(after.count(), 0) << "the process did not end";
        EXPECT_LE(after.count(), 2200);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(reports(*server_, "leave").empty()) << "a leave without a good ping";
      }
      EXPECT_FALSE(fs::exists(dir.path() / "VELClient2.dll")) << "installed although the download was cut";
      kept = static_cast<int64_t>(fs::file_size(part));
      EXPECT_LT(kept, size);
      EXPECT_TRUE(fs::exists(part.parent_path() / "download.json")) << "a part without its record";
      std::printf("[ resume   ] %s with %lld of %lld bytes kept\n", kill ? "killed" : "closed",
                  static_cast<long long>(kept), static_cast<long long>(size));
    }
    server_->script(scriptOf(withRoute(routes(), patchZip(), resumable)));
    {
      Launcher l(dir.path());
      ASSERT_TRUE(l.ready());
      EXPECT_EQ(server_->count(patchZip()), asked + 2);
      const SentAnswer rest = lastAnswerTo(*server_, patchZip());
      EXPECT_EQ(rest.status, 206);
      EXPECT_EQ(rest.range, "bytes=" + std::to_string(kept) + "-");
      EXPECT_EQ(rest.ifRange, "\"ready-1\"");
      EXPECT_EQ(rest.bytes, size - kept);
      EXPECT_EQ(jov::runtimepatch::ReadInstalled(jov::sys::u8string(dir.path())).Version, jov::test::kReadyPatchVersion);
      EXPECT_EQ(jov::test::readFile(dir.path() / "VELClient2.dll"), std::string("MZ client ") + jov::test::kReadyPatchVersion);
      EXPECT_EQ(jov::test::readFile(dir.path() / "VEL2Loader.exe"),
                jov::test::readFile(jov::test::fakesFolder() / "VEL2Loader.exe"));
      EXPECT_FALSE(fs::exists(part)) << "the part outlived the install";
    }
  }
}

// One value of an INI file as the system reads it.
std::string profileValue(const fs::path& file, const wchar_t* section, const wchar_t* key) {
  wchar_t buf[256] = {};
  GetPrivateProfileStringW(section, key, L"", buf, 256, file.c_str());
  return jov::narrow(buf);
}

// Closing while a game start is still fetching a Perfect Sound file: the same bound, exit
// code 0, no message box, and neither the game's sounds nor the loader were touched.
TEST_F(LauncherFlows, CloseDuringTheSoundDownload) {
  ASSERT_TRUE(server_);
  jov::json::Value r = routes();
  server_->writeFile("slow.wav", wav("slow"));
  for (const char* name : {"effect_p1.wav", "effect_p2.wav"}) {
    const std::string path = "/jovdata/sound/" + std::string(name);
    r.members().emplace_back(path, jov::json::Value::object(
                                       {{"body_file", jov::json::Value::string(server_->unixPath("slow.wav"))}}));
    r = withRoute(r, path, R"({"drip": [8, 1]})");  // about ten seconds a file
  }
  server_->script(scriptOf(r));
  jov::test::FakeGame game;
  Launcher l(game.path());
  ASSERT_TRUE(l.ready());
  l.click(300, 147);  // "Perfect Sound"
  l.click(288, 388);  // "เริ่มเกม"
  ASSERT_TRUE(waitUntil([&] { return server_->count("/jovdata/sound/effect_p1.wav") == 1; }, 10000)) << "no sound asked for";
  Sleep(1500);  // a few pieces in
  int code = -1;
  const std::chrono::milliseconds after = l.closeAndTime(code);
  std::printf("[ shutdown ] mid-sound-download: the process ended %lld ms after its window\n",
              static_cast<long long>(after.count()));
  ASSERT_GE(after.count(), 0) << "the process did not end";
  EXPECT_LE(after.count(), 2200);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(game.path() / "sound")) << "the game's sounds were touched";
  EXPECT_TRUE(game.log("VEL2Loader").empty()) << "the loader was started";
}

// launcher.json answering 503 and the first ping 500: the outage message is on the notice
// line from the start (the patch check still runs and ends ready). Once both answer again,
// the recovery probe and the next ping take it away within 40 s, and the server's notice
// shows instead.
TEST_F(LauncherFlows, OutageFromTheStartEndsOnceBothServicesAnswer) {
  ASSERT_TRUE(server_);
  server_->script(scriptOf(withRoute(routes(), "/jovdata/launcher.json", R"({"status": 503})"),
                           R"({"ping": {"status": 500}})"));
  jov::test::TempDir dir;
  Launcher l(dir.path());
  ASSERT_TRUE(l.ready());
  EXPECT_TRUE(l.waitLine(2, std::string(jov::app::outageNotice), 10000)) << "the notice line: " << l.line(2);
  ASSERT_TRUE(waitUntil([&] { return !reports(*server_, "ping").empty(); }, 10000)) << "no ping";
  EXPECT_EQ(l.line(2), jov::app::outageNotice);

  server_->script(scriptOf(routes(), R"({"ping": {"notice": "ระบบกลับมาใช้งานได้แล้ว"}})"));
  const Clock::time_point healthy = Clock::now();
  const bool gone = l.waitLine(2, "ระบบกลับมาใช้งานได้แล้ว", 45000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - healthy);
  std::printf("[ outage   ] the outage message went %lld ms after both services answered\n",
              static_cast<long long>(took.count()));
  ASSERT_TRUE(gone) << "the notice line: " << l.line(2);
  EXPECT_LE(took.count(), 40000);
  EXPECT_GE(server_->count("/jovdata/launcher.json"), 2u) << "the launcher announcement was never probed again";

  // Each outage in the support log with its cause, and its end: the announcement's by the
  // recovery probe, presence's by the next good ping.
  const std::string launcherBack = "info  probe: service \"launcher\" answers again; its outage ends";
  EXPECT_TRUE(waitUntil([&] { return supportLog(dir.path()).find(launcherBack) != std::string::npos; }, 5000));
  const std::string log = supportLog(dir.path());
  expectInOrder(log, {"warn  selfupdate: service \"launcher\" outage begins | cause: HTTP 503", launcherBack});
  expectInOrder(log, {"warn  presence: service \"presence\" outage begins | cause: presence HTTP 500",
                      "info  presence: service \"presence\" answers again; its outage ends"});
}

// Presses "เลือกภาพ" and the rules box's OK; the picture dialog, or null.
HWND openPictureDialog(const Launcher& l) {
  l.click(200, 301);
  HWND rules = nullptr;
  waitUntil([&] { return (rules = visibleWindow(l.pid(), L"#32770", "เงื่อนไขการเลือกภาพ")) != nullptr; });
  if (!rules) return nullptr;
  clickOn(GetDlgItem(rules, IDOK));
  HWND dialog = nullptr;
  waitUntil([&] { return (dialog = visibleWindow(l.pid(), L"#32770", "เลือกภาพหน้า Login")) != nullptr; });
  return dialog;
}

// Every settings control by click, each checked in the files it changes: the theme, the
// window mode, both effects, both lightings, a bulletin choice, the login picture chosen in
// the dialog, the dialog cancelled and the picture restored; then an effects choice whose
// pack is damaged shows its message and changes nothing.
TEST_F(LauncherFlows, EverySettingByClickChangesItsFiles) {
  ASSERT_TRUE(server_);
  jov::test::TempDir dir, pictures;
  const fs::path root = dir.path();
  const fs::path config = root / "VEL2_DATA" / "vel2config.ini", gameConfig = root / "Config.ini";
  const fs::path velp = root / "VEL2_DATA" / "VELP", intro = root / "data" / "intro.jpg";
  jov::test::writeFile(velp / "Original-EF.velp", "on");
  jov::test::writeFile(velp / "Original-CEF.velp", "off");
  jov::test::writeFile(config,
                       "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-EF.velp\r\nBulletinBlockMode=0\r\n"
                       "DisableShader=0\r\n");
  jov::test::writeFile(gameConfig, "[CONFIG]\r\nWINMODE=0\r\n");
  jov::test::writeFile(root / "ShaderFX" / "Light.fx", "light");
  jov::test::writeFile(intro, "the game's own picture");
  const std::string mine = jov::test::loginPicture("mine");
  const fs::path minePath = pictures.path() / jov::sys::u8path("ภาพหน้า Login.jpg");
  jov::test::writeFile(minePath, mine);

  Launcher l(root);
  ASSERT_TRUE(l.ready());

  l.click(275, 23);  // the theme switch
  EXPECT_TRUE(waitUntil([&] { return content(root / "JOV_data" / "ui-settings.json") == "{\"theme\":\"dark\"}\n"; }, 5000))
      << content(root / "JOV_data" / "ui-settings.json");

  struct Step {
    const char* what;
    POINT at;
    fs::path file;
    const wchar_t* section;
    const wchar_t* key;
    std::string want;
    int shaderLive = -1;  // 1: ShaderFX in the game folder, 0: moved aside, -1: not looked at
  };
  const std::vector<Step> steps = {
      {"window mode", {100, 147}, gameConfig, L"CONFIG", L"WINMODE", "1"},
      {"effects off", {362, 186}, config, L"VEL2", L"VelpAutoloadFile", "Original-CEF.velp"},
      {"effects on", {250, 186}, config, L"VEL2", L"VelpAutoloadFile", "Original-EF.velp"},
      {"old lighting", {250, 226}, config, L"VEL2", L"DisableShader", "1", 0},
      {"new lighting", {362, 226}, config, L"VEL2", L"DisableShader", "0", 1},
      {"bulletin ตอนกดเล่น", {287, 264}, config, L"VEL2", L"BulletinBlockMode", "1"},
  };
  for (const Step& s : steps) {
    l.click(s.at.x, s.at.y);
    EXPECT_TRUE(waitUntil([&] { return profileValue(s.file, s.section, s.key) == s.want; }, 5000))
        << s.what << ": " << profileValue(s.file, s.section, s.key);
    if (s.shaderLive == 0) {
      EXPECT_FALSE(fs::exists(root / "ShaderFX")) << s.what;
      EXPECT_EQ(content(root / "jov backup" / "ShaderFX" / "Light.fx"), "light") << s.what;
    } else if (s.shaderLive == 1) {
      EXPECT_EQ(content(root / "ShaderFX" / "Light.fx"), "light") << s.what;
      EXPECT_FALSE(fs::exists(root / "jov backup" / "ShaderFX")) << s.what;
    }
    if (HWND box = jov::test::alertBox(l.pid())) FAIL() << s.what << ": " << jov::test::boxText(box);
  }
  EXPECT_EQ(profileValue(config, L"VEL2", L"UseVelpAutoload"), "1");

  // The picture chosen in the dialog: the game's file replaced, the profile written.
  HWND dialog = openPictureDialog(l);
  ASSERT_NE(dialog, nullptr) << "no picture dialog";
  clickOn(GetDlgItem(dialog, 0x47c));  // the file name field
  typeText(minePath.wstring());
  pressKey(VK_RETURN);
  // A dialog shown for the first time in a fresh prefix may miss the key: press Open then.
  if (!waitUntil([&] { return !IsWindow(dialog); }, 5000)) clickOn(GetDlgItem(dialog, IDOK));
  ASSERT_TRUE(waitUntil([&] { return !IsWindow(dialog); }, 10000)) << "the dialog stayed";
  EXPECT_TRUE(l.waitLine(1, "ตั้งภาพหน้า Login แล้ว · ใช้เมื่อเข้าเกมผ่าน JOV")) << l.text();
  EXPECT_EQ(content(intro), mine);
  const std::string profile = content(root / "JOV_data" / "login-background.json");
  EXPECT_NE(profile, "<absent>");

  // Cancelled: nothing changes, the status included.
  dialog = openPictureDialog(l);
  ASSERT_NE(dialog, nullptr) << "no picture dialog the second time";
  clickOn(GetDlgItem(dialog, IDCANCEL));
  ASSERT_TRUE(waitUntil([&] { return !IsWindow(dialog); }, 5000)) << "the dialog stayed";
  Sleep(500);
  EXPECT_EQ(l.line(1), "ตั้งภาพหน้า Login แล้ว · ใช้เมื่อเข้าเกมผ่าน JOV");
  EXPECT_EQ(content(intro), mine);
  EXPECT_EQ(content(root / "JOV_data" / "login-background.json"), profile);

  l.click(350, 301);  // "คืนภาพเดิม"
  EXPECT_TRUE(l.waitLine(1, "คืนภาพหน้า Login ของเกมแล้ว")) << l.text();
  EXPECT_EQ(content(intro), "the game's own picture");

  // The effects "off" pack emptied from outside: the choice shows why and writes nothing.
  const std::string before = content(config);
  jov::test::writeFile(velp / "Original-CEF.velp", "");
  l.click(362, 186);
  EXPECT_EQ(l.takeMessage(), "ไฟล์ Original-CEF.velp ไม่สมบูรณ์หรือเป็นลิงก์ กรุณาตรวจอัปเดต");
  EXPECT_EQ(content(config), before);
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

// What the flows' window tests share: the real JOVLauncher.exe started in a scratch game
// folder and driven by real clicks, what its window and its message boxes say, and what the
// loopback server on 443 received. Windows build only; include after ready_server.h's users
// have set gLauncher through setLauncher.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "ready_server.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "sys/user_dirs.h"

namespace jov::test::flows {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The launcher under test (argv[1]).
inline fs::path& launcherExe() {
  static fs::path p;
  return p;
}

inline bool waitUntil(const std::function<bool()>& cond, int ms = 15000) {
  return poll(cond, std::chrono::milliseconds(ms));
}

struct Found {
  DWORD pid;
  const wchar_t* cls;
  std::wstring title;
  HWND hwnd = nullptr;
};

inline BOOL CALLBACK findProc(HWND h, LPARAM lp) {
  auto* f = reinterpret_cast<Found*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t cls[64] = {}, title[256] = {};
  GetClassNameW(h, cls, 64);
  GetWindowTextW(h, title, 256);
  if (pid == f->pid && wcscmp(cls, f->cls) == 0 && IsWindowVisible(h) && (f->title.empty() || f->title == title)) {
    f->hwnd = h;
    return FALSE;
  }
  return TRUE;
}

// A visible top-level window of the process by class and (when given) title.
inline HWND visibleWindow(DWORD pid, const wchar_t* cls, const std::string& title = {}) {
  Found f{pid, cls, widen(title)};
  EnumWindows(findProc, reinterpret_cast<LPARAM>(&f));
  return f.hwnd;
}

inline void mouseAt(int x, int y) {
  SetCursorPos(x, y);
  INPUT in[3]{};
  for (auto& i : in) i.type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(3, in, sizeof in[0]);
  Sleep(100);
}

// A click in the middle of a window (a dialog's button, a text field).
inline void clickOn(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  mouseAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

inline void pressKey(WORD vk) {
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof in[0]);
  Sleep(50);
}

// Types text as the keyboard would, one UTF-16 unit at a time.
inline void typeText(const std::wstring& text) {
  for (wchar_t ch : text) {
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wScan = in[1].ki.wScan = ch;
    in[0].ki.dwFlags = KEYEVENTF_UNICODE;
    in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof in[0]);
    Sleep(5);
  }
}

// The installation id file in the prefix's local application-data folder.
inline fs::path idFile() {
  fs::path cache;
  EXPECT_FALSE(sys::userCacheDir(cache));
  return cache / "Orvane" / "online-client.id";
}

inline bool lowerHex(const std::string& s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One presence report's body.
struct Report {
  std::string id, session, version, action;
};

inline Report reportOf(const PresenceRequest& r) {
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

inline std::vector<Report> reports(const UpdateServer& server, const std::string& action) {
  std::vector<Report> out;
  for (const auto& r : server.presenceRequests()) {
    Report rep = reportOf(r);
    if (rep.action == action) out.push_back(rep);
  }
  return out;
}

// The paths the server was asked for, in order (presence reports are logged apart).
inline std::vector<std::string> requestedPaths(const UpdateServer& server) {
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

inline size_t firstIndex(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

// A script for the server: the given routes and, when not null, a presence section.
inline std::string scriptOf(const json::Value& routes, const char* presenceJson = nullptr) {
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
inline json::Value withRoute(json::Value routes, const std::string& path, const char* answerJson) {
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

inline std::string content(const fs::path& p) { return fs::exists(p) ? readFile(p) : "<absent>"; }

// Every file below dir with its bytes, the fakes' own logs, plans and quit files left out:
// what a step that must change nothing is compared by.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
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
    fs::copy_file(launcherExe(), dir / "JOVLauncher.exe", fs::copy_options::overwrite_existing);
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
  HWND main() const { return main_; }
  DWORD pid() const { return p_.pid(); }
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
class FlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      server_ = readyServer(launcherExe(), &release_);
    } catch (const std::exception& e) {
      FAIL() << "no update server for the launcher: " << e.what();
    }
  }
  json::Value routes() { return readyRoutes(*server_, release_); }
  std::string patchZip() const { return "/jovdata/download/" + release_.patch.archiveName; }

  std::unique_ptr<UpdateServer> server_;
  ReadyRelease release_;
};

}  // namespace jov::test::flows

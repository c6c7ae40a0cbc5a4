// The whole self-update with the real programs under Wine: the launcher as built (A, in a
// folder whose name has a space and Thai letters) finds the next release (B) on the loopback
// update server on 127.0.0.1:443, hands over to its worker copy and closes; the worker swaps
// the executable and starts it again. Every process the test causes (the launchers, the
// worker, the launcher the worker starts) is ended by id at the end of each test.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

// testutil.h first: release_server.h uses its byte helpers.
#include "../support/testutil.h"
#include "../sys/link_maker.h"
#include "../support/log_lines.h"
#include "../ui/launcher_window.h"
#include "../ui/ready_server.h"
#include "launcherupdate/files.h"
#include "launcherupdate/worker.h"
#include "runtimepatch/package.h"
#include "sys/handle.h"

namespace jov::launcherupdate {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool waitUntil(const std::function<bool()>& cond, milliseconds limit, milliseconds every = milliseconds(20)) {
  for (auto until = Clock::now() + limit; Clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(every);
  }
  return cond();
}

// Another program's handle on a file: reading is shared, replacing and deleting are not.
sys::Handle holdOpen(const fs::path& p) {
  return sys::Handle(CreateFileW(p.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

// A file's last write time, zero when it cannot be had; read without opening the file.
FILETIME writeTime(const fs::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(p.wstring().c_str(), GetFileExInfoStandard, &d)) return FILETIME{};
  return d.ftLastWriteTime;
}

bool writtenSince(const FILETIME& before, const fs::path& p) {
  const FILETIME now = writeTime(p);
  return CompareFileTime(&before, &now) != 0;
}

std::string hashOf(const std::string& bytes) { return runtimepatch::Hash(std::string_view(bytes)); }

// Every request path the server logged from index `from` on.
std::vector<std::string> pathsSince(const test::UpdateServer& server, size_t from) {
  std::vector<std::string> out;
  const std::vector<std::string> all = server.requests();
  for (size_t i = from; i < all.size(); ++i) {
    json::Value v;
    if (json::parse(all[i], v) || !v.isObject() || !v.find("path")) continue;
    out.push_back(v.find("path")->text());
  }
  return out;
}

size_t countOf(const std::vector<std::string>& paths, const std::string& p) {
  return static_cast<size_t>(std::count(paths.begin(), paths.end(), p));
}

// Temporary names that an atomic write leaves when it is cut short.
std::vector<std::string> temporaryNames(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = sys::u8string(e.path().filename());
    if (name.starts_with(".launcher-")) out.push_back(name);
  }
  return out;
}

class Handover : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // B as the tool packs it, with the runtime patch every launcher installs at start; and
    // A's own announcement, which offers A nothing newer.
    if (Error e = test::packReadyRelease(test::nextLauncher(), next_)) {
      why_ = "cannot pack B: " + e.text();
      return;
    }
    if (Error e = test::packReadyRelease(test::builtLauncher(), same_)) {
      why_ = "cannot pack A: " + e.text();
      return;
    }
    try {
      server_ = std::make_unique<test::UpdateServer>(443);
    } catch (const std::exception& e) {
      why_ = std::string("the update server cannot listen on 127.0.0.1:443: ") + e.what();
    }
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(server_) << why_;
    ASSERT_FALSE(BinaryVersion(test::nextLauncher(), versionB_));
    fs::create_directories(R);
    fs::copy_file(test::builtLauncher(), T);
    A = test::readFile(test::builtLauncher());
    B = test::readFile(test::nextLauncher());
    ASSERT_NE(A, B);
  }
  void TearDown() override {
    test::endLaunchersIn(R);
    // Only once every launcher that ran from the drive has ended.
    if (!driveLink_.empty() && !test::runHost("Z:\\bin\\rm", {"-f", driveLink_})) {
      ADD_FAILURE() << "the drive link stays: " << driveLink_;
    }
  }

  // A drive letter as a player's SUBST or mapped drive gives it: a link in the prefix's
  // dosdevices folder to the test's folder, then R, T and W named through that drive.
  // Empty when it cannot be made, with the reason.
  std::string moveToNewDrive() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix || !*prefix) return "WINEPREFIX is not set";
    const DWORD used = GetLogicalDrives();
    char letter = 0;
    for (char c = 'Y'; c >= 'J' && !letter; --c) {
      if (!(used & (1u << (c - 'A')))) letter = c;
    }
    if (!letter) return "no free drive letter";
    const std::string target = test::hostPath(dir.path());
    const std::string link = std::string(prefix) + "/dosdevices/" + static_cast<char>(letter - 'A' + 'a') + ":";
    if (target.empty() || !test::runHost("Z:\\bin\\ln", {"-sn", target, link})) return "ln failed";
    driveLink_ = link;
    const fs::path drive = std::string(1, letter) + ":\\";
    // Wine gives no waitable handle for a host process: wait for the drive to show R.
    const fs::path onDrive = drive / R.filename();
    if (!waitUntil([&] { return fs::exists(onDrive / "JOVLauncher.exe"); }, seconds(10))) return "the drive never showed R";
    R = onDrive;
    T = R / "JOVLauncher.exe";
    W = R / "JOV_data" / "launcher-update";
    return "";
  }

  // Serves an announcement and its ZIP (none: launcher.json answers 404) beside the patch.
  void publish(const std::string* announcement, const test::Bytes& zip, const std::string& version) {
    auto serve = [](const std::string& name, const std::string& body) {
      server_->writeFile(name, body);
      return json::Value::object({{"body_file", json::Value::string(server_->unixPath(name))}});
    };
    const std::string zipName = "JOV_Launcher_v" + version + ".zip";
    std::vector<json::Value::Member> routes = {
        {"/jovdata/version.json", serve("version.json", next_.patch.manifestText)},
        {"/jovdata/download/" + next_.patch.archiveName, serve(next_.patch.archiveName, test::str(next_.patch.archive))},
        {"/jovdata/download/" + zipName, serve(zipName, test::str(zip))},
    };
    if (announcement) routes.push_back({"/jovdata/launcher.json", serve("launcher.json", *announcement)});
    server_->script(json::encode(json::Value::object({{"routes", json::Value::object(std::move(routes))}})));
  }
  void publishNext() { publish(&next_.launcher.manifestText, next_.launcher.archive, next_.launcher.manifest.Latest); }
  void publishSame() { publish(&same_.launcher.manifestText, same_.launcher.archive, same_.launcher.manifest.Latest); }

  // Starts T as a user would.
  sys::Process startT() {
    sys::ProcessOptions o;
    o.program = T;
    o.workDir = R;
    sys::Process p;
    Error e = sys::startProcess(o, p);
    EXPECT_FALSE(e) << e.text();
    return p;
  }

  // The visible window of a launcher from T titled "Orvane v" + version, other than those of
  // the processes in except; null when none came within limit.
  HWND launcherWindow(const std::string& version, milliseconds limit, const std::vector<DWORD>& except = {}) {
    HWND found = nullptr;
    waitUntil(
        [&] {
          for (HWND h : test::mainWindowsTitled("Orvane v" + version)) {
            const DWORD pid = test::processOf(h);
            if (std::find(except.begin(), except.end(), pid) != except.end()) continue;
            sys::Process p;
            fs::path image;
            if (sys::openProcess(pid, p) || sys::processImagePath(p, image) || !samePath(image, T)) continue;
            found = h;
            return true;
          }
          return false;
        },
        limit);
    return found;
  }

  // Follows one hand-over of the launcher process a from its start: the status it shows
  // meanwhile, the worker (from the acknowledgement, opened while it runs) and a's end.
  struct Watched {
    bool sawInstalling = false;
    sys::Process worker;
    uint32_t workerPid = 0;
    bool launcherEnded = false;
    Clock::time_point endedAt;
  };
  // An acknowledgement left by an earlier update (same token as the earlier request) is not
  // this one's: its pid may already name another process.
  Watched startAndWatch(sys::Process& a, milliseconds limit = seconds(90)) {
    Watched w;
    ready stale;
    if (readJSON(W / "ready.json", stale)) stale = ready{};
    a = startT();
    HWND view = nullptr;
    waitUntil(
        [&] {
          if (!view) {
            if (HWND main = test::mainWindowOf(a.pid())) view = GetWindow(main, GW_CHILD);
          } else if (!w.sawInstalling &&
                     test::viewText(view).find("กำลังติดตั้ง Launcher จะเปิดกลับให้อัตโนมัติ") != std::string::npos) {
            w.sawInstalling = true;
          }
          if (!w.worker) {
            ready ack;
            if (!readJSON(W / "ready.json", ack) && ack.Token != stale.Token && ack.Pid != 0 &&
                !sys::openProcess(ack.Pid, w.worker, sys::processQueryAndWait | PROCESS_TERMINATE)) {
              w.workerPid = ack.Pid;
            }
          }
          bool ended = false;
          if (!a.waitFor(milliseconds(0), ended) && ended) {
            w.launcherEnded = true;
            w.endedAt = Clock::now();
            return true;
          }
          return false;
        },
        limit, milliseconds(5));
    return w;
  }

  // A message box of pid, its text; "" when none came within limit.
  std::string boxOf(DWORD pid, milliseconds limit) {
    HWND box = nullptr;
    waitUntil([&] { return (box = test::alertBox(pid)) != nullptr; }, limit);
    return box ? test::boxText(box) : "";
  }
  static void dismiss(DWORD pid) {
    if (HWND box = test::alertBox(pid)) PostMessageW(box, WM_COMMAND, IDOK, 0);
    waitUntil([&] { return test::alertBox(pid) == nullptr; }, seconds(5));
  }

  test::TempDir dir;
  std::string driveLink_;  // the host path of a dosdevices link this test made
  fs::path R = dir.path() / sys::u8path("เกม JOV ทดสอบ");
  fs::path T = R / "JOVLauncher.exe";
  fs::path W = R / "JOV_data" / "launcher-update";
  std::string A, B, versionB_;

  static inline std::unique_ptr<test::UpdateServer> server_;
  static inline test::ReadyRelease next_, same_;
  static inline std::string why_;
};

// A finds B, hands over and closes; the worker swaps T, keeps A and the journal, ends with 0
// and starts T again, which comes up as B from R with "--jov-update-finished", consumes the
// result and checks the patch without a message box.
TEST_F(Handover, SwapsAndRestartsTheNewLauncher) {
  publishNext();
  const size_t before = server_->requests().size();
  const FILETIME targetBefore = writeTime(T);
  sys::Process a;
  Watched w = startAndWatch(a);
  ASSERT_TRUE(w.launcherEnded) << "A did not close; it says: " << test::viewText(GetWindow(test::mainWindowOf(a.pid()), GW_CHILD))
                               << test::boxText(test::alertBox(a.pid()));
  int code = -1;
  EXPECT_FALSE(a.exitCode(code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(w.sawInstalling) << "the installing status never showed";
  ASSERT_TRUE(w.worker) << "no worker seen running";
  // Seen from the file time: reading T would hold it open against the worker's move.
  EXPECT_TRUE(waitUntil([&] { return writtenSince(targetBefore, T); }, seconds(20), milliseconds(1)));
  std::printf("[ handover ] T replaced %lld ms after A ended\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(Clock::now() - w.endedAt).count()));

  HWND restarted = launcherWindow(versionB_, seconds(60));
  ASSERT_TRUE(restarted) << "no visible \"Orvane v" << versionB_ << "\" window from T";
  const DWORD pid = test::processOf(restarted);
  EXPECT_EQ(test::waitStartReady(pid, GetWindow(restarted, GW_CHILD)), "");
  EXPECT_EQ(test::alertBox(pid), nullptr);
  bool workerEnded = false;
  ASSERT_FALSE(w.worker.waitFor(seconds(10), workerEnded));
  ASSERT_TRUE(workerEnded);
  ASSERT_FALSE(w.worker.exitCode(code));
  EXPECT_EQ(code, 0) << "the worker's exit code";

  EXPECT_EQ(test::readFile(T), B);
  EXPECT_EQ(test::readFile(W / "previous.bin"), A);
  journal j;
  ASSERT_FALSE(readJSON(W / "journal.json", j));
  EXPECT_EQ(j.OldHash, hashOf(A));
  EXPECT_EQ(j.NewHash, hashOf(B));
  request req;
  ready ack;
  ASSERT_FALSE(readJSON(W / "request.json", req));
  ASSERT_FALSE(readJSON(W / "ready.json", ack));
  EXPECT_EQ(ack.Token, req.Token);
  EXPECT_EQ(ack.Pid, w.workerPid);
  EXPECT_FALSE(fs::exists(W / "result.json")) << "the restarted launcher left the result";
  fs::path canonical;
  ASSERT_FALSE(canonicalRoot(R, canonical));
  HANDLE guardLeft = OpenMutexW(SYNCHRONIZE, FALSE, widen(guardName(canonical)).c_str());
  EXPECT_EQ(guardLeft, nullptr) << "the update guard outlived the update";
  if (guardLeft) CloseHandle(guardLeft);

  test::StartedAs started;
  Error peb = test::readStartedAs(pid, started);
  ASSERT_FALSE(peb) << peb.text();
  // "R\JOVLauncher.exe" --jov-update-finished, in R.
  const std::string& line = started.commandLine;
  const size_t close = line.find('"', 1);
  ASSERT_TRUE(line.starts_with("\"") && close != std::string::npos) << line;
  EXPECT_TRUE(samePath(fs::path(widen(line.substr(1, close - 1))), T)) << line;
  EXPECT_EQ(line.substr(close + 1), " --jov-update-finished") << line;
  std::string folder = started.currentFolder;
  if (folder.ends_with("\\")) folder.pop_back();
  EXPECT_TRUE(samePath(fs::path(widen(folder)), R)) << started.currentFolder;

  const std::vector<std::string> paths = pathsSince(*server_, before);
  EXPECT_EQ(countOf(paths, "/jovdata/download/" + next_.launcher.archiveName), 1u);
  EXPECT_GE(countOf(paths, "/jovdata/version.json"), 1u) << "the restarted launcher did not check the patch";

  // One log for the three processes: A up to its end, then the worker (its own lines,
  // marked with its area and process id) once A is gone, then B.
  const std::string pa = "[" + std::to_string(a.pid()) + "] ", pk = "[" + std::to_string(w.workerPid) + "] ",
                    pb = "[" + std::to_string(pid) + "] ";
  EXPECT_TRUE(waitUntil(
      [&] { return test::supportLog(R).find(pb + "info  update: automatic update check started") != std::string::npos; },
      seconds(10)));
  const std::string log = test::supportLog(R);
  const std::string versionA = build::launcherVersion;
  test::expectInOrder(
      log, {pa + "info  start: JOVLauncher " + versionA, pa + "info  update: automatic update check started",
            pa + "info  selfupdate: launcher " + versionB_ + " announced; " + versionA + " runs: downloading it",
            pa + "info  download: https://localhost/jovdata/download/" + next_.launcher.archiveName + ": ",
            pa + "info  selfupdate: plan ready", pa + "info  selfupdate: hand-over to the update worker",
            pa + "info  selfupdate: the worker acknowledged the hand-over",
            pa + "info  selfupdate: the worker has taken over; the launcher closes", pa + "info  shutdown: exit code 0",
            pk + "info  worker: the launcher ended after ", pk + "info  worker: JOVLauncher.exe swapped for " + versionB_,
            pk + "info  worker: starting …JOVLauncher.exe again",
            pb + "info  selfupdate: the worker left its result: launcher " + versionB_ + " installed",
            pb + "info  start: JOVLauncher " + versionB_, pb + "info  update: automatic update check started"});
  test::expectInOrder(log, {pa + "info  start: ", pk + "info  worker: worker " + versionA + " (process ",
                            pk + "info  worker: request and release " + versionB_ + " verified",
                            pk + "info  worker: acknowledged; waiting for the launcher to end",
                            pk + "info  worker: the launcher ended after "});
  std::printf("[ log      ] %s", log.c_str());
}

// A release that must be refused: A shows the reason and stays, the patch is not checked in
// that pass, and T stays A.
TEST_F(Handover, RefusedReleasesLeaveTheLauncherAsItWas) {
  test::Bytes devKey;
  Error keyErr = test::devSeed(devKey);
  ASSERT_FALSE(keyErr) << keyErr.text();
  const test::Bytes aBytes = test::bytes(A), bBytes = test::bytes(B);
  struct Case {
    const char* name;
    test::LauncherRelease release;
    std::string want;
  };
  const Case cases[] = {
      {"B signed with a throwaway key", test::signedAnyway(bBytes, versionB_, test::Bytes(32, 7)), "ลายเซ็นแพตช์ไม่ถูกต้อง"},
      {"A's bytes announced as B", test::signedAnyway(aBytes, versionB_, devKey),
       "เวอร์ชัน EXE ภายในแพตช์ไม่ตรง: " + std::string(build::launcherVersion) + " (<nil>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(&c.release.announcement, c.release.zip, versionB_);
    const size_t before = server_->requests().size();
    sys::Process a = startT();
    const std::string box = boxOf(a.pid(), seconds(60));
    EXPECT_NE(box.find(c.want), std::string::npos) << "box: " << box;
    HWND main = test::mainWindowOf(a.pid());
    ASSERT_TRUE(main);
    // The status is repainted behind the box, a moment after it shows.
    const HWND view = GetWindow(main, GW_CHILD);
    EXPECT_TRUE(waitUntil([&] { return test::viewText(view).find("อัปเดต Launcher ไม่สำเร็จ กรุณาลองใหม่") != std::string::npos; },
                          seconds(5)))
        << test::viewText(view);
    const std::vector<std::string> paths = pathsSince(*server_, before);
    EXPECT_EQ(countOf(paths, "/jovdata/version.json"), 0u) << "the patch was checked after the refusal";
    EXPECT_EQ(test::readFile(T), A);
    const std::vector<uint32_t> running = test::launchersIn(R);
    EXPECT_EQ(running, std::vector<uint32_t>{a.pid()}) << "a worker was started";
    test::endLaunchersIn(R);
  }
}

// A second A keeps T open: the worker gives up after its 15 s of attempts and starts A again,
// which shows the failure once, checks the patch without asking for launcher.json, and asks
// again only when the user checks by hand (which, with the other window gone, installs B).
TEST_F(Handover, ALauncherStillRunningKeepsTheOldOneAndSaysSoOnce) {
  publishSame();
  sys::Process idle = startT();
  HWND idleMain = launcherWindow(std::string(build::launcherVersion), seconds(60));
  ASSERT_TRUE(idleMain);
  ASSERT_EQ(test::waitStartReady(idle.pid(), GetWindow(idleMain, GW_CHILD)), "");

  publishNext();
  sys::Process a;
  Watched w = startAndWatch(a);
  ASSERT_TRUE(w.launcherEnded) << test::boxText(test::alertBox(a.pid()));
  const size_t afterA = server_->requests().size();
  HWND again = launcherWindow(std::string(build::launcherVersion), seconds(60), {idle.pid()});
  ASSERT_TRUE(again) << "A was not started again";
  const DWORD pid = test::processOf(again);
  std::printf("[ handover ] A started again %lld s after the first A ended\n",
              static_cast<long long>(std::chrono::duration_cast<seconds>(Clock::now() - w.endedAt).count()));
  const std::string box = boxOf(pid, seconds(30));
  EXPECT_NE(box.find("ติดตั้ง Launcher ไม่สำเร็จ ได้เปิดตัวเดิมกลับมา:\nเปลี่ยน Launcher ไม่ได้ กรุณาปิดหน้าต่าง JOV อื่นแล้วลองใหม่: "),
            std::string::npos)
      << box;
  EXPECT_NE(box.find("เกม JOV ทดสอบ"), std::string::npos) << "the folder is not named readably: " << box;
  const std::string reason = "เปลี่ยน Launcher ไม่ได้";
  EXPECT_EQ(box.find(reason), box.rfind(reason)) << "the failure text twice: " << box;
  dismiss(pid);
  EXPECT_EQ(test::waitStartReady(pid, GetWindow(again, GW_CHILD)), "");
  EXPECT_EQ(boxOf(pid, seconds(2)), "") << "the failure was shown twice";
  EXPECT_EQ(test::readFile(T), A);
  EXPECT_FALSE(fs::exists(W / "result.json"));
  std::vector<std::string> paths = pathsSince(*server_, afterA);
  EXPECT_EQ(countOf(paths, "/jovdata/launcher.json"), 0u) << "the automatic check asked for the launcher again";
  EXPECT_GE(countOf(paths, "/jovdata/version.json"), 1u) << "the patch was not checked";

  test::endProcess(idle.pid());
  const size_t beforeManual = server_->requests().size();
  test::clickAt(again, 300, 68);  // the help tab
  std::this_thread::sleep_for(milliseconds(300));
  test::clickAt(again, 220, 203);  // "ตรวจและติดตั้งอัปเดต"
  EXPECT_TRUE(waitUntil([&] { return countOf(pathsSince(*server_, beforeManual), "/jovdata/launcher.json") == 1; }, seconds(10)))
      << "the manual check did not ask for launcher.json";
  EXPECT_TRUE(launcherWindow(versionB_, seconds(60))) << "the manual check did not install B";
  EXPECT_TRUE(waitUntil([&] { return test::readFile(T) == B; }, seconds(5)));
}

// T held by another program until 3 s after A has ended: a later attempt of the worker wins.
TEST_F(Handover, AHeldTargetIsReplacedOnceLetGo) {
  publishNext();
  sys::Handle held = holdOpen(T);
  ASSERT_TRUE(held);
  sys::Process a;
  Watched w = startAndWatch(a);
  ASSERT_TRUE(w.launcherEnded) << test::boxText(test::alertBox(a.pid()));
  std::this_thread::sleep_for(seconds(3));
  EXPECT_EQ(test::readFile(T), A) << "replaced while held";
  held = sys::Handle();
  HWND restarted = launcherWindow(versionB_, seconds(30));
  ASSERT_TRUE(restarted) << "B did not come up";
  EXPECT_EQ(test::readFile(T), B);
  EXPECT_EQ(test::waitStartReady(test::processOf(restarted), GetWindow(restarted, GW_CHILD)), "");
}

// The game folder on a drive letter of its own (the way SUBST and mapped drives reach a
// folder): no component of the path is a link, so the launcher updates itself as anywhere.
TEST_F(Handover, FromAFolderOnAMappedDrive) {
  const std::string why = moveToNewDrive();
  ASSERT_EQ(why, "");
  publishNext();
  sys::Process a;
  Watched w = startAndWatch(a);
  ASSERT_TRUE(w.launcherEnded) << "A did not close; it says: " << test::viewText(GetWindow(test::mainWindowOf(a.pid()), GW_CHILD))
                               << test::boxText(test::alertBox(a.pid()));
  int code = -1;
  EXPECT_FALSE(a.exitCode(code));
  EXPECT_EQ(code, 0);
  HWND restarted = launcherWindow(versionB_, seconds(60));
  ASSERT_TRUE(restarted) << "no visible \"Orvane v" << versionB_ << "\" window from " << sys::u8string(T);
  EXPECT_EQ(test::waitStartReady(test::processOf(restarted), GetWindow(restarted, GW_CHILD)), "");
  EXPECT_EQ(test::readFile(T), B);
}

// The worker killed in its retry loop, then at moments between A's end and the result: T is
// whole A or whole B, no temporary is left beside it, and starting T by hand ends with B
// on screen (A updates once more past the stale files).
TEST_F(Handover, AKilledWorkerLeavesAWholeLauncherThatStillUpdates) {
  publishNext();
  auto startByHandEndsWithB = [&](const char* when) {
    EXPECT_TRUE(temporaryNames(R).empty()) << when << ": " << temporaryNames(R).front();
    const std::string t = test::readFile(T);
    EXPECT_TRUE(t == A || t == B) << when << ": T is neither A nor B";
    sys::Process started = startT();
    HWND b = launcherWindow(versionB_, seconds(90));
    EXPECT_TRUE(b) << when << ": starting T did not end with B";
    if (b) {
      EXPECT_EQ(test::waitStartReady(test::processOf(b), GetWindow(b, GW_CHILD)), "") << when;
    }
    test::endLaunchersIn(R);
  };

  {
    sys::Handle held = holdOpen(T);
    sys::Process a;
    Watched w = startAndWatch(a);
    ASSERT_TRUE(w.launcherEnded && w.worker) << test::boxText(test::alertBox(a.pid()));
    std::this_thread::sleep_for(seconds(1));
    EXPECT_FALSE(w.worker.kill());
    bool ended = false;
    EXPECT_FALSE(w.worker.waitFor(seconds(10), ended));
    held = sys::Handle();
    EXPECT_EQ(test::readFile(T), A);
    EXPECT_FALSE(fs::exists(W / "result.json"));
    startByHandEndsWithB("killed while retrying");
  }

  // Then moments after A's end: at once, as soon as the journal is written, as soon as T is
  // replaced (seen from the file times, without opening a file the worker moves), and two
  // random moments up to a little past the swap.
  std::mt19937 random(std::random_device{}());
  milliseconds swapAt(1000);
  for (int round = 0; round < 5; ++round) {
    fs::copy_file(test::builtLauncher(), T, fs::copy_options::overwrite_existing);
    const FILETIME journalBefore = writeTime(W / "journal.json"), targetBefore = writeTime(T);
    const milliseconds delay(std::uniform_int_distribution<long long>(0, swapAt.count() + 200)(random));
    std::string moment;
    std::function<bool()> now;
    switch (round) {
      case 0: moment = "when A ended"; now = [] { return true; }; break;
      case 1:
        moment = "once the journal was written";
        now = [&] { return writtenSince(journalBefore, W / "journal.json"); };
        break;
      case 2:
        moment = "once T was replaced";
        now = [&] { return writtenSince(targetBefore, T); };
        break;
      default: moment = "at a random moment"; now = [] { return false; }; break;
    }
    sys::Process a;
    Watched w = startAndWatch(a);
    ASSERT_TRUE(w.launcherEnded && w.worker) << test::boxText(test::alertBox(a.pid()));
    const bool hit = round < 3 ? waitUntil(now, seconds(20), milliseconds(1)) : (std::this_thread::sleep_for(delay), true);
    const milliseconds at = std::chrono::duration_cast<milliseconds>(Clock::now() - w.endedAt);
    bool ended = false;
    const bool running = !w.worker.waitFor(milliseconds(0), ended) && !ended;
    EXPECT_FALSE(w.worker.kill());
    EXPECT_FALSE(w.worker.waitFor(seconds(10), ended));
    if (round == 2 && hit) swapAt = at;
    const std::string t = test::readFile(T);
    std::printf("[ handover ] worker killed %s (%lld ms after A ended, %s): T is %s\n", moment.c_str(),
                static_cast<long long>(at.count()), running ? "still running" : "it had ended", t == A ? "A" : t == B ? "B" : "neither");
    EXPECT_TRUE(hit) << moment << " never came";
    // A launcher the worker started just before its end is one more process to end.
    test::endLaunchersIn(R);
    startByHandEndsWithB(("killed " + moment).c_str());
  }
}

}  // namespace
}  // namespace jov::launcherupdate

int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The hand-over from the running launcher to its worker, with real processes: this test
// program runs itself as the worker (the mode comes from an environment variable) and
// plays the part the test asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/testutil.h"
#include "base/encoding.h"
#include "fixture.h"
#include "launcherupdate/worker.h"
#include "sys/fs.h"
#include "sys/process.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace jov::launcherupdate {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const modeVar = "JOV_FAKE_WORKER";

// The arguments after the program's name, as the C runtime hands them to a program.
std::vector<std::string> ownArgs() {
  std::vector<std::string> out;
#ifdef _WIN32
  int n = 0;
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 1; i < n; ++i) out.push_back(narrow(w[i]));
  LocalFree(w);
#else
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t at = all.find('\0');  // skip the program's name
  while (at != std::string::npos && at + 1 <= all.size()) {
    size_t next = all.find('\0', at + 1);
    if (next == std::string::npos) break;
    out.push_back(all.substr(at + 1, next - at - 1));
    at = next;
  }
#endif
  return out;
}

bool waitForFile(const fs::path& p, std::chrono::milliseconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until;) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void acknowledge(const fs::path& W) {
  request req;
  if (readJSON(W / "request.json", req)) std::exit(3);
  if (writeAtomic(W / "ready.json", json::encode(ready{req.Token, sys::currentProcessId()}))) std::exit(4);
}

// The worker's parts. Work folder: from the launcher folder given after the switch.
int fakeWorker(const std::string& mode) {
  const std::vector<std::string> args = ownArgs();
  if (mode == "report") {
    fs::path self;
    if (sys::currentExecutable(self)) return 5;
    std::ostringstream r;
    for (const std::string& a : args) r << "arg:" << a << "\n";
    r << "cwd:" << sys::u8string(fs::current_path()) << "\n";
#ifdef _WIN32
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    r << "hidden:" << ((si.dwFlags & STARTF_USESHOWWINDOW) && si.wShowWindow == SW_HIDE) << "\n";
#endif
    test::writeFile(self.parent_path() / "report.txt", r.str());
    return 0;
  }
  if (args.size() != 2 || args[0] != workerSwitch) return 2;
  const fs::path W = workDir(sys::u8path(args[1]));
  test::writeFile(W / "pid.txt", std::to_string(sys::currentProcessId()));
  if (mode == "exit1") return 1;
  if (mode == "ack-exit") {
    acknowledge(W);
    return 0;
  }
  if (mode == "ack") {
    acknowledge(W);
    waitForFile(W / "go", std::chrono::seconds(60));
    return 0;
  }
  if (mode == "stale") {
    test::writeFile(W / "ready.json", json::encode(ready{std::string(32, 'f'), sys::currentProcessId()}));
  }
  std::this_thread::sleep_for(std::chrono::seconds(60));  // "hang" and "stale": until killed
  return 0;
}

// Decided once the test runner starts, when every part of the program is initialised.
class WorkerMode : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* mode = std::getenv(modeVar);
    if (mode && *mode) std::exit(fakeWorker(mode));
  }
};
[[maybe_unused]] ::testing::Environment* const workerMode = ::testing::AddGlobalTestEnvironment(new WorkerMode);

void setMode(const std::string& value) {
#ifdef _WIN32
  _putenv_s(modeVar, value.c_str());
#else
  if (value.empty()) ::unsetenv(modeVar);
  else ::setenv(modeVar, value.c_str(), 1);
#endif
}

std::string textOf(const Error& e) { return e ? e.text() : "ok"; }

fs::path self() {
  fs::path p;
  EXPECT_FALSE(sys::currentExecutable(p));
  return p;
}

// A launcher folder with a request in its work folder, and a plan for it whose worker is
// this program.
struct HandOver {
  test::TempDir dir;
  fs::path root = dir.path() / "เกม JOV";
  fs::path W = workDir(root);
  Plan plan;
  request req;

  HandOver() {
    req.Schema = 1;
    req.Token = "00112233445566778899aabbccddeeff";
    fs::create_directories(W / "worker");
    test::writeFile(W / "request.json", json::encode(req));
    plan.Root = root;
    plan.command = [](const fs::path& r) {
      sys::ProcessOptions o;
      o.program = self();
      o.args = {std::string(workerSwitch), sys::u8string(r)};
      return o;
    };
  }
  ~HandOver() { endWorker(); }

  Error start(const std::string& mode, const Context& ctx = Context::background()) {
    setMode(mode);
    Error e = plan.Start(ctx);
    setMode("");
    return e;
  }
  // The worker this test started, by the id it wrote down: ended, or ended now.
  bool workerEnded() {
    if (!fs::exists(W / "pid.txt")) return true;
    sys::Process p;
    if (sys::openProcess(static_cast<uint32_t>(std::stoul(test::readFile(W / "pid.txt"))), p)) return true;
    bool ended = false;
    return !p.waitFor(std::chrono::milliseconds(0), ended) && ended;
  }
  void endWorker() {
    if (!fs::exists(W / "pid.txt")) return;
    test::writeFile(W / "go", "");
    sys::Process p;
    if (sys::openProcess(static_cast<uint32_t>(std::stoul(test::readFile(W / "pid.txt"))), p)) return;
    bool ended = false;
    if (!p.waitFor(std::chrono::seconds(10), ended) && !ended) (void)p.kill();
  }
};

TEST(Start, ReturnsOnceTheRunningWorkerAcknowledges) {
  // The standard command: the worker copy in the work folder, hidden, in its own folder.
  HandOver h;
  h.plan.command = nullptr;
  fs::copy_file(self(), h.W / "worker" / "JOVLauncher.exe");
  auto t0 = Clock::now();
  ASSERT_EQ(textOf(h.start("ack")), "ok");
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  EXPECT_FALSE(h.workerEnded()) << "the worker runs on after the hand-over";
  h.endWorker();
}

TEST(Start, FailsWithoutATakeOver) {
  struct Case {
    const char* mode;
    std::chrono::milliseconds acknowledge;
    std::string want;
  };
  const std::string silent = "ตัวติดตั้ง Launcher ไม่ตอบกลับ ยังไม่ได้ปิดโปรแกรมเดิม";
  const Case cases[] = {
      {"exit1", std::chrono::milliseconds(5000), "ตัวติดตั้ง Launcher เริ่มไม่สำเร็จ: exit status 1"},
      {"hang", std::chrono::milliseconds(1500), silent},
      // An acknowledgement left by an earlier update carries another token.
      {"stale", std::chrono::milliseconds(1500), silent},
  };
  for (const Case& c : cases) {
    HandOver h;
    h.plan.host.waits.acknowledge = c.acknowledge;
    auto t0 = Clock::now();
    EXPECT_EQ(textOf(h.start(c.mode)), c.want) << c.mode;
    auto took = Clock::now() - t0;
    if (c.want == silent) {
      EXPECT_GE(took, c.acknowledge) << c.mode;
    }
    EXPECT_LT(took, c.acknowledge + std::chrono::seconds(3)) << c.mode;
    EXPECT_TRUE(h.workerEnded()) << c.mode << ": the worker is gone when Start returns";
  }
  // A worker that ended at once is reported well before the wait for it would end.
  HandOver h;
  auto t0 = Clock::now();
  (void)h.start("exit1");
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(4));
}

TEST(Start, AnAcknowledgementFromAWorkerThatHasEndedIsNoTakeOver) {
  // The worker acknowledges and ends; the news of its end is late (as when the waiting
  // task has not run yet), so the acknowledgement is read first. It must not count.
  HandOver h;
  auto start = h.plan.host.start;
  h.plan.host.start = [start](const sys::ProcessOptions& o, sys::Process& out) {
    Error e = start(o, out);
    bool ended = false;
    if (!e) (void)out.waitFor(std::chrono::seconds(30), ended);  // it has ended before the first look
    return e;
  };
  auto waitFor = h.plan.host.waitFor;
  h.plan.host.waitFor = [waitFor](const sys::Process& p, std::chrono::milliseconds timeout, bool& ended) {
    Error e = waitFor(p, timeout, ended);
    if (timeout.count() > 0 && ended) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return e;
  };
  EXPECT_EQ(textOf(h.start("ack-exit")), "ตัวติดตั้ง Launcher เริ่มไม่สำเร็จ: <nil>");
  request req;
  ready ack;
  ASSERT_FALSE(readJSON(h.W / "request.json", req));
  ASSERT_FALSE(readJSON(h.W / "ready.json", ack));
  EXPECT_EQ(ack.Token, req.Token) << "the worker did acknowledge";
}

TEST(Start, CancelledKillsTheWorker) {
  HandOver h;
  auto [ctx, cancel] = withTimeout(Context::background(), std::chrono::milliseconds(400));
  auto t0 = Clock::now();
  Error e = h.start("hang", ctx);
  EXPECT_TRUE(is(e, errDeadlineExceeded)) << textOf(e);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(4));
  EXPECT_TRUE(h.workerEnded());
}

TEST(Start, NothingToStart) {
  {
    HandOver h;
    h.plan.command = nullptr;  // no worker copy in the work folder
    Error e = h.start("ack");
    EXPECT_TRUE(e);
    EXPECT_FALSE(textOf(e).starts_with("ตัวติดตั้ง Launcher")) << textOf(e);
  }
  {
    HandOver h;
    fs::remove(h.W / "request.json");
    EXPECT_TRUE(sys::notFound(h.start("ack")));
  }
}

TEST(HiddenCommand, StartsInTheProgramsFolderWithEveryArgumentIntact) {
  test::TempDir t;
  const fs::path exe = t.path() / "โฟลเดอร์ ทดสอบ" / "JOVLauncher.exe";
  fs::create_directories(exe.parent_path());
  fs::copy_file(self(), exe);
  const std::vector<std::string> args = {"--jov-update-finished", "C:\\เกม JOV\\", "two words", "", "say \"hi\"\\"};
  sys::ProcessOptions o = hiddenCommand(exe, args);
  EXPECT_TRUE(o.inherit.empty());
  setMode("report");
  sys::Process p;
  Error e = sys::startProcess(o, p);
  setMode("");
  ASSERT_FALSE(e) << e.text();
  ASSERT_FALSE(p.wait(Context::background()));
  std::ostringstream want;
  for (const std::string& a : args) want << "arg:" << a << "\n";
  want << "cwd:" << sys::u8string(exe.parent_path()) << "\n";
#ifdef _WIN32
  want << "hidden:1\n";
#endif
  EXPECT_EQ(test::readFile(exe.parent_path() / "report.txt"), want.str());
}

}  // namespace
}  // namespace jov::launcherupdate

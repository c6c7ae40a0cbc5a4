// The worker in this process with the real process calls: the launcher it waits for is a
// real program started from R\JOVLauncher.exe (the stand-in converter, which runs until
// its quit file appears), and other programs hold the files it must replace.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "../support/testutil.h"
#include "fixture.h"
#include "launcherupdate/worker.h"
#include "sys/fs.h"
#include "sys/handle.h"
#include "sys/process.h"

namespace jov::launcherupdate {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string textOf(const Error& e) { return e ? e.text() : "ok"; }

fs::path fakes() {
  std::string p = std::getenv("JOV_BINARY_DIR") ? std::getenv("JOV_BINARY_DIR") : "";
  if (p.starts_with("/")) p = "Z:" + p;  // a host path, seen from inside Wine
  return fs::path(p) / "fakes";
}

// The condition is asked once more after the limit, so a change during the last pause still
// counts, and a limit of zero still asks once.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// Another program's handle on a file: reading is shared, replacing and deleting are not.
sys::Handle holdOpen(const fs::path& p) {
  return sys::Handle(CreateFileW(p.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

// A prepared update whose parent is a live process. The paths build on the members above them and
// the hooks keep a pointer to this object, so the order of the members matters and the object must
// not move.
struct RealLauncher {
  test::TempDir dir;
  fs::path root = dir.path() / sys::u8path("เกม JOV");
  fs::path W = workDir(root);
  fs::path T = root / "JOVLauncher.exe";
  runtimepatch::Signer signer;
  std::string A;  // the running launcher: the stand-in converter
  test::Bytes B = test::launcherImage({1, 0, 26, 0}, "B");
  test::LauncherRelease rel = test::launcherRelease("1.0.26", B, signer);
  sys::Process parent;
  request req;
  Host host = systemHost();
  // Guards relaunched, which the worker's thread fills. The tests read it after worker.get() has
  // returned, when that thread has finished with it.
  std::mutex mu;
  std::vector<fs::path> relaunched;

  // The order is fixed by what the request must say: the process has to run before its id and
  // creation time can be written down, and its file has to be in place before it can run.
  RealLauncher() {
    fs::create_directories(W / "worker");
    fs::copy_file(fakes() / "velrconvert.exe", T);
    A = test::readFile(T);
    // The worker's copy must have the same bytes as T, because OldHash is taken from A and stands
    // for both.
    test::writeFile(W / "worker" / "JOVLauncher.exe", A);
    test::writeFile(W / "release.zip", test::str(rel.zip));
    sys::ProcessOptions o;
    o.program = T;
    o.workDir = root;
    EXPECT_FALSE(sys::startProcess(o, parent));
    req.Schema = 1;
    req.Parent = parent.pid();
    // The id alone could belong to a later process, so the creation time goes with it. Together
    // they name one process.
    EXPECT_FALSE(sys::processTime(parent, req.Created));
    req.Token = "00112233445566778899aabbccddeeff";
    req.OldVersion = "1.0.25";
    req.OldHash = runtimepatch::Hash(A);
    req.Release = rel.manifest;
    writeRequest();
    host.executable = [this](fs::path& exe) {
      exe = W / "worker" / "JOVLauncher.exe";
      return Error();
    };
    host.waits.parentExit = std::chrono::seconds(20);
    // Two seconds outlast the one second for which the late window holds the file, and still let
    // the test with a window that stays open end soon.
    host.waits.swap.bound = std::chrono::seconds(2);
  }
  // Windows does not delete the file of a running program, so the process has to be gone before
  // dir, the first member and so the last destroyed, clears the folder. If the wait fails or runs
  // out after five seconds, the process is killed.
  ~RealLauncher() {
    quitParent();
    bool ended = false;
    if (parent && (parent.waitFor(std::chrono::seconds(5), ended) || !ended)) (void)parent.kill();
  }
  void writeRequest() { test::writeFile(W / "request.json", json::encode(req)); }
  void quitParent() { test::writeFile(root / "JOVLauncher.quit", ""); }
  // A wait that fails and one that runs out both count as not ended.
  bool parentEnded() {
    bool ended = false;
    return !parent.waitFor(std::chrono::seconds(10), ended) && ended;
  }

  // The future of std::async waits for its thread when it is destroyed. Declared after the
  // RealLauncher, it goes first, so the worker never outlives the object it uses, even when an
  // assertion leaves the test early.
  std::future<Error> startWorker() {
    return std::async(std::launch::async, [this] {
      return runWorker(root, "1.0.25", signer.publicKey,
                       [this](const fs::path& exe) {
                         std::lock_guard l(mu);
                         relaunched.push_back(exe);
                         return Error();
                       },
                       host);
    });
  }
  // Looks only for the file, which is enough in a fresh folder. Where an earlier acknowledgement
  // already lies there, the token has to be compared instead.
  bool acknowledged() {
    return waitFor([&] { return fs::exists(W / "ready.json"); }, std::chrono::seconds(20));
  }
};

TEST(RunWorkerReal, WaitsForTheLauncherThenSwaps) {
  RealLauncher l;
  auto worker = l.startWorker();
  ASSERT_TRUE(l.acknowledged());
  // Acknowledged, but the launcher still runs: nothing has been touched.
  EXPECT_EQ(worker.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(test::readFile(l.T), l.A);
  l.quitParent();
  ASSERT_TRUE(l.parentEnded());
  EXPECT_EQ(textOf(worker.get()), "ok");
  EXPECT_EQ(test::readFile(l.T), test::str(l.B));
  ASSERT_EQ(l.relaunched.size(), 1u);
  // The worker may spell the folder differently, so the two paths are compared as places and not
  // as text.
  EXPECT_TRUE(samePath(l.relaunched[0], l.T));
}

TEST(RunWorkerReal, RefusesAProcessThatIsNotTheLauncherThatAsked) {
  test::TempDir elsewhere;
  fs::copy_file(fakes() / "velrconvert.exe", elsewhere.path() / "velrconvert.exe");
  sys::Process other;
  sys::ProcessOptions o;
  o.program = elsewhere.path() / "velrconvert.exe";
  ASSERT_FALSE(sys::startProcess(o, other));
  for (int row = 0; row < 2; ++row) {
    RealLauncher l;
    // Row 0 names a live process with the wrong program behind it. Row 1 keeps the right process
    // and moves its creation time by one unit, so each half of the identity is tested alone.
    if (row == 0) l.req.Parent = other.pid();  // the id of another program
    else l.req.Created += 1;                    // the id reused by a later process
    // The constructor has already written the request, so a changed one must be written again
    // before the worker reads it.
    l.writeRequest();
    EXPECT_EQ(textOf(l.startWorker().get()), "โปรแกรมต้นทางไม่ตรงกับคำขออัปเดต") << row;
    // The refusal has to come before the acknowledgement, since a launcher that sees one would
    // take the worker for ready.
    EXPECT_FALSE(fs::exists(l.W / "ready.json")) << row;
    EXPECT_EQ(test::readFile(l.T), l.A) << row;
  }
  // The quit file carries the name of the running copy: velrconvert.quit here, JOVLauncher.quit
  // for the copy named JOVLauncher.exe.
  test::writeFile(elsewhere.path() / "velrconvert.quit", "");
  bool ended = false;
  if (other.waitFor(std::chrono::seconds(5), ended) || !ended) (void)other.kill();
}

TEST(RunWorkerReal, ALauncherWindowThatClosesLateOnlyDelaysTheSwap) {
  RealLauncher l;
  sys::Handle held = holdOpen(l.T);  // another launcher window of the same folder
  ASSERT_TRUE(held);
  auto worker = l.startWorker();
  ASSERT_TRUE(l.acknowledged());
  l.quitParent();
  ASSERT_TRUE(l.parentEnded());
  // One second is inside the two-second bound of the swap. The launcher itself has ended by now,
  // so the open handle is what keeps the old file in place.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(test::readFile(l.T), l.A) << "swapped while another program held the file";
  held.reset();
  EXPECT_EQ(textOf(worker.get()), "ok");
  EXPECT_EQ(test::readFile(l.T), test::str(l.B));
}

TEST(RunWorkerReal, ALauncherWindowThatStaysOpenKeepsTheOldLauncher) {
  RealLauncher l;
  sys::Handle held = holdOpen(l.T);
  ASSERT_TRUE(held);
  auto worker = l.startWorker();
  ASSERT_TRUE(l.acknowledged());
  l.quitParent();
  ASSERT_TRUE(l.parentEnded());
  // The handle stays open here, so the worker returns only when its attempts have used up the
  // bound.
  Error e = worker.get();
  const std::string prefix = "เปลี่ยน Launcher ไม่ได้ กรุณาปิดหน้าต่าง JOV อื่นแล้วลองใหม่: ";
  EXPECT_TRUE(textOf(e).starts_with(prefix)) << textOf(e);
  // Code 5 is Windows' access denied. It must still be found inside the longer message, so that
  // callers can tell the cause without reading text.
  EXPECT_TRUE(hasSystemCode(e, 5)) << textOf(e) << " (code " << systemCode(e) << ")";
  held.reset();
  EXPECT_EQ(test::readFile(l.T), l.A);
  result r;
  ASSERT_FALSE(readJSON(l.W / "result.json", r));
  // The next launcher learns of the failure from this file, so it holds the same text as the
  // returned error, beside the version that is still installed.
  EXPECT_EQ(r.Error, textOf(e));
  EXPECT_EQ(r.Version, "1.0.25");
  EXPECT_EQ(l.relaunched.size(), 1u);
}

TEST(RunWorkerReal, TheAcknowledgementIsWrittenWhileTheLauncherLooksAtTheOldOne) {
  // The launcher's look at "ready.json": a reader that lets others read, write and delete.
  RealLauncher l;
  test::writeFile(l.W / "ready.json", "{\"token\":\"an earlier update\"}");
  sys::Handle reading(CreateFileW((l.W / "ready.json").wstring().c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  ASSERT_TRUE(reading);
  auto worker = l.startWorker();
  // Gives the worker time to reach its write while the old file is still open for reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  reading.reset();
  ready ack;
  // The old file exists from the start, so only the token of this request proves an
  // acknowledgement. A read that fails while the file is being replaced counts as not yet.
  ASSERT_TRUE(waitFor([&] { return !readJSON(l.W / "ready.json", ack) && ack.Token == l.req.Token; },
                      std::chrono::seconds(20)))
      << "no acknowledgement";
  l.quitParent();
  EXPECT_EQ(textOf(worker.get()), "ok");
}

}  // namespace
}  // namespace jov::launcherupdate

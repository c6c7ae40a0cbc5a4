// The support log in a scratch launcher folder: what one line holds, rotation at its
// bound, two writers on one file, a log that cannot be written, a full queue, and the
// folders it refuses. Built natively (the POSIX half) and for Windows (the Windows half,
// under Wine).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/testutil.h"
#include "link_maker.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "sys/support_log.h"

namespace jov::sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> linesOf(const fs::path& file) {
  std::vector<std::string> out;
  if (!fs::exists(file)) return out;
  const std::string text = test::readFile(file);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// A launcher folder with its log open; closed (everything written) by the destructor or
// by lines().
struct LogFolder {
  test::LinkDir dir;
  fs::path root = dir.path() / sys::u8path("เกม JOV");
  fs::path logs = root / "JOV_data" / "logs";

  explicit LogFolder(supportLogOptions o = {}) {
    fs::create_directories(root);
    o.root = root;
    o.linger = 50ms;
    openSupportLog(std::move(o));
  }
  ~LogFolder() { closeSupportLog(); }
  std::vector<std::string> lines(const char* name = "launcher.log") {
    closeSupportLog();
    return linesOf(logs / name);
  }
};

// Holds the writer at its next batch until released; tells when it is held.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, open = false;
  void wait() {
    std::unique_lock l(mu);
    held = true;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void waitHeld() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return held; });
  }
  void release() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
};

bool startsWithTime(const std::string& line) {
  // "2026-12-16 14:03:22.123 +07:00 "
  if (line.size() < 31) return false;
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd sdd:dd ";
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = line[i];
    const bool ok = shape[i] == 'd' ? (c >= '0' && c <= '9') : shape[i] == 's' ? (c == '+' || c == '-') : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

TEST(SupportLog, OneLinePerEventWithTimeProcessLevelAreaAndTheWholeCause) {
  LogFolder f;
  const Error cause = errorf("ติดตั้ง %s ไม่สำเร็จ: %w", "VELClient2.dll",
                             Error::system(32, "VELClient2.dll: the file is in use"));
  logInfo(logArea::start, {"JOVLauncher ", "1.0.25"});
  logError(logArea::install, {"the install failed"}, join(cause, Error::make("คืนไฟล์ไม่ได้")), {"บรรทัดแรก\n", "บรรทัดสอง"});
  logWarn(logArea::download,
          {"GET https://localhost/jovdata/p.zip?sig=abc#frag failed: ", "HTTPS://localhost/x?t=1. https://localhost/y?"});
  const std::vector<std::string> lines = f.lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& l : lines) EXPECT_TRUE(startsWithTime(l)) << l;
  const std::string pid = "[" + std::to_string(currentProcessId()) + "] ";
  EXPECT_EQ(lines[0].substr(31), pid + "info  start: JOVLauncher 1.0.25");
  EXPECT_EQ(lines[1].substr(31),
            pid + "error install: the install failed | cause: ติดตั้ง VELClient2.dll ไม่สำเร็จ: VELClient2.dll: the "
                  "file is in use\\nคืนไฟล์ไม่ได้ {ติดตั้ง VELClient2.dll ไม่สำเร็จ: VELClient2.dll: the file is in use "
                  "<- VELClient2.dll: the file is in use [code 32]; คืนไฟล์ไม่ได้} | shown: \"บรรทัดแรก\\nบรรทัดสอง\"");
  EXPECT_EQ(lines[2].substr(31),
            pid + "warn  download: GET https://localhost/jovdata/p.zip failed: HTTPS://localhost/x. https://localhost/y?");
}

TEST(SupportLog, TheFileBecomesLauncher1AtTheBoundAndTwoFilesAreKept) {
  // Every line below is as long as the first, so the bound can be set in whole lines.
  size_t line = 0;
  {
    LogFolder probe;
    logInfo(logArea::update, {"line 0"});
    ASSERT_EQ(probe.lines().size(), 1u);
    line = fs::file_size(probe.logs / "launcher.log");
  }
  LogFolder f({.rotateAt = 3 * line});
  auto write = [](int from, int to) {
    for (int i = from; i < to; ++i) {
      logInfo(logArea::update, {"line ", std::to_string(i)});
      ASSERT_TRUE(flushSupportLog(std::chrono::steady_clock::now() + 10s));
    }
  };
  write(0, 3);  // exactly at the bound: not past it
  EXPECT_EQ(fs::file_size(f.logs / "launcher.log"), 3 * line);
  EXPECT_FALSE(fs::exists(f.logs / "launcher.1.log"));
  write(3, 4);
  EXPECT_EQ(linesOf(f.logs / "launcher.1.log").size(), 3u);
  EXPECT_EQ(linesOf(f.logs / "launcher.log").size(), 1u);
  write(4, 7);  // the older file goes
  const std::vector<std::string> older = linesOf(f.logs / "launcher.1.log"), newer = f.lines();
  ASSERT_EQ(older.size(), 3u);
  ASSERT_EQ(newer.size(), 1u);
  EXPECT_TRUE(older.front().ends_with("line 3")) << older.front();
  EXPECT_TRUE(newer.front().ends_with("line 6")) << newer.front();
}

// Two openers of one file, as the launcher and its worker are: every line lands whole, and
// rotating by either one keeps both files within the bound.
TEST(SupportLog, TwoWritersAppendWholeLinesAndRotateWithinTheBound) {
  test::TempDir dir;
  constexpr uint64_t bound = 16 * 1024;
  auto writer = [&](char tag) {
    for (int i = 0; i < 400; ++i) {
      const std::string line = std::string(1, tag) + std::to_string(i) + ":" + std::string(40 + i % 50, tag) + "\r\n";
      if (Error e = appendLogFile(dir.path(), line, bound)) ADD_FAILURE() << e.text();
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  size_t seen = 0;
  for (const char* name : {"launcher.log", "launcher.1.log"}) {
    const fs::path p = dir.path() / name;
    ASSERT_TRUE(fs::exists(p)) << name;
    // One batch may come in between another's measuring and its write.
    EXPECT_LE(fs::file_size(p), bound + 200) << name;
    for (const std::string& l : linesOf(p)) {
      ++seen;
      const size_t colon = l.find(':');
      ASSERT_NE(colon, std::string::npos) << l;
      const std::string number = l.substr(1, colon - 1);
      ASSERT_TRUE(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
          << name << ": a torn line: " << l;
      const int i = std::stoi(number);
      EXPECT_EQ(l.substr(colon + 1), std::string(40 + i % 50, l[0])) << name << ": " << l;
    }
  }
  EXPECT_GT(seen, 100u);
}

TEST(SupportLog, AFailedWriteChangesNothingAndTheNextLineSaysWhatWasLost) {
  LogFolder f;
  // A folder where the file should be: no write can succeed.
  fs::create_directories(f.logs / "launcher.log");
  logInfo(logArea::update, {"first"});
  logInfo(logArea::update, {"second"});
  EXPECT_TRUE(flushSupportLog(std::chrono::steady_clock::now() + 10s));
  EXPECT_TRUE(fs::is_directory(f.logs / "launcher.log"));
  fs::remove(f.logs / "launcher.log");
  logInfo(logArea::update, {"third"});
  const std::vector<std::string> lines = f.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("warn  update: 2 lines lost: the log could not be written")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("info  update: third")) << lines[1];
}

TEST(SupportLog, AFullQueueDropsLinesAndTheNextLineSaysHowMany) {
  Gate gate;
  bool once = false;
  LogFolder f({.queueLimit = 2, .beforeWrite = [&] {
                 if (!std::exchange(once, true)) gate.wait();
               }});
  logInfo(logArea::game, {"0"});
  gate.waitHeld();  // the writer holds line 0
  for (int i = 1; i <= 5; ++i) logInfo(logArea::game, {std::to_string(i)});
  gate.release();
  const std::vector<std::string> lines = f.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with("game: 0"));
  EXPECT_TRUE(lines[1].ends_with("warn  game: 3 lines dropped: the queue was full")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with("game: 1"));
  EXPECT_TRUE(lines[3].ends_with("game: 2"));
}

TEST(SupportLog, ShutdownWaitsForTheWriterNoLongerThanItsBound) {
  Gate gate;
  LogFolder f({.beforeWrite = [&] { gate.wait(); }});
  logInfo(logArea::shutdown, {"exit code 0"});
  gate.waitHeld();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(flushSupportLog(t0 + 200ms));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 2s);
  gate.release();
  EXPECT_EQ(f.lines().size(), 1u);
}

// Where a link or something other than a folder stands in the log's way, nothing is
// written there or through it, and nothing fails.
TEST(SupportLog, RefusesLinkedAndForeignFolders) {
  struct Case {
    const char* name;
    std::function<bool(LogFolder&, const fs::path& outside)> setup;  // false: cannot be made here
  };
  const Case cases[] = {
      {"JOV_data is a link", [](LogFolder& f, const fs::path& out) { return test::makeLink(out, f.root / "JOV_data", true); }},
      {"logs is a link",
       [](LogFolder& f, const fs::path& out) {
         fs::create_directories(f.root / "JOV_data");
         return test::makeLink(out, f.logs, true);
       }},
      {"logs is a file",
       [](LogFolder& f, const fs::path&) {
         test::writeFile(f.logs, "not a folder");
         return true;
       }},
      {"launcher.log has another name outside",
       [](LogFolder& f, const fs::path& out) {
         fs::create_directories(f.logs);
         test::writeFile(out / "other.txt", "");
         std::error_code ec;
         fs::create_hard_link(out / "other.txt", f.logs / "launcher.log", ec);
         return !ec;
       }},
#ifndef _WIN32
      // Wine shows a link to a file as the file itself: natively only.
      {"launcher.log is a link",
       [](LogFolder& f, const fs::path& out) {
         fs::create_directories(f.logs);
         test::writeFile(out / "other.txt", "");
         return test::makeLink(out / "other.txt", f.logs / "launcher.log", false);
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFolder f;
    const fs::path outside = f.dir.path() / "outside";
    fs::create_directories(outside);
    if (!c.setup(f, outside)) {
      std::printf("[ skipped  ] %s: cannot be made here\n", c.name);
      continue;
    }
    logInfo(logArea::start, {"a line"});
    EXPECT_TRUE(flushSupportLog(std::chrono::steady_clock::now() + 10s));
    closeSupportLog();
    for (const auto& e : fs::recursive_directory_iterator(outside)) {
      if (e.is_regular_file()) EXPECT_EQ(fs::file_size(e.path()), 0u) << sys::u8string(e.path());
    }
    EXPECT_EQ(linesOf(outside / "launcher.log").size(), 0u);
  }
}

#ifdef _WIN32
// A support tool that follows the file without sharing deletion: lines still go in below
// the bound, the rotation waits for the tool to let go, and the file never passes the bound.
TEST(SupportLog, AReaderThatDoesNotShareDeletionHoldsUpOnlyTheRotation) {
  test::TempDir dir;
  const fs::path log = dir.path() / "launcher.log", older = dir.path() / "launcher.1.log";
  ASSERT_FALSE(appendLogFile(dir.path(), "first\r\n", 16));
  HANDLE reader = CreateFileW(log.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  Error e = appendLogFile(dir.path(), "second\r\n", 16);
  EXPECT_FALSE(e) << e.text();
  EXPECT_TRUE(appendLogFile(dir.path(), "third\r\n", 16));
  EXPECT_EQ(test::readFile(log), "first\r\nsecond\r\n");
  CloseHandle(reader);
  e = appendLogFile(dir.path(), "third\r\n", 16);
  EXPECT_FALSE(e) << e.text();
  EXPECT_EQ(test::readFile(older), "first\r\nsecond\r\n");
  EXPECT_EQ(test::readFile(log), "third\r\n");
}
#endif

// The worker is started with a folder on its command line: it writes only where the
// launcher's data folder already is.
TEST(SupportLog, TheWorkerMakesNoDataFolder) {
  LogFolder f({.createDataFolder = false});
  logInfo(logArea::worker, {"a line"});
  EXPECT_TRUE(f.lines().empty());
  EXPECT_FALSE(fs::exists(f.root / "JOV_data"));
}

}  // namespace
}  // namespace jov::sys

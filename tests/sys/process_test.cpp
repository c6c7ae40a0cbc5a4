// Starting, waiting for, ending and opening real processes: the program sys_process_child
// beside this test answers on its standard output what it received.
#include "sys/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "../support/testutil.h"
#include "base/crypto.h"
#include "sys/fs.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#endif

namespace {

namespace fs = std::filesystem;
using namespace jov::sys;
using jov::Error;

#ifdef _WIN32
const char* const kChildName = "sys_process_child.exe";
#else
const char* const kChildName = "sys_process_child";
#endif

fs::path childProgram() {
  fs::path self;
  EXPECT_FALSE(currentExecutable(self));
  return self.parent_path() / kChildName;
}

// err holds the first failure of making the pipes, starting, waiting or reading the exit code.
// code stays -1 until exitCode fills it, so an early return cannot look like exit code 0.
struct Outcome {
  Error err;
  int code = -1;
  std::string out, errText;
};

// Starts o with its output and error collected, waits for it and takes its exit code.
Outcome runChild(ProcessOptions o, const std::string& input = "") {
  Outcome r;
  PipeEnd outR, outW, errR, errW, inR, inW;
  if ((r.err = makePipe(outR, outW)) || (r.err = makePipe(errR, errW)) || (r.err = makePipe(inR, inW))) return r;
  o.stdOutput = outW.native();
  o.stdError = errW.native();
  o.stdInput = inR.native();
  Process p;
  if ((r.err = startProcess(o, p))) return r;
  // These are the child's ends. While this process kept outW or errW open, the reads below would
  // not see the end of the stream and the loops would not finish.
  outW.close();
  errW.close();
  inR.close();
  // Input, error and output move at the same time. The child's copy mode writes back what it
  // reads, so with 100012 bytes of input a single thread could block on writing inW while the
  // child blocks on a full output pipe nobody reads.
  std::thread feed([&] {
    EXPECT_FALSE(inW.writeAll(input.data(), input.size()));
    // The end of input is what lets the child's copy mode leave its loop; without it the child
    // would go on waiting for more.
    inW.close();
  });
  std::thread errors([&] {
    char buf[512];
    size_t n = 0;
    while (!errR.read(buf, sizeof buf, n) && n > 0) r.errText.append(buf, n);
  });
  char buf[512];
  size_t n = 0;
  while (!outR.read(buf, sizeof buf, n) && n > 0) r.out.append(buf, n);
  // Both threads use locals of this function and must be joined before the returns below;
  // destroying a joinable std::thread ends the program.
  feed.join();
  errors.join();
  // The wait comes after the streams are drained, as a child blocked on a full pipe cannot exit.
  // exitCode must follow it, since it gives an error while the process still runs.
  if ((r.err = p.wait(jov::Context::background()))) return r;
  r.err = p.exitCode(r.code);
  return r;
}

ProcessOptions child(std::vector<std::string> args) {
  ProcessOptions o;
  o.program = childProgram();
  o.args = std::move(args);
  return o;
}

std::string hex(const std::string& s) {
  return jov::crypto::toHex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

TEST(Process, ArgumentsArriveUnchanged) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"  ", "\"  \""},
      {"C:\\Program Files\\JOV\\", "\"C:\\Program Files\\JOV\\\\\""},
      {"no\\space\\", "no\\space\\"},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\b c", "\"a\\\\b c\""},
      {"ไทย ภาษา", "\"ไทย ภาษา\""},
      {"โฟลเดอร์\\", "โฟลเดอร์\\"},
      {"%PATH%", "%PATH%"},
      {"--header", "--header"},
  };
  std::vector<std::string> args = {"echo"};
  std::string expected;
  for (const Case& c : cases) {
    EXPECT_EQ(quoteArg(c.arg), c.quoted) << c.arg;
    args.push_back(c.arg);
    expected += hex(c.arg) + "\n";
  }

  // The program itself sits in a folder with a space and Thai letters in its name.
  jov::test::TempDir t;
  fs::path dir = t.path() / u8path("โปรแกรม ทดสอบ");
  fs::create_directories(dir);
  fs::copy_file(childProgram(), dir / kChildName);
  ProcessOptions o = child(args);
  o.program = dir / kChildName;
  Outcome r = runChild(o);
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, expected);
}

TEST(Process, WorkingFolderAndStreams) {
  jov::test::TempDir t;
  fs::path dir = t.path() / u8path("ที่ทำงาน 1");
  fs::create_directories(dir);
  ProcessOptions o = child({"cwd"});
  o.workDir = dir;
  Outcome r = runChild(o);
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_TRUE(fs::equivalent(u8path(r.out), dir)) << r.out;

  // Standard input in, standard output and error out.
  std::string input(100000, 'x');
  // Four Thai characters of three bytes each bring the input to 100012 bytes, which the child's
  // 4096-byte buffer needs at least 25 reads to take.
  input += "ปลาย";
  r = runChild(child({"copy"}), input);
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.errText, "done");

  // A folder that is not there: nothing starts.
  o.workDir = t.path() / "missing";
  Process p;
  EXPECT_TRUE(startProcess(o, p));
  EXPECT_FALSE(p);
}

TEST(Process, ExitCodes) {
  std::vector<int> codes = {0, 7, 200};
#ifdef _WIN32
  // Windows only: a POSIX exit status keeps the low eight bits, so 259 would arrive as 3.
  codes.push_back(259);  // the value that also means "still running"
#endif
  for (int code : codes) {
    Outcome r = runChild(child({"exit", std::to_string(code)}));
    ASSERT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(r.code, code);
  }
}

TEST(Process, RefusedStarts) {
  Process p;
  ProcessOptions o = child({"exit", "0"});
  o.program = kChildName;  // never looked up anywhere
  EXPECT_TRUE(startProcess(o, p));
  EXPECT_FALSE(p);

  jov::test::TempDir t;
  o.program = t.path() / kChildName;
  Error e = startProcess(o, p);
  EXPECT_TRUE(hasSystemCode(e, 2)) << e.text();  // not found, in both worlds
  EXPECT_FALSE(p);

#ifdef _WIN32
  // A file that is no program: the system's words for it, naming it, with the code.
  o.program = t.path() / "broken.exe";
  jov::test::writeFile(o.program, "not a program");
  e = startProcess(o, p);
  ASSERT_TRUE(hasSystemCode(e, ERROR_BAD_EXE_FORMAT)) << e.text();
  const std::string prefix = "start " + u8string(o.program) + ": ";
  const std::string text = e.text();
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  const std::string words = text.substr(prefix.size());
  EXPECT_TRUE(words.ends_with(" (193)")) << text;
  EXPECT_NE(words.find("broken.exe"), std::string::npos) << text;
  // The system's text for 193 has a %1 in place of the file name, so a percent sign left here
  // would mean the name was not put in.
  EXPECT_EQ(words.find('%'), std::string::npos) << text;
  EXPECT_EQ(words.find("error 193"), std::string::npos) << text;
#endif
}

TEST(Process, WaitCancelledThenKilled) {
  Process p;
  ASSERT_FALSE(startProcess(child({"sleep"}), p));
  ASSERT_TRUE(p);

  auto [ctx, cancel] = jov::withCancel(jov::Context::background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  // Returns after about 100 ms through the cancel, long before the child's minute is up. Giving up
  // the wait leaves the child running, as the next checks show.
  Error e = p.wait(ctx);
  canceller.join();
  EXPECT_TRUE(is(e, jov::errCanceled)) << e.text();

  // Starts at true, so a waitFor that left it untouched would be noticed.
  bool ended = true;
  ASSERT_FALSE(p.waitFor(std::chrono::milliseconds(50), ended));
  EXPECT_FALSE(ended);
  int code = 0;
  EXPECT_TRUE(p.exitCode(code));  // still running

  ASSERT_FALSE(p.kill());
  ASSERT_FALSE(p.waitFor(std::chrono::seconds(30), ended));
  EXPECT_TRUE(ended);
  ASSERT_FALSE(p.exitCode(code));
#ifdef _WIN32
  EXPECT_EQ(code, 1);
#else
  // 137, the shell's way of showing death by signal 9, SIGKILL.
  EXPECT_EQ(code, 128 + 9);
#endif
  EXPECT_FALSE(p.kill());  // one that has ended is left alone
  EXPECT_FALSE(p.wait(ctx));  // ended wins over a cancelled context
}

// Two open files, both inheritable; only the one named in the options reaches the child.
TEST(Process, InheritsOnlyWhatIsListed) {
  jov::test::TempDir t;
  fs::path listedPath = t.path() / "listed", otherPath = t.path() / "other";
#ifdef _WIN32
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  auto open = [&](const fs::path& p) {
    return Handle(CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_NEW, 0, nullptr));
  };
  Handle listed = open(listedPath), other = open(otherPath);
  ASSERT_TRUE(listed && other);
  // The child gets the number as text. An inherited handle keeps its value in the child, so the
  // same number names the same file there.
  auto number = [](const Handle& h) { return reinterpret_cast<NativeHandle>(h.get()); };
  auto behind = [](const Handle& h) {
    std::wstring buf(32768, L'\0');
    buf.resize(GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()), 0));
    std::string s(WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(buf.size()), nullptr, 0, nullptr,
                                      nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(buf.size()), s.data(), static_cast<int>(s.size()),
                        nullptr, nullptr);
    return s;
  };
#else
  struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
  };
  // Without O_CLOEXEC: a plain exec would hand both over.
  Fd listed{::open(listedPath.c_str(), O_WRONLY | O_CREAT, 0600)}, other{::open(otherPath.c_str(), O_WRONLY | O_CREAT, 0600)};
  ASSERT_TRUE(listed.fd >= 0 && other.fd >= 0);
  auto number = [](const Fd& f) { return static_cast<NativeHandle>(f.fd); };
  auto behind = [](const Fd& f) { return fs::read_symlink("/proc/self/fd/" + std::to_string(f.fd)).string(); };
#endif
  ProcessOptions o = child({"handle", std::to_string(number(listed)), std::to_string(number(other))});
  o.inherit = {number(listed)};
  Outcome r = runChild(o);
  ASSERT_FALSE(r.err) << r.err.text();
  std::string listedLine = r.out.substr(0, r.out.find('\n'));
  std::string otherLine = r.out.substr(r.out.find('\n') + 1);
  EXPECT_EQ(listedLine, behind(listed));
  // otherLine still ends in its line feed, hence the one added here. The test asks only that it is
  // not the other file, not that it is none, as the child may have something else open under that
  // number.
  EXPECT_NE(otherLine, behind(other) + "\n");
}

#ifdef _WIN32
TEST(Process, HiddenAsksToHideTheWindow) {
  for (bool hidden : {false, true}) {
    ProcessOptions o = child({"startup"});
    o.hidden = hidden;
    Outcome r = runChild(o);
    ASSERT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(r.out, hidden ? "hidden" : "shown");
  }
}
#endif

TEST(Process, OpenByIdAndTimes) {
  Process started;
  ASSERT_FALSE(startProcess(child({"sleep"}), started));
  Process opened;
  ASSERT_FALSE(openProcess(started.pid(), opened));
  EXPECT_EQ(opened.pid(), started.pid());

  uint64_t t1 = 0, t2 = 0;
  ASSERT_FALSE(processTime(started, t1));
  ASSERT_FALSE(processTime(opened, t2));
  EXPECT_NE(t1, 0u);
  EXPECT_EQ(t1, t2);
  fs::path image;
  ASSERT_FALSE(processImagePath(opened, image));
  EXPECT_TRUE(fs::equivalent(image, childProgram())) << image;

  // Waiting through the opened handle sees the end of the started one.
  bool ended = true;
  ASSERT_FALSE(opened.waitFor(std::chrono::milliseconds(0), ended));
  EXPECT_FALSE(ended);
  ASSERT_FALSE(started.kill());
  ASSERT_FALSE(opened.wait(jov::Context::background()));

  // This process, and an id that belongs to none.
  Process self = currentProcess();
  EXPECT_EQ(self.pid(), currentProcessId());
  uint64_t selfTime = 0;
  ASSERT_FALSE(processTime(self, selfTime));
  EXPECT_NE(selfTime, 0u);
  // Less or equal, since both starts can fall within one tick of the clock.
  EXPECT_LE(selfTime, t1);  // the child came later
  fs::path selfImage, selfExe;
  ASSERT_FALSE(processImagePath(self, selfImage));
  ASSERT_FALSE(currentExecutable(selfExe));
  EXPECT_TRUE(fs::equivalent(selfImage, selfExe));
  Process none;
  // 0x7ffffff1 is 2147483633, far above 4194304, the highest pid limit Linux allows.
  EXPECT_TRUE(openProcess(0x7ffffff1u, none));
  EXPECT_FALSE(none);
}

TEST(ProcessSnapshot, FindsItselfByExecutableName) {
  fs::path self;
  ASSERT_FALSE(currentExecutable(self));
  std::vector<ProcessEntry> all;
  ASSERT_FALSE(processSnapshot(all));
  EXPECT_GT(all.size(), 1u);
  bool found = false;
  for (const auto& p : all) {
    if (p.pid == currentProcessId()) {
      found = true;
      EXPECT_EQ(p.exeName, u8string(self.filename()));
      EXPECT_TRUE(fs::equivalent(p.exePath, self)) << p.exePath;
    }
  }
  EXPECT_TRUE(found);

  // Without paths the name is still there and the path is left empty.
  bool named = false;
  // The callback returns true to go on and false to stop. Here the walk ends at this process's own
  // entry, and named stays false if that entry does not come.
  ASSERT_FALSE(forEachProcess(
      [&](const ProcessEntry& p) {
        if (p.pid != currentProcessId()) return true;
        named = p.exeName == u8string(self.filename());
        EXPECT_TRUE(p.exePath.empty()) << p.exePath;
        return false;
      },
      ProcessPaths::Skip));
  EXPECT_TRUE(named);

  // Stopping early visits no more entries.
  int visited = 0;
  // The first call gives 1 < 2 and goes on, the second 2 < 2 and stops, so visited ends at 2.
  // Stopping early is not an error.
  ASSERT_FALSE(forEachProcess([&](const ProcessEntry&) { return ++visited < 2; }));
  EXPECT_EQ(visited, 2);
}

#ifndef _WIN32
// A child that has ended but is not reaped yet runs nothing: the idle checks that look for
// a running game must not see it.
TEST(ProcessList, AnEndedChildWaitingToBeReapedIsNotListed) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Reads the state letter from /proc/PID/stat, whose line looks like 12 (name) Z 1. The name may
  // itself hold blanks and brackets, so the search is for the last closing one; the letter stands
  // two characters on. An unreadable or short line gives a question mark.
  auto state = [child] {
    std::ifstream f("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(f, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
  };
  // The child needs a moment to end, so its state is polled for up to 500 × 10 ms, 5 s.
  for (int i = 0; i < 500 && state() != 'Z'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(state(), 'Z');
  bool listed = false;
  EXPECT_FALSE(forEachProcess([&](const ProcessEntry& p) {
    listed = listed || p.pid == static_cast<uint32_t>(child);
    return true;
  }));
  EXPECT_FALSE(listed);
  int status = 0;
  // Reaping comes last, as it removes the very entry the test is about.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
}
#endif

}  // namespace

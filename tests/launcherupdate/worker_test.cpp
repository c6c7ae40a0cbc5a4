// The worker in a real launcher folder prepared by the test, with the launcher process and
// the restart stood in for: every check before the acknowledgement, every way the swap can
// go, what is left in "result.json", and a worker that dies at any file step.
#include <gtest/gtest.h>

#include <atomic>

#include "../sys/link_maker.h"
#include "../support/testutil.h"
#include "fixture.h"
#include "launcherupdate/worker.h"
#include "sys/file_retry.h"
#include "sys/file_write.h"
#include "sys/fs.h"

namespace jov::launcherupdate {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr uint64_t kCreated = 0x01DA2B3C4D5E6F71ull;
// The parent's id must differ from the worker's, because a request that names the worker itself is
// refused.
constexpr uint32_t kParent = 4242;
constexpr uint32_t kWorker = 777;
// Has 32 characters; a row below shows that 31 are refused.
const std::string kToken = "0123456789abcdef0123456789abcdef";

std::string textOf(const Error& e) { return e ? e.text() : "ok"; }

// Stands for a process that dies at a step: thrown by the hook, nothing after it runs.
struct Died {};

// Builds an update in which every check passes. A test spoils one thing and then calls run() or
// verify(), so the outcome can be put down to that one change. The host hooks answer from the
// fields below and keep a pointer to this object, which therefore must not be copied or moved.
struct Prepared {
  test::LinkDir dir;
  fs::path root = dir.path() / "เกม JOV";
  fs::path W = workDir(root);
  fs::path T = root / "JOVLauncher.exe";
  runtimepatch::Signer signer;
  Bytes A = test::launcherImage({1, 0, 25, 0}, "A");
  Bytes B = test::launcherImage({1, 0, 26, 0}, "B");
  test::LauncherRelease rel = test::launcherRelease("1.0.26", B, signer);
  request req;
  Host host;
  // The launcher process as the worker sees it.
  Error openErr;
  fs::path parentImage = T;
  uint64_t parentCreated = kCreated;
  bool parentEnds = true;
  // Called from inside the wait for the launcher, which is after the acknowledgement and before
  // the swap: the moment at which another program could change the folder.
  std::function<void()> whileWaiting;
  // The ids the worker asked to open, in order, so a test can show that it opened the parent and
  // nothing else.
  std::vector<uint32_t> opened;
  // The restart: each call takes the next scripted error (none once they run out).
  std::vector<fs::path> relaunched;
  std::vector<Error> relaunchErrors;

  Prepared() {
    test::writeFile(T, test::str(A));
    // Equal to T, as the real preparation leaves it; the worker compares its own file with the
    // launcher's.
    test::writeFile(W / "worker" / "JOVLauncher.exe", test::str(A));
    useRelease(rel);
    req.Schema = 1;
    req.Parent = kParent;
    req.Created = kCreated;
    req.Token = kToken;
    req.OldVersion = "1.0.25";
    req.OldHash = runtimepatch::Hash(A);
    req.Release = rel.manifest;
    writeRequest();

    host.executable = [this](fs::path& exe) {
      exe = W / "worker" / "JOVLauncher.exe";
      return Error();
    };
    // A fixed id lets the tests compare "ready.json" as a whole text.
    host.processId = [] { return kWorker; };
    // The process object stays empty. That is enough because the other hooks ignore it and answer
    // from the fields.
    host.open = [this](uint32_t pid, sys::Process&) {
      opened.push_back(pid);
      return openErr;
    };
    host.image = [this](const sys::Process&, fs::path& image) {
      image = parentImage;
      return Error();
    };
    host.created = [this](const sys::Process&, uint64_t& c) {
      c = parentCreated;
      return Error();
    };
    // Returns at once, whatever time it is given. With parentEnds false it reports a wait that ran
    // out, so no test has to sit through one.
    host.waitFor = [this](const sys::Process&, std::chrono::milliseconds, bool& ended) {
      if (whileWaiting) whileWaiting();
      ended = parentEnds;
      return Error();
    };
    host.waits.parentExit = std::chrono::milliseconds(50);
    // Short pauses and a bound of 300 ms let a file that stays in use run through all its attempts
    // quickly.
    host.waits.swap = {.firstPause = std::chrono::milliseconds(1),
                       .longestPause = std::chrono::milliseconds(5),
                       .bound = std::chrono::milliseconds(300)};
    host.waits.acknowledgeMove = {.firstPause = std::chrono::milliseconds(1),
                                  .longestPause = std::chrono::milliseconds(1),
                                  .bound = std::chrono::milliseconds(300)};
    // The worker's other writes wait as long as the swap.
    sys::setFileWaits(host.waits.swap);
  }
  // The step hook and the waits are set through sys and not through host, so they would last
  // beyond this object. A hook left behind could still refer to a Prepared that is gone.
  ~Prepared() {
    sys::setFileStepHook({});
    sys::setFileWaits({});
  }

  // Changes the ZIP on disk and the request in memory, but not "request.json". After the
  // constructor, a test must call writeRequest() as well, or the worker reads the old
  // announcement.
  void useRelease(const test::LauncherRelease& r) {
    rel = r;
    req.Release = r.manifest;
    test::writeFile(W / "release.zip", test::str(r.zip));
  }
  void writeRequest() { test::writeFile(W / "request.json", json::encode(req)); }

  Error run() {
    return runWorker(root, "1.0.25", signer.publicKey,
                     [this](const fs::path& exe) {
                       // Recording the path first makes the size the number of this call. With one
                       // scripted error, call 1 finds 1 <= 1 and takes element 0, and call 2 finds
                       // 2 > 1 and succeeds.
                       relaunched.push_back(exe);
                       return relaunched.size() <= relaunchErrors.size() ? relaunchErrors[relaunched.size() - 1]
                                                                        : Error();
                     },
                     host);
  }
  // Runs the checks alone, without acknowledgement or swap. The opened parent and the request that
  // was read are dropped, as these tests look at the error and the executable.
  Error verify(Bytes& newExe) {
    sys::Process parent;
    request got;
    return verifyWorker(root, "1.0.25", signer.publicKey, host, newExe, parent, got);
  }
  std::string target() const { return test::readFile(T); }
  // A missing file becomes a text of its own, so a table row can expect it in the same column as a
  // written result.
  std::string resultText() const {
    return fs::exists(W / "result.json") ? test::readFile(W / "result.json") : "no result";
  }
};

std::string resultJSON(const std::string& error, const std::string& version) {
  return json::encode(result{error, version});
}

TEST(VerifyWorker, ChecksEverythingTheLauncherPrepared) {
  // A valid signer that the worker was not told to trust. A row captures it by reference, so it
  // has to outlive the table.
  runtimepatch::Signer other;
  struct Case {
    const char* name;
    std::function<void(Prepared&)> setup;
    std::string want;
  };
  const std::string badRequest = "คำขอติดตั้ง Launcher ไม่ถูกต้อง";
  const std::string notParent = "โปรแกรมต้นทางไม่ตรงกับคำขออัปเดต";
  // Makes a setup step out of a change to the request and saves the result, since the worker reads
  // the file and not the object.
  auto editRequest = [](std::function<void(request&)> edit) {
    return [edit](Prepared& p) {
      edit(p.req);
      p.writeRequest();
    };
  };
  // Each row breaks one thing in a folder that is otherwise valid. The oversized request is the
  // valid JSON followed by 65536 spaces, so its length is the only fault. A ZIP one byte longer or
  // shorter gets the text about size, while a changed byte at the same length has to be caught by
  // the digest.
  const Case cases[] = {
      {"started from the launcher folder itself",
       [](Prepared& p) {
         p.host.executable = [&p](fs::path& exe) {
           exe = p.T;
           return Error();
         };
       },
       "ตัวติดตั้งต้องทำงานจากโฟลเดอร์ Launcher เท่านั้น"},
      {"own path unknown",
       [](Prepared& p) { p.host.executable = [](fs::path&) { return Error::make("unknown"); }; },
       "ตัวติดตั้งต้องทำงานจากโฟลเดอร์ Launcher เท่านั้น"},
      {"parent is the worker itself", editRequest([](request& r) { r.Parent = kWorker; }), badRequest},
      {"parent 0", editRequest([](request& r) { r.Parent = 0; }), badRequest},
      {"token of 31 characters", editRequest([](request& r) { r.Token.pop_back(); }), badRequest},
      {"schema 2", editRequest([](request& r) { r.Schema = 2; }), badRequest},
      {"asked of another version", editRequest([](request& r) { r.OldVersion = "1.0.24"; }), badRequest},
      {"request over 64 KiB",
       [](Prepared& p) { test::writeFile(p.W / "request.json", json::encode(p.req) + std::string(65536, ' ')); },
       "ข้อมูลอัปเดตใหญ่เกินกำหนด"},
      {"announcement changed", editRequest([](request& r) { r.Release.Patch.Size = 0; }), "ประกาศ Launcher ไม่ถูกต้อง"},
      {"same version as the worker",
       [](Prepared& p) {
         // The release is complete and properly signed, so the only objection left is that 1.0.25
         // is not higher than the running version.
         p.useRelease(test::launcherRelease("1.0.25", p.B, p.signer));
         p.writeRequest();
       },
       "ไม่อนุญาตลดเวอร์ชัน Launcher"},
      {"worker copy differs from the launcher",
       [](Prepared& p) { test::writeFile(p.W / "worker" / "JOVLauncher.exe", "MZ something else"); },
       "ตัวติดตั้งไม่ตรงกับ Launcher เดิม"},
      {"release one byte longer",
       [](Prepared& p) { test::writeFile(p.W / "release.zip", test::str(p.rel.zip) + "x"); },
       "ขนาดไฟล์อัปเดตเปลี่ยนไป"},
      {"release one byte shorter",
       [](Prepared& p) { test::writeFile(p.W / "release.zip", test::str(p.rel.zip).substr(1)); },
       "ขนาดไฟล์อัปเดตเปลี่ยนไป"},
      {"release with one byte changed",
       [](Prepared& p) {
         std::string z = test::str(p.rel.zip);
         // Flipping one bit keeps the length, so the check of the size passes and the digest has
         // to find the change.
         z[z.size() / 2] ^= 1;
         test::writeFile(p.W / "release.zip", z);
       },
       "ขนาดหรือ SHA-256 ของแพตช์ไม่ตรง"},
      {"release signed with another key",
       [&other](Prepared& p) {
         // Size and digest fit this ZIP and the request is rewritten to match. Only the key
         // differs from the one that verify() passes in.
         p.useRelease(test::launcherRelease("1.0.26", p.B, other));
         p.writeRequest();
       },
       "ลายเซ็นแพตช์ไม่ถูกต้อง"},
      {"parent cannot be opened", [](Prepared& p) { p.openErr = Error::make("no such process"); }, "no such process"},
      {"parent started at another time", [](Prepared& p) { p.parentCreated = kCreated + 1; }, notParent},
      {"parent runs another program", [](Prepared& p) { p.parentImage = p.root / "Other.exe"; }, notParent},
      {"parent's image unknown",
       [](Prepared& p) { p.host.image = [](const sys::Process&, fs::path&) { return Error::make("denied"); }; },
       notParent},
  };
  for (const Case& c : cases) {
    Prepared p;
    c.setup(p);
    Bytes newExe;
    EXPECT_EQ(textOf(p.verify(newExe)), c.want) << c.name;
    // A refused update must hand out no executable, at whichever check it stopped.
    EXPECT_TRUE(newExe.empty()) << c.name;
  }

  // The same folder without any fault, to show that the rows above fail because of their change
  // and not because of the setup.
  Prepared p;
  Bytes newExe;
  ASSERT_FALSE(p.verify(newExe));
  EXPECT_EQ(newExe, p.B);
  EXPECT_EQ(p.opened, std::vector<uint32_t>{kParent});
  // A missing request is the file system's own error.
  fs::remove(p.W / "request.json");
  EXPECT_TRUE(sys::notFound(p.verify(newExe)));
}

TEST(RunWorker, SwapsAcknowledgesAndRestarts) {
  Prepared p;
  ASSERT_EQ(textOf(p.run()), "ok");
  EXPECT_EQ(p.target(), test::str(p.B));
  // The old launcher is kept aside even after a success, while the candidate is gone because it
  // was moved onto T and not copied.
  EXPECT_EQ(test::readFile(p.W / "previous.bin"), test::str(p.A));
  EXPECT_FALSE(fs::exists(p.W / "candidate.bin"));
  EXPECT_EQ(test::readFile(p.W / "ready.json"), "{\"token\":\"" + kToken + "\",\"pid\":777}");
  // The journal names both launchers by hash, so what lies in T can be recognised as the old or
  // the new one.
  EXPECT_EQ(test::readFile(p.W / "journal.json"), "{\"old_hash\":\"" + runtimepatch::Hash(p.A) + "\",\"new_hash\":\"" +
                                                      runtimepatch::Hash(p.B) + "\"}");
  EXPECT_EQ(p.resultText(), resultJSON("", "1.0.26"));
  // The worker restarts by the canonical path of the folder, which can be spelled differently from
  // p.root, so the expected path is built from it too.
  fs::path canonical;
  ASSERT_FALSE(canonicalRoot(p.root, canonical));
  EXPECT_EQ(p.relaunched, std::vector<fs::path>{canonical / "JOVLauncher.exe"});
  // The worker has let go of the guard.
  std::function<void()> release;
  // Taking the guard here would fail if the run had kept it.
  ASSERT_FALSE(guard(p.root, false, release));
  release();
}

// What one run of the worker leaves: the target, "result.json" and the restarts.
struct Outcome {
  const char* name;
  std::function<void(Prepared&)> setup;
  std::string error;
  // A function and not a text, because A and B belong to the Prepared of that run, which does not
  // exist yet when the table is built.
  std::function<std::string(const Prepared&)> target;  // T's bytes afterwards
  std::string result;                                  // "no result" when none was written
  size_t relaunches;
};

// One run is judged from all sides together: the returned error, the file in T, the saved result
// and the restarts. A right message with the wrong launcher in place still fails.
void expectOutcome(const Outcome& c) {
  Prepared p;
  c.setup(p);
  EXPECT_EQ(textOf(p.run()), c.error) << c.name;
  EXPECT_EQ(p.target(), c.target(p)) << c.name;
  EXPECT_EQ(p.resultText(), c.result) << c.name;
  EXPECT_EQ(p.relaunched.size(), c.relaunches) << c.name;
  for (const fs::path& exe : p.relaunched) EXPECT_EQ(exe.filename(), "JOVLauncher.exe") << c.name;
}

auto oldExe = [](const Prepared& p) { return test::str(p.A); };
auto newExe = [](const Prepared& p) { return test::str(p.B); };

// Fails the move of the candidate onto T while busy() says so; counts the attempts.
void failSwaps(std::shared_ptr<int> attempts, std::function<Error(int attempt)> busy) {
  // The worker's own copy has the same file name, so its folder is excluded. Putting the old
  // launcher back is also a replace onto T and would be counted as well. The counter is shared
  // because the hook outlives this call and the test may read it afterwards.
  sys::setFileStepHook([attempts, busy](std::string_view step, const fs::path& p) -> Error {
    if (step != "replace" || p.filename() != "JOVLauncher.exe" || p.parent_path().filename() == "worker") return {};
    return busy(++*attempts);
  });
}

// Up to the end of the wait a failure is only returned: no result is saved and nothing is
// restarted, as the old launcher may still be running.
TEST(RunWorker, BeforeTheSwapNothingChanges) {
  const Outcome cases[] = {
      {"the launcher does not end",
       [](Prepared& p) { p.parentEnds = false; },
       "โปรแกรมเดิมยังไม่ปิด จึงยังไม่ได้เปลี่ยน Launcher",
       oldExe,
       "no result",
       0},
      {"waiting for the launcher fails",
       [](Prepared& p) {
         p.host.waitFor = [](const sys::Process&, std::chrono::milliseconds, bool&) { return Error::make("wait failed"); };
       },
       "wait failed",
       oldExe,
       "no result",
       0},
      {"the launcher's file changed before the acknowledgement",
       [](Prepared& p) { test::writeFile(p.T, "MZ changed"); },
       "Launcher เดิมเปลี่ยนไป จะไม่เขียนทับ",
       [](const Prepared&) { return std::string("MZ changed"); },
       "no result",
       0},
  };
  for (const Outcome& c : cases) expectOutcome(c);

  // The same refusal looked at on disk. The acknowledgement comes before the wait and the backup
  // after it, so a launcher that does not end leaves the first without the second.
  Prepared p;
  p.parentEnds = false;
  (void)p.run();
  EXPECT_FALSE(fs::exists(p.W / "previous.bin"));
  EXPECT_TRUE(fs::exists(p.W / "ready.json"));
}

// Once the old launcher has ended, nobody is left to receive the returned error. Each of these
// failures is therefore also saved in "result.json" under the old version, and a launcher is
// started again to show it.
TEST(RunWorker, AFailedInstallLeavesTheOldLauncherAndSaysWhy) {
  const std::string busyText = "เปลี่ยน Launcher ไม่ได้ กรุณาปิดหน้าต่าง JOV อื่นแล้วลองใหม่: ";
  const Outcome cases[] = {
      {"the launcher's file replaced while waiting",
       [](Prepared& p) { p.whileWaiting = [&p] { test::writeFile(p.T, "MZ replaced"); }; },
       "Launcher เปลี่ยนระหว่างรอติดตั้ง จะไม่เขียนทับ",
       [](const Prepared&) { return std::string("MZ replaced"); },
       resultJSON("Launcher เปลี่ยนระหว่างรอติดตั้ง จะไม่เขียนทับ", "1.0.25"),
       1},
      {"the new executable says another version",
       [](Prepared& p) {
         // The package says 1.0.26 and the image inside says 1.0.27. Signature and digest are
         // right, so the checks before the acknowledgement let it pass, and the version is
         // compared during the installation.
         p.useRelease(test::launcherRelease("1.0.26", test::launcherImage({1, 0, 27, 0}), p.signer));
         p.writeRequest();
       },
       "เวอร์ชัน EXE ใหม่ไม่ตรงกับแพ็กเกจ",
       oldExe,
       resultJSON("เวอร์ชัน EXE ใหม่ไม่ตรงกับแพ็กเกจ", "1.0.25"),
       1},
      {"the target stays in use",
       [](Prepared&) {
         // Code 5 means access denied, which may pass, so the move is repeated until the bound of
         // 300 ms and the last error is reported.
         failSwaps(std::make_shared<int>(0), [](int) { return Error::system(5, "in use"); });
       },
       busyText + "in use",
       oldExe,
       resultJSON(busyText + "in use", "1.0.25"),
       1},
      {"a move that cannot work is not tried again",
       [](Prepared&) {
         // Code 2 means that a file was not found, which waiting does not cure. A second attempt
         // would bring the text "tried again" into the message, and the row would fail.
         failSwaps(std::make_shared<int>(0), [](int attempt) {
           return attempt == 1 ? Error::system(2, "gone") : Error::make("tried again");
         });
       },
       busyText + "gone",
       oldExe,
       resultJSON(busyText + "gone", "1.0.25"),
       1},
      {"the new launcher reads back wrong",
       [](Prepared& p) {
         // The candidate is spoiled on its way: what lands in T is not the new executable.
         sys::setFileStepHook([&p](std::string_view step, const fs::path& path) -> Error {
           // The candidate exists only until the first move. When the backup is moved back onto T
           // it is gone, so the hook leaves that second move alone and the restore works.
           if (step == "replace" && path == p.T && fs::exists(p.W / "candidate.bin"))
             test::writeFile(p.W / "candidate.bin", "MZ spoiled");
           return {};
         });
       },
       "ตรวจ Launcher ใหม่ไม่ผ่าน",
       oldExe,
       resultJSON("ตรวจ Launcher ใหม่ไม่ผ่าน", "1.0.25"),
       1},
      {"the read-back fails and so does the restore",
       [](Prepared& p) {
         sys::setFileStepHook([&p](std::string_view step, const fs::path& path) -> Error {
           if (step != "replace" || path != p.T) return {};
           // Tells the two moves onto T apart. While the candidate is there this is the swap,
           // which goes through with spoiled bytes. Afterwards it is the restore, which is
           // refused, so the spoiled file stays in T and both errors are joined.
           if (fs::exists(p.W / "candidate.bin")) {
             test::writeFile(p.W / "candidate.bin", "MZ spoiled");
             return {};
           }
           return Error::make("restore failed");
         });
       },
       "ตรวจ Launcher ใหม่ไม่ผ่าน\nrestore failed",
       [](const Prepared&) { return std::string("MZ spoiled"); },
       resultJSON("ตรวจ Launcher ใหม่ไม่ผ่าน\nrestore failed", "1.0.25"),
       1},
      {"the new launcher cannot be started",
       [](Prepared& p) { p.relaunchErrors = {Error::make("boom")}; },
       "เปิด Launcher ใหม่ไม่ได้: boom",
       oldExe,
       resultJSON("เปิด Launcher ใหม่ไม่ได้: boom", "1.0.25"),
       2},
      {"nor can the old one be put back",
       [](Prepared& p) {
         // The first start fails and the restore is refused, so the new launcher stays in T. A
         // start is tried once more all the same, which makes two restarts.
         p.relaunchErrors = {Error::make("boom")};
         sys::setFileStepHook([&p](std::string_view step, const fs::path& path) -> Error {
           return step == "replace" && path == p.T && !fs::exists(p.W / "candidate.bin") ? Error::make("restore failed")
                                                                                          : Error();
         });
       },
       "เปิด Launcher ใหม่ไม่ได้: boom\nคืน Launcher เดิมไม่ได้: restore failed",
       newExe,
       resultJSON("เปิด Launcher ใหม่ไม่ได้: boom\nคืน Launcher เดิมไม่ได้: restore failed", "1.0.25"),
       2},
      {"nor started again",
       [](Prepared& p) { p.relaunchErrors = {Error::make("boom"), Error::make("again")}; },
       "เปิด Launcher ใหม่ไม่ได้: boom\nagain",
       oldExe,
       resultJSON("เปิด Launcher ใหม่ไม่ได้: boom", "1.0.25"),
       2},
  };
  // In the last row the returned error ends in "again" but the saved result does not, since it
  // tells only why the new launcher was given up.
  for (const Outcome& c : cases) expectOutcome(c);
}

TEST(RunWorker, ASwapRefusedForAWhileSucceedsLater) {
  Prepared p;
  auto attempts = std::make_shared<int>(0);
  // Code 32 is Windows' sharing violation. Attempts 1 and 2 are refused and the third passes; the
  // count of 3 shows that nothing was moved onto T after that.
  failSwaps(attempts, [](int attempt) { return attempt <= 2 ? Error::system(32, "sharing violation") : Error(); });
  ASSERT_EQ(textOf(p.run()), "ok");
  EXPECT_EQ(*attempts, 3);
  EXPECT_EQ(p.target(), test::str(p.B));

  // The error of the last attempt stays recognisable inside the message.
  Prepared q;
  // Here the file is never let go, so the message ends with the error of the last attempt.
  failSwaps(std::make_shared<int>(0), [](int) { return Error::system(5, "in use"); });
  Error e = q.run();
  EXPECT_TRUE(hasSystemCode(e, 5)) << textOf(e);
}

TEST(RunWorker, TheAcknowledgementWaitsForTheLauncherToLetGoOfItsCopy) {
  // The launcher reads "ready.json" every few milliseconds: a move over it can be refused
  // for a moment, which must not end the update.
  Prepared p;
  // With an older file in place the new one has to be moved over it, and the changed token proves
  // that this happened.
  test::writeFile(p.W / "ready.json", "{\"token\":\"an earlier update\"}");
  auto asks = std::make_shared<int>(0);
  sys::setFileStepHook([asks](std::string_view step, const fs::path& path) -> Error {
    if (step != "replace" || path.filename() != "ready.json") return {};
    ++*asks;
    // Requests 2 to 4 are refused as if the file were open, while the first and those from 5 on
    // pass. Matching the file name keeps the swap of the launcher out of it.
    return *asks >= 2 && *asks <= 4 ? Error::system(32, "open for reading") : Error();
  });
  ASSERT_EQ(textOf(p.run()), "ok");
  EXPECT_EQ(test::readFile(p.W / "ready.json"), "{\"token\":\"" + kToken + "\",\"pid\":777}");
  EXPECT_EQ(p.target(), test::str(p.B));
}

TEST(RunWorker, DyingAtAnyFileStepLeavesOneWholeLauncher) {
  // Run k dies at its k-th file step, each time in a new folder. The loop ends with the first k
  // that the run does not reach, so steps added to the worker later are covered without a change
  // here.
  for (int k = 1;; ++k) {
    Prepared p;
    auto seen = std::make_shared<int>(0);
    // Set after the folder was prepared, so only the worker's own steps are counted.
    sys::setFileStepHook([seen, k](std::string_view, const fs::path&) -> Error {
      if (++*seen == k) throw Died();
      return {};
    });
    bool died = false;
    try {
      (void)p.run();
    } catch (const Died&) {
      died = true;
    }
    // A run that finished has counted fewer than k steps. With the hook still set, a step taken by
    // the checks below could reach k and throw outside the try block.
    sys::setFileStepHook({});
    const std::string t = p.target();
    // Either launcher will do, but it must be complete: a mixed or missing file would leave the
    // player with nothing to start.
    EXPECT_TRUE(t == test::str(p.A) || t == test::str(p.B)) << "died at step " << k;
    // Only the worker's own folder may hold a half-written temporary.
    std::vector<std::string> names;
    ASSERT_FALSE(sys::listDirectory(p.root, names));
    // Sorted because the order of a directory listing is not fixed. "JOVLauncher.exe" comes first,
    // since 'L' sorts before '_'.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"JOVLauncher.exe", "JOV_data"})) << "died at step " << k;
    if (!died) {
      EXPECT_EQ(t, test::str(p.B));
      // With n steps in a full run the loop ends at k = n + 1, so this asks for at least ten. It
      // catches a hook that is no longer called, which would otherwise end the loop at once and
      // pass.
      EXPECT_GT(k, 10);
      break;
    }
  }
}

TEST(ConsumeResult, HandsTheFailureOverOnce) {
  test::LinkDir t;
  const fs::path root = t.path() / "เกม JOV";
  const fs::path file = workDir(root) / "result.json";
  fs::create_directories(root);
  // Starts with old text to show that a call without a result clears it and does not leave it
  // standing.
  std::string failure = "stale";

  // Only the launcher folder exists so far. A missing result is the ordinary case and no error.
  ASSERT_FALSE(ConsumeResult(root, failure));
  EXPECT_EQ(failure, "");

  test::writeFile(file, resultJSON("เปิด Launcher ใหม่ไม่ได้: boom\nคืน Launcher เดิมไม่ได้: x", "1.0.25"));
  ASSERT_FALSE(ConsumeResult(root, failure));
  EXPECT_EQ(failure, "เปิด Launcher ใหม่ไม่ได้: boom\nคืน Launcher เดิมไม่ได้: x");
  // Deleting the file is what makes the message appear once; the second call finds nothing and
  // returns an empty text.
  EXPECT_FALSE(fs::exists(file));
  ASSERT_FALSE(ConsumeResult(root, failure));
  EXPECT_EQ(failure, "");

  // A success has no failure to report, but its file is used up in the same way.
  test::writeFile(file, resultJSON("", "1.0.26"));
  ASSERT_FALSE(ConsumeResult(root, failure));
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(fs::exists(file));

  // Unreadable outcomes stay where they are.
  for (const std::string& content : {resultJSON("x", "1.0.25") + std::string(65536, ' '), std::string("{\"error\":")}) {
    test::writeFile(file, content);
    Error e = ConsumeResult(root, failure);
    EXPECT_TRUE(e);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(fs::exists(file));
  }
  test::writeFile(file, resultJSON("x", "1.0.25") + std::string(65536, ' '));
  EXPECT_EQ(textOf(ConsumeResult(root, failure)), "ข้อมูลอัปเดตใหญ่เกินกำหนด");

  // A launcher folder that does not exist is an error, unlike a missing result in a folder that
  // does.
  EXPECT_TRUE(sys::notFound(ConsumeResult(t.path() / "missing", failure)));

  // Behind a link, nothing is read or deleted.
  const fs::path linked = t.path() / "linked";
  const fs::path elsewhere = t.path() / "elsewhere";
  fs::create_directories(linked);
  // A readable result lies exactly where the link leads, so only the check for links can stop it
  // from being consumed.
  test::writeFile(elsewhere / "launcher-update" / "result.json", resultJSON("x", "1.0.25"));
  // The third argument asks for a folder link. Where none can be made, only the rest of the test
  // is skipped; the checks above have already run.
  if (!test::makeLink(elsewhere, linked / "JOV_data", true)) GTEST_SKIP() << "no folder links here";
  EXPECT_EQ(textOf(ConsumeResult(linked, failure)), "เส้นทางอัปเดตต้องไม่เป็นลิงก์");
  EXPECT_TRUE(fs::exists(elsewhere / "launcher-update" / "result.json"));
}

}  // namespace
}  // namespace jov::launcherupdate

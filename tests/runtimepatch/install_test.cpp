#include "runtimepatch/install.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "base/json.h"
#include "../sys/link_maker.h"
#include "gamefolder_fixture.h"
#include "runtimepatch/fileops.h"
#include "runtimepatch/local.h"
#include "sys/file_retry.h"

namespace fs = std::filesystem;
using namespace jov::runtimepatch;
using jov::Error;
using jov::test::readFile;
using jov::test::snapshot;
using jov::test::writeFile;

namespace {

std::string text(const Error& e) { return e ? e.text() : "ok"; }

// Stands for a process that dies at a step: thrown by the hook, nothing rolls back.
struct Crash : std::runtime_error {
  Crash() : std::runtime_error("crash") {}
};

// Counts the file-system steps and fails (or crashes at) the k-th one; 0 never.
struct StepHook {
  int count = 0;
  int failAt = 0;
  bool crash = false;
  std::string failedStep;
  StepHook() {
    jov::sys::setFileStepHook([this](std::string_view step, const fs::path& p) -> Error {
      if (++count != failAt) return {};
      failedStep = std::string(step) + " " + p.filename().string();
      if (crash) throw Crash();
      return jov::errorf("injected failure at %s", failedStep);
    });
  }
  ~StepHook() { jov::sys::setFileStepHook({}); }
};

struct Game {
  jov::test::TempDir dir;
  std::string root = jov::test::rootText(dir.path());
  fs::path path(const std::string& rel) const { return dir.path() / rel; }
};

// A game folder with release v1 installed and the user's own loader settings.
void installV1(Game& g) {
  // Laid directly rather than installed: the fault tests build this folder a hundred times.
  auto v1 = jov::test::release("1.0.0", "v1");
  for (const auto& [path, data] : v1.contents) writeFile(g.path(path), std::string(data.begin(), data.end()));
  writeFile(g.path("JOV_data/patcher/installed.json"), jov::json::encodeIndent(v1.pkg));
  writeFile(g.path("VEL2_DATA/vel2config.ini"), "; mine\r\n[VEL2]\r\nUseVelpAutoload=0\r\nBulletinBlockMode=2\r\n");
  writeFile(g.path("Vevidada.exe"), "MZ game");
}

TEST(Install, ReplacesFilesKeepsUserConfigAndWritesList) {
  Game g;
  installV1(g);
  std::string userConfig = readFile(g.path("VEL2_DATA/vel2config.ini"));
  auto v2 = jov::test::release("1.1.0", "v2");
  ASSERT_EQ(text(install(g.root, v2.pkg, v2.contents, replace)), "ok");

  for (const auto& [path, data] : v2.contents) {
    if (path == "VEL2_DATA/vel2config.ini") continue;
    EXPECT_EQ(readFile(g.path(path)), std::string(data.begin(), data.end())) << path;
  }
  EXPECT_EQ(readFile(g.path("VEL2_DATA/vel2config.ini")), userConfig);
  EXPECT_EQ(readFile(g.path("VEL2_DATA/extra/v1/data.bin")), std::string("\0\1\2v1", 5));  // not the package's
  EXPECT_FALSE(fs::exists(g.path("JOV_data/patcher/pending.json")));
  EXPECT_EQ(ReadInstalled(g.root), v2.pkg);
  EXPECT_EQ(text(LocalReady(g.root)), "ok");

  // Two-space indentation, members in order, no line feed at the end.
  std::string want = "{\n  \"schema\": 2,\n  \"version\": \"1.1.0\",\n  \"files\": [\n";
  for (size_t i = 0; i < v2.pkg.Files.size(); ++i) {
    const auto& f = v2.pkg.Files[i];
    want += "    {\n      \"path\": \"" + f.Path + "\",\n      \"size\": " + std::to_string(f.Size) +
            ",\n      \"sha256\": \"" + f.SHA256 + "\"\n    }" + (i + 1 < v2.pkg.Files.size() ? ",\n" : "\n");
  }
  want += "  ]\n}";
  EXPECT_EQ(readFile(g.path("JOV_data/patcher/installed.json")), want);

  // The backup holds what was there before, at the same relative paths; no temporary is left.
  std::vector<fs::path> releases;
  for (auto& e : fs::directory_iterator(g.path("JOV_data/patcher/backups"))) releases.push_back(e.path());
  ASSERT_EQ(releases.size(), 1u);
  bool found = false;
  for (auto& r : releases) {
    std::string name = r.filename().string();
    EXPECT_TRUE(name.starts_with("release-") && name.find_first_not_of("0123456789", 8) == std::string::npos) << name;
    if (fs::exists(r / "VEL2_DATA/vel2config.ini")) {
      found = true;
      EXPECT_EQ(readFile(r / "VEL2_DATA/vel2config.ini"), userConfig);
      EXPECT_EQ(readFile(r / "VEL2Loader.exe"), "MZ loader v1");
    }
  }
  EXPECT_TRUE(found);
  for (auto& e : fs::recursive_directory_iterator(g.dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".jov-")) << e.path();
}

TEST(Install, UnusableConfigIsReplaced) {
  Game g;
  installV1(g);
  writeFile(g.path("VEL2_DATA/vel2config.ini"), "broken\n");
  auto v2 = jov::test::release("1.1.0", "v2");
  ASSERT_EQ(text(install(g.root, v2.pkg, v2.contents, replace)), "ok");
  auto& cfg = v2.contents["VEL2_DATA/vel2config.ini"];
  EXPECT_EQ(readFile(g.path("VEL2_DATA/vel2config.ini")), std::string(cfg.begin(), cfg.end()));
}

// A package that spells the configuration in capitals names the player's file all the
// same: a usable one is kept, and it is judged by its section line, not its digest.
TEST(Install, ConfigInOtherLetterCaseIsTheConfig) {
  Game g;
  installV1(g);
  auto v2 = jov::test::release("1.1.0", "v2");
  const std::string spelled = "VEL2_DATA/VEL2CONFIG.INI";
  for (auto& f : v2.pkg.Files)
    if (f.Path == "VEL2_DATA/vel2config.ini") f.Path = spelled;
  v2.contents[spelled] = v2.contents["VEL2_DATA/vel2config.ini"];
  v2.contents.erase("VEL2_DATA/vel2config.ini");
  // The player's file under that spelling, as a case-blind file system shows it.
  fs::remove(g.path("VEL2_DATA/vel2config.ini"));
  const std::string mine = "; mine\r\n[VEL2]\r\nBulletinBlockMode=2\r\n";
  writeFile(g.path(spelled), mine);
  ASSERT_EQ(text(install(g.root, v2.pkg, v2.contents, replace)), "ok");
  EXPECT_EQ(readFile(g.path(spelled)), mine);
  EXPECT_EQ(ReadInstalled(g.root), v2.pkg);
}

TEST(Install, RefusalsBeforeAnyChange) {
  auto v2 = jov::test::release("1.1.0", "v2");
  struct Case {
    std::string name;
    std::function<void(Game&)> prepare;
    std::string want;
  } cases[] = {
      {"folder where a file belongs", [](Game& g) {
         fs::remove(g.path("VEL2_DATA/VELP/Original-EF.velp"));
         fs::create_directories(g.path("VEL2_DATA/VELP/Original-EF.velp"));
       },
       "ปฏิเสธลิงก์หรือชนิดไฟล์ผิดปกติ: VEL2_DATA/VELP/Original-EF.velp"},
      {"file where a folder belongs", [](Game& g) {
         fs::remove_all(g.path("VEL2_DATA/extra"));
         writeFile(g.path("VEL2_DATA/extra"), "x");
       },
       "ปฏิเสธลิงก์หรือชนิดไฟล์ผิดปกติ: VEL2_DATA/extra/v2/data.bin"},
      {"installed list is a folder",
       [](Game& g) {
         fs::remove(g.path("JOV_data/patcher/installed.json"));
         fs::create_directories(g.path("JOV_data/patcher/installed.json"));
       },
       "ปฏิเสธไฟล์หรือลิงก์ผิดประเภท: installed.json"},
  };
  for (const auto& c : cases) {
    Game g;
    installV1(g);
    c.prepare(g);
    auto before = snapshot(g.dir.path());
    EXPECT_EQ(text(install(g.root, v2.pkg, v2.contents, replace)), c.want) << c.name;
    EXPECT_EQ(snapshot(g.dir.path()), before) << c.name;
  }
  Game g;
  auto bad = v2;
  bad.pkg.Version = "1.1";
  EXPECT_EQ(text(install(g.root, bad.pkg, bad.contents, replace)), "เวอร์ชันไม่ถูกต้อง: 1.1");
  EXPECT_TRUE(fs::is_empty(g.dir.path()));
}

// Short waits for a file another program holds; the bound is far above what the tests'
// short holds need and far below a test's patience.
constexpr jov::sys::RetryWaits quickWaits{std::chrono::milliseconds(1), std::chrono::milliseconds(4),
                                          std::chrono::milliseconds(200)};

// The third file stays locked, past the bound and through the rollback: the first two
// are put back, the locked one (never replaced) is left alone, the journal is gone and the
// installed list is as before.
TEST(Install, FailedReplaceRollsBack) {
  Game g;
  installV1(g);
  auto before = snapshot(g.dir.path());
  auto v2 = jov::test::release("1.1.0", "v2");
  jov::sys::FileWaitScope quick(jov::Context::background(), quickWaits);
  jov::sys::setFileStepHook([&](std::string_view step, const fs::path& p) -> Error {
    if (step == "replace" && p == g.path("velrconvert.exe")) return Error::system(32, "sharing violation");
    return {};
  });
  Error e = install(g.root, v2.pkg, v2.contents, replace);
  jov::sys::setFileStepHook({});
  EXPECT_EQ(text(e), "ติดตั้ง velrconvert.exe ไม่สำเร็จ: sharing violation");
  EXPECT_EQ(snapshot(g.dir.path()), before);
}

// Another program holds what one file step works on, as a scanner holds a file it looks
// at: the k-th step (and each try of it again) fails with a sharing violation, for n tries
// or until the step gives up, after which the holder lets go.
struct HeldStep {
  int k = 0;
  int n = 0;  // 0: held until the step gives up
  int count = 0;
  int refused = 0;
  std::string holding;  // the held step and its path, while held
  std::vector<std::string> seen;
  HeldStep() {
    jov::sys::setFileStepHook([this](std::string_view step, const fs::path& p) -> Error {
      std::string here = std::string(step) + " " + jov::sys::u8string(p);
      seen.push_back(here);
      if (++count == k) holding = here;
      if (holding.empty()) return {};
      if (here != holding || (n && refused == n)) {
        holding.clear();
        return {};
      }
      ++refused;
      return Error::system(32, "held");
    });
  }
  ~HeldStep() { jov::sys::setFileStepHook({}); }
};

// The install's own steps held in turn, below the bound (it goes through byte for byte) and
// past it (it fails just as after one refusal today, and the folder is as before).
TEST(Install, HeldFileStepsWaitThenFailAsBefore) {
  auto v2 = jov::test::release("1.1.0", "v2");
  jov::sys::FileWaitScope quick(jov::Context::background(), quickWaits);
  std::vector<std::string> steps;
  std::map<std::string, std::string> installed;
  {
    Game g;
    installV1(g);
    HeldStep clean;
    ASSERT_EQ(text(install(g.root, v2.pkg, v2.contents, replace)), "ok");
    installed = snapshot(g.dir.path());
    for (const std::string& s : clean.seen) {
      const size_t space = s.find(' ');
      steps.push_back(s.substr(0, space) + " " +
                      jov::sys::u8path(s.substr(space + 1)).lexically_relative(g.dir.path()).generic_string());
    }
  }
  const std::string backupDir = "JOV_data/patcher/backups/release-";
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> is;  // the step, "name relative-path"
    std::string failsAs;
  } cases[] = {
      {"backup copy", [&](const std::string& s) { return s.starts_with("replace " + backupDir) && s.ends_with("/VEL2Loader.exe"); },
       "held"},
      {"journal", [](const std::string& s) { return s == "replace JOV_data/patcher/pending.json"; }, "held"},
      {"temporary of a package file", [](const std::string& s) { return s == "create ."; }, "held"},
      {"package file", [](const std::string& s) { return s == "replace velrconvert.exe"; },
       "ติดตั้ง velrconvert.exe ไม่สำเร็จ: held"},
      {"installed list", [](const std::string& s) { return s == "replace JOV_data/patcher/installed.json"; }, "held"},
      {"journal removal", [](const std::string& s) { return s == "remove JOV_data/patcher/pending.json"; }, "held"},
  };
  for (const Case& c : cases) {
    int k = 0;
    for (size_t i = 0; i < steps.size() && !k; ++i)
      if (c.is(steps[i])) k = static_cast<int>(i) + 1;
    ASSERT_GT(k, 0) << c.what;
    for (int n : {3, 0}) {
      Game g;
      installV1(g);
      auto before = snapshot(g.dir.path());
      HeldStep held;
      held.k = k;
      held.n = n;
      Error e = install(g.root, v2.pkg, v2.contents, replace);
      EXPECT_GE(held.refused, n ? n : 2) << c.what;
      if (n) {
        EXPECT_EQ(text(e), "ok") << c.what;
        EXPECT_EQ(snapshot(g.dir.path()), installed) << c.what;
      } else {
        EXPECT_EQ(text(e), c.failsAs) << c.what;
        EXPECT_TRUE(jov::hasSystemCode(e, 32)) << c.what;
        EXPECT_EQ(snapshot(g.dir.path()), before) << c.what;
      }
    }
  }
}

// Closing the launcher while a step waits for a held file ends the wait at once: the step
// fails as it would after the bound, and the install rolls back.
TEST(Install, CancellationEndsTheWaitAtOnce) {
  Game g;
  installV1(g);
  auto before = snapshot(g.dir.path());
  auto v2 = jov::test::release("1.1.0", "v2");
  auto [ctx, cancel] = jov::withCancel(jov::Context::background());
  jov::sys::FileWaitScope waits(ctx);  // the product's waits: ten seconds
  std::thread closing;
  jov::sys::setFileStepHook([&, cancel = cancel](std::string_view step, const fs::path& p) -> Error {
    if (step != "replace" || p != g.path("velrconvert.exe")) return {};
    if (!closing.joinable()) closing = std::thread([cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancel();
    });
    return Error::system(32, "held");
  });
  const auto start = std::chrono::steady_clock::now();
  Error e = install(g.root, v2.pkg, v2.contents, replace);
  const auto took = std::chrono::steady_clock::now() - start;
  jov::sys::setFileStepHook({});
  closing.join();
  EXPECT_EQ(text(e), "ติดตั้ง velrconvert.exe ไม่สำเร็จ: held");
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(snapshot(g.dir.path()), before);
}

// The rollback and the recovery of a cut-off install wait for a held file like the install:
// each puts the folder back whole instead of leaving the journal for the next start.
TEST(Install, RollbackAndRecoveryWaitForHeldFiles) {
  auto v2 = jov::test::release("1.1.0", "v2");
  jov::sys::FileWaitScope quick(jov::Context::background(), quickWaits);
  // Once armed (from -1 to 0), the restore of the first file is refused three times.
  auto holdRestore = [](const Game& g, std::shared_ptr<int> refused) {
    jov::sys::setFileStepHook([&g, refused](std::string_view step, const fs::path& p) -> Error {
      if (step == "replace" && p == g.path("VEL2Loader.exe") && *refused >= 0 && *refused < 3) {
        ++*refused;
        return Error::system(32, "held");
      }
      return {};
    });
  };
  {
    Game g;
    installV1(g);
    auto before = snapshot(g.dir.path());
    auto refused = std::make_shared<int>(-1);  // the install's own replace of it goes through
    holdRestore(g, refused);
    ReplaceFunc full = [&](const std::string& from, const std::string& to) -> Error {
      if (to.ends_with("velrconvert.exe")) return jov::errorf("disk full");
      Error e = replace(from, to);
      if (!e && to.ends_with("VEL2Loader.exe")) *refused = 0;
      return e;
    };
    EXPECT_EQ(text(install(g.root, v2.pkg, v2.contents, full)), "ติดตั้ง velrconvert.exe ไม่สำเร็จ: disk full");
    jov::sys::setFileStepHook({});
    EXPECT_EQ(*refused, 3);
    EXPECT_EQ(snapshot(g.dir.path()), before);
  }
  {
    Game g;
    installV1(g);
    auto before = snapshot(g.dir.path());
    jov::sys::setFileStepHook([&](std::string_view step, const fs::path& p) -> Error {
      if (step == "replace" && p == g.path("velrconvert.exe")) throw Crash();
      return {};
    });
    EXPECT_THROW(install(g.root, v2.pkg, v2.contents, replace), Crash);
    auto refused = std::make_shared<int>(0);
    holdRestore(g, refused);
    EXPECT_EQ(text(recoverPending(g.root, nullptr)), "ok");
    jov::sys::setFileStepHook({});
    EXPECT_EQ(*refused, 3);
    EXPECT_EQ(snapshot(g.dir.path()), before);
  }
}

TEST(Install, RollbackInEmptyFolderDeletesEverything) {
  Game g;
  auto v1 = jov::test::release("1.0.0", "v1");
  ReplaceFunc failLast = [&](const std::string& s, const std::string& t) -> Error {
    if (t.ends_with("data.bin")) return jov::errorf("disk full");
    return replace(s, t);
  };
  Error e = install(g.root, v1.pkg, v1.contents, failLast);
  EXPECT_EQ(text(e), "ติดตั้ง VEL2_DATA/extra/v1/data.bin ไม่สำเร็จ: disk full");
  EXPECT_TRUE(snapshot(g.dir.path()).empty());
}

// Every file-system step of an install made to fail in turn: the folder is as before,
// without a journal, with the old installed list.
TEST(Install, EveryStepFailingLeavesFolderUnchanged) {
  auto v2 = jov::test::release("1.1.0", "v2");
  int steps = 0;
  {
    Game g;
    installV1(g);
    StepHook count;
    ASSERT_EQ(text(install(g.root, v2.pkg, v2.contents, replace)), "ok");
    steps = count.count;
  }
  ASSERT_GT(steps, 40);
  for (int k = 1; k <= steps; ++k) {
    Game g;
    installV1(g);
    auto before = snapshot(g.dir.path());
    StepHook hook;
    hook.failAt = k;
    Error e = install(g.root, v2.pkg, v2.contents, replace);
    ASSERT_TRUE(e) << "step " << k << " " << hook.failedStep;
    // A failed read-back says so; every other failure carries the injected one.
    if (!e.text().starts_with("ตรวจไฟล์หลังติดตั้งไม่ผ่าน: ")) {
      EXPECT_NE(e.text().find("injected failure at " + hook.failedStep), std::string::npos) << e.text();
    }
    EXPECT_EQ(snapshot(g.dir.path()), before) << "step " << k << " " << hook.failedStep;
  }
}

// The process stops at every step in turn without rolling back; the next start's
// recovery brings back a byte-identical folder.
TEST(Install, CrashAtEveryStepIsRecovered) {
  auto v2 = jov::test::release("1.1.0", "v2");
  int steps = 0;
  {
    Game g;
    installV1(g);
    StepHook count;
    ASSERT_EQ(text(install(g.root, v2.pkg, v2.contents, replace)), "ok");
    steps = count.count;
  }
  int recovered = 0;
  for (int k = 1; k <= steps; ++k) {
    Game g;
    installV1(g);
    auto before = snapshot(g.dir.path());
    {
      StepHook hook;
      hook.failAt = k;
      hook.crash = true;
      EXPECT_THROW(install(g.root, v2.pkg, v2.contents, replace), Crash) << k;
    }
    if (fs::exists(g.path("JOV_data/patcher/pending.json"))) ++recovered;
    ASSERT_EQ(text(recoverPending(g.root, nullptr)), "ok") << "step " << k;
    EXPECT_EQ(snapshot(g.dir.path()), before) << "step " << k;
    EXPECT_FALSE(fs::exists(g.path("JOV_data/patcher/pending.json")));
  }
  EXPECT_GT(recovered, 20);  // the stops after the journal really were rolled back
}

// An install cut off just before its first replacement: the journal and every backup copy
// are on disk, nothing in the game folder has changed yet.
void crashAtFirstReplacement(const Game& g, const jov::test::PackageFixture& release) {
  StepHook hook;
  hook.crash = true;
  jov::sys::setFileStepHook([&](std::string_view step, const fs::path&) -> Error {
    if (step == "replace" && fs::exists(g.path("JOV_data/patcher/pending.json"))) throw Crash();
    return {};
  });
  EXPECT_THROW(install(g.root, release.pkg, release.contents, replace), Crash);
}

// The journal as written just before the first replacement.
TEST(Journal, FormatAndContent) {
  Game g;
  writeFile(g.path("VEL2Loader.exe"), "MZ old");
  auto v1 = jov::test::release("1.0.0", "v1");
  crashAtFirstReplacement(g, v1);
  journal j;
  std::string pending = readFile(g.path("JOV_data/patcher/pending.json"));
  ASSERT_FALSE(Decode(std::string_view(pending), j));
  ASSERT_TRUE(j.Backup.starts_with("release-"));
  std::string want = "{\n  \"backup\": \"" + j.Backup + "\",\n  \"originals\": {\n";
  // Keys in byte order: upper case before "_", digits before letters, lower case last.
  const char* order[] = {"VEL2Loader.exe", "VEL2_DATA/VELP/Original-EF.velp", "VEL2_DATA/extra/v1/data.bin",
                         "VEL2_DATA/vel2config.ini", "VELClient2.dll", "installed.json", "velrconvert.exe"};
  for (const char* k : order) {
    bool exists = std::string(k) == "VEL2Loader.exe";
    want += std::string("    \"") + k + "\": {\n      \"exists\": " + (exists ? "true" : "false") +
            ",\n      \"sha256\": \"" + (exists ? Hash(std::string_view("MZ old")) : "") + "\"\n    }" +
            (std::string(k) == "velrconvert.exe" ? "\n" : ",\n");
  }
  want += "  }\n}";
  EXPECT_EQ(pending, want);
  EXPECT_EQ(readFile(g.path("JOV_data/patcher/backups") / j.Backup / "VEL2Loader.exe"), "MZ old");
  // Every copy sits at its package path in the backup folder, the installed list at the top.
  ASSERT_FALSE(fs::exists(g.path("JOV_data/patcher/backups") / j.Backup / "JOV_data"));
  // Recovery deletes what the install created and restores the rest.
  ASSERT_EQ(text(recoverPending(g.root, nullptr)), "ok");
  EXPECT_EQ(snapshot(g.dir.path()), (std::map<std::string, std::string>{{"VEL2Loader.exe", "MZ old"}}));
}

TEST(Recover, RefusedJournals) {
  const std::string prefix = "กู้คืนแพตช์ที่ค้างไม่สำเร็จ: ";
  auto entries = [](bool withList) {
    std::map<std::string, savedFile> m{{"VEL2Loader.exe", {false, ""}}, {"VELClient2.dll", {false, ""}},
                                       {"velrconvert.exe", {false, ""}}};
    if (withList) m["installed.json"] = {false, ""};
    return m;
  };
  struct Case {
    std::string name;
    journal j;
    std::string want;
  } cases[] = {
      {"separator in backup", {"release-1/../x", entries(true)}, prefix + "ตำแหน่งสำรองแพตช์ไม่ถูกต้อง"},
      {"backslash in backup", {"release-1\\x", entries(true)}, prefix + "ตำแหน่งสำรองแพตช์ไม่ถูกต้อง"},
      {"not a release folder", {"backup-1", entries(true)}, prefix + "ตำแหน่งสำรองแพตช์ไม่ถูกต้อง"},
      {"no installed list entry", {"release-1", entries(false)}, prefix + "ข้อมูลกู้คืนไม่ครบ: installed.json"},
      {"bad path", {"release-1", [&] { auto m = entries(true); m["../x"] = {}; return m; }()},
       prefix + "ปฏิเสธตำแหน่งไฟล์: ../x"},
      {"damaged backup", {"release-1", [&] { auto m = entries(true); m["VELClient2.dll"] = {true, Hash(std::string_view("x"))}; return m; }()},
       prefix + "ไฟล์สำรองเสียหาย: VELClient2.dll"},
  };
  for (const auto& c : cases) {
    Game g;
    writeFile(g.path("VEL2Loader.exe"), "MZ keep");
    writeFile(g.path("JOV_data/patcher/backups/release-1/VELClient2.dll"), "y");
    std::string pending = jov::json::encodeIndent(c.j);
    writeFile(g.path("JOV_data/patcher/pending.json"), pending);
    EXPECT_EQ(text(recoverPending(g.root, nullptr)), c.want) << c.name;
    // Nothing is written and the journal stays for the next try.
    EXPECT_EQ(readFile(g.path("VEL2Loader.exe")), "MZ keep") << c.name;
    EXPECT_EQ(readFile(g.path("JOV_data/patcher/pending.json")), pending) << c.name;
  }

  Game g;
  std::map<std::string, savedFile> many = entries(true);
  for (int i = 0; many.size() <= 1025; ++i) many["VEL2_DATA/f" + std::to_string(i)] = {};
  EXPECT_EQ(text(restore(g.root, "release-1", many)), "ข้อมูลกู้คืนเกินกำหนด");
  EXPECT_EQ(text(recoverPending(g.root, nullptr)), "ok");  // no journal: nothing to do
  writeFile(g.path("JOV_data/patcher/pending.json"), "{} {}");
  EXPECT_EQ(text(recoverPending(g.root, nullptr)), "JSON มีข้อมูลเกิน");
}

TEST(Recover, CopiesSitAtTheirPackagePaths) {
  // The layout a journal refers to: backups\<backup>\<key>, the installed list included.
  Game g;
  installV1(g);
  const std::string list = readFile(g.path("JOV_data/patcher/installed.json"));
  auto v2 = jov::test::release("1.1.0", "v2");
  crashAtFirstReplacement(g, v2);
  journal j;
  ASSERT_FALSE(Decode(std::string_view(readFile(g.path("JOV_data/patcher/pending.json"))), j));
  const fs::path backup = g.path("JOV_data/patcher/backups") / j.Backup;
  EXPECT_EQ(readFile(backup / "installed.json"), list);
  EXPECT_EQ(readFile(backup / "VEL2_DATA" / "vel2config.ini"), readFile(g.path("VEL2_DATA/vel2config.ini")));

  // A journal and copies laid out by hand in that layout are recovered.
  Game h;
  writeFile(h.path("VEL2Loader.exe"), "MZ new");
  writeFile(h.path("VELClient2.dll"), "MZ created by the install");
  writeFile(h.path("JOV_data/patcher/installed.json"), "new list");
  writeFile(h.path("JOV_data/patcher/backups/release-7/VEL2Loader.exe"), "MZ old");
  writeFile(h.path("JOV_data/patcher/backups/release-7/installed.json"), "old list");
  writeFile(h.path("JOV_data/patcher/backups/release-7/VEL2_DATA/vel2config.ini"), "[VEL2]\r\n");
  journal k{"release-7",
            {{"VEL2Loader.exe", {true, Hash(std::string_view("MZ old"))}},
             {"VELClient2.dll", {false, ""}},
             {"velrconvert.exe", {false, ""}},
             {"installed.json", {true, Hash(std::string_view("old list"))}},
             {"VEL2_DATA/vel2config.ini", {true, Hash(std::string_view("[VEL2]\r\n"))}}}};
  writeFile(h.path("JOV_data/patcher/pending.json"), jov::json::encodeIndent(k));
  ASSERT_EQ(text(recoverPending(h.root, nullptr)), "ok");
  EXPECT_EQ(snapshot(h.dir.path()), (std::map<std::string, std::string>{
                                        {"JOV_data/patcher/installed.json", "old list"},
                                        {"VEL2Loader.exe", "MZ old"},
                                        {"VEL2_DATA/vel2config.ini", "[VEL2]\r\n"}}));
}

// Recovery sweeps the temporaries that killed installs left, as far as they are ours and
// lie in the folders that install wrote; it never goes through a link to find them.
TEST(Recover, RemovesOwnStaleTemporariesOnly) {
  jov::test::LinkDir t;
  const fs::path game = t.path() / "game", outside = t.path() / "outside";
  const std::string root = jov::test::rootText(game);
  auto at = [&](const std::string& rel) { return game / rel; };
  journal j{"release-7",
            {{"VEL2Loader.exe", {false, ""}},
             {"VELClient2.dll", {false, ""}},
             {"velrconvert.exe", {false, ""}},
             {"installed.json", {false, ""}},
             {"VEL2_DATA/sub/file.bin", {false, ""}},
             // A package file that happens to look like a temporary is the package's.
             {"VEL2_DATA/sub/.jov-install-42", {true, Hash(std::string_view("a package file"))}}}};
  writeFile(at("JOV_data/patcher/pending.json"), jov::json::encodeIndent(j));
  const char* stale[] = {".jov-install-123", "JOV_data/patcher/.jov-patch-4", "VEL2_DATA/sub/.jov-install-9",
                         "JOV_data/patcher/backups/release-7/.jov-patch-55"};
  const char* kept[] = {".jov-install-12a", ".jov-install-", ".jov-installer", "keep.jov-install-1",
                        "VEL2_DATA/.jov-bg-123", "VEL2_DATA/other/.jov-install-1", "JOV_data/.jov-patch-2",
                        // A download's part and its record are the next pass's to judge.
                        "JOV_data/patcher/download.part", "JOV_data/patcher/download.json"};
  for (const char* rel : stale) writeFile(at(rel), "stale");
  for (const char* rel : kept) writeFile(at(rel), "kept");
  fs::create_directories(at("VEL2_DATA/.jov-patch-6"));  // a folder under such a name stays
  writeFile(outside / "player.txt", "the player's");
  writeFile(outside / "sub/.jov-install-3", "not in the game folder");
  writeFile(outside / "sub/.jov-install-42", "a package file");  // its backup copy, reached through the link
  bool links = jov::test::makeLink(outside, at("JOV_data/patcher/backups/release-7/VEL2_DATA"), true);
#ifndef _WIN32
  // Wine shows links to files as plain files (and deletes what they point to), so only natively.
  links = links && jov::test::makeLink(outside / "player.txt", at(".jov-patch-77"), false);
#endif
  if (!links) writeFile(at("JOV_data/patcher/backups/release-7/VEL2_DATA/sub/.jov-install-42"), "a package file");

  ASSERT_EQ(text(recoverPending(root, nullptr)), "ok");
  std::map<std::string, std::string> want;
  for (const char* rel : kept) want[rel] = "kept";
  want["VEL2_DATA/sub/.jov-install-42"] = "a package file";
  EXPECT_EQ(snapshot(game), want);
  EXPECT_FALSE(fs::exists(at("JOV_data/patcher/backups/release-7/.jov-patch-55")));
  EXPECT_TRUE(fs::is_directory(at("VEL2_DATA/.jov-patch-6")));
  // Without a journal the journal's own temporary still goes.
  writeFile(at("JOV_data/patcher/.jov-patch-8"), "stale");
  ASSERT_EQ(text(recoverPending(root, nullptr)), "ok");
  EXPECT_FALSE(fs::exists(at("JOV_data/patcher/.jov-patch-8")));
  if (!links) GTEST_SKIP() << "links cannot be made here";
#ifndef _WIN32
  EXPECT_FALSE(fs::exists(fs::symlink_status(at(".jov-patch-77"))));  // the link itself went
  EXPECT_EQ(readFile(outside / "player.txt"), "the player's");
#endif
  EXPECT_EQ(readFile(outside / "sub/.jov-install-3"), "not in the game folder");
  EXPECT_EQ(readFile(outside / "sub/.jov-install-42"), "a package file");

}

TEST(Recover, BlockedWhileGameRuns) {
  Game g;
  installV1(g);
  auto v2 = jov::test::release("1.1.0", "v2");
  {
    StepHook hook;
    hook.crash = true;
    hook.failAt = 60;
    EXPECT_THROW(install(g.root, v2.pkg, v2.contents, replace), Crash);
  }
  ASSERT_TRUE(fs::exists(g.path("JOV_data/patcher/pending.json")));
  auto running = [] { return jov::errorf("กรุณาปิดเกมและ VEL2Loader ก่อนติดตั้งแพตช์"); };
  EXPECT_EQ(text(recoverPending(g.root, running)), "กรุณาปิดเกมและ VEL2Loader ก่อนติดตั้งแพตช์");
  EXPECT_TRUE(fs::exists(g.path("JOV_data/patcher/pending.json")));
  EXPECT_EQ(text(recoverPending(g.root, [] { return Error{}; })), "ok");
  EXPECT_FALSE(fs::exists(g.path("JOV_data/patcher/pending.json")));
  // Recovery is safe to repeat once the journal is gone.
  EXPECT_EQ(text(recoverPending(g.root, nullptr)), "ok");
}

TEST(AtomicWrite, CreatesFoldersAndLeavesNoTemporary) {
  Game g;
  std::string target = targetPath(g.root, "VEL2_DATA/a/b/c.ini");
  ASSERT_EQ(text(atomicWrite(target, std::string_view("one"))), "ok");
  ASSERT_EQ(text(atomicWrite(target, std::string_view("two"))), "ok");
  EXPECT_EQ(snapshot(g.dir.path()), (std::map<std::string, std::string>{{"VEL2_DATA/a/b/c.ini", "two"}}));
  // A failed step leaves the old content and no temporary.
  for (const char* step : {"create", "write", "flush", "close", "replace"}) {
    jov::sys::setFileStepHook([&](std::string_view s, const fs::path&) -> Error {
      return s == step ? jov::errorf("no") : Error{};
    });
    EXPECT_EQ(text(atomicWrite(target, std::string_view("three"))), "no") << step;
    jov::sys::setFileStepHook({});
    EXPECT_EQ(snapshot(g.dir.path()), (std::map<std::string, std::string>{{"VEL2_DATA/a/b/c.ini", "two"}})) << step;
  }
}

}  // namespace

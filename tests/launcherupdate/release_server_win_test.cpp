// The release check over real TLS, with the launcher's own client and its portless
// addresses: the loopback update server on 127.0.0.1:443 serves the next release packed
// with the build's development key, and releases that every launcher must refuse.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../support/testutil.h"
#include "launcherupdate/worker.h"
#include "release_server.h"
#include "runtimepatch/client.h"
#include "sys/fs.h"

namespace jov::launcherupdate {
namespace {

namespace fs = std::filesystem;

// Success reads as "ok", so one EXPECT_EQ covers both outcomes and prints the error's text when
// they differ.
std::string textOf(const Error& e) { return e ? e.text() : "ok"; }

// A launcher folder holding A, and the release check as A runs it from there.
struct Folder {
  test::TempDir dir;
  fs::path root = dir.path() / sys::u8path("เกม JOV ทดสอบ");
  Client client;
  // The executable hook keeps a pointer to this Folder, so the object must stay where it was built
  // while the client is in use.
  Folder() {
    fs::create_directories(root);
    fs::copy_file(test::builtLauncher(), root / "JOVLauncher.exe");
    client.Runtime = std::make_shared<runtimepatch::Client>(runtimepatch::NewClient());
    // The running program is the test, not a launcher. The hook names the copied A instead, so
    // that the client takes the folder's own executable for itself.
    client.host.executable = [this](fs::path& exe) {
      exe = root / "JOVLauncher.exe";
      return Error();
    };
  }
  Error prepare(std::optional<Plan>& plan) {
    return client.Prepare(Context::background(), root, std::string(build::launcherVersion), nullptr, plan);
  }
};

// The port must be 443 because the addresses carry none. A port that cannot be taken becomes a
// recorded failure and a null pointer, so callers assert the result before they use it.
std::unique_ptr<test::UpdateServer> server443() {
  try {
    return std::make_unique<test::UpdateServer>(443);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the update server cannot listen on 127.0.0.1:443: " << e.what();
    return nullptr;
  }
}

TEST(ReleaseOverTLS, PreparesTheNextReleaseSignedWithTheBuildsKey) {
  release::LauncherPackOutput b;
  Error packed = test::packNextWithDevKey(b);
  ASSERT_FALSE(packed) << packed.text();
  auto server = server443();
  ASSERT_TRUE(server);
  test::publish(*server, b.manifestText, b.archive, b.manifest.Latest);

  Folder f;
  std::optional<Plan> plan;
  Error e = f.prepare(plan);
  ASSERT_FALSE(e) << e.text();
  ASSERT_TRUE(plan);
  const fs::path W = workDir(plan->Root);
  // These three files are what the worker later relies on: B unpacked, a copy of A to run the
  // installation from, and the ZIP byte for byte as it was served.
  EXPECT_EQ(test::readFile(W / "candidate.bin"), test::readFile(test::nextLauncher()));
  EXPECT_EQ(test::readFile(W / "worker" / "JOVLauncher.exe"), test::readFile(test::builtLauncher()));
  EXPECT_EQ(test::readFile(W / "release.zip"), test::str(b.archive));
  request req;
  ASSERT_FALSE(readJSON(W / "request.json", req));
  EXPECT_EQ(req.Release.Latest, b.manifest.Latest);
  // One download has to be enough for the whole preparation.
  EXPECT_EQ(server->count("/jovdata/download/" + b.archiveName), 1u);
  plan->Close();
}

TEST(ReleaseOverTLS, RefusesWhatTheToolWouldNotPublish) {
  Bytes devKey;
  Error keyErr = test::devSeed(devKey);
  ASSERT_FALSE(keyErr) << keyErr.text();
  std::string next;
  ASSERT_FALSE(BinaryVersion(test::nextLauncher(), next));
  const std::string a = test::readFile(test::builtLauncher());
  const Bytes aBytes(a.begin(), a.end());
  // Any 32 bytes can be an Ed25519 seed. This one gives a working key pair whose public half the
  // build does not carry.
  Bytes throwaway(32, 7);

  struct Case {
    const char* name;
    test::LauncherRelease release;
    std::string want;
  };
  // Both rows wrap A's bytes under B's number. The first is therefore wrong twice, and its
  // expected text shows that the signature is judged before the version inside the executable.
  const Case cases[] = {
      {"signed with another key", test::signedAnyway(aBytes, next, throwaway), "ลายเซ็นแพตช์ไม่ถูกต้อง"},
      {"the running version announced as the next",
       test::signedAnyway(aBytes, next, devKey),
       "เวอร์ชัน EXE ภายในแพตช์ไม่ตรง: " + std::string(build::launcherVersion) + " (<nil>)"},
  };
  auto server = server443();
  ASSERT_TRUE(server);
  for (const Case& c : cases) {
    // Each row replaces the served files and starts with a new folder, so nothing kept from one
    // refusal can influence the next.
    test::publish(*server, c.release.announcement, c.release.zip, next);
    Folder f;
    std::optional<Plan> plan;
    EXPECT_EQ(textOf(f.prepare(plan)), c.want) << c.name;
    // A refusal has two sides: no plan is handed out, and the launcher in the folder keeps its
    // bytes.
    EXPECT_FALSE(plan) << c.name;
    EXPECT_EQ(test::readFile(f.root / "JOVLauncher.exe"), a) << c.name;
  }
}

}  // namespace
}  // namespace jov::launcherupdate

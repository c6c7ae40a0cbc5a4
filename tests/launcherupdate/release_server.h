// Launcher releases on the loopback update server, for the tests of a whole self-update
// under Wine (windows build only):
//
//   UpdateServer server(443);                        // where "https://localhost/..." leads
//   release::LauncherPackOutput b;
//   ASSERT_FALSE(test::packNextWithDevKey(b));        // bin/next/JOVLauncher.exe, as the tool packs it
//   test::publish(server, b.manifestText, b.archive, b.manifest.Latest);
//
// The build tree's development key signs what its launcher accepts: the private half sits
// beside the public one that the build carries (scripts/build makes the pair), and ctest
// names it in JOV_SIGNING_KEY_FILE. A release the tool refuses to make (another version
// inside, another key) comes from signedAnyway.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../servers/update_server.h"
#include "build_settings.h"
#include "fixture.h"
#include "lib/release.h"

namespace jov::test {

// A host path from the environment, as Wine sees it.
inline std::filesystem::path fromHost(const char* var) {
  std::string p = std::getenv(var) ? std::getenv(var) : "";
  if (p.starts_with("/")) p = "Z:" + p;
  return std::filesystem::path(p);
}

// The launcher as built (A) and the next release (B, one patch number higher).
inline std::filesystem::path builtLauncher() { return fromHost("JOV_BINARY_DIR") / "bin" / "JOVLauncher.exe"; }
inline std::filesystem::path nextLauncher() { return fromHost("JOV_BINARY_DIR") / "bin" / "next" / "JOVLauncher.exe"; }

// The seed of the development key, or an error that says why there is none.
inline Error devSeed(Bytes& seed) {
  const char* file = std::getenv("JOV_SIGNING_KEY_FILE");
  if (!file || !*file) {
    return Error::make("this build carries no development key (JOV_SIGNING_KEY_FILE is empty: build with scripts/build)");
  }
  return release::readKeyFile(fromHost("JOV_SIGNING_KEY_FILE"), seed, 32);
}

// B packed as `jov-release pack-launcher` packs it, with the development key.
inline Error packNextWithDevKey(release::LauncherPackOutput& out) {
  release::LauncherPackInput in;
  in.exe = nextLauncher();
  if (Error e = launcherupdate::BinaryVersion(in.exe, in.version)) return e;
  if (Error e = devSeed(in.seed)) return e;
  in.updateHost = build::updateHost;
  return release::packLauncher(in, out);
}

// exe announced as version and signed with seed, whatever it holds.
inline LauncherRelease signedAnyway(const Bytes& exe, const std::string& version, const Bytes& seed) {
  runtimepatch::Signer signer;
  std::copy(seed.begin(), seed.end(), signer.keys.seed.begin());
  EXPECT_FALSE(crypto::ed25519PublicFromSeed(signer.keys.seed, signer.keys.publicKey));
  signer.publicKey = base64Encode(signer.keys.publicKey) + "\n";
  return launcherRelease(version, exe, signer, build::updateHost);
}

// Serves the announcement at /jovdata/launcher.json and the ZIP at the address it names.
inline void publish(UpdateServer& server, const std::string& announcement, const Bytes& zip,
                    const std::string& version) {
  const std::string zipName = "JOV_Launcher_v" + version + ".zip";
  server.writeFile("launcher.json", announcement);
  server.writeFile(zipName, str(zip));
  json::Value routes = json::Value::object(
      {{"/jovdata/launcher.json", json::Value::object({{"body_file", json::Value::string(server.unixPath("launcher.json"))}})},
       {"/jovdata/download/" + zipName,
        json::Value::object({{"body_file", json::Value::string(server.unixPath(zipName))}})}});
  server.script(json::encode(json::Value::object({{"routes", routes}})));
}

}  // namespace jov::test

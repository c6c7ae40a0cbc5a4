// Launcher releases made on the spot: an executable with a version resource, the ZIP that
// carries it and the announcement that points at it, signed with a key of the test's own.
// Nothing here checks what it builds, so a test can publish exactly the fault it wants.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "../runtimepatch/release_fixture.h"
#include "../support/pe_image.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/zip_writer.h"
#include "launcherupdate/release.h"
#include "runtimepatch/package.h"

namespace jov::test {

using launcherupdate::Bytes;

// An executable whose file version is major.minor.build.revision; tag makes two images
// of the same version differ.
inline Bytes launcherImage(std::array<uint16_t, 4> version, const std::string& tag = "") {
  PeSpec s;
  s.file = version;
  s.product = version;
  Bytes b = buildPe(s);
  b.insert(b.end(), tag.begin(), tag.end());
  return b;
}

// "patch.json" describing exe as the one file of release version.
inline std::string packageList(const std::string& version, const Bytes& exe, const std::string& path = "JOVLauncher.exe",
                               int schema = 1, const std::string& kind = "jov-launcher") {
  return "{\"schema\":" + std::to_string(schema) + ",\"kind\":\"" + kind + "\",\"version\":\"" + version +
         "\",\"files\":[{\"path\":\"" + path + "\",\"size\":" + std::to_string(exe.size()) + ",\"sha256\":\"" +
         runtimepatch::Hash(exe) + "\"}]}";
}

// The release ZIP as the release tool writes it: the list, then the executable.
inline Bytes releaseZip(const std::string& version, const Bytes& exe) {
  zip::Writer w;
  w.add("patch.json", packageList(version, exe));
  w.add("JOVLauncher.exe", exe);
  return w.finish();
}

struct LauncherRelease {
  std::string version;
  Bytes exe;
  Bytes zip;
  launcherupdate::Manifest manifest;
  std::string announcement;  // launcher.json
};

// The release of exe as version on the update host, signed by signer.
inline LauncherRelease launcherRelease(const std::string& version, const Bytes& exe, const runtimepatch::Signer& signer,
                                       const std::string& host = "localhost") {
  LauncherRelease r;
  r.version = version;
  r.exe = exe;
  r.zip = releaseZip(version, exe);
  r.manifest.Kind = "jov-launcher";
  r.manifest.Latest = version;
  r.manifest.Patch = runtimepatch::Artifact{launcherupdate::releaseURL(host, version), runtimepatch::Hash(r.zip),
                                            signer.sign(r.zip), static_cast<int64_t>(r.zip.size())};
  r.announcement = json::encodeIndent(r.manifest) + "\n";
  return r;
}

}  // namespace jov::test

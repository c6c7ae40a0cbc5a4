// A signed release made on the spot, and a game folder that is only simulated, for the
// tests of the update pass.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../support/testutil.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/zip_writer.h"
#include "runtimepatch/update.h"
#include "sys/fs.h"
#include "sys/secure_random.h"

namespace jov::runtimepatch {

struct Signer {
  crypto::KeyPair keys;
  std::string publicKey;
  Signer() {
    EXPECT_FALSE(crypto::ed25519Generate(keys, sys::secureRandom));
    publicKey = base64Encode(keys.publicKey) + "\n";
  }
  std::string sign(std::span<const uint8_t> data) const {
    std::array<uint8_t, 64> sig{};
    EXPECT_FALSE(crypto::ed25519Sign(keys.seed, data, sig));
    return base64Encode(sig);
  }
};

// A release archive built on the spot: the three program files, the configuration file
// (schema 2) and patch.json; with bulk, also that many bytes of noise in a data file stored
// as it is, for downloads long enough to be cut and resumed.
inline std::vector<uint8_t> releaseZip(const std::string& version, int schema, size_t bulk = 0) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"VEL2Loader.exe", "MZloader " + version},
      {"VELClient2.dll", "MZclient " + version},
      {"velrconvert.exe", "MZconvert " + version},
  };
  if (schema == 2) {
    files.push_back({"VEL2_DATA/vel2config.ini", "[VEL2]\nversion=" + version + "\n"});
    files.push_back({"VEL2_DATA/VELP/effects.dat", "effects " + version});
  }
  if (bulk > 0) {
    std::string noise(bulk, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : noise) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x >> 56);
    }
    files.push_back({"VEL2_DATA/bulk.dat", noise});
  }
  std::string list = "{\"schema\":" + std::to_string(schema) + ",\"version\":\"" + version + "\",\"files\":[";
  for (size_t i = 0; i < files.size(); i++) {
    if (i) list += ",";
    list += "{\"path\":\"" + files[i].first + "\",\"size\":" + std::to_string(files[i].second.size()) +
            ",\"sha256\":\"" + Hash(files[i].second) + "\"}";
  }
  list += "]}";
  zip::Writer w;
  w.add("patch.json", list);
  for (const auto& [path, content] : files) {
    zip::AddOptions stored;
    stored.stored = path == "VEL2_DATA/bulk.dat";
    w.add(path, content, stored);
  }
  return w.finish();
}

// The manifest that announces zip as release version at url.
inline std::string manifestFor(const std::string& version, const std::vector<uint8_t>& zip, const std::string& url,
                               const Signer& signer, const std::string& extra = "") {
  return "{\"latest\":\"" + version + "\"" + extra + ",\"patch\":{\"url\":\"" + url + "\",\"sha256\":\"" +
         Hash(zip) + "\",\"signature\":\"" + signer.sign(zip) + "\",\"size\":" + std::to_string(zip.size()) + "}}";
}

// A lock that counts how often it was let go.
struct CountedLock : sys::NamedLock {
  int& releases;
  explicit CountedLock(int& r) : releases(r) {}
  ~CountedLock() override { releases++; }
};

struct Folder : GameFolderOps {
  // The simulated folder keeps a download's part in a real scratch folder.
  test::TempDir partRoot;
  std::string version = "0.0.0";
  Error local;
  Error lockErr;
  Error recoverErr;
  Error installErr;
  int locks = 0, releases = 0, installs = 0;
  Package installed;
  Folder() {
    installedVersion = [this](const std::string&) { return version; };
    localReady = [this](const std::string&) { return local; };
    lock = [this](const std::string&, std::unique_ptr<sys::NamedLock>& held) {
      if (lockErr) return lockErr;
      locks++;
      held = std::make_unique<CountedLock>(releases);
      return Error{};
    };
    recoverPending = [this](const std::string&, const std::function<Error()>&) { return recoverErr; };
    install = [this](const std::string&, const Package& p, const std::map<std::string, Bytes>& contents) {
      if (installErr) return installErr;
      installs++;
      installed = p;
      EXPECT_EQ(contents.size(), p.Files.size());
      version = p.Version;
      local = Error{};
      return Error{};
    };
    partial = [this](const std::string&) { return partialDownload(sys::u8string(partRoot.path())); };
  }
  std::filesystem::path partFile() const { return partRoot.path() / "JOV_data" / "patcher" / "download.part"; }
  std::filesystem::path partRecord() const { return partRoot.path() / "JOV_data" / "patcher" / "download.json"; }
};

}  // namespace jov::runtimepatch

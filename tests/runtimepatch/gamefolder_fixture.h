// Small game folders and packages built by the tests themselves.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../support/testutil.h"
#include "runtimepatch/package.h"

namespace jov::test {

struct PackageFixture {
  runtimepatch::Package pkg;
  std::map<std::string, runtimepatch::Bytes> contents;
};

inline PackageFixture makePackage(const std::string& version,
                                  const std::vector<std::pair<std::string, std::string>>& files) {
  PackageFixture f;
  f.pkg.Schema = 2;
  f.pkg.Version = version;
  for (const auto& [path, data] : files) {
    f.pkg.Files.push_back({path, static_cast<int64_t>(data.size()), runtimepatch::Hash(std::string_view(data))});
    f.contents[path] = runtimepatch::Bytes(data.begin(), data.end());
  }
  return f;
}

// A release with the program files, the loader configuration, a pack and a file in a
// folder of its own; tag makes every content differ between releases.
inline PackageFixture release(const std::string& version, const std::string& tag) {
  return makePackage(version, {
                                  {"VEL2Loader.exe", "MZ loader " + tag},
                                  {"VELClient2.dll", "MZ client " + tag},
                                  {"velrconvert.exe", "MZ converter " + tag},
                                  {"VEL2_DATA/vel2config.ini", "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-EF.velp\r\n"},
                                  {"VEL2_DATA/VELP/Original-EF.velp", "pack " + tag},
                                  {"VEL2_DATA/extra/" + tag + "/data.bin", std::string("\0\1\2", 3) + tag},
                              });
}

// Every file under root with its content, keyed by "/"-separated relative path. The
// backup folders and the support log are left out (they are kept on purpose).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    if (rel == "JOV_data/patcher/backups" || rel == "JOV_data/logs") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) continue;
    out[rel] = readFile(it->path());
  }
  return out;
}

inline std::string rootText(const std::filesystem::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace jov::test

// The runtime patch as published by the update server: the manifest, the signed
// artifact it points at, and the package list inside the archive. Everything here is a
// pure function over bytes and records: no disk, no network. A refused manifest, archive
// or list therefore leaves no trace.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace jov::runtimepatch {

using Bytes = std::vector<uint8_t>;

// One signed download.
struct Artifact {
  std::string URL;
  std::string SHA256;
  std::string Signature;
  int64_t Size = 0;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("url", &Artifact::URL), json::field("sha256", &Artifact::SHA256),
                           json::field("signature", &Artifact::Signature), json::field("size", &Artifact::Size));
  }
};

// The document at the manifest address. Optional members are left out when written
// empty, so a manifest without a notice carries no "notice" member.
struct Manifest {
  std::string Latest;
  std::string Minimum;
  std::string Notice;
  bool Blocked = false;
  std::string BlockReason;
  std::optional<Artifact> Patch;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("latest", &Manifest::Latest),
                           json::field("minimum", &Manifest::Minimum, json::omitEmpty),
                           json::field("notice", &Manifest::Notice, json::omitEmpty),
                           json::field("blocked", &Manifest::Blocked, json::omitEmpty),
                           json::field("blockReason", &Manifest::BlockReason, json::omitEmpty),
                           json::field("patch", &Manifest::Patch, json::omitEmpty));
  }
};

// One entry of a package list.
struct File {
  std::string Path;
  int64_t Size = 0;
  std::string SHA256;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("path", &File::Path), json::field("size", &File::Size),
                           json::field("sha256", &File::SHA256));
  }
  bool operator==(const File&) const = default;
};

// The package list: "patch.json" inside an archive, and the installed list.
struct Package {
  int64_t Schema = 0;
  std::string Version;
  std::vector<File> Files;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("schema", &Package::Schema), json::field("version", &Package::Version),
                           json::field("files", &Package::Files));
  }
  bool operator==(const Package&) const = default;
};

// The three loader program files, in this order and this letter case.
inline constexpr std::string_view programFiles[] = {"VEL2Loader.exe", "VELClient2.dll", "velrconvert.exe"};
inline constexpr std::string_view configPath = "VEL2_DATA/vel2config.ini";
// Does a package path name the loader configuration? Compared as the file system compares
// names, so "VEL2_DATA/VEL2CONFIG.INI" is that file too and its rules apply.
bool isConfigPath(std::string_view path);
inline constexpr std::string_view dataFolderPrefix = "VEL2_DATA/";
inline constexpr std::string_view packageListName = "patch.json";

inline constexpr int64_t maxPackageBytes = 134217728;  // 128 MiB
inline constexpr int64_t maxPackageListBytes = 262144;  // 256 KiB
inline constexpr size_t minListEntries = 3;
inline constexpr size_t maxListEntries = 1024;
inline constexpr size_t maxDataPathBytes = 1024;

// SHA-256 of data as 64 lower-case hexadecimal digits.
std::string Hash(std::span<const uint8_t> data);
inline std::string Hash(std::string_view data) {
  return Hash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

// Parses major.minor.patch into major<<32 | minor<<16 | patch.
Error Version(std::string_view text, uint64_t& value);

// Strict JSON: a leading byte-order mark is skipped, one value only.
template <class T>
Error Decode(std::span<const uint8_t> data, T& target) {
  return json::decode(data, target);
}
template <class T>
Error Decode(std::string_view data, T& target) {
  return json::decode(data, target);
}

// Size, digest and signature of a downloaded artifact, in that order.
Error Verify(std::span<const uint8_t> data, std::string_view key, const Artifact& artifact);

// May a patch carry this path?
bool AllowedPath(std::string_view path);

// Is this a usable loader configuration text (a "[VEL2]" line)?
bool validConfig(std::span<const uint8_t> data);
inline bool validConfig(std::string_view data) {
  return validConfig(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

// Validates a package list.
Error validateManifest(int64_t schema, std::string_view version, const std::vector<File>& files);

// Validates a whole archive against the announced version. On success pkg holds the
// package list and contents every listed file's bytes under its exact path.
Error CheckPackage(std::span<const uint8_t> data, std::string_view version, Package& pkg,
                   std::map<std::string, Bytes>& contents);

}  // namespace jov::runtimepatch

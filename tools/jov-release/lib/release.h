// The operator's release tool as a library: the command-line front end (cli.h) and the
// tests both call these. Everything that decides what is published goes through the
// launcher's own checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "launcherupdate/release.h"
#include "runtimepatch/package.h"
#include "sys/fs.h"  // paths are UTF-8 text in both builds: sys::u8path / sys::u8string

namespace jov::release {

using Bytes = std::vector<uint8_t>;

// The command line as UTF-8 (on Windows from the wide command line, with a UTF-8 console).
std::vector<std::string> commandLine(int argc, char** argv);


Error readFile(const std::filesystem::path& p, Bytes& out, uint64_t limit = UINT64_MAX);
// Writes through a flushed temporary ".jov-release-*" in the same folder, then moves it
// over the target with the rename on the disk (sys::writeFileAtomic).
Error writeFileAtomic(const std::filesystem::path& p, const Bytes& data);
// Creates a new file readable and writable by its owner only; fails when it exists.
Error writePrivateFile(const std::filesystem::path& p, const Bytes& data);
// Reads a key file in the build-setting form (Base64, white space around it ignored).
Error readKeyFile(const std::filesystem::path& p, Bytes& key, size_t wantBytes);

// keygen: DIR/private.key (the 32-byte seed, owner-only) and DIR/public.key, both as 44
// Base64 characters and a line feed. Returns the public key text without the line feed.
Error generateKeys(const std::filesystem::path& dir, std::string& publicKeyText);

struct PackInput {
  std::filesystem::path from;  // the three program files and VEL2_DATA/
  std::string version;
  Bytes seed;                  // Ed25519 private key seed, 32 bytes
  std::string url;             // where the archive will be served
  std::string updateHost;      // the build's update host; the URL must name it
  std::string notice;
  std::string minimum;
  std::optional<std::string> blocked;  // block reason, when the service is suspended
};

struct PackOutput {
  std::string archiveName;  // the URL's last path element
  Bytes archive;
  runtimepatch::Manifest manifest;
  std::string manifestText;  // version.json as written
};

// Builds the archive and manifest in memory; nothing is written.
Error packRelease(const PackInput& in, PackOutput& out);

// The launcher's verdict on an archive: with a public key text, Verify against the
// manifest's artifact first; then CheckPackage against the announced version.
Error checkRelease(const Bytes& archive, const std::string& version, const std::string* publicKeyText,
                   const runtimepatch::Manifest* manifest);

struct LauncherPackInput {
  std::filesystem::path exe;  // the launcher build to publish
  std::string version;        // its version; the executable's version resource must say the same
  Bytes seed;                 // Ed25519 private key seed, 32 bytes
  std::string updateHost;     // the build's update host: the only address launchers accept
};

struct LauncherPackOutput {
  std::string archiveName;  // JOV_Launcher_vV.zip
  Bytes archive;
  launcherupdate::Manifest manifest;
  std::string manifestText;  // launcher.json as written
};

// A signed launcher release in memory: the ZIP of "patch.json" and "JOVLauncher.exe" and the
// announcement launcher.json. Every launcher checks the executable's version resource
// against the announced version at every start, so a mis-versioned release is refused here
// rather than published; so is anything the launcher's own checks would refuse.
Error packLauncher(const LauncherPackInput& in, LauncherPackOutput& out);

// The file name of a package address, or empty when the launcher would not fetch it from
// the given update host (HTTPS, no user information, that host, a plain file name).
std::string packageNameFromURL(std::string_view url, std::string_view updateHost);

}  // namespace jov::release

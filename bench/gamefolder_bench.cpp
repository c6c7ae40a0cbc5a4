// Game-folder figures: LocalReady over a 128 MiB installed set, and a 128 MiB install.
// bench/gamefolder.sh times the reference tools (sha256sum, a plain copy with fsync) on
// the same files and prints the ratios; this program prints its own seconds.
//
//   bench_gamefolder prepare DIR   lays DIR/set (the release) and DIR/game (installed)
//   bench_gamefolder ready DIR     seconds of LocalReady(DIR/game)
//   bench_gamefolder install DIR   seconds of install() of DIR/set into a fresh DIR/fresh
//   bench_gamefolder hash all|plain  the crypto library's hardware list and SHA-256 MB/s in
//                                  memory; plain turns the SHA extensions off first, so the
//                                  two runs show whether the fast path is the one taken
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gcrypt.h>

#include "base/crypto.h"
#include "base/json.h"
#include "runtimepatch/install.h"
#include "runtimepatch/local.h"
#include "sys/fs.h"

namespace fs = std::filesystem;
using namespace jov::runtimepatch;

namespace {

constexpr int bigFiles = 16;
constexpr size_t bigSize = 8u << 20;  // 16 x 8 MiB = 128 MiB

std::vector<std::pair<std::string, std::string>> releaseFiles() {
  std::vector<std::pair<std::string, std::string>> files = {
      {"VEL2Loader.exe", "MZ loader"},
      {"VELClient2.dll", "MZ client"},
      {"velrconvert.exe", "MZ converter"},
      {"VEL2_DATA/vel2config.ini", "[VEL2]\r\nUseVelpAutoload=0\r\n"},
  };
  std::mt19937_64 gen(7);
  for (int i = 0; i < bigFiles; ++i) {
    std::string data(bigSize, '\0');
    for (size_t j = 0; j + 8 <= data.size(); j += 8) {
      uint64_t v = gen();
      std::memcpy(&data[j], &v, 8);
    }
    files.emplace_back("VEL2_DATA/data/" + std::to_string(i) + ".bin", std::move(data));
  }
  // The largest listed file may be 128 MiB and so may the sum: trim the last one.
  files.back().second.resize(bigSize - 4096);
  return files;
}

Package packageOf(const std::string& root, std::map<std::string, Bytes>* contents) {
  Package pkg{2, "1.0.0", {}};
  for (const auto& [path, unused] : releaseFiles()) {
    std::string data;
    if (jov::sys::readFile(jov::sys::u8path(targetPath(root, path)), data)) std::exit(1);
    pkg.Files.push_back({path, static_cast<int64_t>(data.size()), Hash(std::string_view(data))});
    if (contents) (*contents)[path] = Bytes(data.begin(), data.end());
  }
  return pkg;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_gamefolder prepare|ready|install DIR | hash all|plain\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "hash") {
    // Must come before the library's first use, which the hash below makes.
    if (std::string(argv[2]) == "plain") gcry_control(GCRYCTL_DISABLE_HWF, "intel-shaext", nullptr);
    std::vector<uint8_t> data(256u << 20, 0x5a);
    jov::crypto::sha256(std::span(data).first(1));
    char* config = gcry_get_config(0, "hwflist");
    std::string hw = config ? config : "";
    gcry_free(config);
    auto start = std::chrono::steady_clock::now();
    jov::crypto::sha256(data);
    double s = seconds(std::chrono::steady_clock::now() - start);
    while (!hw.empty() && (hw.back() == '\n' || hw.back() == ':')) hw.pop_back();
    std::printf("%.0f MB/s %s\n", data.size() / 1e6 / s, hw.substr(hw.find(':') + 1).c_str());
    return 0;
  }
  fs::path dir = fs::absolute(argv[2]);
  std::string set = jov::sys::u8string(dir / "set"), game = jov::sys::u8string(dir / "game");
  if (mode == "prepare") {
    for (const auto& [path, data] : releaseFiles()) {
      for (const std::string& root : {set, game}) {
        if (atomicWrite(targetPath(root, path), std::string_view(data))) return 1;
      }
    }
    Package pkg = packageOf(set, nullptr);
    if (jov::Error e = validateManifest(pkg.Schema, pkg.Version, pkg.Files)) {
      std::fprintf(stderr, "%s\n", e.text().c_str());
      return 1;
    }
    return atomicWrite(targetPath(game, installedName), jov::json::encodeIndent(pkg)) ? 1 : 0;
  }
  if (mode == "ready") {
    auto start = std::chrono::steady_clock::now();
    jov::Error e = LocalReady(game);
    double s = seconds(std::chrono::steady_clock::now() - start);
    if (e) {
      std::fprintf(stderr, "%s\n", e.text().c_str());
      return 1;
    }
    std::printf("%.3f\n", s);
    return 0;
  }
  if (mode == "install") {
    std::map<std::string, Bytes> contents;
    Package pkg = packageOf(set, &contents);
    std::string fresh = jov::sys::u8string(dir / "fresh");
    fs::remove_all(dir / "fresh");
    fs::create_directories(dir / "fresh");
    auto start = std::chrono::steady_clock::now();
    jov::Error e = install(fresh, pkg, contents, replace);
    double s = seconds(std::chrono::steady_clock::now() - start);
    if (e) {
      std::fprintf(stderr, "%s\n", e.text().c_str());
      return 1;
    }
    std::printf("%.3f\n", s);
    return 0;
  }
  return 2;
}

// Login pictures for the tests: the committed 1024 x 768 JPEG, variants of it made by
// byte edits (a comment makes another valid picture with other bytes), and a scratch game
// folder with a "data" and a "JOV_data" folder.
#pragma once

#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "../sys/link_maker.h"
#include "runtimepatch/install.h"
#include "testutil.h"

namespace jov::test {

// The changes under test refuse to run beside the game's stand-ins. Tests that start them
// take turns with these, but one may still be ending when the next test begins: wait (up to
// 10 s) until none runs, so that a refusal seen afterwards is the code's own.
inline void waitUntilNoGameRuns() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (runtimepatch::InUse() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

inline std::string loginFixture() {
  const char* src = std::getenv("JOV_SOURCE_DIR");
  if (!src) throw std::runtime_error("JOV_SOURCE_DIR is not set");
  std::string p = src;
#ifdef _WIN32
  if (p.starts_with("/")) p = "Z:" + p;  // a host path, seen from inside Wine
#endif
  return readFile(std::filesystem::path(p) / "tests" / "fixtures" / "login-1024x768.jpg");
}

inline std::string jpegSegment(uint8_t marker, const std::string& body) {
  const size_t n = body.size() + 2;
  return std::string("\xFF") + static_cast<char>(marker) + static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF) +
         body;
}

// The committed picture with comment segments right after its start marker.
inline std::string withComment(const std::string& jpg, const std::string& text) {
  return jpg.substr(0, 2) + jpegSegment(0xFE, text) + jpg.substr(2);
}

// A valid 1024 x 768 picture whose bytes differ for every tag.
inline std::string loginPicture(const std::string& tag) { return withComment(loginFixture(), "picture " + tag); }

// The committed picture padded with comments to exactly size bytes (size must leave room
// for at least one small comment).
inline std::string paddedTo(size_t size) {
  std::string jpg = loginFixture();
  std::string pad;
  size_t missing = size - jpg.size();
  while (missing > 0) {
    // A segment of n bytes has n - 4 bytes of text; keep the last one at least 4 bytes.
    size_t n = missing > 65535 + 4 ? 65535 : missing;
    if (missing - n > 0 && missing - n < 4) n -= 4;
    pad += jpegSegment(0xFE, std::string(n - 4, 'c'));
    missing -= n;
  }
  return jpg.substr(0, 2) + pad + jpg.substr(2);
}

// The frame header's height changed (the picture data stays what it was).
inline std::string withHeight(std::string jpg, int height) {
  size_t pos = 2;
  while (pos + 4 <= jpg.size() && static_cast<uint8_t>(jpg[pos + 1]) != 0xC0) {
    pos += 2 + ((static_cast<uint8_t>(jpg[pos + 2]) << 8) | static_cast<uint8_t>(jpg[pos + 3]));
  }
  jpg[pos + 5] = static_cast<char>(height >> 8);
  jpg[pos + 6] = static_cast<char>(height & 0xFF);
  return jpg;
}

// The start of a 1024 x 768 PNG: signature and header chunk.
inline const std::string pngBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x04\0\0\0\x03\0\x08\x02\0\0\0\0\0\0\0", 33);

// A game folder with data\ and JOV_data\; intro.jpg holds picture unless it is empty.
struct GameFolder {
  LinkDir dir;
  std::filesystem::path root = dir.path() / "Game";
  explicit GameFolder(const std::string& picture = "the game's own picture") {
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "JOV_data");
    if (!picture.empty()) writeFile(intro(), picture);
  }
  std::filesystem::path intro() const { return root / "data" / "intro.jpg"; }
  std::filesystem::path profile() const { return root / "JOV_data" / "login-background.json"; }
  // The file's content, or "<absent>".
  static std::string content(const std::filesystem::path& p) {
    return std::filesystem::exists(std::filesystem::symlink_status(p)) ? readFile(p) : "<absent>";
  }
};

}  // namespace jov::test

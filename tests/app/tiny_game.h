// A tiny game folder for the settings tests: VEL2_DATA with its pack folder and the two
// effects packs, and the loader's settings file with whatever bytes a test gives it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "../sys/link_maker.h"
#include "sys/fs.h"
#include "testutil.h"

namespace jov::test {

inline bool nativeBuild() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

// The UTF-16LE form of ASCII text, with its FF FE mark.
inline std::string utf16le(std::string_view ascii) {
  std::string out("\xFF\xFE", 2);
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

class TinyGame : public LinkDir {
 public:
  TinyGame() {
    std::filesystem::create_directories(velp());
    writeFile(velp() / "Original-EF.velp", "effects on");
    writeFile(velp() / "Original-CEF.velp", "effects off");
  }

  std::filesystem::path root() const { return path(); }
  std::filesystem::path data() const { return path() / "VEL2_DATA"; }
  std::filesystem::path velp() const { return data() / "VELP"; }
  std::filesystem::path config() const { return data() / "vel2config.ini"; }

  void setConfig(std::string_view bytes) const { writeFile(config(), bytes); }
  std::string configBytes() const { return readFile(config()); }

  // Names in VEL2_DATA that a change left behind: its scratch copy or the temporary of
  // the final replacement.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(data())) {
      std::string name = sys::u8string(e.path().filename());
      if (name.rfind(".jov-", 0) == 0) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace jov::test

// A small game folder for the lighting tests: the loader's settings file, the live
// "ShaderFX" and its backup "jov backup\ShaderFX", a picture of the whole folder to compare,
// and a file-step hook that fails or "dies" at a chosen step.
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "../../sys/link_maker.h"
#include "base/error.h"
#include "sys/file_write.h"
#include "sys/fs.h"
#include "testutil.h"

namespace jov::test {

inline std::string text(const Error& e) { return e ? e.text() : "ok"; }

struct ShaderGame {
  LinkDir dir;
  std::filesystem::path root;  // resolved, as the code under test works on it

  ShaderGame() {
    std::error_code ec;
    root = std::filesystem::canonical(dir.path(), ec);
    if (ec) root = dir.path();
    writeFile(config(), "; the player's own\r\n[VEL2]\r\nUseVelpAutoload=1\r\nDisableShader=1\r\n");
  }
  std::filesystem::path live() const { return root / "ShaderFX"; }
  std::filesystem::path parent() const { return root / "jov backup"; }
  std::filesystem::path backup() const { return root / "jov backup" / "ShaderFX"; }
  std::filesystem::path config() const { return root / "VEL2_DATA" / "vel2config.ini"; }

  // A shader folder as the game ships it: files with content, one empty, one subfolder.
  void shaders(const std::filesystem::path& at, std::string_view tag = "v1") const {
    writeFile(at / "Bloom.fx", std::string("bloom ") + std::string(tag));
    writeFile(at / "sub" / "Light.fx", std::string("light ") + std::string(tag));
    writeFile(at / "empty.txt", "");
  }

  // Every entry below root by its path relative to root: a file's content, "<dir>" for a
  // folder, "-> target" for a link (never followed), "<special>" for anything else.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
         ++it) {
      std::string rel = it->path().lexically_relative(root).generic_string();
      if (it->is_symlink()) {
        out[rel] = "-> " + std::filesystem::read_symlink(it->path()).generic_string();
      } else if (it->is_directory()) {
        out[rel] = "<dir>";
      } else if (it->is_regular_file()) {
        out[rel] = readFile(it->path());
      } else {
        out[rel] = "<special>";
      }
    }
    return out;
  }
};

// Stands for a process that dies at a step: thrown by the hook, so nothing after it runs.
struct Death : std::runtime_error {
  Death() : std::runtime_error("died") {}
};

// Counts the file steps; at step failAt it fails with failure, or throws Death when die
// is set. 0: never. act, when set, runs at every step first (to change the folder there).
struct StepTrap {
  int count = 0;
  int failAt = 0;
  bool die = false;
  Error failure = Error::make("injected");
  std::function<void(std::string_view step, const std::filesystem::path& path)> act;
  std::string seen;  // "step name" of the step that failed or died

  StepTrap() {
    sys::setFileStepHook([this](std::string_view step, const std::filesystem::path& p) -> Error {
      if (act) act(step, p);
      if (++count != failAt) return {};
      seen = std::string(step) + " " + sys::u8string(p.filename());
      if (die) throw Death();
      return failure;
    });
  }
  ~StepTrap() { sys::setFileStepHook({}); }
  StepTrap(const StepTrap&) = delete;
  StepTrap& operator=(const StepTrap&) = delete;
};

}  // namespace jov::test

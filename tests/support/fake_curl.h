// The scripted stand-in for the system's curl.exe (tests/fakes/curl.cpp) behind a real
// system download transport: what it prints, its exit code and standard error, and the
// arguments it was started with. Windows build only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sys/curl_transport.h"
#include "testutil.h"

namespace jov::test {

struct FakeCurl {
  static constexpr const char* announcement = "https://localhost/jovdata/version.json";
  TempDir dir;
  std::shared_ptr<http::Transport> t;
  FakeCurl() {
    SetEnvironmentVariableW(L"JOV_FAKE_CURL_DIR", dir.path().wstring().c_str());
    std::string bin = std::getenv("JOV_BINARY_DIR");
    std::string exe = "Z:" + bin + "/fakes/curl.exe";
    for (char& c : exe) {
      if (c == '/') c = '\\';
    }
    Error e = http::newSystemDownloadTransport({exe, announcement, "localhost"}, t);
    EXPECT_FALSE(e) << e.text();
  }
  void script(const std::string& out, int exit = 0, const std::string& err = "", bool hang = false) {
    writeFile(dir.path() / "stdout.bin", out);
    writeFile(dir.path() / "exit.txt", std::to_string(exit));
    writeFile(dir.path() / "stderr.txt", err);
    if (hang) writeFile(dir.path() / "hang", "");
  }
  bool started() const { return std::filesystem::exists(dir.path() / "args.txt"); }
  std::vector<std::string> args() const {
    std::vector<std::string> out;
    std::string all = readFile(dir.path() / "args.txt");
    size_t s = 0;
    for (size_t i; (i = all.find('\n', s)) != std::string::npos; s = i + 1) out.push_back(all.substr(s, i - s));
    return out;
  }
};

}  // namespace jov::test

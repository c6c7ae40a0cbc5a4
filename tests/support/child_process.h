// A program of ours run as a real child process by tests that kill it at chosen moments.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "sys/process.h"

namespace jov::test {

class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
    sys::ProcessOptions o;
    o.program = program;
    o.args = args;
    (void)sys::startProcess(o, p_);  // started() tells
  }
  bool started() const { return static_cast<bool>(p_); }
  void kill() { EXPECT_FALSE(p_.kill()); }
  bool exited() {
    bool ended = false;
    return !p_.waitFor(std::chrono::milliseconds(0), ended) && ended;
  }
  // The exit code, 255 when it cannot be had.
  int wait() {
    int code = 255;
    if (p_.wait(Context::background()) || p_.exitCode(code)) return 255;
    return code;
  }

 private:
  sys::Process p_;
};

}  // namespace jov::test

// Reading the support log a test run left: the file's text, and a check that events came
// in a given order. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

namespace jov::test {

// root\JOV_data\logs\launcher.log, or "" when there is none.
inline std::string supportLog(const std::filesystem::path& root) {
  const std::filesystem::path p = root / "JOV_data" / "logs" / "launcher.log";
  return std::filesystem::exists(p) ? readFile(p) : "";
}

// Each expected piece must be in a line after the line of the piece before it; "…" in a
// piece stands for anything within the line.
inline void expectInOrder(const std::string& log, const std::vector<std::string>& expected) {
  const std::string any = "…";
  size_t at = 0;
  for (const std::string& want : expected) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
      const size_t dots = want.find(any, from);
      parts.push_back(want.substr(from, dots == std::string::npos ? std::string::npos : dots - from));
      if (dots == std::string::npos) break;
      from = dots + any.size();
    }
    bool found = false;
    while (!found && at < log.size()) {
      const size_t end = log.find("\r\n", at);
      const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? log.size() : end + 2;
      size_t pos = 0;
      found = true;
      for (const std::string& p : parts) {
        pos = line.find(p, pos);
        if (pos == std::string::npos) {
          found = false;
          break;
        }
        pos += p.size();
      }
    }
    if (!found) {
      ADD_FAILURE() << "no line with \"" << want << "\" after the earlier ones in:\n" << log;
      return;
    }
  }
}

}  // namespace jov::test

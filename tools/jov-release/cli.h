// Command-line front end of the release tool: each command registers itself by name.
// Errors go to standard error as the launcher's Thai text; exit code 1 for a refusal,
// 2 for wrong usage.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/release.h"

namespace jov::release {

// Parsed command line: "--name value" options and plain arguments.
struct Args {
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;

  bool has(const std::string& name) const { return options.count(name) != 0; }
  std::string get(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  }
};

struct Command {
  std::string usage;                    // shown on wrong usage
  std::set<std::string> required;       // options that must be given
  std::set<std::string> optional;       // options that may be given
  size_t positional = 0;                // plain arguments expected
  std::function<int(const Args&)> run;  // returns the exit code
  std::set<std::string> flags{};        // options that take no value ("--off"); has() tells
};

void registerCommand(const std::string& name, Command cmd);
struct Registrar {
  Registrar(const std::string& name, Command cmd) { registerCommand(name, std::move(cmd)); }
};

// Standard error / standard output, UTF-8 in both builds.
void printError(const std::string& text);
void printLine(const std::string& text);
// Prints the error (if any) and turns it into the exit code.
int finish(const Error& err);

}  // namespace jov::release

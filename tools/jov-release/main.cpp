#include <cstdio>

#include "cli.h"

namespace jov::release {

namespace {
std::map<std::string, Command>& commands() {
  static std::map<std::string, Command> all;
  return all;
}

int usage() {
  std::string text = "usage: jov-release COMMAND [options]\n";
  for (const auto& [name, cmd] : commands()) text += "  " + cmd.usage + "\n";
  std::fputs(text.c_str(), stderr);
  return 2;
}
}  // namespace

void registerCommand(const std::string& name, Command cmd) { commands()[name] = std::move(cmd); }

void printError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void printLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int finish(const Error& err) {
  if (!err) return 0;
  printError(err.text());
  return 1;
}

int run(int argc, char** argv) {
  std::vector<std::string> argsIn = commandLine(argc, argv);
  if (argsIn.size() < 2) return usage();
  auto it = commands().find(argsIn[1]);
  if (it == commands().end()) return usage();
  const Command& cmd = it->second;
  auto wrongUsage = [&] {
    printError("usage: jov-release " + cmd.usage);
    return 2;
  };
  Args args;
  for (size_t i = 2; i < argsIn.size(); ++i) {
    const std::string& a = argsIn[i];
    if (a.size() > 2 && a.starts_with("--")) {
      std::string name = a.substr(2);
      if (cmd.flags.count(name)) {
        if (args.has(name)) return wrongUsage();
        args.options[name] = "";
        continue;
      }
      bool known = cmd.required.count(name) || cmd.optional.count(name);
      if (!known || i + 1 >= argsIn.size() || args.has(name)) return wrongUsage();
      args.options[name] = argsIn[++i];
    } else {
      args.positional.push_back(a);
    }
  }
  if (args.positional.size() != cmd.positional) return wrongUsage();
  for (const std::string& r : cmd.required) {
    if (!args.has(r)) return wrongUsage();
  }
  return cmd.run(args);
}

}  // namespace jov::release

int main(int argc, char** argv) { return jov::release::run(argc, argv); }

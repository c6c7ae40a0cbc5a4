#include "sys/process.h"

namespace jov::sys {

std::string quoteArg(std::string_view a) {
  if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(a);
  // Inside quotes, backslashes are literal unless a quote follows them: then each pair is
  // one backslash and an odd one escapes the quote. So the backslashes before a quote, and
  // those before the closing quote, are doubled.
  std::string r = "\"";
  size_t backslashes = 0;
  for (char c : a) {
    if (c == '\\') {
      backslashes++;
      continue;
    }
    if (c == '"') {
      r.append(backslashes * 2 + 1, '\\');
    } else {
      r.append(backslashes, '\\');
    }
    backslashes = 0;
    r += c;
  }
  r.append(backslashes * 2, '\\');
  r += '"';
  return r;
}

std::string commandLine(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // The program's own name follows simpler rules (no escapes; a path holds no quote), so
  // it is only put in quotes.
  auto p = program.u8string();
  std::string cmd = "\"" + std::string(p.begin(), p.end()) + "\"";
  for (const std::string& a : args) cmd += " " + quoteArg(a);
  return cmd;
}

}  // namespace jov::sys

#include "appversion/appversion.h"

namespace jov::appversion {

namespace {

std::string trimmed(std::string_view s) {
  // A resource compiler may end the text with a NUL.
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(std::string_view(" \t\r\n\v\f\0", 7));
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

const std::string& Version() {
  static const std::string v = trimmed(detail::builtInText());
  return v;
}

}  // namespace jov::appversion

#include "base/text.h"
#include "sys/names.h"

namespace jov::sys {

int compareNames(std::string_view a, std::string_view b) {
  return text::foldCase(a).compare(text::foldCase(b));
}

}  // namespace jov::sys

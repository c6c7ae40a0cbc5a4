#include <climits>

#include "base/encoding.h"
#include "sys/names.h"
#include "sys/win_util.h"

namespace jov::sys {

int compareNames(std::string_view a, std::string_view b) {
  std::wstring wa = widen(a), wb = widen(b);
  // Names longer than an int can count are not file names; compare them by their bytes.
  if (wa.size() > INT_MAX || wb.size() > INT_MAX) return a.compare(b);
  int r = CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE);
  return r == CSTR_LESS_THAN ? -1 : r == CSTR_EQUAL ? 0 : 1;
}

}  // namespace jov::sys

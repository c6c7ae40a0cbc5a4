// File names compared as the system compares them: letter case ignored the way Windows
// ignores it. The Windows build asks the system (its ordinal ignore-case comparison,
// which upper-cases one UTF-16 code unit at a time through the file system's own table,
// the same for every user and locale); the native build applies the generated table of
// text::foldCase, which gives the same answers. A linguistic comparison would depend on
// the user's locale and equate names that the file system keeps apart.
#pragma once

#include <string>
#include <string_view>

namespace jov::sys {

// Below, equal or above zero; equal exactly when both name the same file name. The order
// is consistent, so it can key a set.
int compareNames(std::string_view a, std::string_view b);

inline bool sameName(std::string_view a, std::string_view b) { return compareNames(a, b) == 0; }

struct NameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return compareNames(a, b) < 0; }
};

}  // namespace jov::sys

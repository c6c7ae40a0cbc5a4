// Small text helpers over UTF-8 that behave the same in both builds (no C locale involved).
#pragma once

#include <string>
#include <string_view>

namespace jov::text {

// Unicode white space, the one set every reader of the launcher trims and splits at: tab,
// line feed, vertical tab, form feed, carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isSpace(char32_t c);

// Removes leading and trailing white space (isSpace).
std::string_view trimSpace(std::string_view s);

// Letter case as Windows ignores it in file names (its ordinal ignore-case comparison):
// every character mapped through the generated table of case_fold_table.inc, one code
// point at a time. Two names are the same file name exactly when their folded forms are
// equal. Each ill-formed part of the UTF-8 input becomes U+FFFD, as it does on its way to
// a Windows call. The Windows build asks the system itself (sys/names.h); this is the
// same rule for the native build and for tests.
char32_t foldRune(char32_t c);
std::string foldCase(std::string_view s);

// ASCII-only helpers for protocol tokens.
std::string toLowerAscii(std::string_view s);
std::string toUpperAscii(std::string_view s);
bool equalFoldAscii(std::string_view a, std::string_view b);

}  // namespace jov::text

// How a failure with a system code reads for a player: words rather than a bare number.
// For the network failures players meet most, our own Thai words say what happened and
// what to try; for other codes the system's own message (in the player's language) is
// used; only where the system has none does the number stand alone. The code is always
// kept, in brackets, so that a report still names it. Free of the operating system: the
// Windows side only fetches the system's message (sys/win_util.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jov::sys {

// Our own words for a WinHTTP failure code, or empty when we have none for it.
std::string_view networkFailureWords(uint32_t code);

// A system message made fit for one line of a message box: the insert %1 becomes insert
// when one is given, every other insert (and %1 without one) is dropped, the message's
// own escapes are read (%% a percent sign, %n a line break, %0 the end), and line breaks
// and runs of blanks become one space, none at either end or before a full stop.
std::string tidySystemMessage(std::string_view message, std::string_view insert = {});

// The text of a failure: words, else the system's message, each followed by " (code)";
// with neither, fallback as it is (the number alone, the way it always read).
std::string codeText(uint32_t code, std::string_view words, std::string_view systemMessage, std::string_view fallback);

}  // namespace jov::sys

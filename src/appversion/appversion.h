// The launcher's own version. In the program it is a resource beside the version block,
// so that two builds of one tree (the launcher and the next release the self-update tests
// install) differ only in their resources; the native build and test programs without that
// resource take the build setting (JOV_VERSION).
#pragma once

#include <string>
#include <string_view>

namespace jov::appversion {

// "1.0.25" in this release: the built-in text with surrounding white space removed.
const std::string& Version();

namespace detail {
// The version resource's text, or the build setting where there is none.
std::string_view builtInText();
}  // namespace detail

}  // namespace jov::appversion

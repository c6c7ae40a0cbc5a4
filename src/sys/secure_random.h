// The operating system's cryptographically secure random source: getrandom() on Linux,
// BCryptGenRandom with the system-preferred generator on Windows.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace jov::sys {

// Fills out completely, or returns an error and leaves its content unspecified.
Error secureRandom(std::span<uint8_t> out);

}  // namespace jov::sys

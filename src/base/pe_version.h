// A bounded reader of the fixed version information (VS_FIXEDFILEINFO) in the version
// resource of a Windows executable (PE32 or PE32+), from the file's bytes.
//
// It finds the resource the way the system's version functions do for a file loaded as
// data: the resource directory from the optional header, type 16 (RT_VERSION), name 1
// (VS_VERSION_INFO), then a language: neutral (0) first, then US English (0x409), else the
// first one listed (the system would try the user's languages in between; an executable
// with one version language, like ours, reads the same everywhere). Addresses are turned
// into file offsets through the section table. As for the system's query of the root
// block, the value follows the block's NUL-terminated key (aligned to four bytes), must be
// at least 52 bytes long and start with the signature 0xFEEF04BD.
//
// Nothing in the file is trusted: every offset and size is checked against the bytes
// that are there before use, and the resource directory walk is at most three levels deep
// with the entries each directory really holds, so any input is read in bounded time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace jov::pe {

struct FixedVersion {
  // major, minor, build, revision: the high and low halves of the most significant double
  // word, then of the least significant one.
  std::array<uint16_t, 4> file{};
  std::array<uint16_t, 4> product{};
  uint32_t resourceSize = 0;  // bytes of the whole version resource
};

// Size limit of the version resource, as the launcher's version check uses.
inline constexpr uint32_t kMaxVersionResource = 1u << 20;

Error readFixedVersion(std::span<const uint8_t> image, FixedVersion& out);

// The errors, recognisable with is():
extern const Error errNotPE;            // not an executable: headers missing or out of bounds
extern const Error errNoVersion;        // no version resource, or its directory is damaged
extern const Error errBadVersionBlock;  // the resource is there but its fixed block is not valid

}  // namespace jov::pe

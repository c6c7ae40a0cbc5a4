#include "sys/secure_random.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SecureRandom, FillsWholeBuffer) {
  // Large enough that the system call may hand it out in several pieces.
  Bytes big(1 << 20, 0);
  ASSERT_FALSE(jov::sys::secureRandom(big));
  // Every 4 KiB page got data: 64 zero bytes in a row from a real source is 2^-512.
  for (size_t off = 0; off + 64 <= big.size(); off += 4096) {
    EXPECT_NE(Bytes(big.begin() + off, big.begin() + off + 64), Bytes(64, 0)) << off;
  }
  std::set<Bytes> draws;
  for (int i = 0; i < 8; ++i) {
    Bytes b(16);
    ASSERT_FALSE(jov::sys::secureRandom(b));
    draws.insert(b);
  }
  EXPECT_EQ(draws.size(), 8u);
  EXPECT_FALSE(jov::sys::secureRandom(std::span<uint8_t>()));
}

}  // namespace

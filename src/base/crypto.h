// SHA-256 and Ed25519 (RFC 8032 pure Ed25519: no context, no pre-hash) for the rest of
// the launcher, so that nothing else has to know which library does the arithmetic.
//
// Verification fails closed: any input it cannot make sense of is simply "not valid".
// Signing and key generation exist for the release tool and the tests; the launcher
// itself only verifies.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace jov::crypto {

using Digest = std::array<uint8_t, 32>;

Digest sha256(std::span<const uint8_t> data);
// 64 lower-case hexadecimal digits.
std::string sha256Hex(std::span<const uint8_t> data);

// Incremental SHA-256 for data that does not fit in memory at once (big files read in
// chunks). finish() returns the digest of everything fed since construction or the
// previous finish() and starts over empty.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256& other);  // continues independently from the same state
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;

  void update(std::span<const uint8_t> data);
  Digest finish();
  std::string finishHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lower-case hexadecimal text of any bytes (the digest text form).
std::string toHex(std::span<const uint8_t> bytes);

// True only for a 32-byte public key that is a valid point, a 64-byte signature with a
// canonical scalar, and a signature that verifies over exactly message.
bool ed25519Verify(std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
                   std::span<const uint8_t> signature);

struct KeyPair {
  std::array<uint8_t, 32> publicKey;
  std::array<uint8_t, 32> seed;  // the RFC 8032 private key
};

// Fills a buffer with secure random bytes (the system's source, sys::secureRandom).
using RandomSource = std::function<Error(std::span<uint8_t> out)>;

// A fresh key pair whose seed comes from random; its failure is returned.
Error ed25519Generate(KeyPair& out, const RandomSource& random);
Error ed25519PublicFromSeed(std::span<const uint8_t> seed, std::array<uint8_t, 32>& publicKey);
Error ed25519Sign(std::span<const uint8_t> seed, std::span<const uint8_t> message,
                  std::array<uint8_t, 64>& signature);

}  // namespace jov::crypto

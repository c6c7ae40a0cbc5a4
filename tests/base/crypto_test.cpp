#include "base/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace jov::crypto {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(std::string_view hex) {
  auto nibble = [](char c) -> uint8_t {
    return c <= '9' ? c - '0' : static_cast<uint8_t>(c - 'a' + 10);
  };
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// FIPS 180-4 example messages with their published digests.
struct ShaCase {
  const char* name;
  std::string message;
  const char* digest;
};

const ShaCase kShaCases[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
     "mnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
};

TEST(Sha256, KnownAnswers) {
  for (const auto& c : kShaCases) {
    SCOPED_TRACE(c.name);
    Bytes m = text(c.message);
    EXPECT_EQ(sha256Hex(m), c.digest);
    Digest raw = sha256(m);
    EXPECT_EQ(Bytes(raw.begin(), raw.end()), fromHex(c.digest));

    // The same message fed one byte at a time, then as one piece after a finish().
    Sha256 h;
    for (uint8_t b : m) h.update(std::span<const uint8_t>(&b, 1));
    EXPECT_EQ(h.finishHex(), c.digest);
    h.update(m);
    EXPECT_EQ(h.finishHex(), c.digest) << "finish() must start over";
  }
}

TEST(Sha256, MillionAInUnevenChunks) {
  const Bytes million(1000000, 'a');
  const char* want = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  Sha256 h;
  size_t pos = 0, step = 1;
  Sha256 half;  // a copy taken halfway must go on independently
  bool copied = false;
  while (pos < million.size()) {
    size_t n = std::min(step, million.size() - pos);
    h.update(std::span(million).subspan(pos, n));
    pos += n;
    step = step * 7 % 4099 + 1;  // 1, 8, 57, 400, ... never a block multiple for long
    if (!copied && pos >= million.size() / 2) {
      half = h;
      copied = true;
      half.update(std::span(million).subspan(pos));
    }
  }
  EXPECT_EQ(h.finishHex(), want);
  ASSERT_TRUE(copied);
  Sha256 moved(std::move(half));
  EXPECT_EQ(moved.finishHex(), want);
}

// RFC 8032 section 7.1: secret key (seed), public key, message, signature.
struct EdVector {
  const char* name;
  const char* seed;
  const char* publicKey;
  std::string message;  // hex
  const char* signature;
};

const EdVector kEdVectors[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25b"
     "f5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b"
     "2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c"
     "15e9716ed28dc027beceea1ec40a"},
    {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
     "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
      "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98"
      "fa6e264bf09efe12ee50f8f54e9f77b1e355f6c50544e23fb1433ddf73be84d8"
      "79de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
      "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc"
      "1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4fe"
      "ba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
      "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbef"
      "efd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7"
      "aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
      "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2"
      "d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24"
      "554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
      "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc"
      "2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b07"
      "07e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
      "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51a"
      "ddd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429e"
      "c96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
      "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c"
      "42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8"
      "ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
      "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08"
      "d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649"
      "de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
      "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a3"
      "2ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e"
      "6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
      "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b5"
      "0d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1"
      "369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
      "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c"
      "0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0",
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b5e8f"
     "cd4f681e30a6ac00a9704a188a03"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& v : kEdVectors) {
    SCOPED_TRACE(v.name);
    Bytes seed = fromHex(v.seed), pub = fromHex(v.publicKey), msg = fromHex(v.message),
          sig = fromHex(v.signature);
    std::array<uint8_t, 32> derived{};
    ASSERT_FALSE(ed25519PublicFromSeed(seed, derived));
    EXPECT_EQ(Bytes(derived.begin(), derived.end()), pub);
    std::array<uint8_t, 64> made{};
    ASSERT_FALSE(ed25519Sign(seed, msg, made));
    EXPECT_EQ(Bytes(made.begin(), made.end()), sig);
    EXPECT_TRUE(ed25519Verify(pub, msg, sig));
  }
}

// Any single changed bit of key, message or signature must make verification fail.
// TEST 3 tries every bit; the other vectors a spread of them, to keep the run short.
TEST(Ed25519, EveryFlippedBitFails) {
  for (const auto& v : kEdVectors) {
    SCOPED_TRACE(v.name);
    const Bytes pub = fromHex(v.publicKey), msg = fromHex(v.message), sig = fromHex(v.signature);
    const size_t step = std::string_view(v.name) == "TEST 3" ? 1 : 7;
    struct Target {
      const char* what;
      const Bytes& original;
    } targets[] = {{"key", pub}, {"signature", sig}, {"message", msg}};
    for (const auto& t : targets) {
      for (size_t bit = 0; bit < t.original.size() * 8; bit += step) {
        Bytes k = pub, m = msg, s = sig;
        Bytes& changed = &t.original == &pub ? k : &t.original == &msg ? m : s;
        changed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(ed25519Verify(k, m, s)) << t.what << " bit " << bit;
      }
    }
    // One byte more or less of message is a different message too.
    Bytes longer = msg;
    longer.push_back(0);
    EXPECT_FALSE(ed25519Verify(pub, longer, sig));
    if (!msg.empty()) {
      EXPECT_FALSE(ed25519Verify(pub, std::span(msg).first(msg.size() - 1), sig));
    }
  }
}

TEST(Ed25519, RefusesMalformedInput) {
  const auto& v = kEdVectors[1];
  const Bytes pub = fromHex(v.publicKey), msg = fromHex(v.message), sig = fromHex(v.signature);
  ASSERT_TRUE(ed25519Verify(pub, msg, sig));

  // S + L is the same residue but not the canonical encoding; RFC 8032 rejects it.
  static const uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  Bytes malleable = sig;
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    carry += malleable[32 + i] + order[i];
    malleable[32 + i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
  EXPECT_FALSE(ed25519Verify(pub, msg, malleable));

  Bytes notAPoint(32, 0);
  notAPoint[0] = 2;  // y = 2 has no x on the curve
  Bytes yTooBig(32, 0xff);
  yTooBig[31] = 0x7f;  // y = 2^255 - 1 is not below p
  Bytes yIsP(32, 0xff);
  yIsP[0] = 0xed;
  yIsP[31] = 0x7f;
  // Small y values, points or not, once took the whole process down inside the library.
  auto smallY = [](uint8_t low, uint8_t signAndHigh, size_t highByte) {
    Bytes k(32, 0);
    k[0] = low;
    k[highByte] |= signAndHigh;
    return k;
  };

  struct Case {
    const char* name;
    Bytes key, signature;
  } cases[] = {
      {"empty key", {}, sig},
      {"31-byte key", Bytes(pub.begin(), pub.end() - 1), sig},
      {"33-byte key", [&] { Bytes k = pub; k.push_back(0); return k; }(), sig},
      {"key not on the curve", notAPoint, sig},
      {"key not reduced", yTooBig, sig},
      {"key y = p", yIsP, sig},
      {"key y = 0", smallY(0, 0, 31), sig},
      {"key y = 1 (the neutral point)", smallY(1, 0, 31), sig},
      {"key y = 3, a point", smallY(3, 0, 31), sig},
      {"key y = 3, other sign", smallY(3, 0x80, 31), sig},
      {"key y just below 2^192", [] { Bytes k(32, 0xff); std::fill(k.begin() + 24, k.end(), 0); return k; }(), sig},
      {"empty signature", pub, {}},
      {"63-byte signature", pub, Bytes(sig.begin(), sig.end() - 1)},
      {"65-byte signature", pub, [&] { Bytes s = sig; s.push_back(0); return s; }()},
      {"all-zero signature", pub, Bytes(64, 0)},
      {"zero S", pub, [&] { Bytes s = sig; std::fill(s.begin() + 32, s.end(), 0); return s; }()},
  };
  for (const auto& c : cases) EXPECT_FALSE(ed25519Verify(c.key, msg, c.signature)) << c.name;

  std::array<uint8_t, 64> signature{};
  std::array<uint8_t, 32> publicKey{};
  for (size_t len : {0u, 31u, 33u, 64u}) {
    Bytes seed(len, 7);
    EXPECT_EQ(ed25519Sign(seed, msg, signature).text(), "กุญแจลับ Ed25519 ต้องยาว 32 ไบต์");
    EXPECT_TRUE(ed25519PublicFromSeed(seed, publicKey));
  }
}

// A stand-in for the system's source: a different seed on every call, so that two keys
// differ, and a failure when told to.
struct CountingSource {
  uint8_t next = 1;
  Error fail;
  Error operator()(std::span<uint8_t> out) {
    if (fail) return fail;
    for (auto& b : out) b = next;
    next++;
    return {};
  }
};

TEST(Ed25519, GeneratedKeysSignAndVerify) {
  CountingSource source;
  RandomSource random = std::ref(source);
  KeyPair a{}, b{};
  ASSERT_FALSE(ed25519Generate(a, random));
  ASSERT_FALSE(ed25519Generate(b, random));
  std::array<uint8_t, 32> firstDraw;
  firstDraw.fill(1);
  EXPECT_EQ(a.seed, firstDraw);  // the seed is what the source gave
  EXPECT_NE(a.seed, b.seed);
  EXPECT_NE(a.publicKey, b.publicKey);
  std::array<uint8_t, 32> again{};
  ASSERT_FALSE(ed25519PublicFromSeed(a.seed, again));
  EXPECT_EQ(again, a.publicKey);

  // Longer than the 64 KiB that a library S-expression field can carry.
  Bytes message = text("แพตช์ 1.0.25");
  message.resize(200000, 0x5a);
  std::array<uint8_t, 64> sig{};
  ASSERT_FALSE(ed25519Sign(a.seed, message, sig));
  EXPECT_TRUE(ed25519Verify(a.publicKey, message, sig));
  EXPECT_FALSE(ed25519Verify(b.publicKey, message, sig));

  // The source's failure is the generator's.
  source.fail = Error::make("no randomness");
  KeyPair c{};
  EXPECT_TRUE(is(ed25519Generate(c, random), source.fail));
}

}  // namespace
}  // namespace jov::crypto

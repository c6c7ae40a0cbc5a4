// libgcrypt does the arithmetic, but its ready-made EdDSA operations do not fit:
//   - they take the message inside an S-expression, whose data fields hold at most 65,535
//     bytes (a longer one trips an internal assertion that aborts the process), while we
//     sign and verify whole archives of up to 128 MiB;
//   - verification accepts a signature scalar S that is not reduced below the group
//     order L (S + L verifies as well as S); RFC 8032 rejects that;
//   - a point whose y coordinate is below 2^192 aborts the process while it is decoded
//     ("mulm_25519: different sizes").
// So Ed25519 is put together here from RFC 8032 section 5.1 with the library's SHA-512,
// big-number and curve-point operations, streaming the message through SHA-512. Points
// with such a small y are refused up front: none comes from a seed or a real signature
// in practice (the chance is 2^-63). Decoded points must re-encode to the very same
// bytes, so non-canonical encodings are refused as well.
//
// libgcrypt must be initialised exactly once before any other call, from whichever
// thread gets here first.
#include "base/crypto.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>


namespace jov::crypto {

namespace {

void ensureInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Another library in the process may already have set it up; then leave it be.
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    gcry_check_version(nullptr);
    // Keys here are public, or are test and release-tool keys: no locked memory pool.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

template <class T, void (*Release)(T)>
struct Releaser {
  void operator()(T v) const { Release(v); }
};
void releaseMpi(gcry_mpi_t m) { gcry_mpi_release(m); }
void releasePoint(gcry_mpi_point_t p) { gcry_mpi_point_release(p); }
void releaseCtx(gcry_ctx_t c) { gcry_ctx_release(c); }
void releaseMd(gcry_md_hd_t h) { gcry_md_close(h); }
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, Releaser<gcry_mpi_t, releaseMpi>>;
using Point =
    std::unique_ptr<std::remove_pointer_t<gcry_mpi_point_t>, Releaser<gcry_mpi_point_t, releasePoint>>;
using Ctx = std::unique_ptr<std::remove_pointer_t<gcry_ctx_t>, Releaser<gcry_ctx_t, releaseCtx>>;
using Md = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, Releaser<gcry_md_hd_t, releaseMd>>;

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// S < L, comparing the little-endian numbers from the most significant byte down.
bool scalarCanonical(std::span<const uint8_t> s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;  // equal to L
}

// The y coordinate of an encoded point (bit 255 is the sign of x) is at least 2^192 and
// below p = 2^255 - 19. See the top of the file for the lower bound.
bool encodingUsable(std::span<const uint8_t> enc) {
  bool highLimb = (enc[31] & 0x7f) != 0;
  for (int i = 24; i < 31 && !highLimb; ++i) highLimb = enc[i] != 0;
  if (!highLimb) return false;
  if ((enc[31] & 0x7f) != 0x7f || enc[0] < 0xed) return true;
  for (int i = 1; i < 31; ++i) {
    if (enc[i] != 0xff) return true;
  }
  return false;
}

Mpi fromLittleEndian(std::span<const uint8_t> le) {
  std::array<uint8_t, 64> be{};
  for (size_t i = 0; i < le.size(); ++i) be[i] = le[le.size() - 1 - i];
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, be.data(), le.size(), nullptr) != 0) return nullptr;
  return Mpi(m);
}

bool toLittleEndian32(gcry_mpi_t v, uint8_t* out) {
  std::array<uint8_t, 32> be{};
  size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, be.data(), be.size(), &written, v) != 0) return false;
  std::fill(out, out + 32, 0);
  for (size_t i = 0; i < written; ++i) out[i] = be[written - 1 - i];
  return true;
}

struct Curve {
  Ctx ctx;
  Point base;
  Mpi order;

  bool open() {
    gcry_ctx_t c = nullptr;
    if (gcry_mpi_ec_new(&c, nullptr, "Ed25519") != 0) return false;
    ctx.reset(c);
    base.reset(gcry_mpi_ec_get_point("g", c, 1));
    order.reset(gcry_mpi_ec_get_mpi("n", c, 1));
    return base && order;
  }

  // The RFC 8032 encoding: y little-endian, the low bit of x in bit 255.
  bool encode(gcry_mpi_point_t p, std::array<uint8_t, 32>& out) const {
    Mpi x(gcry_mpi_new(0)), y(gcry_mpi_new(0));
    if (gcry_mpi_ec_get_affine(x.get(), y.get(), p, ctx.get()) != 0) return false;
    if (!toLittleEndian32(y.get(), out.data())) return false;
    if (gcry_mpi_test_bit(x.get(), 0)) out[31] |= 0x80;
    return true;
  }

  Point decode(std::span<const uint8_t> enc) const {
    if (!encodingUsable(enc)) return nullptr;
    Mpi value(gcry_mpi_set_opaque_copy(nullptr, enc.data(), 256));
    Point p(gcry_mpi_point_new(0));
    if (!value || gcry_mpi_ec_decode_point(p.get(), value.get(), ctx.get()) != 0) return nullptr;
    if (!gcry_mpi_ec_curve_point(p.get(), ctx.get())) return nullptr;
    std::array<uint8_t, 32> again{};
    if (!encode(p.get(), again) || !std::equal(again.begin(), again.end(), enc.begin())) return nullptr;
    return p;
  }

  Point mul(gcry_mpi_t scalar, gcry_mpi_point_t p) const {
    Point out(gcry_mpi_point_new(0));
    gcry_mpi_ec_mul(out.get(), scalar, p, ctx.get());
    return out;
  }

  // SHA-512 of the parts, read as a little-endian number, reduced mod L.
  Mpi hashModOrder(std::initializer_list<std::span<const uint8_t>> parts) const {
    gcry_md_hd_t h = nullptr;
    if (gcry_md_open(&h, GCRY_MD_SHA512, 0) != 0) return nullptr;
    Md md(h);
    for (const auto& part : parts) {
      if (!part.empty()) gcry_md_write(h, part.data(), part.size());
    }
    Mpi k = fromLittleEndian(std::span<const uint8_t>(gcry_md_read(h, GCRY_MD_SHA512), 64));
    if (k) gcry_mpi_mod(k.get(), k.get(), order.get());
    return k;
  }
};

const Error& errSeedLength() {
  static const Error e = Error::make("กุญแจลับ Ed25519 ต้องยาว 32 ไบต์");
  return e;
}

const Error& errEd25519() {
  static const Error e = Error::make("คำนวณลายเซ็น Ed25519 ไม่สำเร็จ");
  return e;
}

// The secret scalar a and the nonce prefix of RFC 8032 section 5.1.5, and the public key.
struct Expanded {
  Mpi scalar;
  std::array<uint8_t, 32> prefix{};
  std::array<uint8_t, 32> publicKey{};
};

bool expand(const Curve& curve, std::span<const uint8_t> seed, Expanded& out) {
  std::array<uint8_t, 64> h{};
  gcry_md_hash_buffer(GCRY_MD_SHA512, h.data(), seed.data(), seed.size());
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  out.scalar = fromLittleEndian(std::span(h).first(32));
  std::copy(h.begin() + 32, h.end(), out.prefix.begin());
  std::fill(h.begin(), h.end(), 0);
  if (!out.scalar) return false;
  Point a = curve.mul(out.scalar.get(), curve.base.get());
  return curve.encode(a.get(), out.publicKey);
}

}  // namespace

std::string toHex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

Digest sha256(std::span<const uint8_t> data) {
  ensureInit();
  Digest out;
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
  return out;
}

std::string sha256Hex(std::span<const uint8_t> data) { return toHex(sha256(data)); }

struct Sha256::Impl {
  gcry_md_hd_t hd = nullptr;
  ~Impl() {
    if (hd) gcry_md_close(hd);
  }
};

namespace {
// gcry_md_open fails only when memory runs out; treat it like any other allocation.
void openHandle(gcry_md_hd_t& hd) {
  ensureInit();
  if (gcry_md_open(&hd, GCRY_MD_SHA256, 0) != 0) throw std::bad_alloc();
}
}  // namespace

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { openHandle(impl_->hd); }

Sha256::~Sha256() = default;

Sha256::Sha256(const Sha256& other) : impl_(std::make_unique<Impl>()) {
  if (other.impl_ && other.impl_->hd) {
    if (gcry_md_copy(&impl_->hd, other.impl_->hd) != 0) throw std::bad_alloc();
  } else {
    openHandle(impl_->hd);
  }
}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) {
    Sha256 copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(std::span<const uint8_t> data) {
  // A moved-from hasher starts over rather than crashing.
  if (!impl_) {
    impl_ = std::make_unique<Impl>();
    openHandle(impl_->hd);
  }
  if (!data.empty()) gcry_md_write(impl_->hd, data.data(), data.size());
}

Digest Sha256::finish() {
  if (!impl_) update({});
  Digest out;
  gcry_md_final(impl_->hd);
  std::memcpy(out.data(), gcry_md_read(impl_->hd, GCRY_MD_SHA256), out.size());
  gcry_md_reset(impl_->hd);
  return out;
}

std::string Sha256::finishHex() { return toHex(finish()); }

bool ed25519Verify(std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
                   std::span<const uint8_t> signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  auto rBytes = signature.first(32), sBytes = signature.subspan(32);
  if (!scalarCanonical(sBytes)) return false;
  ensureInit();
  Curve curve;
  if (!curve.open()) return false;
  Point a = curve.decode(publicKey);
  Point r = a ? curve.decode(rBytes) : nullptr;
  if (!r) return false;
  Mpi k = curve.hashModOrder({rBytes, publicKey, message});
  Mpi s = fromLittleEndian(sBytes);
  if (!k || !s) return false;

  // [S]B = R + [k]A, compared through the encodings.
  Point left = curve.mul(s.get(), curve.base.get());
  Point ka = curve.mul(k.get(), a.get());
  Point right(gcry_mpi_point_new(0));
  gcry_mpi_ec_add(right.get(), r.get(), ka.get(), curve.ctx.get());
  std::array<uint8_t, 32> l{}, rr{};
  if (!curve.encode(left.get(), l) || !curve.encode(right.get(), rr)) return false;
  return l == rr;
}

Error ed25519PublicFromSeed(std::span<const uint8_t> seed, std::array<uint8_t, 32>& publicKey) {
  if (seed.size() != 32) return errSeedLength();
  ensureInit();
  Curve curve;
  Expanded e;
  if (!curve.open() || !expand(curve, seed, e)) return errEd25519();
  publicKey = e.publicKey;
  return {};
}

Error ed25519Sign(std::span<const uint8_t> seed, std::span<const uint8_t> message,
                  std::array<uint8_t, 64>& signature) {
  if (seed.size() != 32) return errSeedLength();
  ensureInit();
  Curve curve;
  Expanded e;
  if (!curve.open() || !expand(curve, seed, e)) return errEd25519();
  Mpi r = curve.hashModOrder({e.prefix, message});
  if (!r) return errEd25519();
  Point rPoint = curve.mul(r.get(), curve.base.get());
  std::array<uint8_t, 32> rBytes{};
  if (!curve.encode(rPoint.get(), rBytes)) return errEd25519();
  Mpi k = curve.hashModOrder({rBytes, e.publicKey, message});
  if (!k) return errEd25519();
  // S = (r + k * a) mod L
  Mpi s(gcry_mpi_new(0));
  gcry_mpi_mulm(s.get(), k.get(), e.scalar.get(), curve.order.get());
  gcry_mpi_addm(s.get(), s.get(), r.get(), curve.order.get());
  std::copy(rBytes.begin(), rBytes.end(), signature.begin());
  if (!toLittleEndian32(s.get(), signature.data() + 32)) return errEd25519();
  return {};
}

Error ed25519Generate(KeyPair& out, const RandomSource& random) {
  if (Error err = random(out.seed)) return err;
  return ed25519PublicFromSeed(out.seed, out.publicKey);
}

}  // namespace jov::crypto

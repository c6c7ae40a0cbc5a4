#include <fstream>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"
#include "sys/file_write.h"
#include "sys/secure_random.h"
#include "release.h"

namespace jov::release {

Error readFile(const std::filesystem::path& p, Bytes& out, uint64_t limit) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return errorf("เปิดไฟล์ไม่ได้: %s", sys::u8string(p));
  out.clear();
  char buf[65536];
  while (f) {
    f.read(buf, sizeof buf);
    std::streamsize n = f.gcount();
    if (n <= 0) break;
    if (out.size() + static_cast<uint64_t>(n) > limit) return errorf("ไฟล์ใหญ่เกินกำหนด: %s", sys::u8string(p));
    out.insert(out.end(), buf, buf + n);
  }
  if (f.bad()) return errorf("อ่านไฟล์ไม่ได้: %s", sys::u8string(p));
  return {};
}

Error writeFileAtomic(const std::filesystem::path& p, const Bytes& data) {
  // A release is published over the network right after this: it must be on the disk
  // whole under its name, or not under its name at all, also after a power cut.
  if (Error e = sys::writeFileAtomic(p, ".jov-release-", std::span<const unsigned char>(data.data(), data.size())))
    return Error::wrap(format("เขียนไฟล์ไม่ได้: %s", sys::u8string(p)), e);
  return {};
}

Error readKeyFile(const std::filesystem::path& p, Bytes& key, size_t wantBytes) {
  Bytes raw;
  if (Error err = readFile(p, raw, 4096)) return err;
  std::string_view s(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (base64Decode(text::trimSpace(s), key) || key.size() != wantBytes) {
    return errorf("ไฟล์กุญแจไม่ถูกต้อง: %s", sys::u8string(p));
  }
  return {};
}

Error generateKeys(const std::filesystem::path& dir, std::string& publicKeyText) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return errorf("สร้างโฟลเดอร์ไม่ได้: %s", sys::u8string(dir));
  crypto::KeyPair pair;
  if (Error err = crypto::ed25519Generate(pair, sys::secureRandom)) return err;
  std::string seedText = base64Encode(pair.seed) + "\n";
  publicKeyText = base64Encode(pair.publicKey);
  std::string publicLine = publicKeyText + "\n";
  // A key that exists already is never overwritten: losing it would orphan every launcher
  // built with its public half.
  if (Error err = writePrivateFile(dir / "private.key", Bytes(seedText.begin(), seedText.end()))) return err;
  return writeFileAtomic(dir / "public.key", Bytes(publicLine.begin(), publicLine.end()));
}

}  // namespace jov::release

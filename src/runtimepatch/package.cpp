/*
 * Decides whether a downloaded package may be trusted with the game folder, working on bytes in
 * memory without touching the disk. Verify ties the raw bytes to an announced size, digest and
 * signature; CheckPackage then unpacks them and holds the contents against the package's own list.
 * That list goes through validateManifest, which local.cpp also applies to the installed list, so
 * both obey the same limits. AllowedPath is the shared rule for names, and Version the one for
 * version numbers.
 */
#include "runtimepatch/package.h"

#include <charconv>
#include <set>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"
#include "base/zip.h"
#include "sys/names.h"

namespace jov::runtimepatch {

namespace {

// A view on the same bytes, not a copy; data must outlive it.
std::string_view asText(std::span<const uint8_t> data) {
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

bool isProgramFile(std::string_view path) {
  for (std::string_view p : programFiles) {
    if (p == path) return true;
  }
  return false;
}

// Upper-cases a file name stem the way a full Unicode upper-casing would for every
// character that matters to the reserved device names: ASCII letters, and the dotless i
// (U+0131), whose upper case is a plain "I" (so "conın$" names the console too).
std::string upperStem(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Compared as unsigned, since a plain char may be negative and would never equal 0xC4. Each
    // two-byte character becomes one letter, and the extra ++i skips its second byte.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0xC4 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xB1) {
      out += 'I';
      ++i;
    } else if (c == 0xC5 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF) {
      out += 'S';  // long s
      ++i;
    } else if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 32);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Judges one part of a path by Windows naming rules, so that the name checked is the name that
// gets opened.
bool allowedComponent(std::string_view c) {
  if (c.empty() || c == "." || c == "..") return false;
  // Windows drops trailing dots and spaces, so "a.txt." would land on "a.txt" under a different
  // spelling.
  if (c.back() == '.' || c.back() == ' ') return false;
  for (char ch : c) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (u < 0x20) return false;
    switch (ch) {
      // A backslash would act as a second separator that the split at "/" does not see, and a
      // colon can name a drive or a stream inside a file.
      case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  // Device names are reserved with any extension, so only the part before the first dot counts:
  // "nul.tar.gz" gives "NUL" and is refused.
  std::string stem = upperStem(c.substr(0, c.find('.')));
  static constexpr std::string_view reserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view r : reserved) {
    if (stem == r) return false;
  }
  // Covers COM1 to COM9 and LPT1 to LPT9; "COM0" and "COM10" pass.
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9') {
    return false;
  }
  return true;
}

}  // namespace

bool isConfigPath(std::string_view path) { return sys::sameName(path, configPath); }

std::string Hash(std::span<const uint8_t> data) { return crypto::sha256Hex(data); }

// Packs three parts into one number that compares in version order: "1.2.3" becomes 1 * 2^32 + 2 *
// 2^16 + 3 = 4295098371. The limit of 65535 keeps each part inside its 16 bits. On failure value
// is left as it was.
Error Version(std::string_view text, uint64_t& value) {
  auto fail = [&] { return errorf("เวอร์ชันไม่ถูกต้อง: %s", text); };
  uint64_t parts[3];
  size_t count = 0;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before the part is stored, so a fourth part cannot be written past the end of parts.
    if (count == 3) return fail();
    // Digits only, no leading zero, at most 65535: the number written back must be the part.
    if (part.empty() || part.size() > 5) return fail();
    for (char c : part) {
      if (c < '0' || c > '9') return fail();
    }
    if (part.size() > 1 && part[0] == '0') return fail();
    uint64_t n = 0;
    // The result needs no check: the part is one to five digits by now, which always fits.
    std::from_chars(part.data(), part.data() + part.size(), n);
    if (n > 65535) return fail();
    parts[count++] = n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) return fail();
  value = (parts[0] << 32) | (parts[1] << 16) | parts[2];
  return {};
}

// Size and digest come first, so bytes that differ from the announcement never reach the signature
// check. The signature covers the data itself, not its digest.
Error Verify(std::span<const uint8_t> data, std::string_view key, const Artifact& artifact) {
  if (artifact.Size < 0 || data.size() != static_cast<uint64_t>(artifact.Size) || Hash(data) != artifact.SHA256) {
    return Error::make("ขนาดหรือ SHA-256 ของแพตช์ไม่ตรง");
  }
  std::vector<uint8_t> publicKey;
  // Trimmed so that a key ending in a newline, as NewClientFor stores it, still decodes. An
  // Ed25519 public key is 32 bytes.
  if (base64Decode(text::trimSpace(key), publicKey) || publicKey.size() != 32) {
    return Error::make("ยังไม่ได้กำหนด public key ของ JOV");
  }
  std::vector<uint8_t> signature;
  if (base64Decode(artifact.Signature, signature) || !crypto::ed25519Verify(publicKey, data, signature)) {
    return Error::make("ลายเซ็นแพตช์ไม่ถูกต้อง");
  }
  return {};
}

// Program files must match their listed spelling exactly and skip the remaining rules; any other
// path must lie under the data folder prefix.
bool AllowedPath(std::string_view path) {
  if (isProgramFile(path)) return true;
  if (!path.starts_with(dataFolderPrefix) || !validUtf8(path) || path.size() > maxDataPathBytes) return false;
  // Equal to its own lexical cleaning: no empty, "." or ".." component and no trailing "/".
  // Every component is checked below as well, so the two rules are tested together.
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view c = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!allowedComponent(c)) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Asks only for one line that reads [VEL2], ignoring letter case and surrounding white space. Keys
// and values are not judged, so empty data fails but a bare header passes.
bool validConfig(std::span<const uint8_t> data) {
  std::string_view s = asText(data);
  size_t start = 0;
  while (true) {
    size_t lf = s.find('\n', start);
    std::string_view line = s.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (text::equalFoldAscii(text::trimSpace(line), "[VEL2]")) return true;
    if (lf == std::string_view::npos) return false;
    start = lf + 1;
  }
}

// Tests a list on its own, without the files it describes, and stops at the first problem.
Error validateManifest(int64_t schema, std::string_view version, const std::vector<File>& files) {
  uint64_t v = 0;
  if (Error err = Version(version, v)) return err;
  if (schema != 1 && schema != 2) return Error::make("schema แพตช์ไม่รองรับ");
  if (files.size() < minListEntries || files.size() > maxListEntries) {
    return Error::make("จำนวนไฟล์แพตช์ไม่ถูกต้อง");
  }
  // Paths are told apart as the file system tells them apart: two that differ only in
  // letter case would land on one file.
  std::set<std::string, sys::NameLess> seen;
  uint64_t sum = 0;
  for (const File& f : files) {
    std::vector<uint8_t> digest;
    if (!AllowedPath(f.Path) || seen.count(f.Path) || hexDecode(f.SHA256, digest) || digest.size() != 32 ||
        static_cast<uint64_t>(f.Size) > static_cast<uint64_t>(maxPackageBytes)) {
      return errorf("รายการไฟล์แพตช์ไม่ถูกต้อง: %s", f.Path);
    }
    seen.insert(f.Path);
    sum += static_cast<uint64_t>(f.Size);
    // Checked after each addition, so the sum never passes twice the limit and cannot wrap.
    if (sum > static_cast<uint64_t>(maxPackageBytes)) return Error::make("แพ็กเกจใหญ่เกินกำหนด");
  }
  for (std::string_view p : programFiles) {
    if (!seen.count(p)) return errorf("แพตช์ไม่มี %s", p);
  }
  if (schema == 1 && files.size() != 3) return Error::make("แพตช์ schema 1 ต้องมีสามไฟล์");
  if (schema == 2 && !seen.count(configPath)) return errorf("แพตช์ไม่มี %s", configPath);
  return {};
}

// Works in two passes: first every archive entry is checked and unpacked into held, then each file
// in the list is matched with its entry. pkg and contents are assigned only at the very end, so a
// refused package leaves both untouched.
Error CheckPackage(std::span<const uint8_t> data, std::string_view version, Package& pkg,
                   std::map<std::string, Bytes>& contents) {
  zip::Reader archive;
  if (Error err = zip::Reader::open(data, archive)) return err;
  const auto& entries = archive.entries();
  // The extra one is the package list, which travels in the archive but does not list itself.
  if (entries.size() < minListEntries + 1 || entries.size() > maxListEntries + 1) {
    return Error::make("จำนวนไฟล์แพตช์ไม่ถูกต้อง");
  }

  std::map<std::string, Bytes> held;
  std::set<std::string, sys::NameLess> seen;
  uint64_t sum = 0;
  for (const zip::Entry& e : entries) {
    const std::string& name = e.name;
    auto refuse = [&] { return errorf("รายการไฟล์แพตช์ไม่ถูกต้อง: %s", name); };
    bool acceptable = name == packageListName || AllowedPath(name);
    if (!acceptable || e.kind() != zip::Kind::Regular || seen.count(name)) return refuse();
    // Sizes are tested before anything is decompressed; the subtraction form cannot wrap
    // whatever a lying ZIP64 record claims.
    if (e.uncompressedSize > static_cast<uint64_t>(maxPackageBytes) - sum) return refuse();
    sum += e.uncompressedSize;
    seen.insert(name);
    if (name == packageListName && e.uncompressedSize > static_cast<uint64_t>(maxPackageListBytes)) {
      return Error::make("patch.json ใหญ่เกินกำหนด");
    }
    if (Error err = archive.openEntry(e)) return err;
    Bytes content;
    // The limit is one byte above the recorded size, so an entry that unpacks to more than it
    // claims can be told from an exact one.
    if (archive.read(e, e.uncompressedSize + 1, content) || content.size() != e.uncompressedSize) {
      return errorf("อ่านไฟล์แพตช์ไม่ครบ: %s", name);
    }
    held[name] = std::move(content);
  }

  Package list;
  auto listIt = held.find(std::string(packageListName));
  Bytes empty;
  // A package without a list takes the same route as one with an empty list: Decode gets no bytes.
  const Bytes& listBytes = listIt == held.end() ? empty : listIt->second;
  if (Error err = Decode(std::span<const uint8_t>(listBytes), list)) return err;
  if (Error err = validateManifest(list.Schema, list.Version, list.Files)) return err;
  // Five listed files need exactly six entries. Since the loop below finds a distinct entry for
  // each listed file, equal counts also mean that no unlisted entry came along.
  if (list.Version != version || entries.size() != list.Files.size() + 1) {
    return Error::make("เวอร์ชันแพตช์ไม่ตรงกับประกาศ");
  }

  std::set<std::string> matched;
  for (const File& f : list.Files) {
    // held compares names byte for byte, so the list must spell a path exactly as the archive
    // does.
    auto it = held.find(f.Path);
    if (it == held.end() || f.Path == packageListName || matched.count(f.Path) ||
        it->second.size() != static_cast<uint64_t>(f.Size) || Hash(it->second) != f.SHA256) {
      return errorf("ไฟล์แพตช์ไม่ผ่านการตรวจสอบ: %s", f.Path);
    }
    matched.insert(f.Path);
    // "MZ" opens every Windows executable, and LocalReady asks for the same two bytes on the disk.
    if (isProgramFile(f.Path) && (it->second.size() < 2 || it->second[0] != 'M' || it->second[1] != 'Z')) {
      return errorf("ไฟล์โปรแกรมไม่สมบูรณ์: %s", f.Path);
    }
    // Whatever its letter case, this path is the player's configuration on the disk.
    if (isConfigPath(f.Path) && !validConfig(it->second)) return Error::make("config เริ่มต้นไม่สมบูรณ์");
  }

  // The list is handed over as pkg, so contents keeps only files meant for the game folder.
  held.erase(std::string(packageListName));
  pkg = std::move(list);
  contents = std::move(held);
  return {};
}

}  // namespace jov::runtimepatch

// The announcement and the release ZIP: pure checks over text and bytes.
#include <set>

#include "base/zip.h"
#include "build_settings.h"
#include "launcherupdate/release.h"

namespace jov::launcherupdate {

namespace {
// Compared as exact strings, so an entry with another case or a folder in front is refused.
constexpr std::string_view exeName = "JOVLauncher.exe";
constexpr std::string_view listName = "patch.json";
constexpr std::string_view releaseKind = "jov-launcher";
}  // namespace

// Validate compares the announced address with this text, so a changed pattern rejects
// announcements that use the old one. Version 1.2.3 gives a name ending in
// JOV_Launcher_v1.2.3.zip.
std::string releaseURL(std::string_view updateHost, std::string_view version) {
  return "https://" + std::string(updateHost) + "/jovdata/download/JOV_Launcher_v" + std::string(version) + ".zip";
}

std::string announcementURL(std::string_view updateHost) {
  return "https://" + std::string(updateHost) + "/jovdata/launcher.json";
}

Error Validate(std::string_view kind, std::string_view latest, std::string_view url, std::string_view sha256,
               std::string_view signature, int64_t size) {
  return Validate(kind, latest, url, sha256, signature, size, build::updateHost);
}

Error Validate(std::string_view kind, std::string_view latest, std::string_view url, std::string_view,
               std::string_view, int64_t size, std::string_view updateHost) {
  // Only whether the version parses matters here; callers compare the numbers themselves.
  uint64_t ignored = 0;
  if (Error e = runtimepatch::Version(latest, ignored)) return e;
  // Exactly one address per version: an announcement cannot send the download anywhere
  // else, not even to another path of the same host.
  if (kind != releaseKind || size < 1 || size > maxReleaseBytes || url != releaseURL(updateHost, latest)) {
    return Error::make("ประกาศ Launcher ไม่ถูกต้อง");
  }
  return {};
}

// Works from the outside in: archive size, entries, list, then the executable against the list.
// pkg and exe are assigned only at the end, so a failure leaves both as they were.
Error Check(std::span<const uint8_t> data, std::string_view version, Package& pkg, Bytes& exe) {
  uint64_t ignored = 0;
  if (Error e = runtimepatch::Version(version, ignored)) return e;
  if (data.size() > static_cast<uint64_t>(maxReleaseBytes)) return Error::make("แพตช์ Launcher ใหญ่เกินกำหนด");
  zip::Reader reader;
  if (Error e = zip::Reader::open(data, reader)) return e;
  if (reader.entries().size() != 2) return Error::make("แพตช์ Launcher ต้องมีสองไฟล์เท่านั้น");

  Bytes list, program;
  // Two entries, two permitted names and no repeats together mean that each name occurs exactly
  // once, so the loop fills both list and program.
  std::set<std::string> seen;
  for (const zip::Entry& e : reader.entries()) {
    const bool isList = e.name == listName;
    const uint64_t limit = static_cast<uint64_t>(isList ? maxPackageListBytes : maxReleaseBytes);
    // The recorded size is held to its limit before anything is unpacked, which bounds the read
    // below: 65536 bytes for the list, 67108864 for the executable.
    if ((!isList && e.name != exeName) || e.kind() != zip::Kind::Regular || !seen.insert(e.name).second ||
        e.uncompressedSize > limit) {
      return Error::make("รายการไฟล์ Launcher ไม่ถูกต้อง");
    }
    if (Error err = reader.openEntry(e)) return err;
    // One byte past the recorded size shows an entry that holds more than it says.
    Bytes content;
    // An entry recorded as 100 bytes is read with a limit of 101, and any result other than 100
    // bytes fails.
    if (reader.read(e, e.uncompressedSize + 1, content) || content.size() != e.uncompressedSize) {
      return Error::make("อ่าน Launcher ไม่ครบ");
    }
    (isList ? list : program) = std::move(content);
  }

  Package p;
  if (Error e = json::decode(std::span<const uint8_t>(list), p)) return e;
  // The version is compared as text, not by value. The count of one also makes front() below
  // valid.
  if (p.Schema != 1 || p.Kind != releaseKind || p.Version != version || p.Files.size() != 1) {
    return Error::make("เวอร์ชันภายใน Launcher ZIP ไม่ตรง");
  }
  const runtimepatch::File& f = p.Files.front();
  // The order matters: a size of zero or less is refused before the cast, where -1 would turn into
  // a huge unsigned number, and the length is tested before the first two bytes are indexed. Those
  // bytes, MZ, open every Windows executable.
  if (f.Path != exeName || f.Size <= 0 || static_cast<uint64_t>(f.Size) != program.size() ||
      f.SHA256 != runtimepatch::Hash(program) || program.size() < 2 || program[0] != 'M' || program[1] != 'Z') {
    return Error::make("Launcher ภายใน ZIP ไม่สมบูรณ์");
  }
  pkg = std::move(p);
  exe = std::move(program);
  return {};
}

}  // namespace jov::launcherupdate

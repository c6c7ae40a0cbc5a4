#include "launcherupdate/files.h"

#include <memory>
#include <system_error>

#include "base/crypto.h"
#include "base/pe_version.h"
#include "runtimepatch/fileops.h"
#include "runtimepatch/package.h"
#include "sys/file_write.h"
#include "sys/fs.h"
#include "sys/links.h"
#include "sys/named_lock.h"
#include "sys/names.h"
#include "sys/secure_random.h"

namespace jov::launcherupdate {

namespace fs = std::filesystem;

fs::path workDir(const fs::path& root) { return root / "JOV_data" / "launcher-update"; }

Error longPath(const fs::path& path, fs::path& out) {
  Error e = sys::longPathName(path, out);
  if (is(e, sys::errPathTooLong)) return Error::make("เส้นทาง Launcher ยาวเกินกำหนด");
  return e;
}

namespace {

// Lexically cleaned, without a trailing separator (a drive or file-system root keeps its own).
fs::path cleaned(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

}  // namespace

Error canonicalRoot(const fs::path& path, fs::path& out) {
  out.clear();
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return Error::system(static_cast<uint32_t>(ec.value()), sys::u8string(path) + ": " + ec.message());
  fs::path longForm, link;
  if (Error e = longPath(absolute, longForm)) return e;
  longForm = cleaned(longForm);
  if (Error e = sys::firstLink(longForm, link)) return e;
  if (!link.empty()) return Error::make("โฟลเดอร์ Launcher ต้องไม่ผ่านลิงก์");
  out = longForm;
  return {};
}

Error safePath(const fs::path& root, std::string_view relative) {
  const Error bad = Error::make("เส้นทางอัปเดตไม่ถูกต้อง");
  fs::path rel = sys::u8path(relative);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return bad;
  fs::path back = (root / rel).lexically_normal().lexically_relative(root.lexically_normal());
  if (back.empty()) return bad;
  auto first = back.begin();
  if (first != back.end() && *first == "..") return bad;
  // Each existing component, from the root downwards, must be the thing itself: a link
  // anywhere would send the update's writes somewhere else.
  fs::path at = root;
  for (const fs::path& part : back) {
    if (part == ".") continue;
    at /= part;
    sys::FileInfo info;
    if (Error e = runtimepatch::fileops::examine(at, info)) return e;
    if (sys::isLink(info)) return Error::make("เส้นทางอัปเดตต้องไม่เป็นลิงก์");
  }
  return {};
}

Error replace(const fs::path& from, const fs::path& to) {
  if (Error e = sys::fileStep("replace", to)) return e;
  return sys::moveReplace(from, to);
}

Error writeAtomic(const fs::path& path, std::span<const uint8_t> bytes) {
  return sys::writeFileAtomic(path, ".launcher-", bytes);
}

Error writeAtomic(const fs::path& path, std::string_view bytes) {
  return sys::writeFileAtomic(path, ".launcher-", bytes);
}

std::string guardName(const fs::path& root) {
  return "Local\\JOV.LauncherUpdate." + runtimepatch::Hash(std::string_view(sys::lowerCase(sys::u8string(root))));
}

Error guard(const fs::path& root, bool allowExisting, std::function<void()>& release) {
  release = nullptr;
  std::unique_ptr<sys::NamedLock> held;
  if (Error e = sys::tryNamedLock(guardName(root), allowExisting, held)) return e;
  if (!held) return Error::make("อีกหน้าต่างกำลังอัปเดต Launcher กรุณารอสักครู่");
  auto shared = std::make_shared<std::unique_ptr<sys::NamedLock>>(std::move(held));
  release = [shared] { shared->reset(); };
  return {};
}

Error imageVersion(std::span<const uint8_t> image, std::string& version) {
  version.clear();
  pe::FixedVersion v;
  Error e = pe::readFixedVersion(image, v);
  if (is(e, pe::errBadVersionBlock)) return Error::make("ข้อมูลเวอร์ชัน EXE ไม่ถูกต้อง");
  if (e) return errorf("อ่านเวอร์ชัน EXE ไม่ได้: %v", e);
  // The system refuses an empty or oversized version block before it looks inside.
  if (v.resourceSize == 0 || v.resourceSize > pe::kMaxVersionResource) {
    return errorf("อ่านเวอร์ชัน EXE ไม่ได้: %v", Error());
  }
  if (v.file[3] != 0) return Error::make("ข้อมูลเวอร์ชัน EXE ไม่ถูกต้อง");
  version = std::to_string(v.file[0]) + "." + std::to_string(v.file[1]) + "." + std::to_string(v.file[2]);
  return {};
}

bool samePath(const fs::path& a, const fs::path& b) {
  auto form = [](const fs::path& p) {
    fs::path l;
    // A path that cannot be expanded (one that does not exist yet, say) is compared as given.
    if (longPath(p, l)) l = p;
    return sys::u8string(cleaned(l));
  };
  if (sys::sameName(form(a), form(b))) return true;
  // One file named two ways: the system may name a running program by the folder a SUBST
  // drive stands for, or by its share, where the launcher knows the drive letter. Both
  // resolved to their final paths, the names meet.
  fs::path ra, rb;
  if (sys::resolvePath(a, ra) || sys::resolvePath(b, rb)) return false;
  return sys::sameName(sys::u8string(cleaned(ra)), sys::u8string(cleaned(rb)));
}

Error nonce(std::string& token) {
  token.clear();
  uint8_t raw[16];
  if (Error e = sys::secureRandom(raw)) return e;
  token = crypto::toHex(raw);
  return {};
}

}  // namespace jov::launcherupdate

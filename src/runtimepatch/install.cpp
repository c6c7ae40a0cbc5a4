#include "runtimepatch/install.h"

#include <set>
#include <vector>

#include "runtimepatch/fileops.h"
#include "runtimepatch/local.h"
#include "sys/named_lock.h"
#include "sys/names.h"
#include "sys/process.h"
#include "sys/support_log.h"

namespace jov::runtimepatch {
namespace {

namespace fs = std::filesystem;

constexpr size_t maxRestoreEntries = 1025;

std::string backupsFolder(std::string_view root) { return sys::u8string(sys::u8path(patcherFolder(root)) / "backups"); }

// A backup copy sits in the backup folder at the package path of what it saves, the
// installed list included ("installed.json" right in the backup folder).
std::string backupPath(const fs::path& backupDir, std::string_view key) {
  if (key == installedName) return sys::u8string(backupDir / "installed.json");
  return targetPath(sys::u8string(backupDir), key);
}

// The journal holds at most 1025 paths of at most 1024 bytes with their digests: far
// below this. Anything longer is not ours and is not read into memory.
constexpr uint64_t kJournalLimit = 8u << 20;

// A fresh "release-" folder under backups; its name goes into the journal.
Error newBackupFolder(std::string_view root, std::string& name) {
  fs::path base = sys::u8path(backupsFolder(root));
  if (Error e = fileops::createDirectories(base)) return e;
  for (int attempt = 0;; ++attempt) {
    std::string candidate = "release-" + sys::randomDigits();
    sys::FileInfo info;
    if (Error e = fileops::examine(base / candidate, info)) return e;
    if (info.kind != sys::FileKind::Absent) {
      // Never write into an earlier install's backups.
      if (attempt < 100) continue;
      return errorf("สร้างโฟลเดอร์สำรองแพตช์ไม่ได้: %s", candidate);
    }
    if (Error e = fileops::createDirectories(base / candidate)) return e;
    name = candidate;
    return {};
  }
}

// The names of the temporaries this installer writes: its own prefix and random digits.
// A process killed mid-write leaves one behind, as large as the file it was writing.
bool ownTemporary(std::string_view name) {
  for (std::string_view prefix : {std::string_view(".jov-install-"), std::string_view(".jov-patch-")}) {
    if (name.size() > prefix.size() && name.starts_with(prefix) &&
        name.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos)
      return true;
  }
  return false;
}

// Deletes our own stale temporaries in the folders under root that an install or a
// rollback writes into ("/"-separated, "" for root itself). A folder is entered only when
// it and every folder above it, up to root, is a real directory, and a temporary is
// deleted only as itself (a link under such a name goes, never what it points to); a
// directory or junction under such a name is left alone, and so is a path in keep (a
// package may carry a file under such a name). Nothing of this can fail the recovery: a
// temporary is never read, so one that stays does no harm.
void removeStaleTemporaries(std::string_view root, const std::set<std::string>& folders,
                            const std::set<std::string, sys::NameLess>& keep = {}) {
  for (const std::string& rel : folders) {
    fs::path dir = sys::u8path(root);
    bool real = true;
    for (size_t start = 0; real && start < rel.size();) {
      size_t slash = rel.find('/', start);
      if (slash == std::string::npos) slash = rel.size();
      dir /= sys::u8path(std::string_view(rel).substr(start, slash - start));
      start = slash + 1;
      sys::FileInfo info;
      real = !sys::examine(dir, info) && info.kind == sys::FileKind::Directory;
    }
    std::vector<std::string> names;
    if (!real || sys::listDirectory(dir, names)) continue;
    for (const std::string& name : names) {
      if (!ownTemporary(name) || keep.count(rel.empty() ? name : rel + "/" + name)) continue;
      sys::FileInfo info;
      if (sys::examine(dir / sys::u8path(name), info)) continue;
      if (info.kind == sys::FileKind::File || info.kind == sys::FileKind::Symlink) {
        // Left in place when it cannot go (see above).
        (void)sys::removeFile(dir / sys::u8path(name));
      }
    }
  }
}

// The folder part of a "/"-separated path, "" for a name at the top.
std::string folderOf(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// Every folder a cut-off install (or rollback) of this journal can have written into:
// beside each touched path, beside its backup copy, and the patcher folder itself.
std::set<std::string> journalFolders(const journal& j) {
  const std::string patcher = "JOV_data/patcher";
  const std::string backup = patcher + "/backups/" + j.Backup;
  std::set<std::string> out{patcher};
  for (const auto& [key, saved] : j.Originals) {
    if (key == installedName) {
      out.insert(patcher);
      out.insert(backup);
    } else {
      out.insert(folderOf(key));
      out.insert(folderOf(backup + "/" + key));
    }
  }
  return out;
}

// Whether path is a plain file whose content has the digest already. Anything in the way of
// knowing (a failed look or read) counts as no.
bool holdsContent(const fs::path& path, std::string_view sha256) {
  sys::FileInfo info;
  if (fileops::examine(path, info) || info.kind != sys::FileKind::File) return false;
  std::string data;
  return !fileops::readFile(path, data) && Hash(std::string_view(data)) == sha256;
}

}  // namespace

std::string patcherFolder(std::string_view root) {
  return sys::u8string(sys::u8path(root) / "JOV_data" / "patcher");
}

std::string pendingPath(std::string_view root) {
  return sys::u8string(sys::u8path(patcherFolder(root)) / "pending.json");
}

Error atomicWrite(std::string_view path, std::string_view data) {
  sys::AtomicWriteOptions options;
  options.createParents = true;
  return sys::writeFileAtomic(sys::u8path(path), ".jov-patch-", data, options);
}

Error atomicWrite(std::string_view path, std::span<const uint8_t> data) {
  return atomicWrite(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Error replace(const std::string& source, const std::string& target) {
  return sys::moveReplace(sys::u8path(source), sys::u8path(target));
}

Error lock(std::string_view root, std::unique_ptr<sys::NamedLock>& held) {
  std::string name = "Local\\JOV.RuntimePatch." + Hash(std::string_view(sys::lowerCase(root)));
  if (Error e = sys::tryNamedLock(name, false, held)) return e;
  if (!held) return errorf("อีกหน้าต่างกำลังตรวจอัปเดต กรุณารอสักครู่");
  return {};
}

Error InUse() {
  bool running = false;
  Error err = sys::forEachProcess([&](const sys::ProcessEntry& p) {
    running = sys::sameName(p.exeName, "vevidada.exe") || sys::sameName(p.exeName, "vel2loader.exe") ||
              sys::sameName(p.exeName, "velrconvert.exe");
    return !running;
  }, sys::ProcessPaths::Skip);
  if (running) return errorf("กรุณาปิดเกมและ VEL2Loader ก่อนติดตั้งแพตช์");
  return err;
}

Error install(std::string_view root, const Package& pkg, const std::map<std::string, Bytes>& contents,
              const ReplaceFunc& replaceFn) {
  if (Error e = validateManifest(pkg.Schema, pkg.Version, pkg.Files)) return e;

  std::string backup;
  if (Error e = newBackupFolder(root, backup)) return e;
  fs::path backupDir = sys::u8path(backupsFolder(root)) / sys::u8path(backup);

  std::vector<std::string> touched;
  for (const File& f : pkg.Files) touched.push_back(f.Path);
  touched.emplace_back(installedName);

  journal j;
  j.Backup = backup;
  bool keepConfig = false;
  for (const std::string& rel : touched) {
    if (Error e = safeTarget(root, rel)) return e;
    fs::path target = sys::u8path(targetPath(root, rel));
    sys::FileInfo info;
    if (Error e = fileops::examine(target, info)) return e;
    if (info.kind == sys::FileKind::Absent) {
      j.Originals[rel] = savedFile{false, ""};
      continue;
    }
    if (info.kind != sys::FileKind::File) return errorf("ปฏิเสธไฟล์หรือลิงก์ผิดประเภท: %s", rel);
    std::string data;
    if (Error e = fileops::readFile(target, data)) return e;
    if (Error e = atomicWrite(backupPath(backupDir, rel), data)) return e;
    j.Originals[rel] = savedFile{true, Hash(std::string_view(data))};
    if (isConfigPath(rel) && validConfig(std::string_view(data))) keepConfig = true;
  }

  // The point of no return: from here on every failure rolls back.
  if (Error e = atomicWrite(pendingPath(root), json::encodeIndent(j))) return e;
  sys::logInfo(sys::logArea::install,
               {"installing ", pkg.Version, ": ", std::to_string(pkg.Files.size()), " files; backup ", j.Backup});
  auto rollback = [&](Error cause) {
    sys::logError(sys::logArea::install, {"the install failed; rolling back from ", j.Backup}, cause);
    Error undone = restore(root, j.Backup, j.Originals);
    if (undone) sys::logError(sys::logArea::install, {"the rollback failed; pending.json stays"}, undone);
    if (!undone) sys::logInfo(sys::logArea::install, {"rolled back: the game folder is as it was"});
    return join(cause, undone);
  };

  for (const File& f : pkg.Files) {
    if (isConfigPath(f.Path) && keepConfig) continue;
    fs::path target = sys::u8path(targetPath(root, f.Path));
    if (Error e = fileops::createDirectories(target.parent_path())) return rollback(e);
    static const Bytes none;
    auto it = contents.find(f.Path);
    const Bytes& data = it == contents.end() ? none : it->second;
    sys::WriteStep failedAt = sys::WriteStep::None;
    sys::AtomicWriteOptions options;
    options.replace = [&](const fs::path& source, const fs::path& dest) {
      return replaceFn(sys::u8string(source), sys::u8string(dest));
    };
    options.failedStep = &failedAt;
    if (Error e = sys::writeFileAtomic(target, ".jov-install-", std::span<const unsigned char>(data.data(), data.size()),
                                       options)) {
      // Not even a temporary beside the target: that failure stands as it is.
      if (failedAt == sys::WriteStep::Create) return rollback(e);
      return rollback(errorf("ติดตั้ง %s ไม่สำเร็จ: %w", f.Path, e));
    }
  }

  for (const File& f : pkg.Files) {
    std::string data;
    Error readErr = fileops::readFile(sys::u8path(targetPath(root, f.Path)), data);
    bool ok = !readErr &&
              (isConfigPath(f.Path) ? validConfig(std::string_view(data)) : Hash(std::string_view(data)) == f.SHA256);
    // The text stays the same whatever failed; a failed read is kept as the cause.
    if (!ok) return rollback(Error::wrap(format("ตรวจไฟล์หลังติดตั้งไม่ผ่าน: %s", f.Path), readErr));
  }

  if (Error e = atomicWrite(targetPath(root, installedName), json::encodeIndent(pkg))) return rollback(e);
  if (Error e = fileops::removeFile(sys::u8path(pendingPath(root)))) return rollback(e);
  sys::logInfo(sys::logArea::install, {"installed ", pkg.Version, ": ", std::to_string(pkg.Files.size() - keepConfig),
                                        " files replaced", keepConfig ? "; the player's vel2config.ini kept" : ""});
  return {};
}

Error restore(std::string_view root, std::string_view backup, const std::map<std::string, savedFile>& entries) {
  bool plainName = !backup.empty() && backup.find_first_of("/\\:") == std::string_view::npos && backup != "." &&
                   backup != "..";
  if (!plainName || !backup.starts_with("release-")) return errorf("ตำแหน่งสำรองแพตช์ไม่ถูกต้อง");
  if (entries.size() > maxRestoreEntries) return errorf("ข้อมูลกู้คืนเกินกำหนด");
  for (std::string_view name : programFiles)
    if (!entries.count(std::string(name))) return errorf("ข้อมูลกู้คืนไม่ครบ: %s", name);
  if (!entries.count(std::string(installedName))) return errorf("ข้อมูลกู้คืนไม่ครบ: %s", installedName);
  // std::map keeps its keys in byte order.
  for (const auto& [key, saved] : entries)
    if (Error e = safeTarget(root, key)) return e;

  fs::path backupDir = sys::u8path(backupsFolder(root)) / sys::u8path(backup);
  std::map<std::string, std::string> copies;
  for (const auto& [key, saved] : entries) {
    if (!saved.Exists) continue;
    std::string data;
    Error readErr = fileops::readFile(sys::u8path(backupPath(backupDir, key)), data);
    if (readErr || Hash(std::string_view(data)) != saved.SHA256)
      return Error::wrap(format("ไฟล์สำรองเสียหาย: %s", key), readErr);
    copies[key] = std::move(data);
  }

  std::vector<Error> failures;
  for (const auto& [key, saved] : entries) {
    std::string target = targetPath(root, key);
    if (saved.Exists) {
      // A file the install never got to replace is left alone: writing the same bytes again
      // would meet whatever held it and stopped the install, and fail the rollback too.
      if (holdsContent(sys::u8path(target), saved.SHA256)) continue;
      failures.push_back(atomicWrite(target, copies[key]));
    } else if (Error e = fileops::removeFile(sys::u8path(target)); e && !sys::notFound(e)) {
      failures.push_back(e);
    }
  }
  if (Error all = join(failures)) return all;
  return fileops::removeFile(sys::u8path(pendingPath(root)));
}

Error recoverPending(std::string_view root, const std::function<Error()>& beforeInstall) {
  std::string data;
  if (Error e = fileops::readFile(sys::u8path(pendingPath(root)), data, kJournalLimit)) {
    if (!sys::notFound(e)) return e;
    // Nothing to roll back; an install cut off before its journal can still have left the
    // journal's own temporary.
    removeStaleTemporaries(root, {"JOV_data/patcher"});
    return {};
  }
  if (beforeInstall) {
    if (Error e = beforeInstall()) return e;
  }
  journal j;
  if (Error e = Decode(std::string_view(data), j)) return e;
  sys::logWarn(sys::logArea::recover, {"an interrupted install is rolled back from ", j.Backup});
  if (Error e = restore(root, j.Backup, j.Originals)) {
    sys::logError(sys::logArea::recover, {"the rollback failed; pending.json stays"}, e);
    return errorf("กู้คืนแพตช์ที่ค้างไม่สำเร็จ: %w", e);
  }
  sys::logInfo(sys::logArea::recover, {"rolled back: the game folder is as before the interrupted install"});
  // Only now are the journal's paths known to be ours and free of links.
  std::set<std::string, sys::NameLess> keep;
  for (const auto& [key, saved] : j.Originals) {
    keep.insert(key);
    keep.insert("JOV_data/patcher/backups/" + j.Backup + "/" + key);
  }
  removeStaleTemporaries(root, journalFolders(j), keep);
  return {};
}

}  // namespace jov::runtimepatch

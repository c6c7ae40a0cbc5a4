#include "runtimepatch/install.h"

#include <vector>

#include "runtimepatch/fileops.h"
#include "runtimepatch/local.h"
#include "sys/named_lock.h"
#include "sys/process.h"

namespace jov::runtimepatch {
namespace {

namespace fs = std::filesystem;

constexpr size_t maxRestoreEntries = 1025;

std::span<const unsigned char> bytesOf(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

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

// Writes one package file into a created temporary beside its target and moves it over;
// the temporary name is gone afterwards whatever happened.
Error writeTarget(fileops::Temp& tmp, const fs::path& target, const Bytes& data, const ReplaceFunc& replaceFn) {
  Error err = tmp.write(std::span<const unsigned char>(data.data(), data.size()));
  if (!err) err = tmp.flush();
  Error closeErr = tmp.close();
  if (!err) err = closeErr;
  if (!err) err = replaceFn(sys::u8string(tmp.path()), sys::u8string(target));
  tmp.remove();
  return err;
}

}  // namespace

std::string patcherFolder(std::string_view root) {
  return sys::u8string(sys::u8path(root) / "JOV_data" / "patcher");
}

std::string pendingPath(std::string_view root) {
  return sys::u8string(sys::u8path(patcherFolder(root)) / "pending.json");
}

Error atomicWrite(std::string_view path, std::string_view data) {
  fs::path target = sys::u8path(path);
  if (Error e = fileops::createDirectories(target.parent_path())) return e;
  fileops::Temp tmp;
  if (Error e = tmp.create(target.parent_path(), ".jov-patch-")) return e;
  Error err = tmp.write(bytesOf(data));
  if (!err) err = tmp.flush();
  if (err) {
    tmp.remove();
    return err;
  }
  if (Error e = tmp.close()) {
    tmp.remove();
    return e;
  }
  err = replace(sys::u8string(tmp.path()), std::string(path));
  tmp.remove();
  return err;
}

Error atomicWrite(std::string_view path, std::span<const uint8_t> data) {
  return atomicWrite(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Error replace(const std::string& source, const std::string& target) {
  return fileops::moveReplace(sys::u8path(source), sys::u8path(target));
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
    std::string name = sys::lowerCase(p.exeName);
    running = name == "vevidada.exe" || name == "vel2loader.exe" || name == "velrconvert.exe";
    return !running;
  });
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
    if (rel == configPath && validConfig(std::string_view(data))) keepConfig = true;
  }

  // The point of no return: from here on every failure rolls back.
  if (Error e = atomicWrite(pendingPath(root), json::encodeIndent(j))) return e;
  auto rollback = [&](Error cause) { return join(cause, restore(root, j.Backup, j.Originals)); };

  for (const File& f : pkg.Files) {
    if (f.Path == configPath && keepConfig) continue;
    fs::path target = sys::u8path(targetPath(root, f.Path));
    if (Error e = fileops::createDirectories(target.parent_path())) return rollback(e);
    static const Bytes none;
    auto it = contents.find(f.Path);
    const Bytes& data = it == contents.end() ? none : it->second;
    fileops::Temp tmp;
    if (Error e = tmp.create(target.parent_path(), ".jov-install-")) return rollback(e);
    if (Error e = writeTarget(tmp, target, data, replaceFn)) return rollback(errorf("ติดตั้ง %s ไม่สำเร็จ: %w", f.Path, e));
  }

  for (const File& f : pkg.Files) {
    std::string data;
    bool ok = !fileops::readFile(sys::u8path(targetPath(root, f.Path)), data);
    if (ok) ok = f.Path == configPath ? validConfig(std::string_view(data)) : Hash(std::string_view(data)) == f.SHA256;
    if (!ok) return rollback(errorf("ตรวจไฟล์หลังติดตั้งไม่ผ่าน: %s", f.Path));
  }

  if (Error e = atomicWrite(targetPath(root, installedName), json::encodeIndent(pkg))) return rollback(e);
  if (Error e = fileops::removeFile(sys::u8path(pendingPath(root)))) return rollback(e);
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
    if (fileops::readFile(sys::u8path(backupPath(backupDir, key)), data) ||
        Hash(std::string_view(data)) != saved.SHA256)
      return errorf("ไฟล์สำรองเสียหาย: %s", key);
    copies[key] = std::move(data);
  }

  std::vector<Error> failures;
  for (const auto& [key, saved] : entries) {
    std::string target = targetPath(root, key);
    if (saved.Exists) {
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
    if (sys::notFound(e)) return {};
    return e;
  }
  if (beforeInstall) {
    if (Error e = beforeInstall()) return e;
  }
  journal j;
  if (Error e = Decode(std::string_view(data), j)) return e;
  if (Error e = restore(root, j.Backup, j.Originals)) return errorf("กู้คืนแพตช์ที่ค้างไม่สำเร็จ: %w", e);
  return {};
}

}  // namespace jov::runtimepatch

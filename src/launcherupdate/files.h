// The small file and process helpers that both halves of the self-update share: the
// running launcher that prepares an update and the worker copy that swaps the executable.
//
// Everything that touches a file goes through the file-step hook of sys/file_write.h
// (directly or through runtimepatch::fileops), so that a test can fail any step or stop
// there as if the process had died.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace jov::launcherupdate {

using Bytes = std::vector<uint8_t>;

// The work folder of an update: root\JOV_data\launcher-update.
std::filesystem::path workDir(const std::filesystem::path& root);

// The long form of an existing path (every 8.3 short name spelled out). The system's error,
// a missing path included, is returned as it is; a form that does not fit the 32,768 units
// of a Windows path fails with "เส้นทาง Launcher ยาวเกินกำหนด".
Error longPath(const std::filesystem::path& path, std::filesystem::path& out);

// The launcher folder as the update works on it: absolute and in its long form. A folder
// reached through a link (a component that is a symbolic link or junction, sys/links.h)
// is refused, because the worker would swap whatever the link points at: "โฟลเดอร์
// Launcher ต้องไม่ผ่านลิงก์". A drive letter, SUBST or mapped drive is no link.
Error canonicalRoot(const std::filesystem::path& path, std::filesystem::path& out);

// Refuses a relative path that leaves root or is absolute ("เส้นทางอัปเดตไม่ถูกต้อง") and one
// with any existing component below root that is a link (sys/links.h)
// ("เส้นทางอัปเดตต้องไม่เป็นลิงก์"). Components that do not exist yet are fine.
Error safePath(const std::filesystem::path& root, std::string_view relative);

// Moves from over to in one step, the rename itself on the disk before it returns.
Error replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces path with bytes through a flushed temporary ".launcher-*" beside it.
Error writeAtomic(const std::filesystem::path& path, std::span<const uint8_t> bytes);
Error writeAtomic(const std::filesystem::path& path, std::string_view bytes);

// The update guard of a launcher folder: a named lock that marks an update in progress.
// It is never waited on. A second taker fails with "อีกหน้าต่างกำลังอัปเดต Launcher
// กรุณารอสักครู่" unless allowExisting (the worker joining the launcher that prepared the
// update). release lets go; calling it again does nothing. Roots that differ only in
// letter case share one guard.
Error guard(const std::filesystem::path& root, bool allowExisting, std::function<void()>& release);
// The guard's name: "Local\JOV.LauncherUpdate." and the digest of the lower-cased root.
std::string guardName(const std::filesystem::path& root);

// The file version of an executable as "major.minor.build"; one whose fourth number is
// not 0 is refused ("ข้อมูลเวอร์ชัน EXE ไม่ถูกต้อง"). Windows asks the system's version
// functions (version.dll, loaded on demand from the system folder); the native build reads
// the file's version resource itself (imageVersion).
Error BinaryVersion(const std::filesystem::path& path, std::string& version);

// The same rule over an executable's bytes, with the bounded reader of base/pe_version.h:
// what the release tool checks before it publishes, and what the native build uses.
Error imageVersion(std::span<const uint8_t> image, std::string& version);

// True when both paths name the same file: long forms (where they can be had), cleaned,
// compared as the file system compares names; else, when both exist, their final paths
// (a drive letter and the folder or share it maps to name the same file).
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);

// 32 lower-case hexadecimal characters from the system's secure random source.
Error nonce(std::string& token);

}  // namespace jov::launcherupdate

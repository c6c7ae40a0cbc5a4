// The Windows half of the support log. The launcher and its update worker are two
// processes appending to one file, and either may rotate it:
// - each batch opens the file, writes once and closes it, so no handle is held between
//   batches, and a rotation by the other process is never blocked for long;
// - the handle has append rights only (no write-at-position), so every write lands at the
//   end of the file whoever wrote last; and each batch is written under a lock of the file
//   shared by both processes, because an append is one atomic step only on a local NTFS
//   volume: a game folder on a network share (and Wine) finds the end and writes in two
//   steps, where two writers at once would write over each other's lines;
// - every opener shares reading, writing and deletion; the right to rename is asked for
//   only when the file is to be rotated, so a reader that does not share deletion (a
//   support tool following the file) holds up the rotation, never the lines before it;
// - only the file that was measured is renamed (the same file index on the same volume):
//   when both processes decide to rotate, the second finds a new file under the name and
//   leaves it, instead of throwing the first one's fresh file away.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "sys/fs.h"
#include "sys/support_log.h"
#include "sys/win_util.h"

namespace jov::sys {

namespace fs = std::filesystem;
using win::lastError;
using win::longPath;

namespace {

struct handleCloser {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~handleCloser() { reset(); }
  void reset() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

// The entry itself, never what a link there points to: a link, a folder or a file with
// other names (hard links) is refused.
Error openLog(const fs::path& path, DWORD access, DWORD disposition, handleCloser& f,
              BY_HANDLE_FILE_INFORMATION& info) {
  f.reset();
  f.h = CreateFileW(longPath(path).c_str(), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return lastError(path);
  if (!GetFileInformationByHandle(f.h, &info)) return lastError(path);
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || info.nNumberOfLinks != 1) {
    return Error::make(narrow(path.wstring()) + ": not a plain file of its own");
  }
  return {};
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

Error renameHandle(HANDLE h, const fs::path& from, const fs::path& to) {
  const std::wstring name = longPath(to);
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  if (!SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size()))) return lastError(from);
  return {};
}

// Holds the batch lock of one open log file: one byte far past any log's end, so it never
// stands in a reader's way. A writer that does not let go within a moment (it cannot
// happen short of a hung process, as a lock lives only for one write) is written beside
// rather than waited for: a torn line costs less than a log that stops.
class batchLock {
 public:
  explicit batchLock(HANDLE h) : h_(h) {
    for (int i = 0; i < 400 && !held_; ++i) {
      OVERLAPPED at = where();
      held_ = LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
      if (!held_) Sleep(5);
    }
  }
  ~batchLock() {
    OVERLAPPED at = where();
    if (held_) UnlockFileEx(h_, 0, 1, 0, &at);
  }
  batchLock(const batchLock&) = delete;
  batchLock& operator=(const batchLock&) = delete;

 private:
  static OVERLAPPED where() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
  }
  HANDLE h_;
  bool held_ = false;
};

}  // namespace

Error appendLogFile(const fs::path& logs, std::string_view text, uint64_t rotateAt) {
  const fs::path path = logs / "launcher.log";
  // Reading is asked for with appending only because a file lock needs it.
  constexpr DWORD append = FILE_APPEND_DATA | FILE_READ_DATA;
  handleCloser f;
  BY_HANDLE_FILE_INFORMATION measured{};
  if (Error e = openLog(path, append, OPEN_ALWAYS, f, measured)) return e;
  std::optional<batchLock> lock(std::in_place, f.h);
  // Measured again under the lock: the other process may have written or rotated meanwhile.
  if (!GetFileInformationByHandle(f.h, &measured)) return lastError(path);
  const uint64_t size = (static_cast<uint64_t>(measured.nFileSizeHigh) << 32) | measured.nFileSizeLow;
  if (size > 0 && size + text.size() > rotateAt) {
    // A rename that cannot be had leaves the file as it is and the batch unwritten, so the
    // log never grows past its bound.
    // A name that is gone was rotated by the other process a moment ago.
    handleCloser r;
    BY_HANDLE_FILE_INFORMATION named{};
    Error e = openLog(path, DELETE, OPEN_EXISTING, r, named);
    if (e && !notFound(e)) return e;
    if (!e && sameFile(measured, named)) {
      if (Error moved = renameHandle(r.h, path, logs / "launcher.1.log")) return moved;
    }
    r.reset();
    lock.reset();
    if (Error e = openLog(path, append, OPEN_ALWAYS, f, measured)) return e;
    lock.emplace(f.h);
  }
  for (size_t done = 0; done < text.size();) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
    if (!WriteFile(f.h, text.data() + done, want, &n, nullptr) || n == 0) return lastError(path);
    done += n;
  }
  return {};
}

std::string logTime(std::chrono::system_clock::time_point t) {
  // system_clock counts from 1970 in both builds; a FILETIME counts 100 ns from 1601.
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
                         t.time_since_epoch()).count() + 116444736000000000LL;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
  SYSTEMTIME utc{}, local{};
  FileTimeToSystemTime(&ft, &utc);
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  FILETIME lft{};
  SystemTimeToFileTime(&local, &lft);
  const auto localTicks =
      static_cast<int64_t>((static_cast<uint64_t>(lft.dwHighDateTime) << 32) | lft.dwLowDateTime);
  // Both sides drop the same sub-millisecond part, so the difference is whole minutes.
  const long offset = static_cast<long>((localTicks - (ticks - ticks % 10000)) / 600000000LL);
  const long a = offset < 0 ? -offset : offset;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u %c%02ld:%02ld", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds, offset < 0 ? '-' : '+',
                a / 60, a % 60);
  return buf;
}

std::string systemDescription() {
  // GetVersionEx answers what the manifest claims; the kernel's own call tells the truth.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  using rtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto get = ntdll ? reinterpret_cast<rtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                   : nullptr;
  if (!get || get(&v) != 0) return "Windows (version unknown)";
  std::string out = "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
                    std::to_string(v.dwBuildNumber);
  DWORD ubr = 0, size = sizeof ubr;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"UBR", RRF_RT_REG_DWORD,
                   nullptr, &ubr, &size) == ERROR_SUCCESS) {
    out += "." + std::to_string(ubr);
  }
  // Players on Linux run the launcher under Wine, which reports the Windows it imitates.
  using wineVersion = const char*(CDECL*)();
  if (auto wine = reinterpret_cast<wineVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))) {
    out += std::string(" (Wine ") + wine() + ")";
  }
  return out;
}

}  // namespace jov::sys

#include "sys/fs.h"

#include "sys/handle.h"
#include "sys/win_util.h"

namespace jov::sys {

const Error errFileTooLarge = Error::make("ไฟล์ใหญ่เกินกำหนด");
const Error errPathTooLong = Error::make("path too long");
using namespace win;

namespace {
// Reparse tags, spelled out because not every header set has them all.
constexpr DWORD tagMountPoint = 0xA0000003;
constexpr DWORD tagSymlink = 0xA000000C;
constexpr DWORD tagDedup = 0x80000013;
}  // namespace

Error examine(const std::filesystem::path& path, FileInfo& info) {
  info = FileInfo{};
  std::wstring p = longPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return winError(code, path);
  }
  DWORD attr = data.dwFileAttributes;
  info.attributes = attr;
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  bool dir = attr & FILE_ATTRIBUTE_DIRECTORY;
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {
    // The attributes only say "reparse point"; the tag of the directory entry says which.
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(p.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return lastError(path);
    FindClose(h);
    DWORD tag = fd.dwReserved0;
    if (tag == tagSymlink) {
      info.kind = FileKind::Symlink;
    } else if (tag == tagMountPoint) {
      info.kind = FileKind::Junction;
    } else if (tag == tagDedup && !dir) {
      info.kind = FileKind::File;  // deduplicated data is still the file's own
    } else {
      info.kind = FileKind::Reparse;
    }
    if (info.kind != FileKind::File) info.size = 0;
    return {};
  }
  if (dir) {
    info.kind = FileKind::Directory;
    info.size = 0;
  } else if (attr & FILE_ATTRIBUTE_DEVICE) {
    info.kind = FileKind::Special;
  } else {
    info.kind = FileKind::File;
  }
  return {};
}

Error readFile(const std::filesystem::path& path, std::string& out, uint64_t limit) {
  out.clear();
  Handle h(CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h) return lastError(path);
  LARGE_INTEGER size;
  if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0 && static_cast<uint64_t>(size.QuadPart) <= limit) {
    out.reserve(static_cast<size_t>(size.QuadPart));
  }
  char buf[1 << 16];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return lastError(path);
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > limit) {
      out.clear();
      return errFileTooLarge;
    }
  }
  return {};
}

Error createDirectories(const std::filesystem::path& path, unsigned mode) {
  if (path.empty() || path == path.root_path()) return {};
  std::wstring p = longPath(path);
  DWORD attr = GetFileAttributesW(p.c_str());
  if (attr != INVALID_FILE_ATTRIBUTES) {
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return {};
    return winError(ERROR_ALREADY_EXISTS, path);
  }
  auto parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (Error e = createDirectories(parent, mode)) return e;
  }
  if (!CreateDirectoryW(p.c_str(), nullptr)) {
    DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return winError(code, path);
  }
  return {};
}

Error removeFile(const std::filesystem::path& path) {
  if (!DeleteFileW(longPath(path).c_str())) return lastError(path);
  return {};
}

Error listDirectory(const std::filesystem::path& path, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(longPath(path / L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return {};  // an empty folder
    return winError(code, path);
  }
  do {
    std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") names.push_back(narrow(n));
  } while (FindNextFileW(h, &fd));
  DWORD code = GetLastError();
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return winError(code, path);
  return {};
}

Error resolvePath(const std::filesystem::path& path, std::filesystem::path& resolved) {
  Handle h(CreateFileW(longPath(std::filesystem::absolute(path)).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return lastError(path);
  std::wstring buf(32768, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  DWORD code = GetLastError();
  h.reset();
  if (n == 0 || n >= buf.size()) return winError(code, path);
  buf.resize(n);
  if (buf.starts_with(LR"(\\?\UNC\)")) {
    buf = LR"(\\)" + buf.substr(8);
  } else if (buf.starts_with(LR"(\\?\)")) {
    buf = buf.substr(4);
  }
  resolved = buf;
  return {};
}

Error longPathName(const std::filesystem::path& path, std::filesystem::path& out) {
  out.clear();
  std::wstring in = longPath(path);
  const bool prefixed = in.starts_with(LR"(\\?\)") && !path.wstring().starts_with(LR"(\\?\)");
  std::wstring buf(32768, L'\0');
  DWORD n = GetLongPathNameW(in.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0) {
    DWORD code = GetLastError();
    return code ? winError(code, path) : errPathTooLong;
  }
  if (n >= buf.size()) return errPathTooLong;  // n is then the size it would need
  buf.resize(n);
  // The prefix that let a long path through is ours, not part of the answer.
  if (prefixed) buf = buf.starts_with(LR"(\\?\UNC\)") ? LR"(\\)" + buf.substr(8) : buf.substr(4);
  out = std::filesystem::path(buf);
  return {};
}

bool notFound(const Error& err) {
  uint32_t c = systemCode(err);
  return c == ERROR_FILE_NOT_FOUND || c == ERROR_PATH_NOT_FOUND;
}

Error notFoundError(const std::filesystem::path& path) { return winError(ERROR_FILE_NOT_FOUND, path); }

std::string lowerCase(std::string_view text) {
  std::wstring w = widen(text);
  if (!w.empty()) CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
  return narrow(w);
}

}  // namespace jov::sys

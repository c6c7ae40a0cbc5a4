#include "sys/fs.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "sys/handle.h"
#include "sys/links.h"
#include "sys/win_util.h"

namespace jov::sys {

const Error errFileTooLarge = Error::make("ไฟล์ใหญ่เกินกำหนด");
const Error errPathTooLong = Error::make("path too long");
using namespace win;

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
    info.kind = reparseKind(fd.dwReserved0, dir);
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

Error readFileInChunks(const std::filesystem::path& path, uint64_t limit,
                       const std::function<void(std::string_view)>& sink, size_t chunk) {
  Handle h(CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h) return lastError(path);
  DWORD size = static_cast<DWORD>(std::min<size_t>(chunk, 1u << 30));
  std::unique_ptr<char[]> buf(new char[size]);
  uint64_t total = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf.get(), size, &n, nullptr)) return lastError(path);
    if (n == 0) return {};
    total += n;
    if (total > limit) return errFileTooLarge;
    sink(std::string_view(buf.get(), n));
  }
}

Error readFile(const std::filesystem::path& path, std::string& out, uint64_t limit) {
  out.clear();
  Error err = readFileInChunks(path, limit, [&](std::string_view block) { out.append(block); }, 1u << 16);
  if (err) out.clear();
  return err;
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

DirectoryPin::DirectoryPin(DirectoryPin&& other) noexcept : h_(std::move(other.h_)) {}

DirectoryPin& DirectoryPin::operator=(DirectoryPin&& other) noexcept {
  h_ = std::move(other.h_);
  return *this;
}

DirectoryPin::operator bool() const { return static_cast<bool>(h_); }

void DirectoryPin::release() { h_.reset(); }

namespace {

// What an entry opened as itself is, from its attributes and reparse tag.
Error heldKind(HANDLE h, const std::filesystem::path& path, FileKind& out) {
  out = FileKind::Absent;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return lastError(path);
  const bool dir = info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    out = reparseKind(info.ReparseTag, dir);
  } else if (dir) {
    out = FileKind::Directory;
  } else {
    out = info.FileAttributes & FILE_ATTRIBUTE_DEVICE ? FileKind::Special : FileKind::File;
  }
  return {};
}

}  // namespace

Error DirectoryPin::kind(FileKind& out) const { return heldKind(h_.get(), "pinned folder", out); }

Error pinDirectory(const std::filesystem::path& path, DirectoryPin& pin) {
  pin.release();
  // No FILE_SHARE_DELETE: that is what keeps the folder from being deleted, moved or
  // renamed while the handle is open. The reparse flag opens a link itself, so the
  // attributes read through the handle tell a link from a folder.
  Handle h(CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return lastError(path);
  pin.h_ = std::move(h);
  return {};
}

Error moveNoReplace(const std::filesystem::path& source, const std::filesystem::path& destination) {
  // Write-through alone: without MOVEFILE_REPLACE_EXISTING an existing destination is an
  // error, and a folder moves as a whole within its volume.
  if (!MoveFileExW(longPath(source).c_str(), longPath(destination).c_str(), MOVEFILE_WRITE_THROUGH))
    return lastError(destination);
  return {};
}

namespace {

// An entry held open for deletion: the link itself when it is one, never its target.
// Sharing reading and writing but not deletion, so that a real folder being emptied
// cannot be renamed away or swapped for a link meanwhile; its entries are listed through
// this same handle for that reason. link: the look by path, or the handle in case the
// entry was swapped since, says it is a reparse point; a link found by the look is not
// opened at all (some systems follow a link on open all the same).
Error openForDelete(const std::filesystem::path& path, Handle& h, bool& folder, bool& link, bool& gone) {
  folder = link = gone = false;
  FileInfo info;
  if (Error e = examine(path, info)) return e;
  if (info.kind == FileKind::Absent) {
    gone = true;
    return {};
  }
  if (isLink(info)) {
    link = true;
    folder = (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return {};
  }
  h.reset(CreateFileW(longPath(path).c_str(),
                      DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      gone = true;
      return {};
    }
    return winError(code, path);
  }
  BY_HANDLE_FILE_INFORMATION bi;
  if (!GetFileInformationByHandle(h.get(), &bi)) return lastError(path);
  const DWORD attributes = bi.dwFileAttributes;
  FileKind held = FileKind::Absent;
  if (Error e = heldKind(h.get(), path, held)) return e;
  link = held == FileKind::Symlink || held == FileKind::Junction || held == FileKind::Reparse;
  folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    // A read-only entry refuses deletion: clear that bit on the entry itself.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h.get(), FileBasicInfo, &basic, sizeof basic)) return lastError(path);
  }
  return {};
}

// The names in the folder held by h.
Error listHeld(HANDLE h, const std::filesystem::path& path, std::vector<std::string>& names) {
  names.clear();
  std::vector<uint64_t> buf(8192);  // 64 KiB, aligned as the entries need
  for (;;) {
    if (!GetFileInformationByHandleEx(h, FileIdBothDirectoryInfo, buf.data(), static_cast<DWORD>(buf.size() * 8))) {
      DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES) return {};
      return winError(code, path);
    }
    const auto* at = reinterpret_cast<const unsigned char*>(buf.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      std::wstring_view n(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (n != L"." && n != L"..") names.push_back(narrow(n));
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

Error deleteHeld(Handle& h, const std::filesystem::path& path,
                 const std::function<Error(const std::filesystem::path&)>& beforeRemove) {
  if (beforeRemove) {
    if (Error e = beforeRemove(path)) return e;
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition, sizeof disposition))
    return lastError(path);
  h.reset();  // the entry goes when its last handle closes
  return {};
}

// A link is deleted by its path: the system's calls for that delete the link itself,
// never its target, also where an open handle would have reached the target.
Error deleteLink(Handle& h, const std::filesystem::path& path, bool folder,
                 const std::function<Error(const std::filesystem::path&)>& beforeRemove) {
  h.reset();
  if (beforeRemove) {
    if (Error e = beforeRemove(path)) return e;
  }
  std::wstring p = longPath(path);
  if (!(folder ? RemoveDirectoryW(p.c_str()) : DeleteFileW(p.c_str()))) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return winError(code, path);
  }
  return {};
}

struct Frame {
  Handle h;
  std::filesystem::path path;
  std::vector<std::string> names;
  size_t next = 0;
};

}  // namespace

Error removeTree(const std::filesystem::path& path,
                 const std::function<Error(const std::filesystem::path&)>& beforeRemove) {
  // Folders are walked with a stack of their own rather than by recursion, so a deep tree
  // costs heap, not the calling thread's stack. Each folder on the stack stays open, so
  // the path of every entry below it keeps naming what was listed.
  std::vector<Frame> stack;
  auto visit = [&](const std::filesystem::path& p) -> Error {
    Handle h;
    bool folder = false, link = false, gone = false;
    if (Error e = openForDelete(p, h, folder, link, gone)) return e;
    if (gone) return {};
    if (folder && !link) {
      Frame f{std::move(h), p, {}, 0};
      if (Error e = listHeld(f.h.get(), p, f.names)) return e;
      stack.push_back(std::move(f));
      return {};
    }
    if (link) return deleteLink(h, p, folder, beforeRemove);
    return deleteHeld(h, p, beforeRemove);
  };
  if (Error e = visit(path)) return e;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.names.size()) {
      std::filesystem::path child = f.path / u8path(f.names[f.next++]);
      if (Error e = visit(child)) return e;
      continue;
    }
    Error e = deleteHeld(f.h, f.path, beforeRemove);
    stack.pop_back();
    if (e) return e;
  }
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

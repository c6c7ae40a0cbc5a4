// Makes symbolic links for tests. Natively a plain symlink. On Windows the system call
// needs a privilege that tests do not have, and Wine does not create links at all; there
// the link is made on the host side with ln, which Wine then reports as a reparse point
// (for folders). Returns false where no link can be made, so the test can skip.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "sys/process.h"
#endif

#include "../support/testutil.h"

namespace jov::test {

#ifdef _WIN32
inline std::string hostPath(const std::filesystem::path& p) {
  using Fn = char* (*)(const wchar_t*);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!fn) return {};
  char* s = fn(std::filesystem::absolute(p).wstring().c_str());
  if (!s) return {};
  std::string r = s;
  HeapFree(GetProcessHeap(), 0, s);
  return r;
}
// Starts a host program; Wine gives no waitable handle for one.
inline bool runHost(const char* exe, std::vector<std::string> args) {
  sys::ProcessOptions o;
  o.program = exe;
  o.args = std::move(args);
  sys::Process p;
  return !sys::startProcess(o, p);
}
// Has the host remove p (rm FLAG) and waits up to polls × 10 ms for it to go.
inline void hostRemove(const std::filesystem::path& p, const char* flag, int polls) {
  std::string h = hostPath(p);
  if (h.empty() || !runHost("Z:\\bin\\rm", {flag, h})) return;
  for (int i = 0; i < polls && GetFileAttributesW(p.wstring().c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
}
#endif

// A scratch folder that may hold links: the runtime's own recursive removal follows
// folder links on Windows, so there the host removes the tree instead.
class LinkDir : public TempDir {
 public:
  ~LinkDir() {
#ifdef _WIN32
    hostRemove(path(), "-rf", 1000);
#endif
  }
};

inline bool makeLink(const std::filesystem::path& target, const std::filesystem::path& link, bool dir) {
  std::error_code ec;
  if (dir)
    std::filesystem::create_directory_symlink(target, link, ec);
  else
    std::filesystem::create_symlink(target, link, ec);
  if (!ec) return true;
#ifdef _WIN32
  std::string t = hostPath(target), l = hostPath(link);
  if (t.empty() || l.empty()) return false;
  if (!runHost("Z:\\bin\\ln", {"-s", t, l})) return false;
  // Wine gives no waitable handle for a host process: wait for the link to appear.
  for (int i = 0; i < 500; ++i) {
    if (GetFileAttributesW(link.wstring().c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return true;  // a dangling link
    Sleep(10);
  }
  return false;
#else
  return false;
#endif
}

// Removes a link made by makeLink as itself, whatever its target. Wine cannot delete a host
// link, so there the host does; a scratch folder that holds one can then go as usual.
inline void removeLink(const std::filesystem::path& link) {
#ifdef _WIN32
  const DWORD a = GetFileAttributesW(link.wstring().c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  hostRemove(link, "-f", 500);
#else
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) std::filesystem::remove(link, ec);
#endif
}

}  // namespace jov::test

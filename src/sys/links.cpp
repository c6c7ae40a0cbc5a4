#include "sys/links.h"

namespace jov::sys {

namespace {
constexpr uint32_t nameSurrogateBit = 0x20000000;
}  // namespace

FileKind reparseKind(uint32_t tag, bool directory) {
  if (tag == reparseTagSymlink) return FileKind::Symlink;
  if (tag == reparseTagMountPoint) return FileKind::Junction;
  if (tag == 0 || (tag & nameSurrogateBit)) return FileKind::Reparse;
  return directory ? FileKind::Directory : FileKind::File;
}

namespace {

// Where the root of a Windows path ends (the path with backslashes only).
size_t windowsRootLength(std::string_view p) {
  // The end of the name that starts at from (the next separator or the end).
  auto nameEnd = [&](size_t from) {
    size_t at = p.find('\\', from);
    return at == std::string_view::npos ? p.size() : at;
  };
  auto iequal = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
      if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
      if (x != y) return false;
    }
    return true;
  };
  auto isDrive = [](std::string_view s) {
    return s.size() == 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
  };
  if (p.starts_with(R"(\\?\)") || p.starts_with(R"(\\.\)")) {
    const size_t first = nameEnd(4);
    if (iequal(p.substr(4, first - 4), "UNC")) {
      if (first >= p.size()) return p.size();
      const size_t server = nameEnd(first + 1);
      return server >= p.size() ? p.size() : nameEnd(server + 1);
    }
    return first;  // "\\?\C:", "\\?\Volume{...}"
  }
  if (p.starts_with(R"(\\)")) {
    const size_t server = nameEnd(2);
    return server >= p.size() ? p.size() : nameEnd(server + 1);
  }
  if (p.size() >= 2 && isDrive(p.substr(0, 2))) return 2;
  return 0;
}

}  // namespace

std::vector<std::string> componentPaths(std::string_view path, bool windows) {
  std::string p(path);
  const char sep = windows ? '\\' : '/';
  if (windows) {
    for (char& c : p)
      if (c == '/') c = '\\';
  }
  const size_t rootEnd = windows ? windowsRootLength(p) : 0;
  const std::string root = p.substr(0, rootEnd);
  std::vector<std::string> names;
  size_t at = rootEnd;
  while (at < p.size()) {
    size_t end = p.find(sep, at);
    if (end == std::string::npos) end = p.size();
    std::string name = p.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(std::move(name));
  }
  std::vector<std::string> out;
  std::string prefix = root;
  for (const std::string& n : names) {
    prefix += sep;
    prefix += n;
    out.push_back(prefix);
  }
  return out;
}

Error firstLink(std::string_view path, const Examiner& examine, std::string& link, bool windows) {
  link.clear();
  for (const std::string& component : componentPaths(path, windows)) {
    FileInfo info;
    if (Error e = examine(u8path(component), info)) return e;
    if (info.kind == FileKind::Absent) return {};
    if (isLink(info)) {
      link = component;
      return {};
    }
  }
  return {};
}

Error firstLink(const std::filesystem::path& path, std::filesystem::path& link) {
#ifdef _WIN32
  constexpr bool windows = true;
#else
  constexpr bool windows = false;
#endif
  std::string found;
  Error e = firstLink(u8string(path), examine, found, windows);
  link = u8path(found);
  return e;
}

}  // namespace jov::sys

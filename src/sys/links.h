// What counts as a link, decided by what an entry is and never by where its path ends up.
// A drive letter, a SUBST drive or a mapped network drive makes the system's final path of
// a folder name another volume or a share although nothing on the way is a link; comparing
// paths would refuse such a folder for good. So a link is a path component that is a
// symbolic link or a mount point (junction), examined without following it. Other reparse
// points (deduplicated files, cloud placeholders) are the file or folder they stand for.
// Everything here is free of the operating system, so both builds test the same rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sys/fs.h"

namespace jov::sys {

inline constexpr uint32_t reparseTagMountPoint = 0xA0000003;
inline constexpr uint32_t reparseTagSymlink = 0xA000000C;

// The kind of an entry that carries a reparse point, from its tag. A symbolic link and a
// mount point are themselves. A tag with the name-surrogate bit (one that stands for
// another named entry, like the links of other subsystems) and a missing tag (Wine gives
// none for the host's own links) stay Reparse, refused like a link. Any other tag is
// data kept elsewhere: the plain file or folder.
FileKind reparseKind(uint32_t tag, bool directory);

// Whether an examined entry is a link of some kind: never to be gone through.
inline bool isLink(const FileInfo& info) {
  return info.kind == FileKind::Symlink || info.kind == FileKind::Junction || info.kind == FileKind::Reparse;
}

// The paths of each component of an absolute path below its root, shortest first. The
// root itself (a drive, "\\?\X:", a share "\\server\share" or "\\?\UNC\server\share", a
// volume "\\?\Volume{...}", or "/") is no component: it is not a folder anyone can swap.
// windows: the path is in Windows syntax (either separator); else POSIX ("/" only).
// "." is skipped and ".." takes the component before it away.
std::vector<std::string> componentPaths(std::string_view path, bool windows);

using Examiner = std::function<Error(const std::filesystem::path& path, FileInfo& info)>;

// Examines each component of an absolute path from the root down and names in link the
// first that is a link (empty when there is none). A component that is absent ends the
// walk: nothing below it exists to be a link. An examination error is returned as it is.
Error firstLink(std::string_view path, const Examiner& examine, std::string& link, bool windows);

// The same on this system's path syntax, with the real examination.
Error firstLink(const std::filesystem::path& path, std::filesystem::path& link);

}  // namespace jov::sys

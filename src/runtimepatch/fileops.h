// The file-system steps of the installer, the rollback and the changes to game folders
// that are not part of writing a file (that is sys::writeFileAtomic's). Each step first
// asks the file-step hook of sys/file_write.h, which tests use to make the k-th step fail,
// or to stop there as if the process had died. The product never sets a hook.
//
// Step names: "examine", "read", "mkdir", "remove", "list", "pin", "move", and for a tree
// removal "removeTree" once for the top, then "remove" for each entry right before it
// goes (deepest first).
//
// The changes (removals, moves) are tried again while another program holds what they
// change (sys::fileStepWhileHeld); a tree removal is tried again as a whole. Looking and
// reading never wait: a file that cannot be read now is the caller's answer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "sys/file_write.h"
#include "sys/fs.h"

namespace jov::runtimepatch::fileops {

Error examine(const std::filesystem::path& path, sys::FileInfo& info);
Error readFile(const std::filesystem::path& path, std::string& data, uint64_t limit = UINT64_MAX);
Error createDirectories(const std::filesystem::path& path);
Error removeFile(const std::filesystem::path& path);
Error listDirectory(const std::filesystem::path& path, std::vector<std::string>& names);
Error pinDirectory(const std::filesystem::path& path, sys::DirectoryPin& pin);
Error moveNoReplace(const std::filesystem::path& source, const std::filesystem::path& destination);
Error removeTree(const std::filesystem::path& path);

}  // namespace jov::runtimepatch::fileops

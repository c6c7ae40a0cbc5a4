// Placing a new file under a name that someone else may be taking at the same moment.
//
// The content goes to a temporary file beside the target, is flushed and closed, and only
// then takes the target's name, and only while that name is free (Windows: MoveFileExW
// without replace-existing; POSIX: link, which never replaces, then unlink of the temporary).
// So a crash or a failed write never leaves an empty or partial file under the name, and of
// two writers racing for one name exactly one wins while the other learns that it is taken.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace jov::sys {

// Creates target holding exactly content. The temporary is named tempPrefix + random digits
// and is gone when the call returns, whatever happened. mode: the permission bits of the new
// file where the system has them. When anything already has target's name (a file, a folder,
// a link, even one that leads nowhere), target is left alone and the error is one that
// alreadyExists() recognises.
Error createFileOnce(const std::filesystem::path& target, std::string_view content,
                     std::string_view tempPrefix, unsigned mode = 0666);

// True when err says that the name was already taken.
bool alreadyExists(const Error& err);

}  // namespace jov::sys

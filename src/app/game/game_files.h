// Helpers that every change to the game's own files shares: the test that a folder is a
// real one (never a link that would carry a change somewhere else), the crash-safe writer
// for game pictures and settings, and the two fixed results of a game start that callers
// recognise however deeply they are wrapped.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace jov::app {

// Whether path is a real directory, looked at without following a link. Nothing there:
// false and no error. A failed examination: that error. A file, a symbolic link, a
// junction or another kind of link (sys/links.h): "<path> ต้องเป็นโฟลเดอร์จริง ไม่ใช่ไฟล์หรือลิงก์".
Error shaderDirectory(const std::filesystem::path& path, bool& real);

// Replaces path with bytes through a ".jov-bg-" temporary in the same folder (written,
// flushed, closed, then moved over the target with write-through). The folder is not
// created; the temporary is gone on every way out; the first failure is returned as it is.
Error writeBackgroundAtomic(const std::filesystem::path& path, std::string_view bytes);

// The administrator prompt was declined: the game was not started and may be started again.
extern const Error& errElevationCancelled;

// No new game window appeared in time (the game may still be loading).
extern const Error& errGameWindowTimeout;

}  // namespace jov::app

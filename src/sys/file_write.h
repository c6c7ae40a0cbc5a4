// The pieces of a crash-safe file replacement: a new temporary file beside the target,
// written and flushed to disk, then renamed over the target with the rename itself on
// disk before the call returns. A reader therefore sees either the old or the new file,
// never a part of one, also after a power cut.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/handle.h"

namespace jov::sys {

class TempFile {
 public:
  TempFile() = default;
  ~TempFile();  // closes the handle but leaves the file: remove() decides that
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a new file named prefix + random decimal digits + suffix in dir (never an
  // existing one).
  Error create(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix = {});
  Error write(std::span<const unsigned char> data);
  Error write(std::string_view data) {
    return write(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
  }
  // Flushes the content to the disk.
  Error flush();
  Error close();
  // Deletes the file by name; a no-op when it was already moved away.
  void remove();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
#ifdef _WIN32
  Handle handle_;
#else
  int fd_ = -1;
#endif
};

// Moves source over target, replacing it, and returns only once the rename is on the
// disk (Windows: MoveFileExW with replace-existing and write-through; POSIX: rename and
// fsync of the target's folder).
Error moveReplace(const std::filesystem::path& source, const std::filesystem::path& target);

// Random decimal digits for temporary and backup names.
std::string randomDigits();

// Tests break file work at a chosen step through this hook: it is asked before each
// step ("mkdir", "create", "write", "flush", "close", "replace", and those of
// runtimepatch/fileops.h) with the step's path, and its error fails that step; a step
// that is tried again while a file is held asks it again for each try. A hook that
// throws stands for a process that died there: nothing after it runs, no clean-up
// included. The product never sets one.
using FileStepHook = std::function<Error(std::string_view step, const std::filesystem::path& path)>;
// Sets (or, with an empty hook, clears) the hook for the whole process.
void setFileStepHook(FileStepHook hook);
// The hook's verdict on a step; no error when no hook is set.
Error fileStep(std::string_view step, const std::filesystem::path& path);
// A step that another program's hold on the file can refuse for a moment (a create, a
// replace, a move, a removal): the hook's verdict, then action, tried again together while
// either says the file is held (sys/file_retry.h: retryFileStep). Access denied on a path
// that is a folder or a read-only file is that path's own answer, given at once.
Error fileStepWhileHeld(std::string_view step, const std::filesystem::path& path,
                        const std::function<Error()>& action);

enum class WriteStep { None, Mkdir, Create, Write, Flush, Close, Replace };

struct AtomicWriteOptions {
  // Create the target's folder and its missing ancestors first.
  bool createParents = false;
  // Moves the finished temporary over the target; moveReplace when empty.
  std::function<Error(const std::filesystem::path& source, const std::filesystem::path& target)> replace;
  // When set, receives the step whose failure is returned (None on success).
  WriteStep* failedStep = nullptr;
};

// The one crash-safe way to replace a file: a new temporary named tempPrefix + random
// digits in the target's folder is written, flushed to the disk and closed, then moved
// over the target with the rename itself on the disk. Creating the temporary and the move
// are tried again while another program holds the file (fileStepWhileHeld). The first
// failure wins (write or flush, else close, else the move) and is returned unchanged; the
// temporary name is removed on every way out. After a crash at any point the target holds
// either its old content (or is still absent) or the whole new content, never a part.
Error writeFileAtomic(const std::filesystem::path& target, std::string_view tempPrefix,
                      std::span<const unsigned char> bytes, const AtomicWriteOptions& options = {});
inline Error writeFileAtomic(const std::filesystem::path& target, std::string_view tempPrefix, std::string_view bytes,
                             const AtomicWriteOptions& options = {}) {
  return writeFileAtomic(target, tempPrefix,
                         std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                         options);
}

}  // namespace jov::sys

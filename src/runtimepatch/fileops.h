// The file-system steps of the installer, the rollback and the atomic writer, in one
// place. Each step first asks an optional hook, which tests use to make the k-th step
// fail, or to stop there as if the process had died (the hook throws, and no rollback
// runs). The product never sets a hook.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/file_write.h"
#include "sys/fs.h"

namespace jov::runtimepatch::fileops {

using Hook = std::function<Error(std::string_view step, const std::filesystem::path& path)>;

// Sets (or, with an empty hook, clears) the hook for the whole process.
void setHook(Hook hook);

Error examine(const std::filesystem::path& path, sys::FileInfo& info);
Error readFile(const std::filesystem::path& path, std::string& data, uint64_t limit = UINT64_MAX);
Error createDirectories(const std::filesystem::path& path);
Error removeFile(const std::filesystem::path& path);
Error moveReplace(const std::filesystem::path& source, const std::filesystem::path& target);

// A temporary file whose create, write, flush and close are steps. Removing it is not a
// step: it happens on every way out and its failure changes nothing.
class Temp {
 public:
  Error create(const std::filesystem::path& dir, std::string_view prefix);
  Error write(std::span<const unsigned char> data);
  Error flush();
  Error close();
  void remove() { file_.remove(); }
  const std::filesystem::path& path() const { return file_.path(); }

 private:
  sys::TempFile file_;
};

}  // namespace jov::runtimepatch::fileops

// The parts of the crash-safe writer that are the same on every system: the order of the
// steps, which failure wins, and the test hook in front of each step.
#include <mutex>
#include <random>

#include "sys/file_write.h"
#include "sys/file_retry.h"
#include "sys/fs.h"

namespace jov::sys {
namespace {

std::mutex hookMutex;
FileStepHook currentHook;

// Access denied is also how a folder under the name, or a read-only file, refuses a change,
// and they refuse it for good: waiting for them would only keep the player waiting.
bool refusesForGood(const std::filesystem::path& path) {
  FileInfo info;
  if (examine(path, info)) return false;
  if (info.kind == FileKind::Directory) return true;
#ifdef _WIN32
  const bool readOnly = (info.attributes & attributeReadOnly) != 0;
#else
  const bool readOnly = (info.attributes & 0200) == 0;  // no owner write bit
#endif
  return info.kind == FileKind::File && readOnly;
}

}  // namespace

std::string randomDigits() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::to_string(gen() % 10000000000ULL);
}

void setFileStepHook(FileStepHook hook) {
  std::lock_guard<std::mutex> g(hookMutex);
  currentHook = std::move(hook);
}

Error fileStep(std::string_view step, const std::filesystem::path& path) {
  FileStepHook h;
  {
    std::lock_guard<std::mutex> g(hookMutex);
    h = currentHook;
  }
  return h ? h(step, path) : Error{};
}

Error fileStepWhileHeld(std::string_view step, const std::filesystem::path& path,
                        const std::function<Error()>& action) {
  constexpr uint32_t accessDenied = 5;
  return retryFileStep(
      [&]() -> Error {
        if (Error e = fileStep(step, path)) return e;
        return action();
      },
      [&](const Error& e) {
        if (!heldByAnother(e)) return false;
        return systemCode(e) != accessDenied || !refusesForGood(path);
      });
}

Error writeFileAtomic(const std::filesystem::path& target, std::string_view tempPrefix,
                      std::span<const unsigned char> bytes, const AtomicWriteOptions& options) {
  WriteStep ignored;
  WriteStep& failed = options.failedStep ? *options.failedStep : ignored;
  failed = WriteStep::None;
  auto fail = [&](WriteStep step, Error e) {
    failed = step;
    return e;
  };
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  if (options.createParents) {
    if (Error e = fileStep("mkdir", dir)) return fail(WriteStep::Mkdir, e);
    if (Error e = createDirectories(dir)) return fail(WriteStep::Mkdir, e);
  }

  TempFile tmp;
  if (Error e = fileStepWhileHeld("create", dir, [&] { return tmp.create(dir, tempPrefix); }))
    return fail(WriteStep::Create, e);

  // From here the temporary exists; every way out below removes it.
  Error err;
  WriteStep at = WriteStep::None;
  auto run = [&](WriteStep step, std::string_view name, const auto& action, const std::filesystem::path& path) {
    if (err) return;
    err = fileStep(name, path);
    if (!err) err = action();
    if (err) at = step;
  };
  run(WriteStep::Write, "write", [&] { return tmp.write(bytes); }, tmp.path());
  run(WriteStep::Flush, "flush", [&] { return tmp.flush(); }, tmp.path());
  run(WriteStep::Close, "close", [&] { return tmp.close(); }, tmp.path());
  if (!err) {
    // A scanner that opens the temporary the moment it is closed, or anything that holds the
    // target, refuses the move only for as long as it holds the file.
    err = fileStepWhileHeld("replace", target, [&] {
      return options.replace ? options.replace(tmp.path(), target) : moveReplace(tmp.path(), target);
    });
    if (err) at = WriteStep::Replace;
  }
  tmp.remove();  // closes a still open handle; after a successful move there is nothing to remove
  return err ? fail(at, err) : Error{};
}

}  // namespace jov::sys

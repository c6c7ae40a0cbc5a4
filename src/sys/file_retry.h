// Another program that has a file open makes a rename, a replace, a delete or an open for
// writing of that file fail for as long as it holds it. On players' machines that is mostly
// a virus scanner, the search indexer or a cloud-sync client looking at a file the moment it
// was written, an executable above all, and it lets go within a moment. So a file step that
// meets such a hold is tried again after a short pause, for a bounded time, and only then
// fails, with the error of its last try, as if it had been tried once.
#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"
#include "base/error.h"

namespace jov::sys {

// The step met another process's handle: ERROR_SHARING_VIOLATION (32), ERROR_LOCK_VIOLATION
// (33) or ERROR_ACCESS_DENIED (5), as Windows numbers them. (The native build meets these
// numbers only from the test hook: its own errors are errno values.)
bool heldByAnother(const Error& err);

struct RetryWaits {
  // The first pause; each later one doubles, up to the longest.
  std::chrono::milliseconds firstPause{50};
  std::chrono::milliseconds longestPause{500};
  // Counted from the first try; the last try is made at the bound at the latest.
  std::chrono::milliseconds bound{10000};
};

// What tells a refusal worth waiting out: heldByAnother, unless a caller knows better.
using HeldTest = std::function<bool(const Error& err)>;

// Runs step, and again after a pause for as long as it fails with an error that held
// accepts and the bound has not passed. The pauses wait on ctx: once it has ended, no
// further try is made. Returns the last try's result unchanged.
Error retryWhileHeld(const Context& ctx, const RetryWaits& waits, const std::function<Error()>& step,
                     const HeldTest& held = heldByAnother);

// What the file steps run on this thread wait with (retryFileStep, and through it the steps
// of sys/file_write.h and runtimepatch/fileops.h): the task's context, so that closing the
// launcher ends a wait at once, and, where given, waits of the caller's own. Scopes nest;
// the innermost one counts. Without a scope a step waits with the background context.
class FileWaitScope {
 public:
  explicit FileWaitScope(Context ctx);
  FileWaitScope(Context ctx, const RetryWaits& waits);
  ~FileWaitScope();
  FileWaitScope(const FileWaitScope&) = delete;
  FileWaitScope& operator=(const FileWaitScope&) = delete;

 private:
  friend Error retryFileStep(const std::function<Error()>& step, const HeldTest& held);
  Context ctx_;
  bool ownWaits_ = false;
  RetryWaits waits_;
  FileWaitScope* outer_ = nullptr;
};

// retryWhileHeld with this thread's innermost scope, or with the process's waits.
Error retryFileStep(const std::function<Error()>& step, const HeldTest& held = heldByAnother);

// The waits of steps whose scope gives none: the product's (RetryWaits{}) unless a test
// shortens them for the whole process. The product never sets them.
void setFileWaits(const RetryWaits& waits);

}  // namespace jov::sys

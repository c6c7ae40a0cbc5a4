/*
 * Repeats a file step while its error counts as a hold, with pauses that grow up to a time bound.
 * retryFileStep takes the context and waits from the thread's innermost scope, or from the
 * mutex-guarded process-wide waits, and hands them to retryWhileHeld, which runs the loop.
 */
#include "sys/file_retry.h"

#include <algorithm>
#include <mutex>

namespace jov::sys {
namespace {

std::mutex waitsMutex;
RetryWaits processWaits;

RetryWaits currentProcessWaits() {
  std::lock_guard<std::mutex> g(waitsMutex);
  return processWaits;
}

// Head of this thread's chain of scopes, linked through outer_; scopes must end in reverse order
// of their creation.
thread_local FileWaitScope* innermost = nullptr;

}  // namespace

bool heldByAnother(const Error& err) {
  constexpr uint32_t sharingViolation = 32, lockViolation = 33, accessDenied = 5;
  return hasSystemCode(err, sharingViolation) || hasSystemCode(err, lockViolation) ||
         hasSystemCode(err, accessDenied);
}

Error retryWhileHeld(const Context& ctx, const RetryWaits& waits, const std::function<Error()>& step,
                     const HeldTest& held) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + waits.bound;
  auto pause = std::chrono::duration_cast<Clock::duration>(waits.firstPause);
  const auto longest = std::chrono::duration_cast<Clock::duration>(waits.longestPause);
  for (;;) {
    Error e = step();
    if (!e || !held(e)) return e;
    const auto now = Clock::now();
    // Checked only after a try, so step runs at least once even with a zero bound or an ended
    // context.
    if (now >= until || ctx.done()) return e;
    // The last pause ends at the bound, so the last try is made right there.
    if (ctx.wait(std::min(pause, until - now))) return e;
    // With the default waits the pauses run 50, 100, 200, 400, 500, 500 ms; the inner max keeps a
    // first pause above longestPause from shrinking.
    pause = std::min(pause * 2, std::max(longest, pause));
  }
}

FileWaitScope::FileWaitScope(Context ctx) : ctx_(std::move(ctx)), outer_(innermost) { innermost = this; }

FileWaitScope::FileWaitScope(Context ctx, const RetryWaits& waits)
    : ctx_(std::move(ctx)), ownWaits_(true), waits_(waits), outer_(innermost) {
  innermost = this;
}

FileWaitScope::~FileWaitScope() { innermost = outer_; }

Error retryFileStep(const std::function<Error()>& step, const HeldTest& held) {
  const FileWaitScope* scope = innermost;
  if (!scope) return retryWhileHeld(Context::background(), currentProcessWaits(), step, held);
  return retryWhileHeld(scope->ctx_, scope->ownWaits_ ? scope->waits_ : currentProcessWaits(), step, held);
}

void setFileWaits(const RetryWaits& waits) {
  std::lock_guard<std::mutex> g(waitsMutex);
  processWaits = waits;
}

}  // namespace jov::sys

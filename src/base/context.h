// Cancellation contexts: one token that every blocking operation takes, so that closing
// the window, a deadline or a stalled transfer can end work on any thread at once.
//
//   auto [ctx, cancel] = withTimeout(parent, 15s);
//   Registration r = ctx.onCancel([&] { abortTheRequest(); });
//   ...
//   cancel();
//
// A Context is a cheap handle to shared state; copies see the same cancellation. A child
// ends when its parent ends (with the parent's error) or when it is cancelled or reaches
// its own deadline; a child never affects its parent. Once a child has ended, or once
// nothing refers to it any more, it is detached from its parent, so short-lived children
// of a long-lived context do not pile up. Deadlines are kept by one shared timer thread.
// Everything here is safe to use from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace jov {

// The error of a context that was cancelled, and of one whose deadline passed.
// (References to objects that are never destroyed: the timer thread may still hand one
// out while the program's statics are being torn down.)
extern const Error& errCanceled;
extern const Error& errDeadlineExceeded;

namespace detail {
struct ContextState;
struct ContextAccess;
struct TimerCore;
}  // namespace detail

// Keeps an onCancel callback registered for as long as it lives. Destroying it (or
// release()) unregisters the callback; if the callback is running on another thread
// at that moment, it waits until the callback has returned, so whatever the callback
// touches may be destroyed right afterwards. Releasing from inside the callback itself
// does not wait.
class [[nodiscard]] Registration {
 public:
  Registration() = default;
  ~Registration() { release(); }
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  void release();

 private:
  friend struct detail::ContextState;
  Registration(std::shared_ptr<detail::ContextState> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  std::shared_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // A default-constructed context is the background context: never cancelled, no deadline.
  Context() = default;
  static Context background() { return Context(); }

  bool done() const;
  // Absent until the context has ended; then errCanceled or errDeadlineExceeded.
  Error err() const;
  std::optional<std::chrono::steady_clock::time_point> deadline() const;

  // Block until the context ends or the time has passed; true when it has ended.
  bool wait(std::chrono::nanoseconds d) const;
  bool waitUntil(std::chrono::steady_clock::time_point t) const;
  // Block until the context ends (forever for the background context).
  void wait() const;

  // f runs exactly once when the context ends, on the thread that ends it (the timer
  // thread for a deadline), or at once on this thread when it has already ended. Keep f
  // short: it runs while the canceller waits. Never runs for the background context.
  Registration onCancel(std::function<void()> f) const;

  // Callbacks and children still waiting for this context to end (for tests and
  // diagnostics: it must not grow with children that have come and gone).
  std::size_t attachedCount() const;

 private:
  friend struct detail::ContextAccess;
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

// Each returns the child and the function that cancels it (with errCanceled). Calling
// the function more than once, or after the child has ended, does nothing. The child's
// deadline is the earlier of its own and its parent's.
std::pair<Context, std::function<void()>> withCancel(const Context& parent);
std::pair<Context, std::function<void()>> withDeadline(const Context& parent,
                                                       std::chrono::steady_clock::time_point deadline);
std::pair<Context, std::function<void()>> withTimeout(const Context& parent,
                                                      std::chrono::nanoseconds timeout);

// Calls tick every period (the first call one period from now) until ctx ends, and
// returns ctx's error. When a tick overruns, the missed beats are skipped rather than
// made up in a burst. A period of zero or less is refused with an error.
Error every(const Context& ctx, std::chrono::nanoseconds period, std::function<void()> tick);
// The same beat counted from start instead of from now: the first call at start + period
// (at once when that has passed), so work done before the call does not shift the beat.
Error every(const Context& ctx, std::chrono::nanoseconds period, std::chrono::steady_clock::time_point start,
            std::function<void()> tick);

// A one-shot timer on the shared timer thread, re-armable: the stall timer of a transfer
// that restarts with every chunk received. f runs on the timer thread and must be short.
class Timer {
 public:
  explicit Timer(std::function<void()> f);
  ~Timer();  // stop()
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // (Re)arms the timer to fire once, d from now; a pending firing is dropped.
  void reset(std::chrono::nanoseconds d);
  // Drops a pending firing; true when there was one. If f is running on another thread,
  // waits for it to return (not when called from f itself).
  bool stop();

 private:
  std::shared_ptr<detail::TimerCore> core_;
};

namespace detail {
// Firings waiting on the shared timer thread (tests check that nothing piles up).
std::size_t pendingTimers();
}  // namespace detail

}  // namespace jov

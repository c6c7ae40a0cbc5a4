// How the pieces hang together:
//   - Each cancellable context has a ContextState. A child is linked to its parent by an
//     ordinary onCancel registration on the parent that holds only a weak reference to
//     the child, so the parent never keeps a child alive. The child holds that
//     registration; releasing it (when the child ends, or when its last handle goes) is
//     what detaches the child.
//   - Cancel functions hold weak references too: a child that nobody can observe any
//     more is freed even if its cancel function is kept.
//   - Callbacks run one at a time, outside the state's lock, on the cancelling thread.
//     The state records which callback is running and on which thread, so that a
//     Registration released elsewhere can wait for it, and one released from inside the
//     callback (or from a child cancelled by it) does not wait for itself.
//   - Anything that may run user code or drop the last reference to another context is
//     destroyed after the lock is let go: that destructor may need this very lock.
//   - Deadlines and Timers share one timer thread. Its queue holds only weak references
//     to contexts; an entry is removed as soon as its context ends early.
#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

namespace jov {

const Error& errCanceled = *new Error(Error::make("ยกเลิกการทำงานแล้ว"));
const Error& errDeadlineExceeded = *new Error(Error::make("หมดเวลาการทำงาน"));

using Clock = std::chrono::steady_clock;

namespace {

// Waiting far into the future in one step can overflow inside the standard library's
// clock conversions; nobody needs a single wait longer than this.
constexpr auto kLongestWait = std::chrono::hours(1);

Clock::time_point after(std::chrono::nanoseconds d) {
  auto now = Clock::now();
  if (d <= std::chrono::nanoseconds::zero()) return now;
  if (d >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

class TimerService {
 public:
  static TimerService& get() {
    // Never destroyed: its thread may still be waiting when static destructors run.
    static TimerService* service = new TimerService;
    return *service;
  }

  uint64_t schedule(Clock::time_point when, std::function<void()> f) {
    std::lock_guard<std::mutex> lock(mu_);
    uint64_t id = nextId_++;
    order_.emplace(when, id);
    entries_.emplace(id, Entry{when, std::move(f)});
    if (!started_) {
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    wake_.notify_one();
    return id;
  }

  // Removes a firing that has not started; true when there was one.
  bool cancel(uint64_t id) {
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    order_.erase({it->second.when, id});
    dropped = std::move(it->second.f);
    entries_.erase(it);
    return true;
  }

  std::size_t pending() {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_.size();
  }

 private:
  struct Entry {
    Clock::time_point when;
    std::function<void()> f;
  };

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (order_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto [when, id] = *order_.begin();
      auto now = Clock::now();
      if (when > now) {
        wake_.wait_until(lock, when - now > kLongestWait ? now + kLongestWait : when);
        continue;
      }
      order_.erase(order_.begin());
      auto it = entries_.find(id);
      std::function<void()> f = std::move(it->second.f);
      entries_.erase(it);
      lock.unlock();
      f();
      f = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::set<std::pair<Clock::time_point, uint64_t>> order_;
  std::unordered_map<uint64_t, Entry> entries_;
  uint64_t nextId_ = 1;
  bool started_ = false;
};

}  // namespace

namespace detail {

std::size_t pendingTimers() { return TimerService::get().pending(); }

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;  // the end of the context, and the end of each callback run
  std::atomic<bool> ended{false};
  Error err;                                          // guarded by mu, set once
  std::optional<Clock::time_point> deadline;          // fixed at creation
  std::map<uint64_t, std::function<void(const Error&)>> callbacks;  // guarded by mu
  uint64_t nextId = 1;                                // guarded by mu
  uint64_t runningId = 0;                             // guarded by mu
  std::thread::id runningThread;                      // guarded by mu
  Registration parentLink;                            // guarded by mu
  uint64_t timerId = 0;                               // guarded by mu

  ~ContextState() {
    // Only reached when no handle is left, so nothing else can touch the state now.
    parentLink.release();
    if (timerId) TimerService::get().cancel(timerId);
  }

  Registration add(std::function<void(const Error&)> f) {
    Error already;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!err) {
        uint64_t id = nextId++;
        callbacks.emplace(id, std::move(f));
        return Registration(shared_from_this(), id);
      }
      already = err;
    }
    f(already);
    return {};
  }

  void cancel(const Error& e) {
    Registration link;
    uint64_t timer = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (err) return;
      err = e;
      ended = true;
      link = std::move(parentLink);
      timer = timerId;
      timerId = 0;
    }
    cv.notify_all();
    if (timer) TimerService::get().cancel(timer);
    link.release();  // detach from the parent; may be inside the parent's callback

    for (;;) {
      std::function<void(const Error&)> f;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (callbacks.empty()) break;
        auto it = callbacks.begin();
        runningId = it->first;
        runningThread = std::this_thread::get_id();
        f = std::move(it->second);
        callbacks.erase(it);
      }
      f(e);
      f = nullptr;
      {
        std::lock_guard<std::mutex> lock(mu);
        runningId = 0;
      }
      cv.notify_all();
    }
  }

  void unregister(uint64_t id) {
    std::function<void(const Error&)> dropped;  // destroyed after the lock is released
    std::unique_lock<std::mutex> lock(mu);
    auto it = callbacks.find(id);
    if (it != callbacks.end()) {
      dropped = std::move(it->second);
      callbacks.erase(it);
      return;
    }
    if (runningId == id && runningThread != std::this_thread::get_id()) {
      cv.wait(lock, [&] { return runningId != id; });
    }
  }
};

struct ContextAccess {
  static std::pair<Context, std::function<void()>> makeChild(const Context& parent,
                                                             std::optional<Clock::time_point> own) {
    auto child = std::make_shared<ContextState>();
    const std::shared_ptr<ContextState>& p = parent.state_;
    std::optional<Clock::time_point> deadline = p ? p->deadline : std::nullopt;
    bool ownDeadline = own && (!deadline || *own < *deadline);
    if (ownDeadline) deadline = own;
    child->deadline = deadline;
    std::weak_ptr<ContextState> weak = child;

    if (p) {
      Registration link = p->add([weak](const Error& e) {
        if (auto c = weak.lock()) c->cancel(e);
      });
      std::lock_guard<std::mutex> lock(child->mu);
      // Already ended (the parent had ended, or ends right now on another thread): the
      // link is released when it goes out of scope, after the lock.
      if (!child->err) child->parentLink = std::move(link);
    }

    if (ownDeadline) {
      if (*deadline <= Clock::now()) {
        child->cancel(errDeadlineExceeded);
      } else {
        std::lock_guard<std::mutex> lock(child->mu);
        if (!child->err) {
          child->timerId = TimerService::get().schedule(*deadline, [weak] {
            if (auto c = weak.lock()) c->cancel(errDeadlineExceeded);
          });
        }
      }
    }

    std::function<void()> cancel = [weak] {
      if (auto c = weak.lock()) c->cancel(errCanceled);
    };
    return {Context(std::move(child)), std::move(cancel)};
  }
};

struct TimerCore {
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> f;
  uint64_t pending = 0;  // id of the armed firing, guarded by mu
  bool running = false;  // guarded by mu
  std::thread::id runningThread;

  // id is written by reset() under mu, so it is read under mu as well.
  static void fire(const std::shared_ptr<TimerCore>& core, const std::shared_ptr<uint64_t>& id) {
    {
      std::lock_guard<std::mutex> lock(core->mu);
      if (core->pending == 0 || core->pending != *id) return;  // stopped or re-armed meanwhile
      core->pending = 0;
      core->running = true;
      core->runningThread = std::this_thread::get_id();
    }
    core->f();
    {
      std::lock_guard<std::mutex> lock(core->mu);
      core->running = false;
    }
    core->cv.notify_all();
  }
};

}  // namespace detail

using detail::ContextState;

Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Registration::release() {
  if (!state_) return;
  std::shared_ptr<ContextState> s = std::move(state_);
  uint64_t id = std::exchange(id_, 0);
  s->unregister(id);
}

bool Context::done() const { return state_ && state_->ended.load(); }

Error Context::err() const {
  if (!state_) return {};
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->err;
}

std::optional<Clock::time_point> Context::deadline() const {
  return state_ ? state_->deadline : std::nullopt;
}

bool Context::wait(std::chrono::nanoseconds d) const { return waitUntil(after(d)); }

bool Context::waitUntil(Clock::time_point t) const {
  if (!state_) {
    // Nothing can end the background context: just let the time pass.
    for (auto now = Clock::now(); now < t; now = Clock::now()) {
      std::this_thread::sleep_for(t - now > kLongestWait ? kLongestWait : t - now);
    }
    return false;
  }
  std::unique_lock<std::mutex> lock(state_->mu);
  for (;;) {
    if (state_->err) return true;
    auto now = Clock::now();
    if (now >= t) return false;
    state_->cv.wait_until(lock, t - now > kLongestWait ? now + kLongestWait : t);
  }
}

void Context::wait() const {
  while (!waitUntil(after(kLongestWait))) {
  }
}

Registration Context::onCancel(std::function<void()> f) const {
  if (!state_) return {};
  return state_->add([f = std::move(f)](const Error&) { f(); });
}

std::size_t Context::attachedCount() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->callbacks.size();
}

std::pair<Context, std::function<void()>> withCancel(const Context& parent) {
  return detail::ContextAccess::makeChild(parent, std::nullopt);
}

std::pair<Context, std::function<void()>> withDeadline(const Context& parent, Clock::time_point deadline) {
  return detail::ContextAccess::makeChild(parent, deadline);
}

std::pair<Context, std::function<void()>> withTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return detail::ContextAccess::makeChild(parent, after(timeout));
}

Error every(const Context& ctx, std::chrono::nanoseconds period, std::function<void()> tick) {
  return every(ctx, period, Clock::now(), std::move(tick));
}

Error every(const Context& ctx, std::chrono::nanoseconds period, Clock::time_point start,
            std::function<void()> tick) {
  if (period <= std::chrono::nanoseconds::zero()) {
    return Error::make("ช่วงเวลาของงานที่ทำซ้ำต้องมากกว่าศูนย์");
  }
  Clock::time_point next = start >= Clock::time_point::max() - std::chrono::duration_cast<Clock::duration>(period)
                               ? Clock::time_point::max()
                               : start + std::chrono::duration_cast<Clock::duration>(period);
  for (;;) {
    if (ctx.waitUntil(next)) return ctx.err();
    tick();
    next += std::chrono::duration_cast<Clock::duration>(period);
    auto now = Clock::now();
    if (next <= now) next = after(period);
  }
}

Timer::Timer(std::function<void()> f) : core_(std::make_shared<detail::TimerCore>()) {
  core_->f = std::move(f);
}

Timer::~Timer() { stop(); }

void Timer::reset(std::chrono::nanoseconds d) {
  uint64_t old = 0;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    old = std::exchange(core_->pending, 0);
  }
  if (old) TimerService::get().cancel(old);
  std::weak_ptr<detail::TimerCore> weak = core_;
  // The firing needs its own id, which the service hands out only when scheduling; the
  // core ignores any firing that is not the one armed last.
  std::lock_guard<std::mutex> lock(core_->mu);
  auto id = std::make_shared<uint64_t>(0);
  uint64_t scheduled = TimerService::get().schedule(after(d), [weak, id] {
    if (auto c = weak.lock()) detail::TimerCore::fire(c, id);
  });
  *id = scheduled;
  core_->pending = scheduled;
}

bool Timer::stop() {
  std::unique_lock<std::mutex> lock(core_->mu);
  uint64_t old = std::exchange(core_->pending, 0);
  if (core_->running && core_->runningThread != std::this_thread::get_id()) {
    core_->cv.wait(lock, [&] { return !core_->running; });
  }
  lock.unlock();
  if (old) TimerService::get().cancel(old);
  return old != 0;
}

}  // namespace jov

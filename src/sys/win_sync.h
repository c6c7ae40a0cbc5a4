// A mutex and condition variable over the slim Win32 primitives (windows build only).
//
// The C++ library of our toolchain builds std::mutex and std::condition_variable on kernel
// semaphores, so every hand-over between two threads costs calls into the kernel (and
// under Wine, round trips to its server). SRW locks and condition variables wait on an
// address instead and cost nothing while uncontended; the download path hands every chunk
// from its worker thread to the caller, so this is what it uses.
#pragma once

#include <windows.h>

#include <chrono>
#include <mutex>

namespace jov::sys {

class SlimMutex {
 public:
  SlimMutex() = default;
  SlimMutex(const SlimMutex&) = delete;
  SlimMutex& operator=(const SlimMutex&) = delete;
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
  SRWLOCK* native() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class SlimCondition {
 public:
  SlimCondition() = default;
  SlimCondition(const SlimCondition&) = delete;
  SlimCondition& operator=(const SlimCondition&) = delete;
  void notify_one() { WakeConditionVariable(&cv_); }
  void notify_all() { WakeAllConditionVariable(&cv_); }
  template <class Pred>
  void wait(std::unique_lock<SlimMutex>& l, Pred pred) {
    while (!pred()) SleepConditionVariableSRW(&cv_, l.mutex()->native(), INFINITE, 0);
  }
  // Waits until pred holds or d has passed; returns pred().
  template <class Rep, class Period, class Pred>
  bool wait_for(std::unique_lock<SlimMutex>& l, std::chrono::duration<Rep, Period> d, Pred pred) {
    auto until = std::chrono::steady_clock::now() + d;
    while (!pred()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return pred();
      DWORD ms = left.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left.count());
      SleepConditionVariableSRW(&cv_, l.mutex()->native(), ms, 0);
    }
    return true;
  }

 private:
  CONDITION_VARIABLE cv_ = CONDITION_VARIABLE_INIT;
};

}  // namespace jov::sys

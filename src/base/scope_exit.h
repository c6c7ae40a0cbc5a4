// Runs a closure when the scope ends, however it ends (return, early return, exception):
//
//   auto [child, cancel] = withCancel(ctx);
//   ScopeExit cancelOnReturn([&] { cancel(); });
//
// release() disarms it, for the path that hands the clean-up on to someone else.
#pragma once

#include <type_traits>
#include <utility>

namespace jov {

template <class F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F f) noexcept(std::is_nothrow_move_constructible_v<F>) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (armed_) f_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ScopeExit(ScopeExit&&) = delete;
  ScopeExit& operator=(ScopeExit&&) = delete;

  void release() noexcept { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

template <class F>
ScopeExit(F) -> ScopeExit<F>;

}  // namespace jov

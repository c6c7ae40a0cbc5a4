// One owner for every kind of system handle: the handle is given back when its owner
// goes, on every way out. Each kind says in a small traits record how:
//
//   struct Traits {
//     using Value = HBRUSH;                      // the handle type; Value{} means none
//     static bool free(Value h);                 // gives it back; false when refused
//     static Value normal(Value h);              // optional: maps other "none" values to Value{}
//   };
//
// The kinds live beside the code that uses them (sys/handle.h for kernel handles,
// ui/gdi_win.h for drawing objects, ui/toolkit.h for fonts and icons).
#pragma once

#include <utility>

namespace jov {

template <class Traits>
class UniqueHandle {
 public:
  using Value = typename Traits::Value;

  UniqueHandle() = default;
  explicit UniqueHandle(Value h) : h_(normal(h)) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Value get() const { return h_; }
  explicit operator bool() const { return h_ != Value{}; }

  // Gives the handle up without freeing it.
  Value release() { return std::exchange(h_, Value{}); }
  // Frees the handle held (if any) and holds h instead.
  void reset(Value h = Value{}) {
    Value old = std::exchange(h_, normal(h));
    if (old != Value{} && old != h_) Traits::free(old);
  }
  // Frees now and tells whether the system did (a file written through a handle is only
  // known to be complete once its close has succeeded).
  bool close() {
    Value h = release();
    return h == Value{} || Traits::free(h);
  }

 private:
  static Value normal(Value h) {
    if constexpr (requires { Traits::normal(h); }) {
      return Traits::normal(h);
    } else {
      return h;
    }
  }
  Value h_{};
};

}  // namespace jov

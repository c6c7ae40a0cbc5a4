// One owner for Windows kernel handles (files, processes, threads, events, mutexes, pipes,
// snapshots, ...): the handle is closed when its owner goes, on every way out.
//
// Both null and INVALID_HANDLE_VALUE mean "no handle": the API returns one or the other
// for a failure depending on the function, and an owner made from either holds nothing.
// That also means the pseudo-handle of the current process (which has the value of
// INVALID_HANDLE_VALUE) is never held, and so never closed.
//
// The header stays free of <windows.h> so that headers shared by both builds can hold a
// Handle; it exists only in the windows build.
#pragma once

#ifdef _WIN32

namespace jov::sys {

class Handle {
 public:
  Handle() noexcept = default;
  explicit Handle(void* h) noexcept : h_(normal(h)) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  void* get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }

  // Gives the handle up without closing it.
  void* release() noexcept {
    void* h = h_;
    h_ = nullptr;
    return h;
  }
  // Closes the handle held (if any) and holds h instead.
  void reset(void* h = nullptr) noexcept;
  // Closes now and tells whether the system did (GetLastError says why not). Data written
  // through a file handle is only known to be out once its close has succeeded.
  bool close() noexcept;

 private:
  static void* normal(void* h) noexcept { return h == reinterpret_cast<void*>(-1) ? nullptr : h; }
  void* h_ = nullptr;
};

}  // namespace jov::sys

#endif

// The owner of Windows kernel handles (files, processes, threads, events, mutexes, pipes,
// snapshots, ...): closed when the owner goes.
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

#include "base/unique_handle.h"

namespace jov::sys {

struct KernelHandle {
  using Value = void*;
  static bool free(void* h);  // CloseHandle
  static void* normal(void* h) { return h == reinterpret_cast<void*>(-1) ? nullptr : h; }
};

using Handle = UniqueHandle<KernelHandle>;

}  // namespace jov::sys

#endif

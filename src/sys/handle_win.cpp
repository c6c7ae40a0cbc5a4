// Kept apart from the rest of sys/ so that the stand-in programs of the tests can link it
// on its own.
#include <windows.h>

#include "sys/handle.h"

namespace jov::sys {

void Handle::reset(void* h) noexcept {
  void* old = h_;
  h_ = normal(h);
  // A failure to close leaves nothing to do: the handle is gone from our side either way.
  if (old && old != h_) ::CloseHandle(old);
}

bool Handle::close() noexcept {
  void* h = release();
  return !h || ::CloseHandle(h);
}

}  // namespace jov::sys

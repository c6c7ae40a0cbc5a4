// Kept apart from the rest of sys/ so that the stand-in programs of the tests can link it
// on its own.
#include <windows.h>

#include "sys/handle.h"

namespace jov::sys {

bool KernelHandle::free(void* h) { return ::CloseHandle(h) != 0; }

}  // namespace jov::sys

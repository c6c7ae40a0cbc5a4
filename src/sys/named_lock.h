// A machine-wide named lock whose existence is the lock: it is never waited on, it
// exists while any holder lives and vanishes when the last holder lets go or dies.
// Windows: a named mutex, never owned (holding its handle is the lock). POSIX: a shared
// flock on a file in the temporary folder, which the kernel drops with the holder's last
// descriptor.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace jov::sys {

// A held lock; destroying it lets go.
class NamedLock {
 public:
  virtual ~NamedLock() = default;
};

// Takes the lock called name into lock. When someone else holds it already, lock stays
// empty and the result is no error, unless allowExisting: then this is one more holder
// beside them (a process taking over from the one that took the lock first). Other
// failures are the system's error.
Error tryNamedLock(const std::string& name, bool allowExisting, std::unique_ptr<NamedLock>& lock);

}  // namespace jov::sys

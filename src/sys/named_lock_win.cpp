#include "sys/handle.h"
#include "sys/named_lock.h"
#include "sys/win_util.h"

namespace jov::sys {
using namespace win;

namespace {
class MutexLock : public NamedLock {
 public:
  explicit MutexLock(Handle h) : h_(std::move(h)) {}

 private:
  Handle h_;
};
}  // namespace

Error tryNamedLock(const std::string& name, bool allowExisting, std::unique_ptr<NamedLock>& lock) {
  lock.reset();
  // Never owned and never waited on: the open handle keeps the name alive, and the name
  // is gone once the last handle closes, also when its process dies.
  std::wstring wide = widen(name);
  Handle h(CreateMutexW(nullptr, FALSE, wide.c_str()));
  DWORD code = GetLastError();
  if (!h) return winError(code, name);
  if (code == ERROR_ALREADY_EXISTS && !allowExisting) return {};
  lock = std::make_unique<MutexLock>(std::move(h));
  return {};
}

}  // namespace jov::sys

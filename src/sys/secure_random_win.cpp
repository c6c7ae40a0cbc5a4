// bcrypt.dll comes from the system folder only (see system_dll.h).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "sys/secure_random.h"
#include "sys/system_dll.h"

namespace jov::sys {

namespace {

constexpr ULONG kUseSystemPreferredRng = 0x00000002;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG

// genRandom may be called only when loadErr holds no error.
struct Bcrypt {
  decltype(&::BCryptGenRandom) genRandom = nullptr;
  Error loadErr;
};

const Bcrypt& bcrypt() {
  static Bcrypt b;
  static std::once_flag once;
  // Runs once per process, even with several threads calling; a failed load is kept and not tried
  // again.
  std::call_once(once, [] { b.loadErr = JOV_SYSTEM_FUNCTION("bcrypt.dll", BCryptGenRandom, b.genRandom); });
  return b;
}

}  // namespace

Error secureRandom(std::span<uint8_t> out) {
  const Bcrypt& b = bcrypt();
  if (b.loadErr) {
    uint32_t code = systemCode(b.loadErr);
    return Error::system(code, format("โหลดตัวสร้างค่าสุ่มของระบบไม่สำเร็จ (รหัส %d)", static_cast<unsigned long>(code)));
  }
  size_t done = 0;
  while (done < out.size()) {
    // The system call takes a 32-bit length: a 5 GiB request goes as 4294967295 bytes, then
    // 1073741825.
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size() - done, ULONG_MAX));
    NTSTATUS status = b.genRandom(nullptr, out.data() + done, chunk, kUseSystemPreferredRng);
    // A negative NTSTATUS means failure. Earlier chunks may already be filled, so out must not be
    // used then.
    if (status < 0) {
      uint32_t code = static_cast<uint32_t>(status);
      return Error::system(code, format("อ่านค่าสุ่มจากระบบไม่สำเร็จ (รหัส %d)", code));
    }
    done += chunk;
  }
  return {};
}

}  // namespace jov::sys

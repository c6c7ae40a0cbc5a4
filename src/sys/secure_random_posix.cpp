#include <sys/random.h>

#include <cerrno>

#include "sys/secure_random.h"

namespace jov::sys {

Error secureRandom(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked for large requests or on a signal.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      return Error::system(static_cast<uint32_t>(code),
                           format("อ่านค่าสุ่มจากระบบไม่สำเร็จ (errno %d)", code));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace jov::sys

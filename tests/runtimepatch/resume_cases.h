// The cut and resumed downloads that both the native suite (a scripted transport that
// honours ranges as the loopback server does) and the Wine suite (WinHTTP against
// tests/servers/update_server.py) run through one whole update pass each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "runtimepatch/progress.h"

namespace jov::runtimepatch::resume {

// One answer of the server to the archive's address.
struct Answer {
  int file = 0;             // which body: 0 the release the manifest names, 1 another file of its size
  bool ranges = true;       // honours "Range: bytes=N-", with If-Range against its own validators
  std::string etag = "\"release-1\"";
  std::string lastModified;
  int64_t cutAt = -1;       // the connection closes at this byte of the whole body
  int status = 0;           // 416, or 206 with contentRange over the whole body; 0: as above
  std::string contentRange;
};

struct Case {
  const char* name;
  std::vector<Answer> answers;  // to successive requests; the last repeats
  bool installs;
  std::string error;                 // the pass's error when it installs nothing
  std::vector<std::string> requests;  // each request's "Range" and "If-Range", "" when absent
  bool partKept = false;              // a part is left for the next pass
  int64_t sentAtMost = 0;             // the body bytes the server may send in all; 0: not counted
};

inline constexpr const char* kNetFailure =
    "ดาวน์โหลดแพตช์ไม่สำเร็จ การเชื่อมต่อช้าหรือขาดช่วง\n"
    "ยังไม่ได้เปลี่ยนไฟล์เกม กรุณาตรวจสอบอินเทอร์เน็ตแล้วกดเริ่มเกมอีกครั้ง";
inline constexpr const char* kMismatch = "ขนาดหรือ SHA-256 ของแพตช์ไม่ตรง";

// The other file differs from the release early on (a tenth in), so that joining its start
// to the release's rest can never pass the checks.
inline int64_t otherFileFlip(int64_t size) { return size / 10; }

// The table for a release of size bytes; each quarter of it must be at least
// attemptFreeProgress, so that cuts after progress do not use up the attempts.
inline std::vector<Case> cases(int64_t size) {
  const int64_t q1 = size / 4, half = size / 2, q3 = 3 * size / 4;
  const std::string r1 = "\"release-1\"";
  auto from = [](int64_t n, const std::string& validator) {
    return format("bytes=%d- %s", static_cast<long long>(n), validator);
  };
  auto cutAt = [](int64_t n) {
    Answer a;
    a.cutAt = n;
    return a;
  };
  Answer whole;
  Answer refuse;
  refuse.status = 416;
  Answer wrongStart;
  wrongStart.status = 206;
  wrongStart.contentRange = format("bytes %d-%d/%d", static_cast<long long>(half + 1),
                                   static_cast<long long>(size - 1), static_cast<long long>(size));
  Answer unasked;
  unasked.status = 206;
  unasked.contentRange = format("bytes 0-%d/%d", static_cast<long long>(size - 1), static_cast<long long>(size));
  Answer staleCut = cutAt(half);
  staleCut.file = 1;
  staleCut.etag = "\"stale\"";
  Answer other;
  other.file = 1;
  other.etag = "\"other\"";
  Answer ignoresCut = cutAt(half), ignores;
  ignoresCut.ranges = ignores.ranges = false;
  Answer bareCut = cutAt(half), bare;
  bareCut.etag = bare.etag = "";
  const std::string date = "Tue, 15 Nov 1994 08:12:31 GMT";
  Answer datedCut = cutAt(half), dated;
  datedCut.etag = dated.etag = "";
  datedCut.lastModified = dated.lastModified = date;
  Answer weakCut = cutAt(half), weak;
  weakCut.etag = weak.etag = "W/\"release-1\"";

  return {
      // What a cut costs is what was in flight when it came: at most 64 KiB each.
      {"cuts at 25, 50 and 75 percent", {cutAt(q1), cutAt(half), cutAt(q3), whole}, true, "",
       {"", from(q1, r1), from(half, r1), from(q3, r1)}, false, size + 3 * 65536},
      {"five cuts without progress end as before", {cutAt(1000)}, false, kNetFailure,
       {"", from(1000, r1), from(1000, r1)}, true},
      {"cuts after less than a mebibyte use up the attempts",
       {cutAt(attemptFreeProgress - 1), cutAt(2 * (attemptFreeProgress - 1)), cutAt(3 * (attemptFreeProgress - 1)), whole},
       false, kNetFailure,
       {"", from(attemptFreeProgress - 1, r1), from(2 * (attemptFreeProgress - 1), r1)}, true},
      {"the file changed: the new one is the release", {staleCut, whole}, true, "", {"", from(half, "\"stale\"")}},
      {"the file changed: the new one is not the release", {cutAt(half), other}, false, kMismatch,
       {"", from(half, r1)}},
      {"416 starts over from byte 0", {cutAt(half), refuse, whole}, true, "", {"", from(half, r1), ""}},
      {"another start starts over from byte 0", {cutAt(half), wrongStart, whole}, true, "", {"", from(half, r1), ""}},
      {"a range nobody asked for starts over", {unasked, whole}, true, "", {"", ""}},
      {"a server that ignores ranges", {ignoresCut, ignores}, true, "", {"", from(half, r1)}},
      {"no validator: no range asked for", {bareCut, bare}, true, "", {"", ""}},
      {"a weak entity tag is not used", {weakCut, weak}, true, "", {"", ""}},
      {"Last-Modified when there is no entity tag", {datedCut, dated}, true, "", {"", from(half, date)}},
  };
}

}  // namespace jov::runtimepatch::resume

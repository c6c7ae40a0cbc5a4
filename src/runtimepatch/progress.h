// The record through which a running download reports itself to the window. The zero
// record means that no download is running.
#pragma once

#include <cstdint>
#include <string>

namespace jov::runtimepatch {

// A download is tried this many times before it is given up ("attempt 2/3").
inline constexpr int downloadAttempts = 3;
// A try cut off after adding at least this many bytes to the download did not fail: the
// line dropped after progress. It does not use up an attempt (its wait before the next try
// stays).
inline constexpr int64_t attemptFreeProgress = 1 << 20;

// Where the download stage sits in an update pass's overall progress (0 to 1): it starts
// at downloadStageStart and moves downloadStageSpan across as the bytes arrive, staying
// below verifyStageStart, where the next stage begins. The window tells a download's own
// reports from the later stages by that.
inline constexpr double downloadStageStart = 0.2;
inline constexpr double downloadStageSpan = 0.24;
inline constexpr double verifyStageStart = 0.45;
static_assert(downloadStageStart + downloadStageSpan < verifyStageStart);

// The overall progress of a download that has received fraction (0 to 1) of its bytes.
constexpr double downloadStageProgress(double fraction) { return downloadStageStart + downloadStageSpan * fraction; }

struct DownloadProgress {
  std::string Name;           // last element of the artifact address's path
  int64_t Received = 0;       // bytes of the file so far (a resumed attempt starts where it goes on)
  int64_t Total = 0;          // expected bytes (the artifact's size)
  double BytesPerSecond = 0;  // mean rate of this attempt's own bytes so far; 0 before data arrives
  int Attempt = 0;            // 1 to downloadAttempts

  // Received / Total clamped to 0..1; 0 when Total is not above 0.
  double Fraction() const;
  // "12.50 / 25.00 MB"
  std::string AmountText() const;
  // "กำลังเชื่อมต่อ..." before data, then "%.2f MB/s" or "%.1f KB/s".
  std::string SpeedText() const;

  bool operator==(const DownloadProgress&) const = default;
};

}  // namespace jov::runtimepatch

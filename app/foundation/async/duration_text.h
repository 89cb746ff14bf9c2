#pragma once
// Durations in log texts: hours:minutes:seconds with six decimals.
//   formatDuration(std::chrono::seconds(30))        -> "0:00:30.000000"
//   formatDuration(std::chrono::milliseconds(-1500)) -> "-0:00:01.500000"
// Hours are not padded and not wrapped ("26:03:04.000005").
#include <QString>
#include <chrono>

namespace quorvex {

QString formatDuration(std::chrono::microseconds duration);

inline QString formatDurationMs(qint64 ms) {
  return formatDuration(std::chrono::milliseconds(ms));
}

}  // namespace quorvex

/*
 * Splits a count of microseconds into sign, hours, minutes, seconds and fraction by division and
 * remainder, and pads all parts but the hours with zeros.
 */
#include "foundation/async/duration_text.h"

namespace quorvex {

QString formatDuration(std::chrono::microseconds duration) {
  const qint64 us = duration.count();
  // Magnitude in unsigned arithmetic so the most negative value works too.
  const quint64 magnitude = us < 0 ? 0 - static_cast<quint64>(us) : static_cast<quint64>(us);
  // 93784000005 gives fraction 5 and 93784 whole seconds, which are 26 hours, 3 minutes and 4
  // seconds.
  const quint64 fraction = magnitude % 1000000;
  const quint64 totalSeconds = magnitude / 1000000;
  const quint64 seconds = totalSeconds % 60;
  const quint64 minutes = (totalSeconds / 60) % 60;
  const quint64 hours = totalSeconds / 3600;
  return QStringLiteral("%1%2:%3:%4.%5")
      .arg(us < 0 ? QStringLiteral("-") : QString())
      .arg(hours)
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'))
      .arg(fraction, 6, 10, QLatin1Char('0'));
}

}  // namespace quorvex

/*
 * Turns the gap between two moments into a phrase in the current language, using the largest unit,
 * up to days, that fits at least once.
 */
#include "l10n/relative_time.h"

#include <algorithm>

#include "l10n/localized_message.h"

namespace quorvex {

QString relativeTimeText(const QDateTime& time, const QDateTime& now) {
  // A time later than `now` counts as 0 seconds and reads as just now.
  const qint64 seconds = std::max<qint64>(0, time.secsTo(now));
  if (seconds < 60) return localizedMessage("Just now", "justNow");
  if (seconds < 3600)
    return pluralMessage(double(seconds / 60), QStringLiteral("minutesAgo"),
                         {QStringLiteral("1 minute ago"), QStringLiteral("{x} minutes ago")});
  // The division rounds down, so 7199 seconds still count as 1 hour.
  if (seconds < 86400)
    return pluralMessage(double(seconds / 3600), QStringLiteral("hoursAgo"),
                         {QStringLiteral("1 hour ago"), QStringLiteral("{x} hours ago")});
  return pluralMessage(double(seconds / 86400), QStringLiteral("daysAgo"),
                       {QStringLiteral("1 day ago"), QStringLiteral("{x} days ago")});
}

}  // namespace quorvex

/*
 * Turns a profile into its title and age texts and checks the fields of its edit form. The age is
 * cut down to whole units, from years to minutes, and the first unit that fits is shown; each
 * check returns a localized refusal or nothing.
 */
#include "screens/profiles/profile_texts.h"

#include <QRegularExpression>

#include "l10n/localized_message.h"

namespace quorvex {

QString profileDisplayTitle(const Profile& profile) {
  const QString label = profile.label.trimmed();
  return label.isEmpty() ? QString::number(profile.id) : label;
}

QString profileAgeText(const QDateTime& moment, const QDateTime& now) {
  // A moment after now gives a negative span, which becomes 0 and so ends at "Just now".
  const qint64 ms = std::max<qint64>(0, moment.msecsTo(now));
  const qint64 days = ms / 86'400'000;
  // The divisions cut off the rest: 364 days are 364 / 30 = 12 months, 365 days are 1 year, and 59
  // days are still 1 month.
  if (days > 364)
    return pluralMessage(double(days / 365), QStringLiteral("yearsAgo"),
                         {QStringLiteral("1 year ago"), QStringLiteral("{x} years ago")});
  if (days >= 30)
    return pluralMessage(double(days / 30), QStringLiteral("monthsAgo"),
                         {QStringLiteral("1 month ago"), QStringLiteral("{x} months ago")});
  if (days >= 1)
    return pluralMessage(double(days), QStringLiteral("daysAgo"),
                         {QStringLiteral("1 day ago"), QStringLiteral("{x} days ago")});
  const qint64 hours = ms / 3'600'000;
  if (hours >= 1)
    return pluralMessage(double(hours), QStringLiteral("hoursAgo"),
                         {QStringLiteral("1 hour ago"), QStringLiteral("{x} hours ago")});
  const qint64 minutes = ms / 60'000;
  if (minutes < 1) return localizedMessage(QStringLiteral("Just now"), QStringLiteral("justNow"));
  return pluralMessage(double(minutes), QStringLiteral("minutesAgo"),
                       {QStringLiteral("1 minute ago"), QStringLiteral("{x} minutes ago")});
}

std::optional<QString> profileNameError(const QString& text) {
  if (text.trimmed().isEmpty())
    return localizedMessage(QStringLiteral("Please input the profile name"),
                            QStringLiteral("profileNameNullValidationDesc"));
  return std::nullopt;
}

std::optional<QString> profileUrlError(const QString& text) {
  // The text is not trimmed, so a lone blank passes this test and is refused by the scheme check.
  if (text.isEmpty())
    return localizedMessage(QStringLiteral("Please input the profile URL"), QStringLiteral("profileUrlNullValidationDesc"));
  static const QRegularExpression kScheme(QStringLiteral("^(http|https)://"));
  if (!kScheme.match(text).hasMatch())
    return localizedMessage(QStringLiteral("Please input a valid profile URL"),
                            QStringLiteral("profileUrlInvalidValidationDesc"));
  return std::nullopt;
}

std::optional<QString> profileIntervalError(const QString& text) {
  if (text.isEmpty())
    return localizedMessage(QStringLiteral("Please enter the auto update interval time"),
                            QStringLiteral("profileAutoUpdateIntervalNullValidationDesc"));
  // Seven digits at most keep toInt within range. Signs, blanks and letters become 0, which the
  // range test refuses together with a typed 0; 0030 counts as 30.
  static const QRegularExpression kDigits(QStringLiteral("^[0-9]{1,7}$"));
  const bool whole = kDigits.match(text).hasMatch();
  const int minutes = whole ? text.toInt() : 0;
  if (minutes < 1 || minutes > kMaxProfileIntervalMinutes)
    return localizedMessage(QStringLiteral("Please input a valid interval time format"),
                            QStringLiteral("profileAutoUpdateIntervalInvalidValidationDesc"));
  return std::nullopt;
}

}  // namespace quorvex

#pragma once
// The texts of the profiles page and its edit sheet: a profile's title,
// how long ago it was updated (counted in whole days past a day), and the
// checks of the edit form's fields.
#include <QDateTime>
#include <QString>
#include <optional>

#include "models/profile.h"

namespace quorvex {

// The longest automatic update interval the form takes: one year.
inline constexpr int kMaxProfileIntervalMinutes = 525600;

// The label, trimmed; the id when the label is blank.
QString profileDisplayTitle(const Profile& profile);
// "Just now", minutes, hours, then whole days: days up to 29, months of 30
// days up to 364, years of 365 days. A moment in the future is "Just now".
QString profileAgeText(const QDateTime& moment, const QDateTime& now);

// The edit form's refusals (localized), none when the text may be used.
std::optional<QString> profileNameError(const QString& text);
// Only http and https addresses, scheme in lower case as typed.
std::optional<QString> profileUrlError(const QString& text);
// Whole minutes from 1 to kMaxProfileIntervalMinutes.
std::optional<QString> profileIntervalError(const QString& text);

}  // namespace quorvex

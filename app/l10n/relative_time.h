#pragma once
// How long ago something happened, in the user's language.
//
//   relativeTimeText(file.lastModified(), QDateTime::currentDateTime());  // "3 minutes ago"
#include <QDateTime>
#include <QString>

namespace quorvex {

// "Just now", "3 minutes ago", "2 hours ago", "5 days ago".
QString relativeTimeText(const QDateTime& time, const QDateTime& now);

}  // namespace quorvex

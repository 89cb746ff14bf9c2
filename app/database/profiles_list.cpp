#include "database/profiles_list.h"

#include <QRegularExpression>

#include "database/app_database.h"

namespace quorvex {

QString bumpLabelCounter(const QString& label) {
  static const QRegularExpression kCounter(QStringLiteral("\\((\\d+)\\)$"));
  const QRegularExpressionMatch match = kCounter.match(label);
  if (!match.hasMatch()) return label + QStringLiteral("(1)");
  bool ok = false;
  const qulonglong number = match.captured(1).toULongLong(&ok);
  // A counter too long for a number still moves on instead of looping.
  const QString next = ok ? QString::number(number + 1) : match.captured(1) + u'1';
  return label.left(match.capturedStart(0)) + u'(' + next + u')';
}

QString uniqueProfileLabel(const QList<Profile>& list, const QString& label, qint64 id) {
  QString candidate = label.trimmed();
  if (candidate.isEmpty()) candidate = QString::number(id);
  for (;;) {
    bool taken = false;
    for (const Profile& other : list) {
      if (other.id != id && other.label == candidate) {
        taken = true;
        break;
      }
    }
    if (!taken) return candidate;
    candidate = bumpLabelCounter(candidate).trimmed();
  }
}

std::pair<QList<Profile>, Profile> putProfileInList(const QList<Profile>& list,
                                                    const Profile& profile) {
  Profile stored = profile;
  stored.label = uniqueProfileLabel(list, profile.label, profile.id);
  QList<Profile> out = list;
  for (Profile& existing : out) {
    if (existing.id == stored.id) {
      existing = stored;
      return {out, stored};
    }
  }
  out.append(stored);
  return {out, stored};
}

namespace {

QCoro::Task<void> withoutCount(QCoro::Task<qint64> deleting) { co_await deleting; }

}  // namespace

// Neither is a coroutine: the holder changes at once, the write is awaited
// by the caller.
QCoro::Task<void> removeProfile(QProperty<QList<Profile>>& holder, AppDatabase& db, qint64 id) {
  QList<Profile> list = holder.value();
  list.removeIf([id](const Profile& p) { return p.id == id; });
  holder.setValue(list);
  return withoutCount(
      db.deleteMatching(db.profiles(), SqlPredicate::equals(QStringLiteral("id"), id)));
}

QCoro::Task<void> replaceStoredProfiles(QProperty<QList<Profile>>& holder, AppDatabase& db,
                                        QList<Profile> profiles) {
  holder.setValue(profiles);
  return db.profilesAccessor().replaceAllProfiles(std::move(profiles));
}

}  // namespace quorvex

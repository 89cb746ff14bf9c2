#pragma once
// The operations that keep the profile list held in memory and the
// profiles table in step: the list changes first, then the table.
#include <qcoro/qcorotask.h>

#include <QList>
#include <QProperty>
#include <QString>
#include <utility>

#include "models/profile.h"

namespace quorvex {

class AppDatabase;

// "Home" -> "Home(1)", "Home(1)" -> "Home(2)", "Home(99)" -> "Home(100)".
QString bumpLabelCounter(const QString& label);

// The trimmed label (or the id in decimal when it is blank), counted up
// until no other profile of the list (by id) has it.
QString uniqueProfileLabel(const QList<Profile>& list, const QString& label, qint64 id);

// The pure step of saving a profile: the stored profile has a unique label;
// it replaces the profile with its id in place, or is appended.
std::pair<QList<Profile>, Profile> putProfileInList(const QList<Profile>& list,
                                                    const Profile& profile);

// Drops the profile from the list (order kept), then deletes its row; its
// rule links stay. The row is deleted whether or not the result is awaited.
QCoro::Task<void> removeProfile(QProperty<QList<Profile>>& holder, AppDatabase& db, qint64 id);

// Sets the list to a copy of `profiles`, then makes the table hold exactly
// them with orders 0, 1, 2 ... (one transaction). A failed write reaches the
// caller; the list keeps its new value.
QCoro::Task<void> replaceStoredProfiles(QProperty<QList<Profile>>& holder, AppDatabase& db,
                                        QList<Profile> profiles);

}  // namespace quorvex

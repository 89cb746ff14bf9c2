#pragma once
// The database half of importing an older installation's data: profiles,
// scripts, rules and rule links written in one batch.
#include <qcoro/qcorotask.h>

#include <QList>

#include "models/profile.h"

namespace quorvex {

class AppDatabase;

enum class ImportTables {
  // Scripts, rules and links become exactly the imported ones.
  replace,
  // Imported rows are added or updated; nothing stored is deleted. For data
  // recovered from a damaged current-format settings map, whose database is
  // already the live one.
  keepExisting,
};

// Nothing is written when all four lists are empty. Profiles are always
// upserted (each keeps its own order) and stored profiles stay; links are
// written with their key as id and no order key. A failure rolls the whole
// batch back and reaches the caller.
QCoro::Task<void> writeMigrationDataToDatabase(AppDatabase& db, QList<Profile> profiles,
                                               QList<Script> scripts, QList<Rule> rules,
                                               QList<ProfileRuleLink> links,
                                               ImportTables mode = ImportTables::replace);

}  // namespace quorvex

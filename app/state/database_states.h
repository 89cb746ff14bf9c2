#pragma once
// The holders that follow the database: the profile list, the override
// scripts, the global rules and, per profile, its added and disabled rules.
// Each follows a watched query and keeps its last list while a re-read
// fails.
#include <QHash>
#include <memory>
#include <vector>

#include "database/app_database.h"
#include "state/state_container.h"

namespace quorvex {

// The rule holders alone: the global rules at once, a profile's added and
// disabled rules once asked. Both must outlive this object.
class RuleStates {
 public:
  RuleStates(StateContainer& state, AppDatabase& db);
  ~RuleStates();
  // Makes the profile's added and disabled rule holders follow the database
  // (once per profile).
  void watchProfileRules(qint64 profileId);

 private:
  StateContainer& state_;
  AppDatabase& db_;
  std::vector<std::unique_ptr<TableWatcher>> watchers_;
  QHash<qint64, bool> watchedProfiles_;
};

class DatabaseStates {
 public:
  // Starts the profile, script and global rule watches. Both must outlive
  // this object.
  DatabaseStates(StateContainer& state, AppDatabase& db);
  ~DatabaseStates();

  // Makes the profile's added and disabled rule holders follow the database
  // (once per profile).
  void watchProfileRules(qint64 profileId) { rules_.watchProfileRules(profileId); }

 private:
  StateContainer& state_;
  AppDatabase& db_;
  std::vector<std::unique_ptr<TableWatcher>> watchers_;
  RuleStates rules_;
};

}  // namespace quorvex

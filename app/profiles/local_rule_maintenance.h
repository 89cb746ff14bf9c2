#pragma once
// Reads and deletes the machine's local core rules (tables "rules" and
// "profile_rule_mapping") for the core start failure page, under strict
// checks: a deletion is committed whole, with proof that the rules and
// their links are gone and no longer effective, or not at all.
//
// The currency check answers whether the screen still shows the same
// failure. It is called between the database steps, on the database's
// worker thread, so it must be safe to call from there (read an atomic).
#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "foundation/json/enum_desc.h"
#include "models/enums/profiles_enums.h"

namespace quorvex {

class AppDatabase;

struct LocalRuleLinkSnapshot {
  QString id;
  std::optional<qint64> profileId;
  qint64 ruleId = 0;
  std::optional<QString> scene;
  std::optional<QString> order;
  bool operator==(const LocalRuleLinkSnapshot&) const = default;
};

struct LocalRuleSnapshot {
  qint64 id = 0;
  QString value;
  QList<LocalRuleLinkSnapshot> links;  // by link id
  bool operator==(const LocalRuleSnapshot&) const = default;
};

using CurrencyCheck = std::function<bool()>;

class LocalRuleMaintenance {
 public:
  explicit LocalRuleMaintenance(AppDatabase& db) : db_(db) {}

  // Every rule with its links, by rule id; orphan links are logged and left.
  QCoro::Task<QList<LocalRuleSnapshot>> readAll();
  QCoro::Task<LocalRuleMaintenanceOutcome> deleteSelected(QList<LocalRuleSnapshot> selected,
                                                 CurrencyCheck check);

 private:
  AppDatabase& db_;
};

// The rules the maintenance view shows for a failing profile: those with a
// global link or a link of that profile.
QList<LocalRuleSnapshot> rulesShownFor(const QList<LocalRuleSnapshot>& all, qint64 profileId);
// The view's status line after a deletion.
QString maintenanceStatusText(LocalRuleMaintenanceOutcome outcome);

}  // namespace quorvex

/*
 * Takes snapshots of rule rows together with their links, and deletes a set of rules when the
 * database still matches the snapshots the caller holds. A deletion runs as one transaction on the
 * database worker: read again, compare, delete links and rules, then query for leftovers and for
 * rules still in effect. Each failed step leaves by exception, and the handlers at the end of
 * deleteSelected turn that into an outcome. The currency check is asked again between steps, so a
 * screen that has moved on stops the work before the commit.
 */
#include "profiles/local_rule_maintenance.h"

#include <QStringList>
#include <algorithm>
#include <map>

#include "database/app_database.h"
#include "foundation/json/json.h"
#include "foundation/logging/app_log.h"
#include "foundation/sqlite/background_connection.h"
#include "foundation/sqlite/sqlite_connection.h"
#include "l10n/localized_message.h"

namespace quorvex {

namespace {

// Carries an outcome out of the nested transaction and worker lambdas to deleteSelected. Since it
// is also a std::exception, its handler must stay ahead of the general one, or stale and conflict
// would both be reported as failed.
class MaintenanceAbort : public std::runtime_error {
 public:
  explicit MaintenanceAbort(LocalRuleMaintenanceOutcome outcome)
      : std::runtime_error(memberName(outcome).toStdString()), outcome_(outcome) {}
  LocalRuleMaintenanceOutcome outcome() const { return outcome_; }

 private:
  LocalRuleMaintenanceOutcome outcome_;
};

// An empty check counts as current, which is how readAll runs without one.
void ensureCurrent(const CurrencyCheck& check) {
  if (check && !check()) throw MaintenanceAbort(LocalRuleMaintenanceOutcome::stale);
}

QString setText(const QList<qint64>& ids) {
  QStringList parts;
  for (qint64 id : ids) parts << QString::number(id);
  return u'{' + parts.join(QStringLiteral(", ")) + u'}';
}

std::optional<qint64> intOf(const SqlValue& v) {
  if (const auto* i = std::get_if<qint64>(&v)) return *i;
  return std::nullopt;
}

// An integer cell is turned into decimal text, so 12 reads as "12"; a cell holding neither text
// nor an integer gives no value.
std::optional<QString> textOf(const SqlValue& v) {
  if (const auto* s = std::get_if<QString>(&v)) return *s;
  if (const auto* i = std::get_if<qint64>(&v)) return QString::number(*i);
  return std::nullopt;
}

// Gives "?,?,?" for 3. The count must match the list that params() binds to the same statement.
QString placeholders(int n) {
  QStringList marks;
  for (int i = 0; i < n; ++i) marks << QStringLiteral("?");
  return marks.join(u',');
}

QList<SqlValue> params(const QList<qint64>& ids) {
  QList<SqlValue> out;
  for (qint64 id : ids) out << SqlValue(id);
  return out;
}

// Runs on the database worker.
QList<LocalRuleSnapshot> readSnapshotsSync(SqliteConnection& c, const std::optional<QList<qint64>>& ids,
                                           const CurrencyCheck& check) {
  // Without ids both statements read their whole table. Rules and links come from two separate
  // selects, so callers run this inside a transaction to have them agree.
  const QString ruleSql = QStringLiteral("SELECT \"id\", \"value\" FROM \"rules\"") +
                          (ids ? QStringLiteral(" WHERE \"id\" IN (") + placeholders(ids->size()) + u')'
                               : QString());
  const QList<SqlRow> ruleRows = c.select(ruleSql, ids ? params(*ids) : QList<SqlValue>());
  ensureCurrent(check);
  const QString linkSql =
      QStringLiteral("SELECT \"id\", \"profile_id\", \"rule_id\", \"scene\", \"order\" FROM "
                     "\"profile_rule_mapping\"") +
      (ids ? QStringLiteral(" WHERE \"rule_id\" IN (") + placeholders(ids->size()) + u')' : QString());
  const QList<SqlRow> linkRows = c.select(linkSql, ids ? params(*ids) : QList<SqlValue>());
  ensureCurrent(check);

  // The ordered map both finds the rule for each link and makes the result come out by ascending
  // rule id.
  std::map<qint64, LocalRuleSnapshot> byId;
  for (const SqlRow& row : ruleRows) {
    LocalRuleSnapshot s;
    s.id = intOf(row.at(0)).value_or(0);
    s.value = textOf(row.at(1)).value_or(QString());
    byId[s.id] = s;
  }
  for (const SqlRow& row : linkRows) {
    LocalRuleLinkSnapshot link;
    link.id = textOf(row.at(0)).value_or(QString());
    link.profileId = intOf(row.at(1));
    link.ruleId = intOf(row.at(2)).value_or(0);
    link.scene = textOf(row.at(3));
    link.order = textOf(row.at(4));
    // A link whose rule was not read has no snapshot to join. It is logged and skipped, never
    // deleted here.
    const auto it = byId.find(link.ruleId);
    if (it == byId.end()) {
      appLog(QStringLiteral("local_rule_maintenance orphan left intact link=%1 rule=%2 profile=%3")
                 .arg(link.id)
                 .arg(link.ruleId)
                 .arg(link.profileId ? QString::number(*link.profileId) : QStringLiteral("null")));
      continue;
    }
    it->second.links.push_back(link);
  }
  QList<LocalRuleSnapshot> out;
  for (auto& [id, s] : byId) {
    // The selects set no order and snapshot equality compares links position by position, so
    // without this sort two reads of the same rows could look different and cause a false
    // conflict.
    std::sort(s.links.begin(), s.links.end(),
              [](const LocalRuleLinkSnapshot& a, const LocalRuleLinkSnapshot& b) { return a.id < b.id; });
    out.push_back(s);
  }
  return out;
}

// Builds the log record of what is about to be deleted. Absent fields become null, which keeps a
// global link (no profile) distinct from one with profile id 0.
Json selectionJson(const QList<LocalRuleSnapshot>& selected) {
  Json arr = Json::array();
  for (const LocalRuleSnapshot& s : selected) {
    Json links = Json::array();
    for (const LocalRuleLinkSnapshot& l : s.links) {
      Json link = Json::object();
      link["id"] = l.id.toStdString();
      link["profileId"] = l.profileId ? Json(*l.profileId) : Json(nullptr);
      link["ruleId"] = l.ruleId;
      link["scene"] = l.scene ? Json(l.scene->toStdString()) : Json(nullptr);
      link["order"] = l.order ? Json(l.order->toStdString()) : Json(nullptr);
      links.push_back(link);
    }
    arr.push_back({{"id", s.id}, {"value", s.value.toStdString()}, {"links", links}});
  }
  return arr;
}

}  // namespace

QCoro::Task<QList<LocalRuleSnapshot>> LocalRuleMaintenance::readAll() {
  try {
    auto reading = db_.connection().run([](SqliteConnection& c) {
      return c.transaction([&] { return readSnapshotsSync(c, std::nullopt, {}); });
    });
    // Failures are logged and passed on, so the caller must handle exceptions here, whereas
    // deleteSelected reports them as an outcome.
    co_return co_await std::move(reading);
  } catch (const std::exception& e) {
    appLog(QStringLiteral("local_rule_maintenance read failed error=%1").arg(QString::fromUtf8(e.what())),
           LogLevel::warning);
    throw;
  }
}

QCoro::Task<LocalRuleMaintenanceOutcome> LocalRuleMaintenance::deleteSelected(QList<LocalRuleSnapshot> selected,
                                                                     CurrencyCheck check) {
  QList<qint64> ids;
  for (const LocalRuleSnapshot& s : selected)
    if (!ids.contains(s.id)) ids << s.id;
  std::sort(ids.begin(), ids.end());
  // Duplicates show up as a size difference: rules 4, 4 and 9 give two ids for three snapshots.
  // Refusing them here also means the IN lists below are never empty.
  if (selected.isEmpty() || ids.size() != selected.size()) {
    appLog(QStringLiteral("local_rule_maintenance rejected empty/duplicate selection"));
    co_return LocalRuleMaintenanceOutcome::conflict;
  }
  const QString idText = setText(ids);
  try {
    // Inside the try block, so a screen that is already out of date returns stale before the
    // request is logged or the database is used.
    ensureCurrent(check);
    appLog(QStringLiteral("local_rule_maintenance requested ") +
           QString::fromStdString(selectionJson(selected).dump()));
    // The lambda runs on the database worker, so it takes its own copies of the selection, ids and
    // check.
    auto deleting = db_.connection().run([selected, ids, check, idText](SqliteConnection& c) {
      c.transaction([&] {
        ensureCurrent(check);
        // Read inside the same transaction as the deletes, so the rows compared are the rows
        // removed.
        const QList<LocalRuleSnapshot> now = readSnapshotsSync(c, ids, check);
        if (now.size() != selected.size()) throw MaintenanceAbort(LocalRuleMaintenanceOutcome::conflict);
        for (const LocalRuleSnapshot& s : selected) {
          const auto it = std::find_if(now.begin(), now.end(),
                                       [&](const LocalRuleSnapshot& n) { return n.id == s.id; });
          // Equality covers the value and every link. If a link was added since, or its order went
          // from "a0" to "a1", nothing is deleted and the caller gets conflict.
          if (it == now.end() || !(*it == s)) throw MaintenanceAbort(LocalRuleMaintenanceOutcome::conflict);
        }
        ensureCurrent(check);
        const QString in = u'(' + placeholders(ids.size()) + u')';
        c.execute(QStringLiteral("DELETE FROM \"profile_rule_mapping\" WHERE \"rule_id\" IN ") + in,
                  params(ids));
        c.noteUpdate({QStringLiteral("profile_rule_mapping"), TableUpdateKind::delete_});
        ensureCurrent(check);
        c.execute(QStringLiteral("DELETE FROM \"rules\" WHERE \"id\" IN ") + in, params(ids));
        c.noteUpdate({QStringLiteral("rules"), TableUpdateKind::delete_});
        ensureCurrent(check);
        // From here on the deletes are verified by query. A failed proof throws a plain
        // runtime_error, which ends as failed, and throwing before the lambda returns keeps the
        // transaction from committing.
        const bool rulesLeft =
            !c.select(QStringLiteral("SELECT 1 FROM \"rules\" WHERE \"id\" IN ") + in, params(ids)).isEmpty();
        ensureCurrent(check);
        const bool linksLeft = !c.select(QStringLiteral("SELECT 1 FROM \"profile_rule_mapping\" WHERE "
                                                        "\"rule_id\" IN ") + in,
                                         params(ids))
                                    .isEmpty();
        ensureCurrent(check);
        if (rulesLeft || linksLeft)
          throw std::runtime_error(
              ("selected rules/links remain after deletion ids=" + idText).toStdString());
        // A link without a profile applies to every profile, so global rules are checked once,
        // apart from the per-profile pass.
        const QList<SqlRow> global = c.select(
            QStringLiteral("SELECT r.\"id\" FROM \"rules\" r INNER JOIN \"profile_rule_mapping\" m ON "
                           "m.\"rule_id\" = r.\"id\" WHERE m.\"profile_id\" IS NULL"));
        ensureCurrent(check);
        for (const SqlRow& row : global)
          if (ids.contains(intOf(row.at(0)).value_or(0)))
            throw std::runtime_error(("selected global rule remains effective ids=" + idText).toStdString());
        // Profiles come from the snapshots, because their links are already deleted by now. A
        // selection with global links alone leaves this list empty and the loop below does not
        // run.
        QList<qint64> profiles;
        for (const LocalRuleSnapshot& s : selected)
          for (const LocalRuleLinkSnapshot& l : s.links)
            if (l.profileId && !profiles.contains(*l.profileId)) profiles << *l.profileId;
        for (qint64 profile : profiles) {
          // A rule is in effect for a profile when it has a global link or an "added" link of that
          // profile, unless the profile also has a "disabled" link to it. For example, global rule
          // 7 with a disabled link of profile 3 is not in effect for 3. ?1 is used twice but bound
          // once, hence three parameters.
          const QList<SqlRow> effective = c.select(
              QStringLiteral(
                  "SELECT r.\"id\" FROM \"rules\" r INNER JOIN \"profile_rule_mapping\" m ON "
                  "m.\"rule_id\" = r.\"id\" WHERE (m.\"profile_id\" IS NULL OR (m.\"profile_id\" = ?1 "
                  "AND m.\"scene\" = ?2)) AND r.\"id\" NOT IN (SELECT d.\"rule_id\" FROM "
                  "\"profile_rule_mapping\" d WHERE d.\"profile_id\" = ?1 AND d.\"scene\" = ?3)"),
              {profile, memberName(RuleScene::added), memberName(RuleScene::disabled)});
          ensureCurrent(check);
          for (const SqlRow& row : effective)
            if (ids.contains(intOf(row.at(0)).value_or(0)))
              throw std::runtime_error(QStringLiteral("selected rule remains effective profile=%1 ids=%2")
                                           .arg(profile)
                                           .arg(idText)
                                           .toStdString());
        }
      });
    });
    co_await std::move(deleting);
  } catch (const MaintenanceAbort& abort) {
    appLog(QStringLiteral("local_rule_maintenance %1; no committed deletion ids=%2")
               .arg(memberName(abort.outcome()), idText));
    co_return abort.outcome();
  } catch (const std::exception& e) {
    // An error may also come from the commit itself, so neither the log nor the outcome claims
    // that nothing was deleted.
    appLog(QStringLiteral("local_rule_maintenance failed; commit not confirmed ids=%1 error=%2")
               .arg(idText, QString::fromUtf8(e.what())),
           LogLevel::warning);
    co_return LocalRuleMaintenanceOutcome::failed;
  }
  // The rows are already gone at this point. Stale here means that the result no longer belongs to
  // the current screen, not that the deletion was undone; the log line is what tells the two cases
  // apart.
  if (check && !check()) {
    appLog(QStringLiteral("local_rule_maintenance committed; old feedback discarded ids=%1").arg(idText));
    co_return LocalRuleMaintenanceOutcome::stale;
  }
  // The zeros are fixed text: the leftover queries above have to come back empty before this line
  // is reached.
  appLog(QStringLiteral("local_rule_maintenance deleted ids=%1 links=0 rows=0").arg(idText));
  co_return LocalRuleMaintenanceOutcome::deleted;
}

// Keeps the order of the input. A rule without links is left out, and the scene is not looked at,
// so a rule that the profile disables is still listed.
QList<LocalRuleSnapshot> rulesShownFor(const QList<LocalRuleSnapshot>& all, qint64 profileId) {
  QList<LocalRuleSnapshot> out;
  for (const LocalRuleSnapshot& s : all) {
    const bool shown = std::any_of(s.links.begin(), s.links.end(), [&](const LocalRuleLinkSnapshot& l) {
      return !l.profileId || *l.profileId == profileId;
    });
    if (shown) out.push_back(s);
  }
  return out;
}

QString maintenanceStatusText(LocalRuleMaintenanceOutcome outcome) {
  switch (outcome) {
    case LocalRuleMaintenanceOutcome::deleted:
      return localizedMessage(QStringLiteral("Deleted. Go back to the failure page: if it offers \"Try again\", click it; if it only offers \"Close the app\", close the app and open it again."), QStringLiteral("profileRuleMaintenanceDeleted"));
    case LocalRuleMaintenanceOutcome::stale:
      return localizedMessage(QStringLiteral("The failure has changed; please go back to the current page and try again."), QStringLiteral("profileRuleMaintenanceStale"));
    case LocalRuleMaintenanceOutcome::conflict:
      return localizedMessage(QStringLiteral("The rule or its linked records changed, so nothing was deleted; please check again."), QStringLiteral("profileRuleMaintenanceConflict"));
    case LocalRuleMaintenanceOutcome::failed:
      return localizedMessage(QStringLiteral("The deletion could not be confirmed; please check the current records or contact support."), QStringLiteral("profileRuleMaintenanceFailed"));
  }
  // Reached when the value is none of the four enumerators; the status line is then empty.
  return {};
}

}  // namespace quorvex

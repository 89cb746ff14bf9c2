/*
 * Turns the accessors' calls into SQL text or write statements, runs them as jobs on the
 * background connection and maps the rows that come back into records. Reads pass through
 * `select`, single writes through `runWrite` and grouped writes through `runBatch`, which wraps
 * them in one transaction. Jobs capture their statements and parameters by value, since they run
 * on another thread. A rule's position and its scope live in the link table, so the rule queries
 * join both tables and the order updates touch only links.
 */
#include "database/app_database.h"

#include <QDateTime>
#include <atomic>
#include <memory>

#include "foundation/app_context.h"
#include "database/broken_keys.h"
#include "database/db_guard.h"
#include "foundation/async/clock.h"

namespace quorvex {

namespace {

// The prefixes are used twice, to name the columns of the join and to read them back, so both
// sides must use the same constant.
const QString kRulesPrefix = QStringLiteral("rules");
const QString kLinkPrefix = QStringLiteral("link");

// Rule and link columns of a join, named "<prefix>.<column>".
QString joinedRuleColumns() {
  // Both tables have an `id` column, so a plain `SELECT *` would give two columns of one name.
  // With the aliases they arrive as `rules.id` and `link.id`. The text expects the tables to be
  // called `r` and `m` in the query around it.
  QStringList columns;
  for (const QString& c : rulesTable().columnNames())
    columns.append(
        QStringLiteral("r.%1 AS %2").arg(quotedName(c), quotedName(kRulesPrefix + u'.' + c)));
  for (const QString& c : profileRuleMappingTable().columnNames())
    columns.append(
        QStringLiteral("m.%1 AS %2").arg(quotedName(c), quotedName(kLinkPrefix + u'.' + c)));
  return columns.join(QStringLiteral(", "));
}

QList<Rule> rulesFromJoinedRows(const QList<SqlRow>& rows) {
  QList<Rule> out;
  out.reserve(rows.size());
  for (const SqlRow& row : rows) {
    const RawRule rule = RawRule::readRow(row, kRulesPrefix);
    const RawProfileRuleLink link = RawProfileRuleLink::readRow(row, kLinkPrefix);
    // The order key comes from the link, not from the rule's row, because one rule can hold a
    // different position in each scope it is linked to.
    out.append(ruleFromJoinedRow(rule, link.order));
  }
  return out;
}

QList<Profile> profilesFromRows(const QList<SqlRow>& rows) {
  QList<Profile> out;
  out.reserve(rows.size());
  for (const SqlRow& row : rows) out.append(profileFromRow(RawProfile::readRow(row)));
  return out;
}

QList<Script> scriptsFromRows(const QList<SqlRow>& rows) {
  QList<Script> out;
  out.reserve(rows.size());
  for (const SqlRow& row : rows) out.append(scriptFromRow(RawScript::readRow(row)));
  return out;
}

// The profile test and, with a profile, the scene test of a link "m".
SqlPredicate scopeOfLink(std::optional<qint64> profileId, std::optional<RuleScene> scene,
                         const QString& alias) {
  // The values are bound rather than written into the text, and `params` follows the order of the
  // question marks: profile 4 with a scene gives two marks and the list of 4 and the scene's name.
  // A NULL column needs `IS NULL`, since `= ?` with a bound NULL matches no row in SQL.
  SqlPredicate out;
  if (!profileId) {
    out.sql = alias + QStringLiteral(".\"profile_id\" IS NULL");
    return out;
  }
  out.sql = alias + QStringLiteral(".\"profile_id\" = ?");
  out.params.append(*profileId);
  if (scene) {
    out.sql += QStringLiteral(" AND ") + alias + QStringLiteral(".\"scene\" IS NOT NULL AND ") +
               alias + QStringLiteral(".\"scene\" = ?");
    out.params.append(memberName(*scene));
  } else {
    out.sql += QStringLiteral(" AND ") + alias + QStringLiteral(".\"scene\" IS NULL");
  }
  return out;
}

// The profile test and the scene test over the link table's own columns,
// for updates; unlike the rule listing, a global update tests the scene too.
SqlPredicate scopeOfOwnLink(std::optional<qint64> profileId, std::optional<RuleScene> scene) {
  SqlPredicate profile = profileId ? SqlPredicate::equals(QStringLiteral("profile_id"), *profileId)
                                   : SqlPredicate::isNull(QStringLiteral("profile_id"));
  SqlPredicate sceneTest =
      scene ? SqlPredicate{QStringLiteral("\"scene\" IS NOT NULL AND \"scene\" = ?"),
                           {memberName(*scene)}}
            : SqlPredicate::isNull(QStringLiteral("scene"));
  return profile && sceneTest;
}

// Disabling and enabling both build their row from this link. Enabling deletes by the primary key
// taken from it, so the two must keep using the same fields.
ProfileRuleLink disabledLink(qint64 profileId, qint64 ruleId) {
  return ProfileRuleLink{profileId, ruleId, RuleScene::disabled, std::nullopt};
}

}  // namespace

// ---- database ---------------------------------------------------------------

namespace {

// The open's time is read on the calling thread, where the clock lives, and
// handed to the set-up on the worker. The support folder's file is guarded
// on the worker, in the same turn as its open.
BackgroundConnection::OpenSteps databaseOpenSteps(std::function<QCoro::Task<QString>()> pathSource,
                                                  bool guarded) {
  // These two cells are shared by the steps: `prepare` fills them, then `beforeOpen` and `setUp`
  // read them. They are on the heap because the steps outlive this function, and the time is
  // atomic because it is written and read on different threads.
  auto openedAtMs = std::make_shared<std::atomic<qint64>>(0);
  auto guard = std::make_shared<std::function<void(const QString&)>>();
  auto prepare = [pathSource = std::move(pathSource), openedAtMs, guard, guarded]() {
    openedAtMs->store(appClock().nowMs());
    if (guarded) *guard = databaseGuardForOpen();
    return pathSource();
  };
  auto setUp = [openedAtMs](SqliteConnection& connection) {
    setUpDatabaseSchema(connection, QDateTime::fromMSecsSinceEpoch(openedAtMs->load()));
  };
  // Without a guard this stays an empty function, so a database opened from a caller's own path
  // has no step before its open.
  std::function<void(const QString&)> beforeOpen;
  if (guarded)
    beforeOpen = [guard](const QString& path) {
      if (*guard) (*guard)(path);
    };
  return BackgroundConnection::OpenSteps{std::move(prepare), std::move(setUp), std::move(beforeOpen)};
}

}  // namespace

AppDatabase::AppDatabase(AppContext&)
    : connection_(std::make_unique<BackgroundConnection>(
          QStringLiteral("database"), databaseOpenSteps(&databasePathForOpen, true),
          databaseUpdateRules())) {}

AppDatabase::AppDatabase(std::function<QCoro::Task<QString>()> pathSource)
    : connection_(std::make_unique<BackgroundConnection>(
          QStringLiteral("database"), databaseOpenSteps(std::move(pathSource), false),
          databaseUpdateRules())) {}

AppDatabase::~AppDatabase() = default;

QCoro::Task<void> AppDatabase::open() {
  // The job does nothing itself; queueing it is what makes the connection open the file.
  QCoro::Task<void> opening = connection_->run([](SqliteConnection&) {});
  co_await std::move(opening);
}

QCoro::Task<qint64> AppDatabase::runWrite(WriteStatement statement) {
  QCoro::Task<qint64> running =
      connection_->run([statement](SqliteConnection& c) { return statement.runOn(c); });
  co_return co_await running;
}

QCoro::Task<qint64> AppDatabase::deleteMatching(const TableInfo& table, SqlPredicate where) {
  return runWrite(deleteStatement(table, where));
}

QCoro::Task<void> AppDatabase::runBatch(std::function<void(Batch&)> body) {
  Batch batch;
  body(batch);
  // An empty batch ends here, so it neither starts a transaction nor causes the file to be opened.
  if (batch.isEmpty()) co_return;
  // The clock is read here on the calling thread, and only when the set-aside step will use the
  // time.
  const qint64 nowMs = batch.setsAsideBrokenKeys() ? appClock().nowMs() : 0;
  QCoro::Task<void> running =
      connection_->run([statements = batch.statements(), setAside = batch.setsAsideBrokenKeys(),
                        nowMs](SqliteConnection& c) {
        // The setting and the set-aside step both have to be inside the transaction: SQLite drops
        // `defer_foreign_keys` at each commit or rollback, and the commit fails if a stray row is
        // still there. Without `setAside` a broken key fails at its own statement.
        c.transaction([&] {
          // Checked at the end instead of per statement, so the strays can
          // be set aside first; the setting ends with the transaction.
          if (setAside) c.execute(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
          for (const WriteStatement& statement : statements) statement.runOn(c);
          if (setAside) setAsideBrokenKeyRows(c, nowMs);
        });
      });
  co_await running;
}

QCoro::Task<QList<SqlRow>> AppDatabase::select(QString sql, QList<SqlValue> params) {
  QCoro::Task<QList<SqlRow>> running =
      connection_->run([sql, params](SqliteConnection& c) { return c.select(sql, params); });
  co_return co_await running;
}

// ---- profiles ---------------------------------------------------------------

QCoro::Task<QList<Profile>> ProfilesAccessor::profilesInOrder() {
  // `"order" IS NULL` is 0 for a set order and 1 for a missing one, so sorting by it first puts
  // the missing ones last; SQLite would otherwise sort NULL first in an ascending order.
  QCoro::Task<QList<SqlRow>> rows = db_.select(
      QStringLiteral("SELECT * FROM \"profiles\" ORDER BY \"order\" IS NULL, \"order\" ASC, "
                     "\"id\" ASC"));
  co_return profilesFromRows(co_await rows);
}

std::unique_ptr<TableWatcher> ProfilesAccessor::watchProfilesInOrder(
    std::function<void(const QList<Profile>&)> onValue,
    std::function<void(std::exception_ptr)> onError) {
  // The query captures the database instead of this accessor, so the watcher depends on the
  // lifetime of the database alone.
  AppDatabase* db = &db_;
  return watchQuery<QList<Profile>>(
      db->connection(), {profilesTable().name},
      [db] { return db->profilesAccessor().profilesInOrder(); }, std::move(onValue),
      std::move(onError));
}

QCoro::Task<void> ProfilesAccessor::replaceAllProfiles(QList<Profile> profiles) {
  QList<ProfilesCompanion> rows;
  QList<SqlValue> ids;
  // For a list with ids 7 and 3, profile 7 is stored with order 0 and profile 3 with order 1, and
  // then every row whose id is neither 7 nor 3 is deleted. Rows that stay are updated in place
  // rather than deleted and inserted again.
  for (qsizetype i = 0; i < profiles.size(); ++i) {
    rows.append(profileToCompanion(profiles[i], qint64(i)));
    ids.append(profiles[i].id);
  }
  QCoro::Task<void> batch = db_.runBatch([&](Batch& b) {
    b.upsertAll(rows);
    b.deleteMatching(profilesTable(), SqlPredicate::notAmong(profilesTable().primaryKey, ids));
  });
  co_await batch;
}

void ProfilesAccessor::upsertProfiles(Batch& batch, const QList<ProfilesCompanion>& companions) {
  batch.upsertAll(companions);
}

// ---- scripts ----------------------------------------------------------------

QCoro::Task<QList<Script>> ScriptsAccessor::allScripts() {
  QCoro::Task<QList<SqlRow>> rows = db_.select(QStringLiteral("SELECT * FROM \"scripts\""));
  co_return scriptsFromRows(co_await rows);
}

std::unique_ptr<TableWatcher> ScriptsAccessor::watchAllScripts(
    std::function<void(const QList<Script>&)> onValue,
    std::function<void(std::exception_ptr)> onError) {
  AppDatabase* db = &db_;
  return watchQuery<QList<Script>>(
      db->connection(), {scriptsTable().name}, [db] { return db->scriptsAccessor().allScripts(); },
      std::move(onValue), std::move(onError));
}

// ---- rules ------------------------------------------------------------------

QCoro::Task<QList<Rule>> RulesAccessor::rulesForScope(std::optional<qint64> profileId,
                                                      std::optional<RuleScene> scene) {
  // The alias must match the `m` of the join below, and the scope's parameters are the only ones
  // in the statement, so they can be passed on unchanged.
  const SqlPredicate scope = scopeOfLink(profileId, scene, QStringLiteral("m"));
  const QString sql =
      QStringLiteral("SELECT ") + joinedRuleColumns() +
      QStringLiteral(
          " FROM \"rules\" r INNER JOIN \"profile_rule_mapping\" m ON "
          "m.\"rule_id\" = r.\"id\" WHERE ") +
      scope.sql + QStringLiteral(" ORDER BY m.\"order\" IS NULL, m.\"order\" DESC, m.\"id\" DESC");
  QCoro::Task<QList<SqlRow>> rows = db_.select(sql, scope.params);
  co_return rulesFromJoinedRows(co_await rows);
}

std::unique_ptr<TableWatcher> RulesAccessor::watchRulesForScope(
    std::optional<qint64> profileId, std::optional<RuleScene> scene,
    std::function<void(const QList<Rule>&)> onValue,
    std::function<void(std::exception_ptr)> onError) {
  AppDatabase* db = &db_;
  return watchQuery<QList<Rule>>(
      db->connection(), {rulesTable().name, profileRuleMappingTable().name},
      [db, profileId, scene] { return db->rulesAccessor().rulesForScope(profileId, scene); },
      std::move(onValue), std::move(onError));
}

QCoro::Task<QList<Rule>> RulesAccessor::effectiveRulesForProfile(qint64 profileId) {
  // `?1` stands in two places but is bound once, so three values serve four marks. Suppose rule 5
  // is linked globally and profile 2 has a disabled link to it: the inner query for profile 2
  // returns 5 and the rule drops out, while other profiles still get it. A disabled link is never
  // listed itself, as the first condition accepts only the added scene from the profile. `IS NULL`
  // sorts as 0 before 1, which puts the profile's own rules ahead of the global ones.
  const QString sql =
      QStringLiteral("SELECT ") + joinedRuleColumns() +
      QStringLiteral(
          " FROM \"rules\" r INNER JOIN \"profile_rule_mapping\" m ON m.\"rule_id\" = r.\"id\" "
          "WHERE (m.\"profile_id\" IS NULL OR (m.\"profile_id\" = ?1 AND m.\"scene\" = ?2)) "
          "AND r.\"id\" NOT IN (SELECT d.\"rule_id\" FROM \"profile_rule_mapping\" d "
          "WHERE d.\"profile_id\" = ?1 AND d.\"scene\" = ?3) "
          "ORDER BY (m.\"profile_id\" IS NULL) ASC, m.\"order\" DESC");
  QCoro::Task<QList<SqlRow>> rows =
      db_.select(sql, {profileId, memberName(RuleScene::added), memberName(RuleScene::disabled)});
  co_return rulesFromJoinedRows(co_await rows);
}

std::unique_ptr<TableWatcher> RulesAccessor::watchEffectiveRulesForProfile(
    qint64 profileId, std::function<void(const QList<Rule>&)> onValue,
    std::function<void(std::exception_ptr)> onError) {
  AppDatabase* db = &db_;
  return watchQuery<QList<Rule>>(
      db->connection(), {rulesTable().name, profileRuleMappingTable().name},
      [db, profileId] { return db->rulesAccessor().effectiveRulesForProfile(profileId); },
      std::move(onValue), std::move(onError));
}

QCoro::Task<qint64> RulesAccessor::updateLinkOrder(QString orderKey, qint64 ruleId,
                                                   std::optional<qint64> profileId,
                                                   std::optional<RuleScene> scene) {
  // Only `order` is set on the companion, so the update leaves the link's other columns as they
  // are.
  ProfileRuleLinksCompanion change;
  change.order = std::optional<QString>(orderKey);
  const SqlPredicate where =
      scopeOfOwnLink(profileId, scene) && SqlPredicate::equals(QStringLiteral("rule_id"), ruleId);
  QCoro::Task<qint64> running = db_.updateMatching(where, change);
  co_return co_await running;
}

QCoro::Task<qint64> RulesAccessor::updateGlobalLinkOrder(QString orderKey, qint64 ruleId) {
  // With neither profile nor scene the test becomes `profile_id IS NULL AND scene IS NULL`, which
  // is the form `putRule` gives a global link.
  QCoro::Task<qint64> running =
      updateLinkOrder(std::move(orderKey), ruleId, std::nullopt, std::nullopt);
  co_return co_await running;
}

QCoro::Task<qint64> RulesAccessor::disableRuleForProfile(qint64 profileId, qint64 ruleId) {
  // This adds a link beside the existing ones and leaves the global link alone, so enabling the
  // rule again restores it at its old position.
  QCoro::Task<qint64> running =
      db_.insertOrUpdate(profileRuleLinkToRow(disabledLink(profileId, ruleId)));
  co_return co_await running;
}

QCoro::Task<bool> RulesAccessor::enableRuleForProfile(qint64 profileId, qint64 ruleId) {
  QCoro::Task<bool> running =
      db_.deleteByKey(profileRuleLinkToRow(disabledLink(profileId, ruleId)));
  co_return co_await running;
}

QCoro::Task<void> RulesAccessor::putRule(Rule rule, std::optional<qint64> profileId) {
  // The scene must be `added` for a profile's rule, since `effectiveRulesForProfile` lists no
  // other scene of a profile.
  ProfileRuleLink link{profileId, rule.id, profileId ? std::optional(RuleScene::added) : std::nullopt, rule.order};
  ProfileRuleLinksCompanion linkRow = profileRuleLinkToRow(link);
  linkRow.order = rule.order;
  const RulesCompanion ruleRow = ruleToCompanion(rule);
  QCoro::Task<void> batch = db_.runBatch([&](Batch& b) {
    // The rule goes in before the link, because the link names it by `rule_id` and this batch does
    // not defer the key check.
    b.upsertAll(QList<RulesCompanion>{ruleRow});
    b.upsertAll(QList<ProfileRuleLinksCompanion>{linkRow});
  });
  co_await batch;
}

QCoro::Task<void> RulesAccessor::removeRules(QList<qint64> ruleIds) {
  QCoro::Task<void> batch = db_.runBatch([&](Batch& b) {
    // An id with no row deletes nothing and is no error; an empty list leaves the batch empty, so
    // nothing runs.
    for (qint64 id : ruleIds) b.deleteMatching(rulesTable(), SqlPredicate::equals(QStringLiteral("id"), id));
  });
  co_await batch;
}

QCoro::Task<void> RulesAccessor::setLinkOrders(QList<std::pair<qint64, QString>> keys,
                                               std::optional<qint64> profileId, std::optional<RuleScene> scene) {
  QCoro::Task<void> batch = db_.runBatch([&](Batch& b) {
    // Each key becomes an update of its own, run in list order, so for a rule named twice the
    // later key stays. A rule without a link in this scope matches no row and is passed over
    // silently; a statement that fails undoes the keys set before it.
    for (const auto& [ruleId, key] : keys) {
      ProfileRuleLinksCompanion change;
      change.order = std::optional<QString>(key);
      b.updateMatching(profileRuleMappingTable(),
                       scopeOfOwnLink(profileId, scene) && SqlPredicate::equals(QStringLiteral("rule_id"), ruleId),
                       change.toColumns());
    }
  });
  co_await batch;
}

}  // namespace quorvex

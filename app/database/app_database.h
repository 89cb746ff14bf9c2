#pragma once
// The client's database: profiles, override scripts, rules and the links
// of rules to profiles, in database.sqlite. Every statement of the client
// goes through here: single writes, batches that land together, and the
// queries of the three accessors.
//
//   auto& db = AppContext::current().service<AppDatabase>();
//   QList<Profile> profiles = co_await db.profilesAccessor().profilesInOrder();
//   co_await db.runBatch([&](Batch& b) { b.upsertAll(rows); b.deleteMatching(...); });
//
// The file is opened by the first statement, through the file guard; the
// connection lives on its own worker thread and statements run there one at
// a time, in the order issued. Results and change notifications arrive on
// the interface thread. Rows are mapped to records there too, so recovery
// notices of damaged JSON columns reach the running settings-recovery scope.
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "database/db_rows.h"
#include "database/db_schema.h"
#include "database/db_statements.h"
#include "foundation/sqlite/background_connection.h"

namespace quorvex {

class AppContext;
class AppDatabase;

// Write statements that run in one transaction, in the order added.
class Batch {
 public:
  // One insert-or-update per companion, in list order.
  template <Companion C>
  void upsertAll(const QList<C>& companions) {
    for (const C& companion : companions)
      statements_.append(upsertStatement(C::table(), companion.toColumns()));
  }
  void deleteMatching(const TableInfo& table, const SqlPredicate& where) {
    statements_.append(deleteStatement(table, where));
  }
  void updateMatching(const TableInfo& table, const SqlPredicate& where, const ColumnValues& columns) {
    statements_.append(updateStatement(table, where, columns));
  }
  // Rows that still name a missing parent once every statement ran are set
  // aside (see broken_keys.h) instead of failing the batch: for data that
  // comes from outside, such as a restored backup.
  void setAsideBrokenKeys() { setAsideBrokenKeys_ = true; }
  bool isEmpty() const { return statements_.isEmpty(); }
  const QList<WriteStatement>& statements() const { return statements_; }
  bool setsAsideBrokenKeys() const { return setAsideBrokenKeys_; }

 private:
  QList<WriteStatement> statements_;
  bool setAsideBrokenKeys_ = false;
};

class ProfilesAccessor {
 public:
  explicit ProfilesAccessor(AppDatabase& db) : db_(db) {}

  // By order (NULL orders after every number), then by id.
  QCoro::Task<QList<Profile>> profilesInOrder();
  // The same list at once and after every change of the profiles table. The
  // watcher must not outlive the database.
  std::unique_ptr<TableWatcher> watchProfilesInOrder(
      std::function<void(const QList<Profile>&)> onValue,
      std::function<void(std::exception_ptr)> onError = {});
  // The table becomes exactly this list, each stored with its position as
  // its order; one transaction. An empty list deletes every profile.
  QCoro::Task<void> replaceAllProfiles(QList<Profile> profiles);
  // Adds the upserts to a caller's batch; deletes nothing.
  static void upsertProfiles(Batch& batch, const QList<ProfilesCompanion>& companions);

 private:
  AppDatabase& db_;
};

class ScriptsAccessor {
 public:
  explicit ScriptsAccessor(AppDatabase& db) : db_(db) {}

  // In the table's own order.
  QCoro::Task<QList<Script>> allScripts();
  std::unique_ptr<TableWatcher> watchAllScripts(
      std::function<void(const QList<Script>&)> onValue,
      std::function<void(std::exception_ptr)> onError = {});

 private:
  AppDatabase& db_;
};

class RulesAccessor {
 public:
  explicit RulesAccessor(AppDatabase& db) : db_(db) {}

  // The rules linked globally (no profile id; the scene is then ignored),
  // or linked to the profile in exactly this scene (none: NULL scene). By
  // the link's order key descending (NULLs last), then the link id
  // descending. Each rule carries its link's order key.
  QCoro::Task<QList<Rule>> rulesForScope(std::optional<qint64> profileId,
                                         std::optional<RuleScene> scene = std::nullopt);
  std::unique_ptr<TableWatcher> watchRulesForScope(
      std::optional<qint64> profileId, std::optional<RuleScene> scene,
      std::function<void(const QList<Rule>&)> onValue,
      std::function<void(std::exception_ptr)> onError = {});
  // Global rules and the profile's own added rules, minus the rules the
  // profile disabled; its own first, each group by order key descending.
  QCoro::Task<QList<Rule>> effectiveRulesForProfile(qint64 profileId);
  std::unique_ptr<TableWatcher> watchEffectiveRulesForProfile(
      qint64 profileId, std::function<void(const QList<Rule>&)> onValue,
      std::function<void(std::exception_ptr)> onError = {});

  // Sets the order key of the matching links; answers how many changed.
  QCoro::Task<qint64> updateLinkOrder(QString orderKey, qint64 ruleId,
                                      std::optional<qint64> profileId,
                                      std::optional<RuleScene> scene);
  QCoro::Task<qint64> updateGlobalLinkOrder(QString orderKey, qint64 ruleId);
  // Stores the profile's "disabled" link of the rule; answers its row id.
  QCoro::Task<qint64> disableRuleForProfile(qint64 profileId, qint64 ruleId);
  // Removes that link; false when there was none.
  QCoro::Task<bool> enableRuleForProfile(qint64 profileId, qint64 ruleId);

  // The rule's row and its link, in one transaction: global (no profile,
  // no scene) or the profile's added rule, with the rule's order key.
  QCoro::Task<void> putRule(Rule rule, std::optional<qint64> profileId);
  // Deletes the rules; their links in every scene go with them.
  QCoro::Task<void> removeRules(QList<qint64> ruleIds);
  // The order keys of several links of one scope, in one transaction.
  QCoro::Task<void> setLinkOrders(QList<std::pair<qint64, QString>> keys, std::optional<qint64> profileId,
                                  std::optional<RuleScene> scene);

 private:
  AppDatabase& db_;
};

class AppDatabase {
 public:
  // database.sqlite in the support folder, opened through the file guard.
  explicit AppDatabase(AppContext& context);
  // Any file (or ":memory:"), with the same schema handling.
  explicit AppDatabase(std::function<QCoro::Task<QString>()> pathSource);
  ~AppDatabase();
  AppDatabase(const AppDatabase&) = delete;
  AppDatabase& operator=(const AppDatabase&) = delete;

  const TableInfo& profiles() const { return profilesTable(); }
  const TableInfo& scripts() const { return scriptsTable(); }
  const TableInfo& rules() const { return rulesTable(); }
  const TableInfo& profileRuleMapping() const { return profileRuleMappingTable(); }
  QList<SchemaEntity> allSchemaEntities() const { return schemaEntities(); }
  int schemaVersion() const { return kDatabaseSchemaVersion; }

  BackgroundConnection& connection() { return *connection_; }

  // Insert, or on a primary-key conflict update the present columns;
  // answers the row id.
  template <Companion C>
  QCoro::Task<qint64> insertOrUpdate(C companion) {
    WriteStatement statement = upsertStatement(C::table(), companion.toColumns());
    co_return co_await runWrite(std::move(statement));
  }
  // Answers the number of rows deleted.
  QCoro::Task<qint64> deleteMatching(const TableInfo& table, SqlPredicate where);
  // Deletes the row with the companion's primary key; true when one went.
  template <Companion C>
  QCoro::Task<bool> deleteByKey(C companion) {
    WriteStatement statement =
        deleteStatement(C::table(), primaryKeyOf(C::table(), companion.toColumns()));
    const qint64 deleted = co_await runWrite(std::move(statement));
    co_return deleted > 0;
  }
  // Sets the present columns on the matching rows; a companion with no
  // present column changes nothing and answers 0.
  template <Companion C>
  QCoro::Task<qint64> updateMatching(SqlPredicate where, C companion) {
    const ColumnValues columns = companion.toColumns();
    if (columns.isEmpty()) co_return 0;
    WriteStatement statement = updateStatement(C::table(), where, columns);
    co_return co_await runWrite(std::move(statement));
  }
  // Runs what `body` adds in one transaction (or within the caller's open
  // one); a failure rolls all of it back and reaches the caller.
  QCoro::Task<void> runBatch(std::function<void(Batch&)> body);

  // A read of the caller's own statement text with bound parameters.
  QCoro::Task<QList<SqlRow>> select(QString sql, QList<SqlValue> params = {});

  // Opens the file (guard, schema) as a job of its own, so the open runs
  // beside the caller's other work; the statements issued after it queue
  // behind it. A failed open stays the connection's: the next statement
  // gets it too.
  QCoro::Task<void> open();

  ProfilesAccessor& profilesAccessor() { return profilesAccessor_; }
  ScriptsAccessor& scriptsAccessor() { return scriptsAccessor_; }
  RulesAccessor& rulesAccessor() { return rulesAccessor_; }

 private:
  QCoro::Task<qint64> runWrite(WriteStatement statement);

  std::unique_ptr<BackgroundConnection> connection_;
  ProfilesAccessor profilesAccessor_{*this};
  ScriptsAccessor scriptsAccessor_{*this};
  RulesAccessor rulesAccessor_{*this};
};

}  // namespace quorvex

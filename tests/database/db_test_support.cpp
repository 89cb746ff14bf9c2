/*
 * Opens a real database file in a temporary support folder and gives the tests blocking calls on
 * it. Raw SQL runs on the connection, while rules and links go through the same insertOrUpdate as
 * other records, and failures are rethrown in the test.
 */
#include "database/db_test_support.h"

#include <QDir>

namespace quorvex::test {

Profile makeProfile(qint64 id, const QString& label, std::optional<qint64> order) {
  Profile p;
  p.id = id;
  p.label = label;
  p.url = QStringLiteral("https://sub.example/%1").arg(id);
  p.autoUpdateDuration = std::chrono::hours(24);
  p.order = order;
  return p;
}

DatabaseTest::DatabaseTest() {
  QDir().mkpath(home_.supportDir());
  dbPath_ = home_.supportDir() + QStringLiteral("/test.sqlite");
  reopen();
}

DatabaseTest::~DatabaseTest() = default;

void DatabaseTest::reopen() {
  // The old database goes first, so that two are never open on the same file.
  db_.reset();
  const QString path = dbPath_;
  db_ = std::make_unique<AppDatabase>([path]() -> QCoro::Task<QString> { co_return path; });
}

qint64 DatabaseTest::exec(const QString& sql, const QList<SqlValue>& params) {
  // The statement and its values are captured by copy, so the task does not depend on the caller's
  // references.
  return waitRethrow(
      db_->connection().run([sql, params](SqliteConnection& c) { return c.execute(sql, params); }));
}

QList<SqlRow> DatabaseTest::rows(const QString& sql, const QList<SqlValue>& params) {
  return waitRethrow(db_->select(sql, params));
}

qint64 DatabaseTest::count(const QString& table) {
  const QList<SqlRow> result = rows(QStringLiteral("SELECT COUNT(*) FROM ") + quotedName(table));
  return std::get<qint64>(result.first().at(0));
}

QStringList DatabaseTest::column(const QString& sql) {
  QStringList out;
  for (const SqlRow& row : rows(sql)) out.append(sqlValueText(row.at(0)));
  return out;
}

void DatabaseTest::addRule(qint64 id, const QString& value) {
  RulesCompanion rule;
  rule.id = id;
  rule.value = value;
  waitRethrow(db_->insertOrUpdate(rule));
}

void DatabaseTest::addLink(std::optional<qint64> profileId, qint64 ruleId,
                           std::optional<RuleScene> scene, std::optional<QString> order) {
  // The conversion supplies the key but is given no order; the order is set on the row afterwards,
  // so "a0" reaches the table.
  ProfileRuleLinksCompanion link =
      profileRuleLinkToRow(ProfileRuleLink{profileId, ruleId, scene, {}});
  link.order = order;
  waitRethrow(db_->insertOrUpdate(link));
}

}  // namespace quorvex::test

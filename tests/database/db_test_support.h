#pragma once
// A real database file in a temporary home, and small helpers to look at it
// with plain SQL.
#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "database/app_database.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {

// A profile with the fields the tests care about; the rest as a new one.
Profile makeProfile(qint64 id, const QString& label, std::optional<qint64> order = std::nullopt);

class DatabaseTest : public TempHomeTest {
 protected:
  DatabaseTest();
  ~DatabaseTest() override;

  QString dbPath() const { return dbPath_; }
  AppDatabase& db() { return *db_; }
  // Closes the database (a later launch opens the file anew).
  void reopen();

  // Plain SQL on the database's own connection.
  qint64 exec(const QString& sql, const QList<SqlValue>& params = {});
  QList<SqlRow> rows(const QString& sql, const QList<SqlValue>& params = {});
  qint64 count(const QString& table);
  // The first column of every row, as text ("null" for NULL).
  QStringList column(const QString& sql);

  // A rule and its link, written directly.
  void addRule(qint64 id, const QString& value);
  void addLink(std::optional<qint64> profileId, qint64 ruleId, std::optional<RuleScene> scene,
               std::optional<QString> order);

 private:
  QString dbPath_;
  std::unique_ptr<AppDatabase> db_;
};

}  // namespace quorvex::test

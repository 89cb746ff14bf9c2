#pragma once
// The tables of database.sqlite, their columns, the one index, and how a
// file gets its schema.
#include <QList>
#include <QString>
#include <QStringList>

#include "foundation/sqlite/background_connection.h"

namespace quorvex {

class SqliteConnection;

struct ColumnInfo {
  QString name;
  bool nullable = false;
  // Must be present when a row is inserted.
  bool requiredOnInsert = false;
};

struct TableInfo {
  QString name;
  QList<ColumnInfo> columns;
  QString primaryKey;
  QString createSql;
  // The tables whose deleted rows take rows of this one along.
  QStringList cascadesFrom;

  QStringList columnNames() const;
  const ColumnInfo* column(const QString& name) const;
  friend bool operator==(const TableInfo& a, const TableInfo& b) { return a.name == b.name; }
};

struct SchemaEntity {
  enum class Kind { table, index, other };
  Kind kind = Kind::other;
  QString name;
  QString createSql;
};

inline constexpr int kDatabaseSchemaVersion = 1;

const TableInfo& profilesTable();
const TableInfo& scriptsTable();
const TableInfo& rulesTable();
const TableInfo& profileRuleMappingTable();

// The four tables in that order, then idx_profile_scene_order.
QList<SchemaEntity> schemaEntities();

// A column name as it appears in statements ("order" is a keyword).
QString quotedName(const QString& name);

// Deleting profiles or rules takes their links along.
QList<BackgroundConnection::UpdateRule> databaseUpdateRules();

// Creates every entity in order; an entity that is neither a table nor an
// index fails with "Unknown entity type: <entity>".
void createSchema(SqliteConnection& connection, const QList<SchemaEntity>& entities);

}  // namespace quorvex

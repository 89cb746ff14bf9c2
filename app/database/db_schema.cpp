/*
 * Derives the schema facts of the database and runs its creation statements. Each table's facts
 * are built from its description on first use and then shared by reference; the entity list and
 * the update rules are computed from them. createSchema executes the entities it is given, in
 * their order.
 */
#include "database/db_schema.h"

#include <stdexcept>

#include "database/db_tables.h"
#include "foundation/sqlite/sqlite_connection.h"

namespace quorvex {

QStringList TableInfo::columnNames() const {
  QStringList out;
  for (const ColumnInfo& c : columns) out.append(c.name);
  return out;
}

// The pointer leads into this object's own list, so it must not outlive the TableInfo; an unknown
// name gives null.
const ColumnInfo* TableInfo::column(const QString& name) const {
  for (const ColumnInfo& c : columns)
    if (c.name == name) return &c;
  return nullptr;
}

QString quotedName(const QString& name) {
  QString escaped = name;
  // Inner quotes are doubled: a"b becomes "a""b".
  escaped.replace(u'"', QStringLiteral("\"\""));
  return u'"' + escaped + u'"';
}

const TableInfo& profilesTable() {
  static const TableInfo table = db_table::tableInfo(db_table::profilesDescription());
  return table;
}

const TableInfo& scriptsTable() {
  static const TableInfo table = db_table::tableInfo(db_table::scriptsDescription());
  return table;
}

const TableInfo& rulesTable() {
  static const TableInfo table = db_table::tableInfo(db_table::rulesDescription());
  return table;
}

const TableInfo& profileRuleMappingTable() {
  static const TableInfo table = db_table::tableInfo(db_table::profileRuleMappingDescription());
  return table;
}

QList<SchemaEntity> schemaEntities() {
  using Kind = SchemaEntity::Kind;
  // The index comes last because SQLite refuses an index on a table that does not exist yet.
  return {
      {Kind::table, profilesTable().name, profilesTable().createSql},
      {Kind::table, scriptsTable().name, scriptsTable().createSql},
      {Kind::table, rulesTable().name, rulesTable().createSql},
      {Kind::table, profileRuleMappingTable().name, profileRuleMappingTable().createSql},
      {Kind::index, QStringLiteral("idx_profile_scene_order"),
       QStringLiteral(
           "CREATE INDEX idx_profile_scene_order ON profile_rule_mapping (profile_id, scene, "
           "\"order\")")},
  };
}

QList<BackgroundConnection::UpdateRule> databaseUpdateRules() {
  QList<BackgroundConnection::UpdateRule> rules;
  // A rule leads from the table whose rows are deleted to the one that loses rows with them.
  for (const TableInfo* table :
       {&profilesTable(), &scriptsTable(), &rulesTable(), &profileRuleMappingTable()})
    for (const QString& from : table->cascadesFrom) rules.append({from, table->name});
  return rules;
}

void createSchema(SqliteConnection& connection, const QList<SchemaEntity>& entities) {
  for (const SchemaEntity& entity : entities) {
    // Checked as each entity comes up, so those before a bad one have already been executed.
    if (entity.kind == SchemaEntity::Kind::other)
      throw std::invalid_argument("Unknown entity type: " + entity.name.toStdString());
    connection.execute(entity.createSql);
  }
}

}  // namespace quorvex

#include "database/db_schema.h"

#include <stdexcept>

#include "foundation/sqlite/sqlite_connection.h"

namespace quorvex {

QStringList TableInfo::columnNames() const {
  QStringList out;
  for (const ColumnInfo& c : columns) out.append(c.name);
  return out;
}

const ColumnInfo* TableInfo::column(const QString& name) const {
  for (const ColumnInfo& c : columns)
    if (c.name == name) return &c;
  return nullptr;
}

QString quotedName(const QString& name) {
  QString escaped = name;
  escaped.replace(u'"', QStringLiteral("\"\""));
  return u'"' + escaped + u'"';
}

const TableInfo& profilesTable() {
  static const TableInfo table{
      QStringLiteral("profiles"),
      {
          {QStringLiteral("id"), false, false},
          {QStringLiteral("label"), false, true},
          {QStringLiteral("current_group_name"), true, false},
          {QStringLiteral("url"), false, true},
          {QStringLiteral("last_update_date"), true, false},
          {QStringLiteral("overwrite_type"), false, false},
          {QStringLiteral("script_id"), true, false},
          {QStringLiteral("auto_update_duration_millis"), false, true},
          {QStringLiteral("subscription_info"), true, false},
          {QStringLiteral("auto_update"), false, true},
          {QStringLiteral("selected_map"), false, false},
          {QStringLiteral("unfold_set"), false, false},
          {QStringLiteral("order"), true, false},
      },
      QStringLiteral("id"),
      QStringLiteral("CREATE TABLE IF NOT EXISTS \"profiles\" ("
                     "\"id\" INTEGER NOT NULL, "
                     "\"label\" TEXT NOT NULL, "
                     "\"current_group_name\" TEXT NULL, "
                     "\"url\" TEXT NOT NULL, "
                     "\"last_update_date\" INTEGER NULL, "
                     "\"overwrite_type\" TEXT NOT NULL, "
                     "\"script_id\" INTEGER NULL, "
                     "\"auto_update_duration_millis\" INTEGER NOT NULL, "
                     "\"subscription_info\" TEXT NULL, "
                     "\"auto_update\" INTEGER NOT NULL CHECK (\"auto_update\" IN (0, 1)), "
                     "\"selected_map\" TEXT NOT NULL, "
                     "\"unfold_set\" TEXT NOT NULL, "
                     "\"order\" INTEGER NULL, "
                     "PRIMARY KEY (\"id\"))")};
  return table;
}

const TableInfo& scriptsTable() {
  static const TableInfo table{QStringLiteral("scripts"),
                               {
                                   {QStringLiteral("id"), false, false},
                                   {QStringLiteral("label"), false, true},
                                   {QStringLiteral("last_update_time"), false, true},
                               },
                               QStringLiteral("id"),
                               QStringLiteral("CREATE TABLE IF NOT EXISTS \"scripts\" ("
                                              "\"id\" INTEGER NOT NULL, "
                                              "\"label\" TEXT NOT NULL, "
                                              "\"last_update_time\" INTEGER NOT NULL, "
                                              "PRIMARY KEY (\"id\"))")};
  return table;
}

const TableInfo& rulesTable() {
  static const TableInfo table{QStringLiteral("rules"),
                               {
                                   {QStringLiteral("id"), false, false},
                                   {QStringLiteral("value"), false, true},
                               },
                               QStringLiteral("id"),
                               QStringLiteral("CREATE TABLE IF NOT EXISTS \"rules\" ("
                                              "\"id\" INTEGER NOT NULL, "
                                              "\"value\" TEXT NOT NULL, "
                                              "PRIMARY KEY (\"id\"))")};
  return table;
}

const TableInfo& profileRuleMappingTable() {
  static const TableInfo table{
      QStringLiteral("profile_rule_mapping"),
      {
          {QStringLiteral("id"), false, true},
          {QStringLiteral("profile_id"), true, false},
          {QStringLiteral("rule_id"), false, true},
          {QStringLiteral("scene"), true, false},
          {QStringLiteral("order"), true, false},
      },
      QStringLiteral("id"),
      QStringLiteral("CREATE TABLE IF NOT EXISTS \"profile_rule_mapping\" ("
                     "\"id\" TEXT NOT NULL, "
                     "\"profile_id\" INTEGER NULL REFERENCES profiles (id) ON DELETE CASCADE, "
                     "\"rule_id\" INTEGER NOT NULL REFERENCES rules (id) ON DELETE CASCADE, "
                     "\"scene\" TEXT NULL, "
                     "\"order\" TEXT NULL, "
                     "PRIMARY KEY (\"id\"))")};
  return table;
}

QList<SchemaEntity> schemaEntities() {
  using Kind = SchemaEntity::Kind;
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
  return {
      {profilesTable().name, profileRuleMappingTable().name},
      {rulesTable().name, profileRuleMappingTable().name},
  };
}

void createSchema(SqliteConnection& connection, const QList<SchemaEntity>& entities) {
  for (const SchemaEntity& entity : entities) {
    if (entity.kind == SchemaEntity::Kind::other)
      throw std::invalid_argument("Unknown entity type: " + entity.name.toStdString());
    connection.execute(entity.createSql);
  }
}

}  // namespace quorvex

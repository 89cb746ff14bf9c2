/*
 * Translates between stored rows and the program's models. For profiles, scripts and rules,
 * reading goes from an SqlRow to a Raw type and on to a model, and writing goes from a model to a
 * companion and on to column values. The JSON columns of a profile have their own encoders and
 * decoders; a decoder that meets damage returns an empty or partial value, writes a log line and
 * publishes a recovery notice. Raw types and companions work from the description of their table,
 * so reading, hashing, printing and writing share one column list.
 */
#include "database/db_rows.h"

#include <chrono>

#include "database/column_damage.h"
#include "database/db_tables.h"
#include "foundation/json/value_semantics.h"
#include "foundation/recovery/recovery_notices.h"

namespace quorvex {

// ---- encodings --------------------------------------------------------------

qint64 dateTimeToSeconds(const QDateTime& value) {
  const qint64 ms = value.toMSecsSinceEpoch();
  // Division truncates toward zero, so -1500 ms gives -1 with remainder -500 and is corrected to
  // -2, while -2000 ms stays -2. Milliseconds are lost on the way to storage.
  qint64 seconds = ms / 1000;
  if (ms % 1000 < 0) --seconds;  // floor, also before 1970
  return seconds;
}

QDateTime dateTimeFromSeconds(qint64 seconds) {
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
}

QString encodeSelectedMap(const OrderedMap<QString, QString>& map) {
  Json object = Json::object();
  for (const auto& [key, value] : map) object[key.toStdString()] = value.toStdString();
  return jsonToText(object);
}

QString encodeUnfoldSet(const OrderedSet<QString>& set) {
  Json array = Json::array();
  for (const QString& item : set) array.push_back(item.toStdString());
  return jsonToText(array);
}

QString encodeSubscriptionInfo(const SubscriptionInfo& info) {
  return jsonToText(info.toJson());
}

OrderedMap<QString, QString> decodeSelectedMap(const QString& text) {
  static const QString kPath = QStringLiteral("profiles.selectedMap");
  OrderedMap<QString, QString> out;
  const std::optional<Json> parsed = parseJson(text);
  // Text that is not JSON and JSON of another kind end alike, with an empty map, and differ only
  // in the reported error.
  if (!parsed || !parsed->is_object()) {
    reportColumnDamage(kPath, text,
                       parsed ? QStringLiteral("expected JSON object") : QStringLiteral("invalid JSON"));
    reportSettingsRecovery(kPath, true);
    return out;
  }
  QStringList dropped;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    const QString key = QString::fromStdString(it.key());
    if (it.value().is_string())
      out.insert(key, QString::fromStdString(it.value().get<std::string>()));
    else
      dropped.append(kPath + u'.' + key);
  }
  // A bad entry costs only itself: {"a":"x","b":3} yields a with x and the dropped path
  // "profiles.selectedMap.b". The column gets one damage report, while each dropped path gets its
  // own notice.
  if (!dropped.isEmpty()) {
    reportColumnDamage(kPath, text, QStringLiteral("non-string map entry"), dropped);
    QList<RecoveryNotice> notices;
    for (const QString& path : dropped) notices.append(RecoveryNotice{path, true});
    publishRecoveryNotices(notices);
  }
  return out;
}

OrderedSet<QString> decodeUnfoldSet(const QString& text) {
  static const QString kPath = QStringLiteral("profiles.unfoldSet");
  OrderedSet<QString> out;
  const std::optional<Json> parsed = parseJson(text);
  if (!parsed || !parsed->is_array()) {
    reportColumnDamage(kPath, text,
                       parsed ? QStringLiteral("expected JSON array") : QStringLiteral("invalid JSON"));
    reportSettingsRecovery(kPath, false);
    return out;
  }
  QStringList dropped;
  // The index names the position in the stored array, not in the result: ["a", 5, "b"] keeps a and
  // b and reports "profiles.unfoldSet[1]".
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const Json& item = (*parsed)[i];
    if (item.is_string())
      out.insert(QString::fromStdString(item.get<std::string>()));
    else
      dropped.append(kPath + QStringLiteral("[%1]").arg(i));
  }
  if (!dropped.isEmpty()) {
    reportColumnDamage(kPath, text, QStringLiteral("non-string set entry"), dropped);
    QList<RecoveryNotice> notices;
    for (const QString& path : dropped) notices.append(RecoveryNotice{path, false});
    publishRecoveryNotices(notices);
  }
  return out;
}

std::optional<SubscriptionInfo> decodeSubscriptionInfo(const std::optional<QString>& text) {
  static const QString kPath = QStringLiteral("profiles.subscriptionInfo");
  // A null column is a normal absence and is not reported as damage.
  if (!text) return std::nullopt;
  QString error;
  const std::optional<Json> parsed = parseJson(*text);
  if (!parsed) {
    error = QStringLiteral("invalid JSON");
  } else if (!parsed->is_object()) {
    error = QStringLiteral("expected an object, got ") + jsonKindName(*parsed);
  } else {
    try {
      auto member = [&](const char* key) -> qint64 {
        auto it = parsed->find(key);
        // A missing or null member counts as 0, so {"upload":5} decodes to 5, 0, 0, 0.
        if (it == parsed->end() || it->is_null()) return 0;
        try {
          return rec::readInteger<qint64>(*it);
        } catch (const JsonReadError& e) {
          // Adds the member's name to the error's path, which the outer handler puts into the
          // reported error.
          throw e.within(QString::fromLatin1(key));
        }
      };
      SubscriptionInfo info;
      info.upload = member("upload");
      info.download = member("download");
      info.total = member("total");
      info.expire = member("expire");
      // Reached only when all four members could be read. Unlike in the map and set decoders, one
      // unreadable member discards the whole value, and the first one in the order above is the
      // one reported.
      return info;
    } catch (const JsonReadError& e) {
      error = e.path() + QStringLiteral(": ") + e.message();
    }
  }
  reportColumnDamage(kPath, *text, error);
  reportSettingsRecovery(kPath, false);
  return std::nullopt;
}

// ---- rows -------------------------------------------------------------------

using namespace db_table;

bool operator==(const RawProfile& a, const RawProfile& b) {
  // Equality and hash must use the same description, or rows that compare equal could hash
  // differently and be missed in hash containers.
  return rowEquals(profilesDescription(), a, b);
}

std::size_t RawProfile::hash() const {
  return rowHash(profilesDescription(), *this);
}

QString RawProfile::toText() const {
  return rowText(profilesDescription(), *this);
}

Json RawProfile::toJson() const {
  return rowJson(profilesDescription(), *this);
}

RawProfile RawProfile::readRow(const SqlRow& row, const QString& prefix) {
  // The namespace is needed: inside a member, plain readRow finds the class's own static function,
  // whose parameters differ, despite the using directive. The toColumns members below qualify
  // their call for the same reason.
  return db_table::readRow(profilesDescription(), row, prefix);
}

bool operator==(const RawScript& a, const RawScript& b) {
  return rowEquals(scriptsDescription(), a, b);
}

std::size_t RawScript::hash() const {
  return rowHash(scriptsDescription(), *this);
}

QString RawScript::toText() const {
  return rowText(scriptsDescription(), *this);
}

Json RawScript::toJson() const {
  return rowJson(scriptsDescription(), *this);
}

RawScript RawScript::readRow(const SqlRow& row, const QString& prefix) {
  return db_table::readRow(scriptsDescription(), row, prefix);
}

std::size_t RawRule::hash() const {
  return rowHash(rulesDescription(), *this);
}

QString RawRule::toText() const {
  return rowText(rulesDescription(), *this);
}

Json RawRule::toJson() const {
  return rowJson(rulesDescription(), *this);
}

RawRule RawRule::readRow(const SqlRow& row, const QString& prefix) {
  return db_table::readRow(rulesDescription(), row, prefix);
}

std::size_t RawProfileRuleLink::hash() const {
  return rowHash(profileRuleMappingDescription(), *this);
}

QString RawProfileRuleLink::toText() const {
  return rowText(profileRuleMappingDescription(), *this);
}

Json RawProfileRuleLink::toJson() const {
  return rowJson(profileRuleMappingDescription(), *this);
}

RawProfileRuleLink RawProfileRuleLink::readRow(const SqlRow& row, const QString& prefix) {
  return db_table::readRow(profileRuleMappingDescription(), row, prefix);
}

// ---- companions -------------------------------------------------------------

ColumnValues ProfilesCompanion::toColumns() const {
  return db_table::toColumns(profilesDescription(), *this);
}

QString ProfilesCompanion::toText() const {
  return companionTextForm(profilesDescription(), *this).done();
}

ColumnValues ScriptsCompanion::toColumns() const {
  return db_table::toColumns(scriptsDescription(), *this);
}

QString ScriptsCompanion::toText() const {
  return companionTextForm(scriptsDescription(), *this).done();
}

ColumnValues RulesCompanion::toColumns() const {
  return db_table::toColumns(rulesDescription(), *this);
}

QString RulesCompanion::toText() const {
  return companionTextForm(rulesDescription(), *this).done();
}

ColumnValues ProfileRuleLinksCompanion::toColumns() const {
  ColumnValues out = db_table::toColumns(profileRuleMappingDescription(), *this);
  // rowid is added by hand, apart from the table description; toText does the same, so a field
  // added here belongs there too.
  putColumn(out, QStringLiteral("rowid"), rowid);
  return out;
}

QString ProfileRuleLinksCompanion::toText() const {
  return companionTextForm(profileRuleMappingDescription(), *this).companion("rowid", rowid).done();
}

QStringList checkWrite(const TableInfo& table, const ColumnValues& columns, bool isInserting) {
  QStringList problems;
  if (!isInserting) return problems;
  // Collects all gaps instead of stopping at the first. Only a column's presence counts, not its
  // value: with id and label required and only id given, the one problem names label. Updates
  // returned above, as they may leave columns out.
  for (const ColumnInfo& column : table.columns)
    if (column.requiredOnInsert && !columns.contains(column.name))
      problems.append(column.name + QStringLiteral(": ") + kRequiredValueMissing);
  return problems;
}

// ---- conversions ------------------------------------------------------------

Profile profileFromRow(const RawProfile& row) {
  Profile p;
  p.id = row.id;
  p.label = row.label;
  p.currentGroupName = row.currentGroupName;
  p.url = row.url;
  p.lastUpdateDate = row.lastUpdateDate;
  p.autoUpdateDuration = std::chrono::milliseconds(row.autoUpdateDurationMillis);
  p.subscriptionInfo = row.subscriptionInfo;
  p.autoUpdate = row.autoUpdate;
  // A null column leaves the default of a new Profile in place.
  if (row.selectedMap) p.selectedMap = *row.selectedMap;
  if (row.unfoldSet) p.unfoldSet = *row.unfoldSet;
  p.overwriteType = row.overwriteType;
  p.scriptId = row.scriptId;
  p.order = row.order;
  return p;
}

ProfilesCompanion profileToCompanion(const Profile& profile, std::optional<qint64> order) {
  ProfilesCompanion c;
  c.id = profile.id;
  c.label = profile.label;
  c.currentGroupName = profile.currentGroupName;
  c.url = profile.url;
  c.lastUpdateDate = profile.lastUpdateDate;
  c.overwriteType = profile.overwriteType;
  c.scriptId = profile.scriptId;
  // duration_cast cuts toward zero.
  c.autoUpdateDurationMillis = static_cast<qint64>(
      std::chrono::duration_cast<std::chrono::milliseconds>(profile.autoUpdateDuration).count());
  c.subscriptionInfo = profile.subscriptionInfo;
  c.autoUpdate = profile.autoUpdate;
  c.selectedMap = profile.selectedMap;
  c.unfoldSet = profile.unfoldSet;
  // Tests whether an order was passed, not its value, so an explicit 0 still wins over the
  // profile's own order.
  c.order = order ? order : profile.order;
  return c;
}

Script scriptFromRow(const RawScript& row) {
  return Script{row.id, row.label, row.lastUpdateTime};
}

ScriptsCompanion scriptToCompanion(const Script& script) {
  ScriptsCompanion c;
  c.id = script.id;
  c.label = script.label;
  c.lastUpdateTime = script.lastUpdateTime;
  return c;
}

Rule ruleFromJoinedRow(const RawRule& row, const std::optional<QString>& linkOrder) {
  // The order belongs to the link between profile and rule, so it comes from the joined link row;
  // ruleToCompanion accordingly writes only id and value.
  return Rule{row.id, row.value, linkOrder};
}

RulesCompanion ruleToCompanion(const Rule& rule) {
  RulesCompanion c;
  c.id = rule.id;
  c.value = rule.value;
  return c;
}

QString profileRuleLinkKey(const ProfileRuleLink& link) {
  // Absent parts are skipped: profile 7 with rule 12 gives "7_12", rule 12 alone gives "12", and a
  // scene adds its member name at the end. The import upserts and prunes links by this key, so a
  // changed format would make stored links look like different ones.
  QStringList parts;
  if (link.profileId) parts.append(QString::number(*link.profileId));
  parts.append(QString::number(link.ruleId));
  if (link.scene) parts.append(memberName(*link.scene));
  return parts.join(u'_');
}

ProfileRuleLinksCompanion profileRuleLinkToRow(const ProfileRuleLink& link) {
  ProfileRuleLinksCompanion c;
  c.id = profileRuleLinkKey(link);
  c.profileId = link.profileId;
  c.ruleId = link.ruleId;
  c.scene = link.scene;
  // Set to an empty optional rather than left untouched: a link written this way has no order key.
  c.order = std::optional<QString>();
  return c;
}

}  // namespace quorvex

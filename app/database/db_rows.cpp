#include "database/db_rows.h"

#include <chrono>

#include "database/column_damage.h"
#include "foundation/json/value_semantics.h"
#include "foundation/recovery/recovery_notices.h"

namespace quorvex {

namespace {

// ---- reading columns --------------------------------------------------------

struct ColumnReader {
  const SqlRow& row;
  const QString& prefix;
  const QString& table;

  const SqlValue& raw(const QString& name) const {
    const QString key = prefix.isEmpty() ? name : prefix + u'.' + name;
    const SqlValue* value = row.find(key);
    if (!value)
      throw DatabaseReadError(QStringLiteral("column %1 missing from the result").arg(key));
    return *value;
  }
  QString where(const QString& name) const { return table + u'.' + name; }

  std::optional<qint64> optInt(const QString& name) const {
    const SqlValue& value = raw(name);
    if (isSqlNull(value)) return std::nullopt;
    if (const auto* i = std::get_if<qint64>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) return static_cast<qint64>(*d);
    throw DatabaseReadError(QStringLiteral("%1 holds %2, not an integer")
                                .arg(where(name), sqlValueText(value).left(40)));
  }
  qint64 integer(const QString& name) const {
    auto value = optInt(name);
    if (!value) throw nullInNotNull(name);
    return *value;
  }
  std::optional<QString> optText(const QString& name) const {
    const SqlValue& value = raw(name);
    if (isSqlNull(value)) return std::nullopt;
    if (const auto* s = std::get_if<QString>(&value)) return *s;
    // SQLite may hand back a number stored in a text column as a number.
    if (std::holds_alternative<qint64>(value) || std::holds_alternative<double>(value))
      return sqlValueText(value);
    throw DatabaseReadError(QStringLiteral("%1 holds bytes, not text").arg(where(name)));
  }
  QString text(const QString& name) const {
    auto value = optText(name);
    if (!value) throw nullInNotNull(name);
    return *value;
  }
  bool truth(const QString& name) const { return integer(name) != 0; }
  std::optional<QDateTime> optDateTime(const QString& name) const {
    auto seconds = optInt(name);
    if (!seconds) return std::nullopt;
    return dateTimeFromSeconds(*seconds);
  }
  template <class E>
  std::optional<E> optEnum(const QString& name) const {
    auto value = optText(name);
    if (!value) return std::nullopt;
    auto member = enumFromName<E>(*value);
    if (!member)
      throw DatabaseReadError(
          QStringLiteral("%1 holds \"%2\", which names no %3 member")
              .arg(where(name), value->left(40), enum_detail::toQString(enumTypeName<E>())));
    return member;
  }
  template <class E>
  E enumeration(const QString& name) const {
    auto value = optEnum<E>(name);
    if (!value) throw nullInNotNull(name);
    return *value;
  }
  DatabaseReadError nullInNotNull(const QString& name) const {
    return DatabaseReadError(
        QStringLiteral("Null value in non-nullable column %1").arg(where(name)));
  }
};

// ---- encoding columns -------------------------------------------------------

template <class T>
SqlValue encodeColumn(const T& value) {
  using namespace value_detail;
  if constexpr (std::is_same_v<T, bool>) {
    return qint64(value ? 1 : 0);
  } else if constexpr (DescribedEnum<T>) {
    return memberName(value);
  } else if constexpr (std::is_integral_v<T>) {
    return qint64(value);
  } else if constexpr (std::is_same_v<T, QString>) {
    return value;
  } else if constexpr (std::is_same_v<T, QDateTime>) {
    return dateTimeToSeconds(value);
  } else if constexpr (IsOptional<T>::value) {
    if (!value) return SqlNull{};
    return encodeColumn(*value);
  } else if constexpr (IsOrderedMap<T>::value) {
    return encodeSelectedMap(value);
  } else if constexpr (IsOrderedSet<T>::value) {
    return encodeUnfoldSet(value);
  } else if constexpr (std::is_same_v<T, SubscriptionInfo>) {
    return encodeSubscriptionInfo(value);
  } else {
    static_assert(sizeof(T) == 0, "no column encoding for this type");
  }
}

template <class T>
void putColumn(ColumnValues& out, const char* column, const Value<T>& field) {
  if (field.present()) out.insert(QString::fromLatin1(column), encodeColumn(field.get()));
}

// "Name(field: value, ...)" over already formatted fields.
class TextForm {
 public:
  explicit TextForm(const char* name) : out_(QString::fromLatin1(name) + u'(') {}
  template <class T>
  TextForm& field(const char* name, const T& value) {
    return raw(name, valueText(value));
  }
  template <class T>
  TextForm& companion(const char* name, const Value<T>& value) {
    return raw(name, value.present() ? QStringLiteral("Value(") + valueText(value.get()) + u')'
                                     : QStringLiteral("Value.absent()"));
  }
  TextForm& raw(const char* name, const QString& text) {
    if (!first_) out_ += QStringLiteral(", ");
    first_ = false;
    out_ += QString::fromLatin1(name) + QStringLiteral(": ") + text;
    return *this;
  }
  QString done() { return out_ + u')'; }

 private:
  QString out_;
  bool first_ = true;
};

template <class T>
std::size_t fieldsHash(std::size_t h, const T& value) {
  return hashCombine(h, valueHash(value));
}

Json optionalMs(const std::optional<QDateTime>& value) {
  if (!value) return nullptr;
  return Json(static_cast<std::int64_t>(dateTimeToSeconds(*value) * 1000));
}

template <class T>
Json optionalJson(const std::optional<T>& value) {
  if (!value) return nullptr;
  return Json(*value);
}

}  // namespace

// ---- encodings --------------------------------------------------------------

qint64 dateTimeToSeconds(const QDateTime& value) {
  const qint64 ms = value.toMSecsSinceEpoch();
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
  if (!parsed || !parsed->is_object()) {
    reportColumnDamage(kPath, text,
                       parsed ? QStringLiteral("expected an object, got ") + jsonKindName(*parsed)
                              : QStringLiteral("invalid JSON"));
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
                       parsed ? QStringLiteral("expected a list, got ") + jsonKindName(*parsed)
                              : QStringLiteral("invalid JSON"));
    reportSettingsRecovery(kPath, false);
    return out;
  }
  QStringList dropped;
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
        if (it == parsed->end() || it->is_null()) return 0;
        try {
          return rec::readInteger<qint64>(*it);
        } catch (const JsonReadError& e) {
          throw e.within(QString::fromLatin1(key));
        }
      };
      SubscriptionInfo info;
      info.upload = member("upload");
      info.download = member("download");
      info.total = member("total");
      info.expire = member("expire");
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

bool operator==(const RawProfile& a, const RawProfile& b) {
  return a.id == b.id && a.label == b.label && a.currentGroupName == b.currentGroupName &&
         a.url == b.url && valueEquals(a.lastUpdateDate, b.lastUpdateDate) &&
         a.overwriteType == b.overwriteType && a.scriptId == b.scriptId &&
         a.autoUpdateDurationMillis == b.autoUpdateDurationMillis &&
         valueEquals(a.subscriptionInfo, b.subscriptionInfo) && a.autoUpdate == b.autoUpdate &&
         a.selectedMap == b.selectedMap && a.unfoldSet == b.unfoldSet && a.order == b.order;
}

std::size_t RawProfile::hash() const {
  std::size_t h = 0;
  h = fieldsHash(h, id);
  h = fieldsHash(h, label);
  h = fieldsHash(h, currentGroupName);
  h = fieldsHash(h, url);
  h = fieldsHash(h, lastUpdateDate);
  h = fieldsHash(h, overwriteType);
  h = fieldsHash(h, scriptId);
  h = fieldsHash(h, autoUpdateDurationMillis);
  h = fieldsHash(h, subscriptionInfo);
  h = fieldsHash(h, autoUpdate);
  h = hashCombine(h, std::hash<const void*>()(selectedMap.get()));
  h = hashCombine(h, std::hash<const void*>()(unfoldSet.get()));
  h = fieldsHash(h, order);
  return h;
}

QString RawProfile::toText() const {
  return TextForm("RawProfile")
      .field("id", id)
      .field("label", label)
      .field("currentGroupName", currentGroupName)
      .field("url", url)
      .field("lastUpdateDate", lastUpdateDate)
      .field("overwriteType", overwriteType)
      .field("scriptId", scriptId)
      .field("autoUpdateDurationMillis", autoUpdateDurationMillis)
      .field("subscriptionInfo", subscriptionInfo)
      .field("autoUpdate", autoUpdate)
      .raw("selectedMap", selectedMap ? valueText(*selectedMap) : QStringLiteral("null"))
      .raw("unfoldSet", unfoldSet ? valueText(*unfoldSet) : QStringLiteral("null"))
      .field("order", order)
      .done();
}

Json RawProfile::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["label"] = label;
  out["currentGroupName"] = optionalJson(currentGroupName);
  out["url"] = url;
  out["lastUpdateDate"] = optionalMs(lastUpdateDate);
  out["overwriteType"] = memberName(overwriteType);
  out["scriptId"] = optionalJson(scriptId);
  out["autoUpdateDurationMillis"] = autoUpdateDurationMillis;
  out["subscriptionInfo"] = subscriptionInfo ? subscriptionInfo->toJson() : Json(nullptr);
  out["autoUpdate"] = autoUpdate;
  out["selectedMap"] =
      selectedMap ? parseJson(encodeSelectedMap(*selectedMap)).value_or(Json()) : Json(nullptr);
  out["unfoldSet"] =
      unfoldSet ? parseJson(encodeUnfoldSet(*unfoldSet)).value_or(Json()) : Json(nullptr);
  out["order"] = optionalJson(order);
  return out;
}

RawProfile RawProfile::readRow(const SqlRow& row, const QString& prefix) {
  const QString table = profilesTable().name;
  const ColumnReader c{row, prefix, table};
  RawProfile out;
  out.id = c.integer(QStringLiteral("id"));
  out.label = c.text(QStringLiteral("label"));
  out.currentGroupName = c.optText(QStringLiteral("current_group_name"));
  out.url = c.text(QStringLiteral("url"));
  out.lastUpdateDate = c.optDateTime(QStringLiteral("last_update_date"));
  out.overwriteType = c.enumeration<OverwriteType>(QStringLiteral("overwrite_type"));
  out.scriptId = c.optInt(QStringLiteral("script_id"));
  out.autoUpdateDurationMillis = c.integer(QStringLiteral("auto_update_duration_millis"));
  const std::optional<QString> subscription = c.optText(QStringLiteral("subscription_info"));
  out.autoUpdate = c.truth(QStringLiteral("auto_update"));
  const QString selected = c.text(QStringLiteral("selected_map"));
  const QString unfold = c.text(QStringLiteral("unfold_set"));
  out.order = c.optInt(QStringLiteral("order"));
  // The tolerant JSON columns last: a row that fails elsewhere raises no
  // notices for them.
  out.subscriptionInfo = decodeSubscriptionInfo(subscription);
  out.selectedMap =
      std::make_shared<const OrderedMap<QString, QString>>(decodeSelectedMap(selected));
  out.unfoldSet = std::make_shared<const OrderedSet<QString>>(decodeUnfoldSet(unfold));
  return out;
}

bool operator==(const RawScript& a, const RawScript& b) {
  return a.id == b.id && a.label == b.label && valueEquals(a.lastUpdateTime, b.lastUpdateTime);
}

std::size_t RawScript::hash() const {
  return fieldsHash(fieldsHash(fieldsHash(0, id), label), lastUpdateTime);
}

QString RawScript::toText() const {
  return TextForm("RawScript")
      .field("id", id)
      .field("label", label)
      .field("lastUpdateTime", lastUpdateTime)
      .done();
}

Json RawScript::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["label"] = label;
  out["lastUpdateTime"] = static_cast<std::int64_t>(dateTimeToSeconds(lastUpdateTime) * 1000);
  return out;
}

RawScript RawScript::readRow(const SqlRow& row, const QString& prefix) {
  const QString table = scriptsTable().name;
  const ColumnReader c{row, prefix, table};
  RawScript out;
  out.id = c.integer(QStringLiteral("id"));
  out.label = c.text(QStringLiteral("label"));
  auto time = c.optDateTime(QStringLiteral("last_update_time"));
  if (!time) throw c.nullInNotNull(QStringLiteral("last_update_time"));
  out.lastUpdateTime = *time;
  return out;
}

std::size_t RawRule::hash() const {
  return fieldsHash(fieldsHash(0, id), value);
}

QString RawRule::toText() const {
  return TextForm("RawRule").field("id", id).field("value", value).done();
}

Json RawRule::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["value"] = value;
  return out;
}

RawRule RawRule::readRow(const SqlRow& row, const QString& prefix) {
  const QString table = rulesTable().name;
  const ColumnReader c{row, prefix, table};
  return RawRule{c.integer(QStringLiteral("id")), c.text(QStringLiteral("value"))};
}

std::size_t RawProfileRuleLink::hash() const {
  std::size_t h = 0;
  h = fieldsHash(h, id);
  h = fieldsHash(h, profileId);
  h = fieldsHash(h, ruleId);
  h = fieldsHash(h, scene);
  h = fieldsHash(h, order);
  return h;
}

QString RawProfileRuleLink::toText() const {
  return TextForm("RawProfileRuleLink")
      .field("id", id)
      .field("profileId", profileId)
      .field("ruleId", ruleId)
      .field("scene", scene)
      .field("order", order)
      .done();
}

Json RawProfileRuleLink::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["profileId"] = optionalJson(profileId);
  out["ruleId"] = ruleId;
  out["scene"] = scene ? Json(memberName(*scene)) : Json(nullptr);
  out["order"] = optionalJson(order);
  return out;
}

RawProfileRuleLink RawProfileRuleLink::readRow(const SqlRow& row, const QString& prefix) {
  const QString table = profileRuleMappingTable().name;
  const ColumnReader c{row, prefix, table};
  RawProfileRuleLink out;
  out.id = c.text(QStringLiteral("id"));
  out.profileId = c.optInt(QStringLiteral("profile_id"));
  out.ruleId = c.integer(QStringLiteral("rule_id"));
  out.scene = c.optEnum<RuleScene>(QStringLiteral("scene"));
  out.order = c.optText(QStringLiteral("order"));
  return out;
}

// ---- companions -------------------------------------------------------------

ColumnValues ProfilesCompanion::toColumns() const {
  ColumnValues out;
  putColumn(out, "id", id);
  putColumn(out, "label", label);
  putColumn(out, "current_group_name", currentGroupName);
  putColumn(out, "url", url);
  putColumn(out, "last_update_date", lastUpdateDate);
  putColumn(out, "overwrite_type", overwriteType);
  putColumn(out, "script_id", scriptId);
  putColumn(out, "auto_update_duration_millis", autoUpdateDurationMillis);
  putColumn(out, "subscription_info", subscriptionInfo);
  putColumn(out, "auto_update", autoUpdate);
  putColumn(out, "selected_map", selectedMap);
  putColumn(out, "unfold_set", unfoldSet);
  putColumn(out, "order", order);
  return out;
}

QString ProfilesCompanion::toText() const {
  return TextForm("ProfilesCompanion")
      .companion("id", id)
      .companion("label", label)
      .companion("currentGroupName", currentGroupName)
      .companion("url", url)
      .companion("lastUpdateDate", lastUpdateDate)
      .companion("overwriteType", overwriteType)
      .companion("scriptId", scriptId)
      .companion("autoUpdateDurationMillis", autoUpdateDurationMillis)
      .companion("subscriptionInfo", subscriptionInfo)
      .companion("autoUpdate", autoUpdate)
      .companion("selectedMap", selectedMap)
      .companion("unfoldSet", unfoldSet)
      .companion("order", order)
      .done();
}

ColumnValues ScriptsCompanion::toColumns() const {
  ColumnValues out;
  putColumn(out, "id", id);
  putColumn(out, "label", label);
  putColumn(out, "last_update_time", lastUpdateTime);
  return out;
}

QString ScriptsCompanion::toText() const {
  return TextForm("ScriptsCompanion")
      .companion("id", id)
      .companion("label", label)
      .companion("lastUpdateTime", lastUpdateTime)
      .done();
}

ColumnValues RulesCompanion::toColumns() const {
  ColumnValues out;
  putColumn(out, "id", id);
  putColumn(out, "value", value);
  return out;
}

QString RulesCompanion::toText() const {
  return TextForm("RulesCompanion").companion("id", id).companion("value", value).done();
}

ColumnValues ProfileRuleLinksCompanion::toColumns() const {
  ColumnValues out;
  putColumn(out, "id", id);
  putColumn(out, "profile_id", profileId);
  putColumn(out, "rule_id", ruleId);
  putColumn(out, "scene", scene);
  putColumn(out, "order", order);
  putColumn(out, "rowid", rowid);
  return out;
}

QString ProfileRuleLinksCompanion::toText() const {
  return TextForm("ProfileRuleLinksCompanion")
      .companion("id", id)
      .companion("profileId", profileId)
      .companion("ruleId", ruleId)
      .companion("scene", scene)
      .companion("order", order)
      .companion("rowid", rowid)
      .done();
}

QStringList checkWrite(const TableInfo& table, const ColumnValues& columns, bool isInserting) {
  QStringList problems;
  if (!isInserting) return problems;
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
  return Rule{row.id, row.value, linkOrder};
}

RulesCompanion ruleToCompanion(const Rule& rule) {
  RulesCompanion c;
  c.id = rule.id;
  c.value = rule.value;
  return c;
}

QString profileRuleLinkKey(const ProfileRuleLink& link) {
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
  c.order = std::optional<QString>();
  return c;
}

}  // namespace quorvex

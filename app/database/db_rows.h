#pragma once
// What the tables hold, row by row: the records a read yields (RawProfile,
// RawScript, RawRule, RawProfileRuleLink), the insert/update records a write
// takes (companions, one optional field per column), and the conversions
// to and from Profile, Script, Rule and ProfileRuleLink.
//
// Encodings: date-times are whole seconds since the epoch (the fraction is
// dropped) and read back as local times; truth values 0 and 1; enumerations
// their member names; maps, sets and subscription info compact JSON text,
// read tolerantly (damage gives a default and a recovery notice, never a
// failed read).
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

#include "database/db_schema.h"
#include "foundation/json/ordered_map.h"
#include "foundation/sqlite/sql_value.h"
#include "models/profile.h"

namespace quorvex {

// A stored row that does not fit its record (NULL in a NOT NULL column, an
// enumeration text that names no member).
class DatabaseReadError : public std::runtime_error {
 public:
  explicit DatabaseReadError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A write that lacks a required column or carries a value the column refuses.
class InvalidDataError : public std::runtime_error {
 public:
  explicit InvalidDataError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

inline const QString kRequiredValueMissing =
    QStringLiteral("This value was required, but isn't present");

using ColumnValues = OrderedMap<QString, SqlValue>;

// One field of a companion: absent (the column is not written) or present
// with a value, which may be null for a nullable column.
template <class T>
class Value {
 public:
  Value() = default;
  Value(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Value absent() { return Value(); }
  bool present() const { return value_.has_value(); }
  const T& get() const { return *value_; }
  bool operator==(const Value&) const = default;

 private:
  std::optional<T> value_;
};

// ---- rows -------------------------------------------------------------------

struct RawProfile {
  qint64 id = 0;
  QString label;
  std::optional<QString> currentGroupName;
  QString url;
  std::optional<QDateTime> lastUpdateDate;
  OverwriteType overwriteType = OverwriteType::standard;
  std::optional<qint64> scriptId;
  qint64 autoUpdateDurationMillis = 0;
  std::optional<SubscriptionInfo> subscriptionInfo;
  bool autoUpdate = false;
  // Compared and hashed as objects (the decoded value a read handed out),
  // not by content.
  std::shared_ptr<const OrderedMap<QString, QString>> selectedMap;
  std::shared_ptr<const OrderedSet<QString>> unfoldSet;
  std::optional<qint64> order;

  friend bool operator==(const RawProfile& a, const RawProfile& b);
  std::size_t hash() const;
  QString toText() const;
  Json toJson() const;
  // `prefix` names the table in a joined result ("<prefix>.<column>").
  static RawProfile readRow(const SqlRow& row, const QString& prefix = {});
};

struct RawScript {
  qint64 id = 0;
  QString label;
  QDateTime lastUpdateTime;

  friend bool operator==(const RawScript& a, const RawScript& b);
  std::size_t hash() const;
  QString toText() const;
  Json toJson() const;
  static RawScript readRow(const SqlRow& row, const QString& prefix = {});
};

struct RawRule {
  qint64 id = 0;
  QString value;

  friend bool operator==(const RawRule& a, const RawRule& b) = default;
  std::size_t hash() const;
  QString toText() const;
  Json toJson() const;
  static RawRule readRow(const SqlRow& row, const QString& prefix = {});
};

struct RawProfileRuleLink {
  QString id;
  std::optional<qint64> profileId;
  qint64 ruleId = 0;
  std::optional<RuleScene> scene;
  std::optional<QString> order;

  friend bool operator==(const RawProfileRuleLink& a, const RawProfileRuleLink& b) = default;
  std::size_t hash() const;
  QString toText() const;
  Json toJson() const;
  static RawProfileRuleLink readRow(const SqlRow& row, const QString& prefix = {});
};

// ---- companions -------------------------------------------------------------

struct ProfilesCompanion {
  Value<qint64> id;
  Value<QString> label;
  Value<std::optional<QString>> currentGroupName;
  Value<QString> url;
  Value<std::optional<QDateTime>> lastUpdateDate;
  Value<OverwriteType> overwriteType;
  Value<std::optional<qint64>> scriptId;
  Value<qint64> autoUpdateDurationMillis;
  Value<std::optional<SubscriptionInfo>> subscriptionInfo;
  Value<bool> autoUpdate;
  Value<OrderedMap<QString, QString>> selectedMap;
  Value<OrderedSet<QString>> unfoldSet;
  Value<std::optional<qint64>> order;

  static const TableInfo& table() { return profilesTable(); }
  ColumnValues toColumns() const;
  QString toText() const;
  bool operator==(const ProfilesCompanion&) const = default;
};

struct ScriptsCompanion {
  Value<qint64> id;
  Value<QString> label;
  Value<QDateTime> lastUpdateTime;

  static const TableInfo& table() { return scriptsTable(); }
  ColumnValues toColumns() const;
  QString toText() const;
  bool operator==(const ScriptsCompanion&) const = default;
};

struct RulesCompanion {
  Value<qint64> id;
  Value<QString> value;

  static const TableInfo& table() { return rulesTable(); }
  ColumnValues toColumns() const;
  QString toText() const;
  bool operator==(const RulesCompanion&) const = default;
};

struct ProfileRuleLinksCompanion {
  Value<QString> id;
  Value<std::optional<qint64>> profileId;
  Value<qint64> ruleId;
  Value<std::optional<RuleScene>> scene;
  Value<std::optional<QString>> order;
  Value<qint64> rowid;

  static const TableInfo& table() { return profileRuleMappingTable(); }
  // `rowid` is SQLite's own row id, written under that name when present.
  ColumnValues toColumns() const;
  QString toText() const;
  bool operator==(const ProfileRuleLinksCompanion&) const = default;
};

template <class C>
concept Companion = requires(const C& c) {
  { C::table() } -> std::same_as<const TableInfo&>;
  { c.toColumns() } -> std::same_as<ColumnValues>;
};

// The columns a write would fail on: when inserting, every required column
// that is absent ("<column>: This value was required, but isn't present").
QStringList checkWrite(const TableInfo& table, const ColumnValues& columns, bool isInserting);

// ---- conversions ------------------------------------------------------------

Profile profileFromRow(const RawProfile& row);
// Every field present; the order is `order` when given, else the profile's own.
ProfilesCompanion profileToCompanion(const Profile& profile,
                                     std::optional<qint64> order = std::nullopt);
Script scriptFromRow(const RawScript& row);
ScriptsCompanion scriptToCompanion(const Script& script);
Rule ruleFromJoinedRow(const RawRule& row, const std::optional<QString>& linkOrder);
RulesCompanion ruleToCompanion(const Rule& rule);

// "<profile>_<rule>_<scene>" leaving out what is absent: 3_17_disabled, 17.
QString profileRuleLinkKey(const ProfileRuleLink& link);
// Key as id, profile, rule and scene present, order present as null.
ProfileRuleLinksCompanion profileRuleLinkToRow(const ProfileRuleLink& link);

// ---- column encodings -------------------------------------------------------

// Whole seconds since the epoch, rounded down (also before 1970).
qint64 dateTimeToSeconds(const QDateTime& value);
QDateTime dateTimeFromSeconds(qint64 seconds);

QString encodeSelectedMap(const OrderedMap<QString, QString>& map);
QString encodeUnfoldSet(const OrderedSet<QString>& set);
QString encodeSubscriptionInfo(const SubscriptionInfo& info);

// Tolerant readers of the JSON columns: damage gives an empty map or set (or
// no subscription info), is logged, and raises recovery notices.
OrderedMap<QString, QString> decodeSelectedMap(const QString& text);
OrderedSet<QString> decodeUnfoldSet(const QString& text);
std::optional<SubscriptionInfo> decodeSubscriptionInfo(const std::optional<QString>& text);

}  // namespace quorvex

#pragma once
// What the core reports while it runs (connections, log entries, traffic,
// proxy groups) and the small records the screens show.
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <typeinfo>

#include "foundation/json/record.h"
#include "foundation/logging/log.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

// The addressing of a connection.
struct Metadata {
  qint64 uid = 0;
  QString network;
  QString sourceIP;
  QString sourcePort;  // ports are texts, as the core reports them
  QString destinationIP;
  QString destinationPort;
  QString host;
  std::optional<DnsMode> dnsMode;
  QString process;
  QString processPath;
  QString remoteDestination;
  QList<QString> sourceGeoIP;
  QList<QString> destinationGeoIP;
  QString destinationIPASN;
  QString sourceIPASN;
  QString specialRules;
  QString specialProxy;
  // The inbound type ("Tun", "HTTP", "Inner", ...); empty when not reported.
  QString type;

  QV_RECORD(Metadata, QV_FIELD(uid, "uid"), QV_FIELD(network, "network"),
            QV_FIELD(sourceIP, "sourceIP"), QV_FIELD(sourcePort, "sourcePort"),
            QV_FIELD(destinationIP, "destinationIP"), QV_FIELD(destinationPort, "destinationPort"),
            QV_FIELD(host, "host"), QV_FIELD(dnsMode, "dnsMode"), QV_FIELD(process, "process"),
            QV_FIELD(processPath, "processPath"), QV_FIELD(remoteDestination, "remoteDestination"),
            QV_FIELD(sourceGeoIP, "sourceGeoIP"), QV_FIELD(destinationGeoIP, "destinationGeoIP"),
            QV_FIELD(destinationIPASN, "destinationIPASN"), QV_FIELD(sourceIPASN, "sourceIPASN"),
            QV_FIELD(specialRules, "specialRules"), QV_FIELD(specialProxy, "specialProxy"),
            QV_FIELD(type, "type"))
};

// One connection the core tracks.
struct TrackerInfo {
  QString id;
  qint64 upload = 0;
  qint64 download = 0;
  QDateTime start;
  Metadata metadata;
  QList<QString> chains;
  QString rule;
  QString rulePayload;
  std::optional<qint64> downloadSpeed;
  std::optional<qint64> uploadSpeed;

  QV_RECORD(TrackerInfo, QV_FIELD(id, "id", rec::required), QV_FIELD(upload, "upload"),
            QV_FIELD(download, "download"), QV_FIELD(start, "start", rec::required),
            QV_FIELD(metadata, "metadata", rec::required),
            QV_FIELD(chains, "chains", rec::required), QV_FIELD(rule, "rule", rec::required),
            QV_FIELD(rulePayload, "rulePayload", rec::required),
            QV_FIELD(downloadSpeed, "downloadSpeed"), QV_FIELD(uploadSpeed, "uploadSpeed"))
};

// The app logger's entry (declared with the logger) as the core sends it:
// "LogLevel" and "Payload" with capitals. Reading ignores any "dateTime" and
// stamps the time of reading.
QV_DESCRIBE_RECORD(Log, QV_FIELD(logLevel, "LogLevel"), QV_FIELD(payload, "Payload"),
                   QV_FIELD(dateTime, "dateTime", rec::noRead));
Log logFromJson(const Json& object);
Json logToJson(const Log& entry);
// "Log(logLevel: LogLevel.info, payload: ..., dateTime: ...)".
QString logText(const Log& entry);

// A traffic point in bytes, as the core reports it (integer or real).
struct Traffic {
  double up = 0;
  double down = 0;

  QV_RECORD(Traffic, QV_FIELD(up, "up"), QV_FIELD(down, "down"))
};

// A traffic amount formatted for display.
struct TrafficShow {
  QString value;
  QString unit;

  QV_VALUE_RECORD(TrafficShow, QV_FIELD(value, "value"), QV_FIELD(unit, "unit"))
};

// One member of a group as the core reports it.
struct Proxy {
  QString name;
  QString type;                // the core's proxy type name
  std::optional<QString> now;  // for a member that is itself a group: its selection

  QV_RECORD(Proxy, QV_FIELD(name, "name", rec::required), QV_FIELD(type, "type", rec::required),
            QV_FIELD(now, "now"))
};

// A proxy group as the core reports it ("Selector", "URLTest", ...).
struct Group {
  GroupType type = GroupType::Selector;
  QList<Proxy> all;
  std::optional<QString> now;
  std::optional<bool> hidden;
  std::optional<QString> testUrl;
  QString icon;
  QString name;

  QV_RECORD(Group, QV_FIELD(type, "type", rec::required), QV_FIELD(all, "all"),
            QV_FIELD(now, "now"), QV_FIELD(hidden, "hidden"), QV_FIELD(testUrl, "testUrl"),
            QV_FIELD(icon, "icon"), QV_FIELD(name, "name", rec::required))
};

struct IpInfo {
  QString ip;
  QString countryCode;

  QV_VALUE_RECORD(IpInfo, QV_FIELD(ip, "ip"), QV_FIELD(countryCode, "countryCode"))
};

struct FileInfo {
  qint64 size = 0;
  QDateTime lastModified;

  QV_VALUE_RECORD(FileInfo, QV_FIELD(size, "size"), QV_FIELD(lastModified, "lastModified"))
};

// What the delay display shows for a proxy; -1 failed.
struct DelayState {
  int delay = 0;
  bool group = false;  // the proxy is itself a group

  QV_VALUE_RECORD(DelayState, QV_FIELD(delay, "delay"), QV_FIELD(group, "group"))
};

struct UpdatingMessage {
  QString label;
  QString message;

  QV_VALUE_RECORD(UpdatingMessage, QV_FIELD(label, "label"), QV_FIELD(message, "message"))
};

// One field of an input dialog; the validator answers an error text or nothing.
struct Field {
  QString label;
  QString value;
  Callback<std::optional<QString>(const QString&)> validator;

  QV_VALUE_RECORD(Field, QV_FIELD(label, "label"), QV_FIELD(value, "value"),
                  QV_FIELD(validator, "validator"))
};

// The name a value type shows in a generic record's text form.
template <class T>
QString valueTypeName() {
  using namespace value_detail;
  if constexpr (std::is_same_v<T, QString>) {
    return QStringLiteral("String");
  } else if constexpr (std::is_same_v<T, bool>) {
    return QStringLiteral("bool");
  } else if constexpr (std::is_integral_v<T>) {
    return QStringLiteral("int");
  } else if constexpr (std::is_floating_point_v<T>) {
    return QStringLiteral("double");
  } else if constexpr (std::is_same_v<T, Json>) {
    return QStringLiteral("dynamic");
  } else if constexpr (DescribedEnum<T>) {
    return enum_detail::toQString(enumTypeName<T>());
  } else if constexpr (IsQList<T>::value) {
    return QStringLiteral("List<") + valueTypeName<typename T::value_type>() + u'>';
  } else if constexpr (Record<T>) {
    return enum_detail::toQString(rec::Desc<T>::recordName);
  } else {
    return QString::fromLatin1(typeid(T).name());
  }
}

// A generic outcome. The type argument is part of the value: results of
// different value types are different types.
template <class T>
struct Result {
  std::optional<T> data;
  ResultType type = ResultType::success;
  std::optional<QString> message;

  static Result success(T value) {
    return Result{std::move(value), ResultType::success, std::nullopt};
  }
  static Result error(QString text) {
    return Result{std::nullopt, ResultType::error, std::move(text)};
  }
  bool ok() const { return type == ResultType::success; }

  friend bool operator==(const Result& a, const Result& b) {
    return &a == &b || (valueEquals(a.data, b.data) && a.type == b.type && a.message == b.message);
  }
  std::size_t hash() const {
    std::size_t h = typeid(Result).hash_code();
    h = hashCombine(h, valueHash(data));
    h = hashCombine(h, valueHash(type));
    return hashCombine(h, valueHash(message));
  }
  // "Result<String>(data: x, type: ResultType.success, message: null)".
  QString toText() const {
    return QStringLiteral("Result<") + valueTypeName<T>() + QStringLiteral(">(data: ") +
           valueText(data) + QStringLiteral(", type: ") + valueText(type) +
           QStringLiteral(", message: ") + valueText(message) + u')';
  }
};

// One segment of the dashboard's traffic ring chart. Unlike other records
// its value compares numerically only: a NaN segment equals nothing.
struct DonutChartData {
  double value = 0;
  quint32 color = 0;  // ARGB

  friend bool operator==(const DonutChartData& a, const DonutChartData& b) {
    return a.value == b.value && a.color == b.color;
  }
  std::size_t hash() const { return hashCombine(valueHash(value), valueHash(color)); }
  // "DonutChartData{_value: 1.5}"; the colour is not shown.
  QString toText() const {
    return QStringLiteral("DonutChartData{_value: ") + realText(value) + u'}';
  }
};

}  // namespace quorvex

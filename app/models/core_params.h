#pragma once
// The parameter records that the client sends as the data of a core action,
// and the data records that the core's answers carry.
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "foundation/json/record.h"
#include "models/clash_config.h"
#include "models/enums/settings_enums.h"
#include "models/profile.h"

namespace quorvex {

struct SetupParams {
  OrderedMap<QString, QString> selectedMap;  // group name to selected proxy
  QString testUrl;
  // The hand-off descriptor, only when one is sent.
  std::optional<Json> handoff;
  // The line selection's {"sid", "seq"}.
  std::optional<Json> selectFloor;

  QV_RECORD(SetupParams, QV_FIELD(selectedMap, "selected-map"), QV_FIELD(testUrl, "test-url"),
            QV_FIELD(handoff, "handoff", rec::omitNull),
            QV_FIELD(selectFloor, "select-floor", rec::omitNull))
};

struct UpdateParams {
  Tun tun;
  int mixedPort = 7890;
  bool allowLan = false;
  FindProcessMode findProcessMode = FindProcessMode::always;
  Mode mode = Mode::rule;
  LogLevel logLevel = LogLevel::error;
  bool ipv6 = false;
  bool tcpConcurrent = true;
  ExternalControllerStatus externalController = ExternalControllerStatus::close;
  bool unifiedDelay = true;

  QV_RECORD(UpdateParams, QV_FIELD(tun, "tun"), QV_FIELD(mixedPort, "mixed-port"),
            QV_FIELD(allowLan, "allow-lan"), QV_FIELD(findProcessMode, "find-process-mode"),
            QV_FIELD(mode, "mode"), QV_FIELD(logLevel, "log-level"), QV_FIELD(ipv6, "ipv6"),
            QV_FIELD(tcpConcurrent, "tcp-concurrent"),
            QV_FIELD(externalController, "external-controller"),
            QV_FIELD(unifiedDelay, "unified-delay"))
};

struct InitParams {
  QString homeDir;  // the client's data folder
  int version = 0;

  QV_RECORD(InitParams, QV_FIELD(homeDir, "home-dir"), QV_FIELD(version, "version"))
};

struct ChangeProxyParams {
  QString groupName;
  QString proxyName;
  // The line selection's fence {"v", "sid", "seq", "epoch"}, when it sends one.
  std::optional<Json> fence;

  QV_RECORD(ChangeProxyParams, QV_FIELD(groupName, "group-name"), QV_FIELD(proxyName, "proxy-name"),
            QV_FIELD(fence, "fence", rec::omitNull))
};

struct UpdateGeoDataParams {
  QString geoType;
  QString geoName;

  QV_RECORD(UpdateGeoDataParams, QV_FIELD(geoType, "geo-type"), QV_FIELD(geoName, "geo-name"))
};

// A delay measurement; -1 means failed or timed out, null not measured yet.
struct Delay {
  QString name;
  QString url;
  std::optional<qint64> value;

  QV_RECORD(Delay, QV_FIELD(name, "name", rec::required), QV_FIELD(url, "url", rec::required),
            QV_FIELD(value, "value"))
};

// Read in the core's capitalised shape, written in the client's lower-case one.
struct CoreSubscriptionInfoCodec {
  static std::optional<SubscriptionInfo> read(const Json& j) {
    return SubscriptionInfo::fromCoreJson(j);
  }
  static Json write(const std::optional<SubscriptionInfo>& info) {
    return info ? info->toJson() : Json(nullptr);
  }
};

// A proxy or rule provider loaded by the core.
struct ExternalProvider {
  QString name;
  QString type;
  std::optional<QString> path;
  qint64 count = 0;
  std::optional<SubscriptionInfo> subscriptionInfo;
  QString vehicleType;
  QDateTime updateAt;

  QV_RECORD(ExternalProvider, QV_FIELD(name, "name", rec::required),
            QV_FIELD(type, "type", rec::required), QV_FIELD(path, "path"),
            QV_FIELD(count, "count", rec::required),
            QV_FIELD(subscriptionInfo, "subscription-info", rec::codec<CoreSubscriptionInfoCodec>),
            QV_FIELD(vehicleType, "vehicle-type", rec::required),
            QV_FIELD(updateAt, "update-at", rec::required))
};

// The core's answer to getProxies.
struct ProxiesData {
  OrderedMap<QString, Json> proxies;  // proxies and groups by name
  QList<QString> all;                 // every name, in the core's order

  QV_RECORD(ProxiesData, QV_FIELD(proxies, "proxies", rec::required),
            QV_FIELD(all, "all", rec::required))
};

}  // namespace quorvex

#include "tun_proxy/proxy_owner_marker.h"

#include <QCoreApplication>

#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/json/json.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "tun_proxy/linux_system_proxy_writer.h"
#include "tun_proxy/system_proxy_service.h"

namespace quorvex {

namespace {

QString key() {
  return QString::fromLatin1(kProxyOwnerMarkerKey);
}

std::optional<QDateTime> dateOf(const Json& object, const char* name) {
  if (!object.contains(name) || !object[name].is_string()) return std::nullopt;
  return parseIsoDateTime(QString::fromStdString(object[name].get<std::string>()));
}

bool isInteger(const Json& object, const char* name) {
  return object.contains(name) && object[name].is_number_integer();
}

bool isString(const Json& object, const char* name) {
  return object.contains(name) && object[name].is_string();
}

QString stringField(const Json& object, const char* name) {
  return QString::fromStdString(object[name].get<std::string>());
}

QCoro::Task<PreferencesStore*> openStore() {
  auto* store = &AppContext::current().service<PreferencesStore>();
  co_await store->open();
  co_return store;
}

}  // namespace

QString encodeProxyOwnerMarker(const ProxyOwnerMarker& marker) {
  Json object = Json::object();
  object["schema_version"] = kProxyOwnerMarkerSchema;
  object["host"] = marker.host.toStdString();
  object["port"] = marker.port;
  object["proxy_server"] = marker.proxyServer.toStdString();
  object["set_at"] = isoDateTimeText(marker.setAt.toUTC()).toStdString();
  if (marker.pid) object["pid"] = *marker.pid;
  return QString::fromStdString(object.dump());
}

std::optional<ProxyOwnerMarker> decodeProxyOwnerMarker(const QString& stored) {
  try {
    if (stored.isEmpty()) return std::nullopt;
    const std::optional<Json> parsed = parseJsonObject(stored);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& o = *parsed;
    const std::optional<QDateTime> setAt = dateOf(o, "set_at");
    if (isInteger(o, "schema_version")) {
      const auto version = o["schema_version"].get<qint64>();
      if ((version == 1 || version == 2) && isString(o, "host") && isInteger(o, "port") &&
          isString(o, "proxy_server") && setAt) {
        ProxyOwnerMarker m{stringField(o, "host"), o["port"].get<int>(), stringField(o, "proxy_server"), *setAt,
                           std::nullopt};
        if (isInteger(o, "pid")) m.pid = o["pid"].get<qint64>();
        return m;
      }
    }
    if (isString(o, "host") && isInteger(o, "port") && setAt) {
      ProxyOwnerMarker m{stringField(o, "host"), o["port"].get<int>(), {}, *setAt, std::nullopt};
      m.proxyServer = m.host + QLatin1Char(':') + QString::number(m.port);
      return m;
    }
  } catch (...) {
    // Not a marker this client wrote: the same as none.
  }
  return std::nullopt;
}

QCoro::Task<bool> writeProxyOwnerMarker(ProxyOwnerMarker marker) {
  try {
    PreferencesStore* store = co_await openStore();
    const QString name = key();
    const QString text = encodeProxyOwnerMarker(marker);
    if (co_await store->setString(name, text)) co_return true;
    appLog(QStringLiteral("[proxy-owner] marker write failed: the preferences file was not "
                          "written"),
           LogLevel::warning);
    co_return false;
  } catch (...) {
    appLog(QStringLiteral("[proxy-owner] marker write failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
  co_return false;
}

QCoro::Task<std::optional<ProxyOwnerMarker>> readProxyOwnerMarker() {
  try {
    PreferencesStore* store = co_await openStore();
    co_return decodeProxyOwnerMarker(store->getString(key()).value_or(QString()));
  } catch (...) {
    appLog(QStringLiteral("[proxy-owner] marker read failed: ") +
           describeException(std::current_exception()));
  }
  co_return std::nullopt;
}

QCoro::Task<void> clearProxyOwnerMarker() {
  try {
    PreferencesStore* store = co_await openStore();
    const QString name = key();
    if (store->containsKey(name)) co_await store->remove(name);
  } catch (...) {
    appLog(QStringLiteral("[proxy-owner] marker removal failed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

ProxyOwnerMarker ownProxyOwnerMarker(int port) {
  const QString host = QString::fromLatin1(kLoopbackHost);
  const qint64 pid = QCoreApplication::applicationPid();
  return ProxyOwnerMarker{host, port, host + QLatin1Char(':') + QString::number(port),
                          QDateTime::fromMSecsSinceEpoch(appClock().nowMs(), Qt::UTC),
                          pid > 0 ? std::optional<qint64>(pid) : std::nullopt};
}

QCoro::Task<void> silentSelfClean() {
  try {
    SystemProxyService* service = &AppContext::current().service<SystemProxyService>();
    const std::optional<ProxyOwnerMarker> marker = co_await readProxyOwnerMarker();
    if (!marker) co_return;
    // This run's own marker is the proxy it holds now. Any other is a
    // crashed run's, whatever our core does meanwhile: its proxy points at
    // a port nothing of ours may answer on yet.
    if (marker->pid == QCoreApplication::applicationPid()) co_return;
    if (service->heldPort() == marker->port) {
      appLog(QStringLiteral("[proxy-owner] stale marker %1 replaced by this run's own proxy")
                 .arg(marker->proxyServer));
      co_return;
    }
    const std::optional<DesktopWriteOutcome> cleared = co_await service->clearIfPointingAt(
        QStringLiteral("startup-clean"), marker->host, marker->port);
    if (cleared) {
      appLog(QStringLiteral("[proxy-owner] stale marker %1 (pid=%2) still set on the desktop — "
                            "cleared=%3")
                 .arg(marker->proxyServer,
                      marker->pid ? QString::number(*marker->pid) : QStringLiteral("null"),
                      cleared->wrote ? QStringLiteral("true") : QStringLiteral("false")));
      // Keep the marker when the clear failed, so the next start tries again.
      if (!cleared->wrote) co_return;
    }
    co_await clearProxyOwnerMarker();
  } catch (...) {
    appLog(QStringLiteral("[proxy-conflict] silentSelfClean failed (fail-open, no action): ") +
           describeException(std::current_exception()));
  }
}

}  // namespace quorvex

#pragma once
// The owner marker: a small record in the preferences store saying that this
// client set the system proxy to this host and port, when, from which
// process. Written while the client holds the system proxy, removed when it
// no longer does, and looked at once after start-up: a marker left by a
// crashed run whose host and port the desktop still points at means the
// desktop proxy is this client's own dead proxy, and it is cleared.
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QString>
#include <optional>

namespace quorvex {

inline constexpr char kProxyOwnerMarkerKey[] = "client_proxy_owner_marker";
inline constexpr int kProxyOwnerMarkerSchema = 2;

struct ProxyOwnerMarker {
  QString host;
  int port = 0;
  QString proxyServer;  // host + ":" + port
  QDateTime setAt;      // UTC
  std::optional<qint64> pid;
  bool operator==(const ProxyOwnerMarker&) const = default;
};

// The stored JSON text: schema_version, host, port, proxy_server, set_at
// and (when known) pid, in that order.
QString encodeProxyOwnerMarker(const ProxyOwnerMarker& marker);
// The current form (schema 1 or 2), else the earlier form (host, port,
// set_at only); none for anything else. Never throws.
std::optional<ProxyOwnerMarker> decodeProxyOwnerMarker(const QString& text);

// Preferences store access; errors are logged, never thrown. The write
// answers whether the marker is stored: without it a crash would leave the
// desktop pointing at a dead proxy that the next start cannot recognise.
QCoro::Task<bool> writeProxyOwnerMarker(ProxyOwnerMarker marker);
QCoro::Task<std::optional<ProxyOwnerMarker>> readProxyOwnerMarker();
QCoro::Task<void> clearProxyOwnerMarker();

// This process's marker for a proxy on the loopback host and `port`.
ProxyOwnerMarker ownProxyOwnerMarker(int port);

// The start-up step, run once after the first frame. With a marker of an
// earlier run stored (not this process's, and not for the port this run
// holds now): when the desktop proxy still points exactly at the marker's
// host and port, clears it (a crashed run's own), then removes the marker.
// A proxy set by anyone else is left alone. Never throws.
QCoro::Task<void> silentSelfClean();

}  // namespace quorvex

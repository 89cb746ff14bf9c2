#include "api/api_hosts.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>
#include <algorithm>

namespace quorvex {

bool isBareHost(const QString& text) {
  QString t = text.trimmed();
  if (t.isEmpty() || t.contains(QStringLiteral("PLACEHOLDER"))) return false;
  if (t.endsWith(u'.')) t.chop(1);
  if (t.isEmpty() || t.size() > 253) return false;
  // Letters, digits, '-' and '_' in dot-separated labels: nothing a URL, a
  // shell or a configuration line could read as more than a name.
  for (const QString& label : t.split(u'.')) {
    if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
      return false;
    for (QChar c : label) {
      const char16_t u = c.unicode();
      const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                      u == '-' || u == '_';
      if (!ok) return false;
    }
  }
  return true;
}

bool isEntryServerAddress(const QString& text) {
  if (isBareHost(text)) return true;
  const QString t = text.trimmed();
  // An IPv6 literal as it is, without brackets, zone or port.
  QHostAddress address;
  return !t.contains(u'%') && !t.contains(u'[') && address.setAddress(t) &&
         address.protocol() == QAbstractSocket::IPv6Protocol;
}

std::optional<QString> bareHostOf(const QString& text) {
  if (!isBareHost(text)) return std::nullopt;
  return text.trimmed();
}

const QList<BuiltInEndpoint>& builtInEndpointList() {
  static const QList<BuiltInEndpoint> list = [] {
    const QString q = QStringLiteral("quorvex");
    const QString o = QStringLiteral("ostravel");
    return QList<BuiltInEndpoint>{
        {"gw.quorvex.net", 1, 100, q},     {"biz.quorvex.net", 1, 100, q},
        {"portal.quorvex.net", 1, 100, q}, {"cdn.quorvex.net", 1, 100, q},
        {"edge.quorvex.net", 2, 100, q},   {"svc.quorvex.net", 2, 100, q},
        {"app.quorvex.net", 2, 100, q},    {"s3.quorvex.net", 3, 50, q},
        {"api2.quorvex.net", 3, 100, q},   {"quorvex.net", 1, 100, q},
        {"quorvex.app", 1, 100, q},        {"quorvex.io", 1, 100, q},
        {"gw.ostravel.net", 1, 100, o},    {"hub.ostravel.net", 1, 100, o},
        {"dash.ostravel.net", 1, 100, o},  {"link.ostravel.net", 1, 100, o},
        {"edge.ostravel.net", 2, 100, o},  {"svc.ostravel.net", 2, 100, o},
        {"app.ostravel.net", 2, 100, o},   {"s3.ostravel.net", 3, 50, o},
        {"api2.ostravel.net", 3, 100, o},  {"ostravel.net", 1, 100, o},
        {"ostravel.app", 1, 100, o},       {"ostravel.io", 1, 100, o},
        {"203.0.113.10", 4, 100, std::nullopt},
        {"203.0.113.11", 4, 100, std::nullopt},
    };
  }();
  return list;
}

QString serviceWebDomain() { return QStringLiteral("www.quorvex.net"); }

bool isPurchaseWebPath(const QString& path) {
  static const QStringList paths{QStringLiteral("/user/shop"), QStringLiteral("/user/shop#traffic-plans"),
                                 QStringLiteral("/user/shop#shop-section"), QStringLiteral("/user#traffic-switch")};
  return paths.contains(path);
}

bool isAllowedCardWebPath(const QString& path) {
  static const QStringList paths{QStringLiteral("/user"),        QStringLiteral("/user#fair-use"),
                                 QStringLiteral("/user/disable"), QStringLiteral("/user/unban"),
                                 QStringLiteral("/tos"),          QStringLiteral("/user/ticket"),
                                 QStringLiteral("/user/ticket/create")};
  return isPurchaseWebPath(path) || paths.contains(path);
}

namespace {

bool isLocalIpv4(quint32 a) {
  const auto in = [a](quint32 net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) || in(0xA9FE0000, 16) ||
         in(0xAC100000, 12) || in(0xC0A80000, 16);
}

}  // namespace

bool isLocalNetworkHost(const QString& host) {
  QString h = host.trimmed().toLower();
  if (h.startsWith(u'[') && h.endsWith(u']')) h = h.mid(1, h.size() - 2);
  if (h.endsWith(u'.')) h.chop(1);
  if (h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost"))) return true;
  QHostAddress address;
  if (!address.setAddress(h)) return false;
  if (address.protocol() == QAbstractSocket::IPv4Protocol) return isLocalIpv4(address.toIPv4Address());
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (mapped) return isLocalIpv4(v4);
  const Q_IPV6ADDR v6 = address.toIPv6Address();
  const bool unspecified = std::all_of(std::begin(v6.c), std::end(v6.c), [](quint8 b) { return b == 0; });
  return unspecified || address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() ||
         address.isUniqueLocalUnicast();
}

bool isServiceHostLink(const QString& url, const LinkHosts& allowed) {
  const QUrl link(url.trimmed(), QUrl::StrictMode);
  if (!link.isValid() || link.scheme() != QStringLiteral("https") || !link.userInfo().isEmpty() ||
      link.host().isEmpty())
    return false;
  const QString host = link.host();
  if (isLocalNetworkHost(host)) {
    QHostAddress address;
    if (!allowed.localRun || !address.setAddress(host) || !address.isLoopback()) return false;
  }
  for (const QString& entry : allowed.hosts) {
    const QUrl named(QStringLiteral("https://") + entry.trimmed(), QUrl::StrictMode);
    if (!named.isValid() || named.host().isEmpty() || !named.path().isEmpty()) continue;
    if (named.host().compare(host, Qt::CaseInsensitive) == 0 && named.port(443) == link.port(443)) return true;
  }
  return false;
}

bool isServiceWebLink(const QString& url, const QString& webHost) {
  const QUrl service(QStringLiteral("https://") + webHost.trimmed(), QUrl::StrictMode);
  if (!service.isValid() || !isBareHost(service.host()) || !service.path().isEmpty()) return false;
  // A web host on loopback is a local run's own.
  const QHostAddress serviceAddress(service.host());
  if (!isServiceHostLink(url, LinkHosts{{webHost.trimmed()}, serviceAddress.isLoopback()})) return false;
  const QUrl link(url.trimmed(), QUrl::StrictMode);
  if (link.hasQuery()) return false;
  // A port written out must be the one the host names.
  if (link.port() != -1 && link.port() != service.port()) return false;
  QString path = link.path(QUrl::FullyEncoded);
  if (link.hasFragment()) path += u'#' + link.fragment(QUrl::FullyEncoded);
  return isAllowedCardWebPath(path);
}

}  // namespace quorvex

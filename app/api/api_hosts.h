#pragma once
// What counts as a host of the service, and the built-in host list.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace quorvex {

// A bare host name or IPv4 address from service data: trimmed, no
// "PLACEHOLDER", dot-separated labels of letters, digits, "-" and "_" (at
// most 63 each, 253 in all, one final dot allowed), so it can never carry a
// port, a path, user information or a command into a URL or a profile.
bool isBareHost(const QString& text);
// An entry server address from the service: a bare host name, an IPv4
// address or an IPv6 literal (no brackets, zone or port).
bool isEntryServerAddress(const QString& text);
// isBareHost of the trimmed text, or none.
std::optional<QString> bareHostOf(const QString& text);

struct BuiltInEndpoint {
  QString host;
  int tier = 1;
  int weight = 100;
  std::optional<QString> site;  // "quorvex", "ostravel", none for addresses
};

// The 26 records compiled into the client, in list order.
const QList<BuiltInEndpoint>& builtInEndpointList();

// The service's web domain (web links, Part of the build's configuration).
QString serviceWebDomain();

// The service's web pages the client opens: the purchase pages, and those
// with them that a status card or a shop link may name.
bool isPurchaseWebPath(const QString& path);
bool isAllowedCardWebPath(const QString& path);

// A loopback, private (10/8, 172.16/12, 192.168/16, fc00::/7), shared
// (100.64/10), link-local or unspecified address, IPv4 or IPv6 (mapped IPv4
// included), or the name "localhost" and the names under it.
bool isLocalNetworkHost(const QString& host);

// Where a link from service data may open in the browser: the service's web
// hosts and the download hosts the build names, each "name" or "name:port".
struct LinkHosts {
  QStringList hosts;
  // A local run: the development service answers on loopback, so a listed
  // loopback host is allowed. Private and link-local ones never are.
  bool localRun = false;
};

// A link from service data that may be opened: https, no user information,
// a host of `allowed` with its port (443 unless the entry names one), and
// never a local network address. Path, query and fragment are the link's.
bool isServiceHostLink(const QString& url, const LinkHosts& allowed);

// A link from service data that may be opened: https on the service's web
// host (`webHost`, "name" or "name:port"; a link names its port only when
// the host does), no user information and no query, and a path (with its
// fragment) of isAllowedCardWebPath. Raw addresses, other hosts and other
// ports are refused.
bool isServiceWebLink(const QString& url, const QString& webHost);

}  // namespace quorvex

/*
 * Declares the override records and ties each member to its JSON key, its default and, where
 * needed, its own codec. ClashConfig is the root: its tun and dns members are read through the
 * recovery codecs, which call the two decode functions, and its proxy groups read their type
 * through GroupTypeConfigCodec. The macro knows only the members listed in it, so a new member
 * needs its own QV_FIELD to be read and written.
 */
#pragma once
// The user's overrides of the proxy core's configuration, kept inside the
// settings as `patchClashConfig`. Its JSON keys are the core configuration's
// own ("mixed-port", "allow-lan", ...), so the writer's output merges into
// the core's configuration as it is.
#include <QList>
#include <QString>
#include <optional>

#include "foundation/json/record.h"
#include "models/enums/settings_enums.h"

namespace quorvex {

// The product's TUN device name, "Quorvex".
QString productTunDeviceName();

// These defaults also serve as a marker: tunDeviceNeedsRepair in config.cpp compares a read block
// with them to tell that the stored one was not used. A changed default changes that test as well.
struct Tun {
  bool enable = false;
  // The upstream name, kept for a configuration that stored no TUN block;
  // a stored block without a device gets the product's name when read.
  QString device = QStringLiteral("Tandrel");
  bool autoRoute = false;
  TunStack stack = TunStack::mixed;
  // Any address on port 53, so plain DNS queries entering the device are answered by the core's
  // resolver.
  QList<QString> dnsHijack{QStringLiteral("any:53")};
  // The one list handed to the block's recovery by path, "route-address"; config.cpp names it
  // again by its full path. Renaming the key means changing both.
  QList<QString> routeAddress;

  QV_RECORD(Tun, QV_FIELD(enable, "enable"), QV_FIELD(device, "device"),
            QV_FIELD(autoRoute, "auto-route"), QV_FIELD(stack, "stack"),
            QV_FIELD(dnsHijack, "dns-hijack"), QV_FIELD(routeAddress, "route-address"))
};

// Decides when the core prefers the answers of Dns::fallback over those of Dns::nameserver. With
// geoip on, an address outside geoipCode's country counts as doubtful; the lists name further
// sites, address ranges and domains to treat that way.
struct FallbackFilter {
  bool geoip = true;
  QString geoipCode = QStringLiteral("CN");
  QList<QString> geosite{QStringLiteral("gfw")};
  QList<QString> ipcidr{QStringLiteral("240.0.0.0/4")};
  // The "+." prefix matches the domain itself and its subdomains at any depth.
  QList<QString> domain{QStringLiteral("+.google.com"), QStringLiteral("+.facebook.com"),
                        QStringLiteral("+.youtube.com")};

  QV_RECORD(FallbackFilter, QV_FIELD(geoip, "geoip"), QV_FIELD(geoipCode, "geoip-code"),
            QV_FIELD(geosite, "geosite"), QV_FIELD(ipcidr, "ipcidr"), QV_FIELD(domain, "domain"))
};

// Default resolvers of the DNS section.
inline const QString kDefaultDohResolver = QStringLiteral("https://doh.pub/dns-query");
inline const QString kSecondDohResolver = QStringLiteral("https://dns.alidns.com/dns-query");

// A default-built Dns is also the fallback that decodeDnsWithRecovery hands to the recovery, so
// these values are what a damaged section can end up with.
struct Dns {
  bool enable = true;
  // Port 1053 lies above 1023, so on Linux binding it needs no extra privilege by default, unlike
  // port 53.
  QString listen = QStringLiteral("0.0.0.0:1053");
  bool preferH3 = false;
  bool useHosts = true;
  bool useSystemHosts = true;
  bool respectRules = false;
  bool ipv6 = false;
  // Given as a plain address: it looks up the host names of the other resolvers, such as the one
  // in kDefaultDohResolver, and so cannot need a lookup itself.
  QList<QString> defaultNameserver{QStringLiteral("223.5.5.5")};
  DnsMode enhancedMode = DnsMode::fakeIp;
  QString fakeIpRange = QStringLiteral("198.18.0.1/16");
  // Names matching these get their real address even in fake-ip mode, as local hosts need.
  QList<QString> fakeIpFilter{QStringLiteral("*.lan"), QStringLiteral("localhost.ptlogin2.qq.com")};
  // Queries for a matching name go to the resolver given here instead of the general list.
  OrderedMap<QString, QString> nameserverPolicy{
      {QStringLiteral("www.baidu.com"), QStringLiteral("114.114.114.114")},
      {QStringLiteral("+.internal.crop.com"), QStringLiteral("10.0.0.1")},
      {QStringLiteral("geosite:cn"), kDefaultDohResolver}};
  QList<QString> nameserver{kDefaultDohResolver, kSecondDohResolver};
  QList<QString> fallback{QStringLiteral("tls://8.8.4.4"), QStringLiteral("tls://1.1.1.1")};
  // Looks up the proxy servers' own host names, which must work before any proxy is connected.
  QList<QString> proxyServerNameserver{kDefaultDohResolver};
  FallbackFilter fallbackFilter;

  QV_RECORD(Dns, QV_FIELD(enable, "enable"), QV_FIELD(listen, "listen"),
            QV_FIELD(preferH3, "prefer-h3"), QV_FIELD(useHosts, "use-hosts"),
            QV_FIELD(useSystemHosts, "use-system-hosts"), QV_FIELD(respectRules, "respect-rules"),
            QV_FIELD(ipv6, "ipv6"), QV_FIELD(defaultNameserver, "default-nameserver"),
            QV_FIELD(enhancedMode, "enhanced-mode"), QV_FIELD(fakeIpRange, "fake-ip-range"),
            QV_FIELD(fakeIpFilter, "fake-ip-filter"),
            QV_FIELD(nameserverPolicy, "nameserver-policy"), QV_FIELD(nameserver, "nameserver"),
            QV_FIELD(fallback, "fallback"),
            QV_FIELD(proxyServerNameserver, "proxy-server-nameserver"),
            QV_FIELD(fallbackFilter, "fallback-filter"))
};

// Download places of the geo databases; each default follows the "latest" release, so the content
// behind it changes without a change here.
struct GeoXUrl {
  QString mmdb = QStringLiteral(
      "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.metadb");
  QString asn = QStringLiteral(
      "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/GeoLite2-ASN.mmdb");
  QString geoip = QStringLiteral(
      "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.dat");
  QString geosite = QStringLiteral(
      "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geosite.dat");

  QV_RECORD(GeoXUrl, QV_FIELD(mmdb, "mmdb"), QV_FIELD(asn, "asn"), QV_FIELD(geoip, "geoip"),
            QV_FIELD(geosite, "geosite"))
};

// A group's type in the core configuration's words ("select", "url-test", ...).
struct GroupTypeConfigCodec {
  // Throws JsonReadError for anything but a string and for an unknown word, naming the supported
  // ones; no default type is substituted.
  static GroupType read(const Json& j);
  static Json write(GroupType type);
};

// A proxy group in the form of the core configuration.
struct ProxyGroup {
  // Together with type the only required key. Other groups and the rules refer to a group by this
  // name.
  QString name;
  GroupType type = GroupType::Selector;
  // In the optional members an absent value stays distinct from a stored one: no list is not an
  // empty list, and no lazy is not false.
  std::optional<QList<QString>> proxies;
  std::optional<QList<QString>> use;
  // In seconds, while timeout below is in milliseconds.
  std::optional<qint64> interval;
  std::optional<bool> lazy;
  std::optional<QString> url;
  std::optional<qint64> timeout;
  std::optional<qint64> maxFailedTimes;
  std::optional<QString> filter;
  std::optional<QString> excludeFilter;
  std::optional<QString> excludeType;
  Json expectedStatus;  // any JSON value, kept as read
  std::optional<bool> hidden;
  std::optional<QString> icon;

  QV_RECORD(ProxyGroup, QV_FIELD(name, "name", rec::required),
            QV_FIELD(type, "type", rec::required, rec::codec<GroupTypeConfigCodec>),
            QV_FIELD(proxies, "proxies"), QV_FIELD(use, "use"), QV_FIELD(interval, "interval"),
            QV_FIELD(lazy, "lazy"), QV_FIELD(url, "url"), QV_FIELD(timeout, "timeout"),
            QV_FIELD(maxFailedTimes, "max-failed-times"), QV_FIELD(filter, "filter"),
            // "expected-filter" in both directions, as stored by earlier versions.
            QV_FIELD(excludeFilter, "expected-filter"), QV_FIELD(excludeType, "exclude-type"),
            QV_FIELD(expectedStatus, "expected-status"), QV_FIELD(hidden, "hidden"),
            QV_FIELD(icon, "icon"))
};

// Readers of the "tun" and "dns" members, which repair a damaged block at
// their own level instead of failing the whole read.
Tun decodeTunWithRecovery(const Json& object);
Dns decodeDnsWithRecovery(const Json& object);

// Lets the field list call the repairing reader. Reading fills an empty device and writing is
// plain, so a block stored without one is written back with "Quorvex".
struct TunRecoveryCodec {
  static Tun read(const Json& j) { return decodeTunWithRecovery(j); }
  static Json write(const Tun& tun) { return tun.toJson(); }
};

// Keeps the repair to the DNS section; writing is the record's own output.
struct DnsRecoveryCodec {
  static Dns read(const Json& j) { return decodeDnsWithRecovery(j); }
  static Json write(const Dns& dns) { return dns.toJson(); }
};

// The default-built value stands for a user who has overridden nothing.
struct ClashConfig {
  // One port for both HTTP and SOCKS clients; the separate ports below are 0, which the core takes
  // as switched off.
  int mixedPort = 7890;
  int socksPort = 0;
  int port = 0;
  int redirPort = 0;
  int tproxyPort = 0;
  Mode mode = Mode::rule;
  bool allowLan = false;
  LogLevel logLevel = LogLevel::error;
  bool ipv6 = false;
  FindProcessMode findProcessMode = FindProcessMode::always;
  int keepAliveInterval = 30;
  bool unifiedDelay = true;
  bool tcpConcurrent = true;
  // Without a stored block this keeps Tun's own default device; the product's name is filled in
  // only when a block is read.
  Tun tun;
  Dns dns;
  GeoXUrl geoXUrl;
  // The loader that spares memory at the cost of slower loading.
  GeodataLoader geodataLoader = GeodataLoader::memconservative;
  QList<ProxyGroup> proxyGroups;
  QList<QString> rule;
  std::optional<QString> globalUa;
  // Only an on or off state is kept here, not the address the core's key of this name usually
  // holds.
  ExternalControllerStatus externalController = ExternalControllerStatus::close;
  OrderedMap<QString, QString> hosts;

  QV_RECORD(ClashConfig, QV_FIELD(mixedPort, "mixed-port"), QV_FIELD(socksPort, "socks-port"),
            QV_FIELD(port, "port"), QV_FIELD(redirPort, "redir-port"),
            QV_FIELD(tproxyPort, "tproxy-port"), QV_FIELD(mode, "mode"),
            QV_FIELD(allowLan, "allow-lan"), QV_FIELD(logLevel, "log-level"),
            QV_FIELD(ipv6, "ipv6"),
            QV_FIELD(findProcessMode, "find-process-mode",
                     rec::codec<rec::LenientEnumCodec<FindProcessMode::always>>),
            QV_FIELD(keepAliveInterval, "keep-alive-interval"),
            QV_FIELD(unifiedDelay, "unified-delay"), QV_FIELD(tcpConcurrent, "tcp-concurrent"),
            QV_FIELD(tun, "tun", rec::codec<TunRecoveryCodec>),
            QV_FIELD(dns, "dns", rec::codec<DnsRecoveryCodec>),
            QV_FIELD(geoXUrl, "geox-url", rec::codec<rec::GuardedCodec<GeoXUrl>>),
            QV_FIELD(geodataLoader, "geodata-loader"), QV_FIELD(proxyGroups, "proxy-groups"),
            QV_FIELD(rule, "rule"), QV_FIELD(globalUa, "global-ua"),
            QV_FIELD(externalController, "external-controller"), QV_FIELD(hosts, "hosts"))
};

}  // namespace quorvex

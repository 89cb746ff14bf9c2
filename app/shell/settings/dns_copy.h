#pragma once
// A copy of the DNS settings with some fields replaced; every field left
// out keeps its current value.
//
//   Dns next = copyDns(config.dns, {.enable = false, .nameserver = servers});
#include <QList>
#include <QString>
#include <optional>

#include "models/clash_config.h"

namespace quorvex {

struct DnsReplacements {
  std::optional<bool> enable;
  std::optional<QString> listen;
  std::optional<bool> preferH3;
  std::optional<bool> useHosts;
  std::optional<bool> useSystemHosts;
  std::optional<bool> respectRules;
  std::optional<bool> ipv6;
  std::optional<QList<QString>> defaultNameserver;
  std::optional<DnsMode> enhancedMode;
  std::optional<QString> fakeIpRange;
  std::optional<QList<QString>> fakeIpFilter;
  std::optional<OrderedMap<QString, QString>> nameserverPolicy;
  std::optional<QList<QString>> nameserver;
  std::optional<QList<QString>> fallback;
  std::optional<QList<QString>> proxyServerNameserver;
  std::optional<FallbackFilter> fallbackFilter;
};

Dns copyDns(const Dns& dns, DnsReplacements replacements);

}  // namespace quorvex

/*
 * Copies a Dns record and overwrites the fields whose replacement is set; the source record stays
 * untouched.
 */
#include "shell/settings/dns_copy.h"

#include <utility>

namespace quorvex {
namespace {

template <class T>
void take(T& field, std::optional<T>& replacement) {
  // A set optional counts even when it holds false or an empty list: {.enable = false} switches
  // the flag off, while an unset one keeps the field.
  if (replacement) field = std::move(*replacement);
}

}  // namespace

Dns copyDns(const Dns& dns, DnsReplacements r) {
  Dns out = dns;
  take(out.enable, r.enable);
  take(out.listen, r.listen);
  take(out.preferH3, r.preferH3);
  take(out.useHosts, r.useHosts);
  take(out.useSystemHosts, r.useSystemHosts);
  take(out.respectRules, r.respectRules);
  take(out.ipv6, r.ipv6);
  take(out.defaultNameserver, r.defaultNameserver);
  take(out.enhancedMode, r.enhancedMode);
  take(out.fakeIpRange, r.fakeIpRange);
  take(out.fakeIpFilter, r.fakeIpFilter);
  take(out.nameserverPolicy, r.nameserverPolicy);
  take(out.nameserver, r.nameserver);
  take(out.fallback, r.fallback);
  take(out.proxyServerNameserver, r.proxyServerNameserver);
  take(out.fallbackFilter, r.fallbackFilter);
  return out;
}

}  // namespace quorvex

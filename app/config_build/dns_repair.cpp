/*
 * Derives from a typed DNS or hosts rejection which of the user's overrides to undo.
 * computeDnsRepair chooses by the error's kind and, for hosts, cuts the refused value or domain
 * out of the message to find the entries; withoutRepairedHosts then takes those entries out of a
 * copy of the overrides. The functions keep no state between calls, so a repair can be computed
 * again and compared with isSameDnsRepair.
 */
#include "config_build/dns_repair.h"

#include <QRegularExpression>

namespace quorvex {

namespace {

constexpr std::string_view kNotValid = " is not a valid value";
constexpr std::string_view kCycle = ", there is a cycle in domain name mapping";

// The text in front of the ending, which may be empty; nullopt when the message ends otherwise.
std::optional<QString> textBefore(const std::string& message, std::string_view ending) {
  if (!message.ends_with(ending)) return std::nullopt;
  return QString::fromStdString(message.substr(0, message.size() - ending.size()));
}

}  // namespace

QString dnsRepairKindName(DnsRepairKind kind) {
  return kind == DnsRepairKind::disableDns ? QStringLiteral("disableDns") : QStringLiteral("removeHosts");
}

QString renderHostsValueForError(const QString& value) {
  static const QRegularExpression separators(QStringLiteral("[, ;]+"));
  const QStringList parts = value.split(separators, Qt::SkipEmptyParts);
  if (parts.size() < 2) return value;
  return QLatin1Char('[') + parts.join(QLatin1Char(' ')) + QLatin1Char(']');
}

std::optional<DnsRepair> computeDnsRepair(const CoreConfigError& error, const ClashConfig& overrides,
                                          bool overrideDns) {
  if (!error.dnsKind) return std::nullopt;
  switch (*error.dnsKind) {
    case CoreDnsErrorKind::dns:
      if (!overrideDns) return std::nullopt;
      // A default repair means disableDns with no entries.
      return DnsRepair{};
    case CoreDnsErrorKind::dnsPrefix: {
      if (!overrideDns || !error.dnsDetail) return std::nullopt;
      const QString prefix = QString::fromStdString(*error.dnsDetail);
      // A range that TUN routes as well is not only the DNS block's.
      if (prefix != overrides.dns.fakeIpRange || overrides.tun.routeAddress.contains(prefix))
        return std::nullopt;
      return DnsRepair{};
    }
    case CoreDnsErrorKind::hosts: {
      DnsRepair repair{DnsRepairKind::removeHosts, {}};
      if (auto bad = textBefore(error.message, kNotValid)) {
        // The message names the value but not the domain, so every entry that prints this way is
        // taken.
        for (const auto& [key, value] : overrides.hosts)
          if (renderHostsValueForError(value) == *bad) repair.entries.insert(key, value);
      } else if (auto domain = textBefore(error.message, kCycle)) {
        if (const QString* value = overrides.hosts.find(*domain)) repair.entries.insert(*domain, *value);
      }
      // Nothing in the overrides matches, so there is nothing to delete and no repair is offered.
      if (repair.entries.isEmpty()) return std::nullopt;
      return repair;
    }
  }
  return std::nullopt;
}

// The order of the entries does not matter: with equal sizes, finding each of a's keys in b with
// the same value is enough.
bool isSameDnsRepair(const DnsRepair& a, const std::optional<DnsRepair>& b) {
  if (!b || a.kind != b->kind || a.entries.size() != b->entries.size()) return false;
  for (const auto& [key, value] : a.entries) {
    const QString* other = b->entries.find(key);
    if (!other || *other != value) return false;
  }
  return true;
}

// Takes the overrides by value, so the caller's settings stay as they are until it stores the
// result.
ClashConfig withoutRepairedHosts(ClashConfig overrides, const DnsRepair& repair) {
  for (const auto& [key, value] : repair.entries) overrides.hosts.remove(key);
  return overrides;
}

bool isLanHostsRefusal(const CoreConfigError& error) { return error.message == "lan is not a valid value"; }

}  // namespace quorvex

#pragma once
// The one-step repair of the user's own DNS settings after the core refused
// them: turn the DNS override off, or delete exactly the hosts entries it
// refused. Pure: the failure panel asks these, confirms and saves.
#include <QString>
#include <optional>

#include "config_build/core_config_error.h"
#include "foundation/json/ordered_map.h"
#include "models/clash_config.h"

namespace quorvex {

enum class DnsRepairKind { disableDns, removeHosts };

struct DnsRepair {
  DnsRepairKind kind = DnsRepairKind::disableDns;
  // The refused hosts entries (key to value); empty for disableDns.
  OrderedMap<QString, QString> entries;
  bool operator==(const DnsRepair&) const = default;
};

// "disableDns" or "removeHosts", for log lines.
QString dnsRepairKindName(DnsRepairKind kind);

// How the core prints a hosts value in its error: a value of two or more
// addresses (split at commas, spaces and semicolons) as "[a b]", any other
// as it stands.
QString renderHostsValueForError(const QString& value);

// The repair that fits the refused configuration under the present
// settings; none when none applies.
std::optional<DnsRepair> computeDnsRepair(const CoreConfigError& error, const ClashConfig& overrides,
                                          bool overrideDns);

// a and b repair the same thing (b present, same kind, same entries).
bool isSameDnsRepair(const DnsRepair& a, const std::optional<DnsRepair>& b);

// The overrides with the repair's hosts entries removed; every other field kept.
ClashConfig withoutRepairedHosts(ClashConfig overrides, const DnsRepair& repair);

// True when the core's message is exactly the refusal of the value "lan".
bool isLanHostsRefusal(const CoreConfigError& error);

}  // namespace quorvex

#pragma once
// The preferences configuration building reads: the two service-controlled
// sniffer switches and the user's system-only DNS rescue. A store that
// cannot be read answers the defaults.
#include <QCoro/QCoroTask>

#include <optional>

namespace quorvex {

// "client_sniffer_remote_enabled": the sniffer injection may run (default on).
QCoro::Task<bool> snifferRemoteEnabled();
// "client_sniffer_override_destination": the injected block's
// override-destination (default on).
QCoro::Task<bool> snifferOverrideDestination();
// "client_strip_dns_rescue": resolve every name through the system (default off).
QCoro::Task<bool> readStripDnsRescue();
// The same switch read at once from an open store; none while it is not open.
std::optional<bool> storedStripDnsRescue();

// Each answers whether the preferences file now holds the value.
QCoro::Task<bool> setSnifferRemoteEnabled(bool value);
QCoro::Task<bool> setSnifferOverrideDestination(bool value);
QCoro::Task<bool> writeStripDnsRescue(bool value);

}  // namespace quorvex

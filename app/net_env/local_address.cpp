/*
 * Picks the one address to show for this computer and keeps it current in the state. A refresh
 * clears the shown value and starts the settle timer; the lookup that follows orders the
 * interfaces, publishes the first usable address and starts the retry timer when there is none.
 * Both timers end in the same lookup.
 */
#include "net_env/local_address.h"

#include <QHostAddress>
#include <algorithm>

#include "foundation/logging/app_log.h"
#include "state/state_container.h"

namespace quorvex {

namespace {

bool isIpv4(const QString& address) {
  QHostAddress parsed;
  return parsed.setAddress(address) && parsed.protocol() == QAbstractSocket::IPv4Protocol;
}

// Case is ignored. "wlan" and "wi-fi" match anywhere in the name, "en0" and "eth0" only as the
// whole name, so "WLAN 2" counts and "eth1" does not.
bool preferredInterface(const QString& name) {
  const QString lower = name.toLower();
  return lower.contains(QStringLiteral("wlan")) || lower.contains(QStringLiteral("wi-fi")) ||
         lower == QStringLiteral("en0") || lower == QStringLiteral("eth0");
}

bool hasIpv4(const InterfaceAddresses& entry) {
  return std::any_of(entry.addresses.cbegin(), entry.addresses.cend(), isIpv4);
}

}  // namespace

bool interfaceBefore(const InterfaceAddresses& a, const InterfaceAddresses& b) {
  const bool pa = preferredInterface(a.name);
  const bool pb = preferredInterface(b.name);
  // The name outranks the address family: eth0 with only IPv6 still goes before tun0 with IPv4.
  if (pa != pb) return pa;
  return hasIpv4(a) && !hasIpv4(b);
}

bool addressBefore(const QString& a, const QString& b) {
  return isIpv4(a) && !isIpv4(b);
}

QString firstLocalAddress(QList<InterfaceAddresses> interfaces) {
  // By name first, so that interfaces the ordering holds equal keep a fixed order.
  std::sort(interfaces.begin(), interfaces.end(),
            [](const InterfaceAddresses& a, const InterfaceAddresses& b) { return a.name < b.name; });
  std::stable_sort(interfaces.begin(), interfaces.end(), interfaceBefore);
  for (InterfaceAddresses& entry : interfaces) {
    if (entry.loopback || !entry.up || entry.addresses.isEmpty()) continue;
    std::sort(entry.addresses.begin(), entry.addresses.end());
    std::stable_sort(entry.addresses.begin(), entry.addresses.end(), addressBefore);
    return entry.addresses.first();
  }
  return QString();
}

LocalAddressWatch::LocalAddressWatch(StateContainer& state, std::function<QList<InterfaceAddresses>()> lookup,
                                     Timing timing)
    : state_(state), lookup_(std::move(lookup)), timing_(timing) {
  settle_.setSingleShot(true);
  retry_.setSingleShot(true);
  QObject::connect(&settle_, &QTimer::timeout, &settle_, [this] { lookUp(); });
  QObject::connect(&retry_, &QTimer::timeout, &retry_, [this] { lookUp(); });
}

LocalAddressWatch::~LocalAddressWatch() = default;

void LocalAddressWatch::refresh() {
  // A retry left pending could publish an address during the settle time. Another call within that
  // time restarts the settle timer, so a burst of changes ends in one lookup.
  retry_.stop();
  state_.localIpProvider.set(std::nullopt);
  settle_.start(timing_.settle);
}

void LocalAddressWatch::lookUp() {
  QString address;
  try {
    // A throw leaves the address empty, so a failed lookup is published and retried like one that
    // found nothing.
    address = firstLocalAddress(lookup_());
  } catch (const std::exception& error) {
    appLog(QStringLiteral("[lan-access] updateLocalIp 失败: %1").arg(QString::fromUtf8(error.what())),
           LogLevel::warning);
  }
  state_.localIpProvider.set(address);
  // Nothing found ends in "no network" and looks again later.
  if (address.isEmpty()) retry_.start(timing_.retry);
}

}  // namespace quorvex

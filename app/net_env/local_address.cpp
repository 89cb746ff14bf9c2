#include "net_env/local_address.h"

#include <algorithm>

#include "foundation/logging/app_log.h"
#include "state/state_container.h"

namespace quorvex {

QString firstLocalAddress(QList<InterfaceAddresses> interfaces) {
  std::sort(interfaces.begin(), interfaces.end(),
            [](const InterfaceAddresses& a, const InterfaceAddresses& b) { return a.name < b.name; });
  for (InterfaceAddresses& entry : interfaces) {
    if (entry.loopback || !entry.up || entry.addresses.isEmpty()) continue;
    std::sort(entry.addresses.begin(), entry.addresses.end());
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
  retry_.stop();
  state_.localIpProvider.set(std::nullopt);
  settle_.start(timing_.settle);
}

void LocalAddressWatch::lookUp() {
  QString address;
  try {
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

#include "net_env/local_address.h"

#include <QHostAddress>
#include <QNetworkInformation>
#include <QNetworkInterface>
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

QList<InterfaceAddresses> systemInterfaces() {
  QList<InterfaceAddresses> out;
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    InterfaceAddresses entry;
    entry.name = nic.name();
    entry.loopback = nic.flags().testFlag(QNetworkInterface::IsLoopBack);
    entry.up = nic.flags().testFlag(QNetworkInterface::IsUp) && nic.flags().testFlag(QNetworkInterface::IsRunning);
    for (const QNetworkAddressEntry& address : nic.addressEntries())
      if (!address.ip().isLoopback()) entry.addresses << address.ip().toString();
    out << entry;
  }
  return out;
}

LocalAddressWatch::LocalAddressWatch(StateContainer& state, std::function<QList<InterfaceAddresses>()> lookup,
                                     Timing timing)
    : state_(state), lookup_(std::move(lookup)), timing_(timing) {
  settle_.setSingleShot(true);
  retry_.setSingleShot(true);
  QObject::connect(&settle_, &QTimer::timeout, &settle_, [this] { lookUp(); });
  QObject::connect(&retry_, &QTimer::timeout, &retry_, [this] { lookUp(); });
}

LocalAddressWatch::~LocalAddressWatch() { QObject::disconnect(reachability_); }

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

void LocalAddressWatch::followReachability() {
  if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return;
  QNetworkInformation* info = QNetworkInformation::instance();
  if (!info) return;
  reachability_ = QObject::connect(info, &QNetworkInformation::reachabilityChanged, &settle_, [this](auto reachability) {
    appLog(QStringLiteral("connectivityChanged %1").arg(int(reachability)));
    refresh();
  });
}

}  // namespace quorvex

#pragma once
// This computer's local address as the dashboard shows it: none while it
// is looked up, the empty text when no interface has one, else the first
// address. A lookup that found nothing is tried again later, and the
// network-change listener looks again on every change.
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>

#include "platform/network_state.h"

namespace quorvex {

class StateContainer;

// Wi-Fi and the first wired interface ("wlan", "wi-fi", "en0", "eth0")
// come first, then interfaces with an IPv4 address; otherwise equal.
bool interfaceBefore(const InterfaceAddresses& a, const InterfaceAddresses& b);
// IPv4 addresses before the others.
bool addressBefore(const QString& a, const QString& b);
// The first address of the first interface that is up and not loopback,
// in that ordering (ties by name), IPv4 first; "" when there is none.
QString firstLocalAddress(QList<InterfaceAddresses> interfaces);

class LocalAddressWatch {
 public:
  struct Timing {
    std::chrono::milliseconds settle{300};  // none shown this long before the lookup
    std::chrono::milliseconds retry{30000};  // again after a lookup that found nothing
  };
  LocalAddressWatch(StateContainer& state, std::function<QList<InterfaceAddresses>()> lookup, Timing timing);
  LocalAddressWatch(StateContainer& state, std::function<QList<InterfaceAddresses>()> lookup)
      : LocalAddressWatch(state, std::move(lookup), Timing{}) {}
  ~LocalAddressWatch();
  // Shows none, then the lookup's answer after the settle time.
  void refresh();

 private:
  void lookUp();
  StateContainer& state_;
  std::function<QList<InterfaceAddresses>()> lookup_;
  Timing timing_;
  QTimer settle_;
  QTimer retry_;
};

}  // namespace quorvex

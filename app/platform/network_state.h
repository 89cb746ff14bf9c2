#pragma once
// What kinds of network the machine is on, and a report on every change.
// NetworkManager on the system bus answers it (its active connections and
// each one's type, followed through PropertiesChanged and the owner of its
// name); without NetworkManager the interface listing is read every 5 s.
//
//   NetworkStateSource network(QDBusConnection::systemBus());
//   network.kinds.subscribe([](const NetworkKinds& now) { ... });
//   network.start();
//
// A list holds each kind once, in the enum's order; no network is {none}.
// A failed or unanswered NetworkManager read ends in the listing's answer.
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>

#include "foundation/async/generation.h"
#include "foundation/json/enum_desc.h"
#include "foundation/observable_value.h"

class QDBusMessage;
class QDBusServiceWatcher;

namespace quorvex {

QV_ENUM(NetworkKind, wifi, ethernet, mobile, bluetooth, vpn, other, none);
using NetworkKinds = QList<NetworkKind>;

// "[wifi, ethernet]"
QString networkKindsText(const NetworkKinds& kinds);
// The kind of a NetworkManager connection type ("802-11-wireless", ...).
NetworkKind kindOfConnectionType(const QString& type);
// Sorted, each once; {none} when empty.
NetworkKinds normalisedKinds(NetworkKinds kinds);
// Any kind other than none.
bool hasNetwork(const NetworkKinds& kinds);

struct InterfaceAddresses {
  QString name;
  bool loopback = false;
  bool up = true;
  QStringList addresses;
};

// The machine's interfaces and their addresses.
QList<InterfaceAddresses> systemInterfaces();
// The kinds the interfaces' names tell: interfaces that are up, not
// loopback and hold an address; container and bridge links are not counted.
NetworkKinds kindsFromInterfaces(const QList<InterfaceAddresses>& interfaces);

class NetworkStateSource : public QObject {
  Q_OBJECT
 public:
  struct Options {
    std::chrono::milliseconds listingPeriod{5000};
    std::chrono::milliseconds callTimeout{1000};
    std::function<QList<InterfaceAddresses>()> interfaces = systemInterfaces;
  };
  explicit NetworkStateSource(QDBusConnection bus, Options options);
  explicit NetworkStateSource(QDBusConnection bus) : NetworkStateSource(std::move(bus), Options{}) {}
  ~NetworkStateSource() override;

  // Idempotent; the first answer follows shortly.
  void start();
  bool started() const { return started_; }
  // Whether NetworkManager (rather than the listing) answers now.
  bool followsNetworkManager() const { return viaManager_; }
  // The current kinds: set on every change (never to an equal list). Empty
  // before the first answer.
  ObservableValue<NetworkKinds> kinds;

 private slots:
  void onPropertiesChanged(const QDBusMessage& message);

 private:
  void ownerChanged(const QString& owner);
  void readManager();
  void readListing();
  void publish(NetworkKinds next);

  QDBusConnection bus_;
  Options options_;
  bool started_ = false;
  bool viaManager_ = false;
  bool hasKinds_ = false;
  Generation reads_;
  QDBusServiceWatcher* watcher_ = nullptr;
  QTimer listing_;
};

}  // namespace quorvex

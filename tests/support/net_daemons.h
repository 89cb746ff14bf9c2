#pragma once
// The system's network daemons as the Wi-Fi name and network-state code
// meet them: one private dbus-daemon for the test process, made the system
// bus (DBUS_SYSTEM_BUS_ADDRESS, before anything opens it), and a fake that
// plays NetworkManager, iwd and ConnMan on it from a table the case fills;
// plus a fake `nmcli` put first on PATH.
//
//   FakeNetDaemons* net = FakeNetDaemons::shared();
//   if (!net) GTEST_SKIP() << "no dbus-daemon";
//   net->reset();
//   net->nmWifiDevice("/dev/1", "/ap/1", QByteArray("home"));
//   net->own(kNetworkManager);
//
// A case that changes the table while code under test reads it sees the
// change at the next read: the fake answers from the table as it stands.
#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

#include "support/private_bus.h"

namespace quorvex::test {

inline const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString kIwd = QStringLiteral("net.connman.iwd");
inline const QString kConnMan = QStringLiteral("net.connman");

class FakeNetDaemons {
 public:
  // Null where dbus-daemon or the fake cannot start.
  static FakeNetDaemons* shared();

  const QString& address() const { return bus_.address(); }
  // A Qt connection of the test's own to the bus.
  QDBusConnection qtBus();

  // One command line to the fake (see fake_netd.c); true on "ok".
  bool send(const QString& line);
  // Empties the table, releases the three names, restores nmcli.
  void reset();
  bool own(const QString& name) { return send(QStringLiteral("own ") + name); }
  bool release(const QString& name) { return send(QStringLiteral("release ") + name); }

  // NetworkManager's device list and one device with its access point.
  void nmDevices(const QStringList& paths);
  void nmDevice(const QString& path, quint32 type, quint32 state, const QString& accessPoint = QStringLiteral("/"));
  void nmAccessPoint(const QString& path, const QByteArray& ssid);
  // NetworkManager's active connections, each with its type.
  void nmActive(const QList<std::pair<QString, QString>>& pathAndType, bool signal = true);
  // iwd: one station connected to a network of that name ("/" for none).
  void iwdStation(const QString& station, const QString& network, const QString& name);
  // ConnMan: services as (type, state, name).
  void connmanServices(const QList<std::tuple<QString, QString, QString>>& services);

  // The fake nmcli's answer (none: it fails), or that it hangs.
  void nmcliAnswers(const std::optional<QByteArray>& output);
  void nmcliHangs();

 private:
  FakeNetDaemons() = default;
  bool startAll();
  PrivateBus bus_;
  QProcess fake_;
};

// GVariant text of a byte array.
QString gvariantBytes(const QByteArray& bytes);

}  // namespace quorvex::test

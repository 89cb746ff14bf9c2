/*
 * Starts a private bus and the fake daemon process, then turns the helper calls into command lines
 * for that process. startAll goes in the order bus, bus address, fake, PATH, so PATH changes only
 * once the fake has said ready. Table changes and name ownership go through send, one line out and
 * one answer back, with values written as GVariant text. The nmcli helpers bypass it and set
 * environment variables, which processes started later inherit.
 */
#include "support/net_daemons.h"

#include <sys/prctl.h>

#include <QDBusConnection>
#include <csignal>

namespace quorvex::test {
namespace {

// Backslashes are replaced first; the other way round, those added before quotes would be doubled.
// The text it's becomes 'it\'s'.
QString quoted(const QString& text) {
  QString out = text;
  out.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
  return u'\'' + out + u'\'';
}

}  // namespace

// The bytes of hi give @ay [byte 0x68,0x69]; no bytes give @ay [], where the prefix alone supplies
// the type. uchar keeps bytes from 0x80 up from turning negative.
QString gvariantBytes(const QByteArray& bytes) {
  QStringList parts;
  for (char c : bytes) parts << QStringLiteral("0x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
  return QStringLiteral("@ay [") + (parts.isEmpty() ? QString() : QStringLiteral("byte ") + parts.join(u',')) + u']';
}

// The outcome of the first call is kept, a failure included, so later calls return null without
// another try.
FakeNetDaemons* FakeNetDaemons::shared() {
  static FakeNetDaemons* daemons = [] {
    auto* made = new FakeNetDaemons;
    if (!made->startAll()) {
      delete made;
      return static_cast<FakeNetDaemons*>(nullptr);
    }
    return made;
  }();
  return daemons;
}

bool FakeNetDaemons::startAll() {
  if (!bus_.available() || !bus_.start()) return false;
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().toUtf8());
  // The kernel ties this signal to the thread that starts the child, so the first shared() call
  // belongs on a thread that lasts as long as the fake is needed.
  fake_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  fake_.start(QStringLiteral(QUORVEX_FAKE_NETD_PATH), {bus_.address()});
  if (!fake_.waitForReadyRead(5000)) return false;
  if (fake_.readLine().trimmed() != "ready") return false;
  qputenv("PATH", QByteArray(QUORVEX_FAKE_NMCLI_DIR) + ':' + qgetenv("PATH"));
  return true;
}

QDBusConnection FakeNetDaemons::qtBus() {
  static int made = 0;
  // connectToBus returns the existing connection for a name it knows; the counter makes each one
  // new.
  return QDBusConnection::connectToBus(address(), QStringLiteral("fake-net-%1").arg(++made));
}

bool FakeNetDaemons::send(const QString& line) {
  fake_.write(line.toUtf8() + '\n');
  fake_.waitForBytesWritten(5000);
  while (!fake_.canReadLine())
    if (!fake_.waitForReadyRead(5000)) return false;
  return fake_.readLine().trimmed() == "ok";
}

void FakeNetDaemons::reset() {
  send(QStringLiteral("clear"));
  for (const QString& name : {kNetworkManager, kIwd, kConnMan}) release(name);
  nmcliAnswers(std::nullopt);
}

void FakeNetDaemons::nmDevices(const QStringList& paths) {
  // The path /dev/1 gives (@ao [objectpath '/dev/1'],): the last comma makes a one-element tuple,
  // and @ao types a list that may be empty.
  QStringList items;
  for (const QString& path : paths) items << QStringLiteral("objectpath ") + quoted(path);
  send(QStringLiteral("method /org/freedesktop/NetworkManager org.freedesktop.NetworkManager GetDevices (@ao [%1],)")
           .arg(items.join(u',')));
}

void FakeNetDaemons::nmDevice(const QString& path, quint32 type, quint32 state, const QString& accessPoint) {
  const QString device = QStringLiteral("org.freedesktop.NetworkManager.Device");
  send(QStringLiteral("quietprop %1 %2 DeviceType uint32 %3").arg(path, device).arg(type));
  send(QStringLiteral("quietprop %1 %2 State uint32 %3").arg(path, device).arg(state));
  send(QStringLiteral("quietprop %1 %2.Wireless ActiveAccessPoint objectpath %3").arg(path, device, quoted(accessPoint)));
}

void FakeNetDaemons::nmAccessPoint(const QString& path, const QByteArray& ssid) {
  send(QStringLiteral("quietprop %1 org.freedesktop.NetworkManager.AccessPoint Ssid %2").arg(path, gvariantBytes(ssid)));
}

void FakeNetDaemons::nmActive(const QList<std::pair<QString, QString>>& pathAndType, bool signal) {
  QStringList paths;
  // Types are set before the list, so code that wakes on the list's signal can already read them.
  for (const auto& [path, type] : pathAndType) {
    send(QStringLiteral("quietprop %1 org.freedesktop.NetworkManager.Connection.Active Type %2").arg(path, quoted(type)));
    paths << QStringLiteral("objectpath ") + quoted(path);
  }
  send(QStringLiteral("%1 /org/freedesktop/NetworkManager org.freedesktop.NetworkManager ActiveConnections @ao [%2]")
           .arg(signal ? QStringLiteral("prop") : QStringLiteral("quietprop"), paths.join(u',')));
}

void FakeNetDaemons::iwdStation(const QString& station, const QString& network, const QString& name) {
  send(QStringLiteral("method / org.freedesktop.DBus.ObjectManager GetManagedObjects "
                      "(@a{oa{sa{sv}}} {objectpath %1: {'net.connman.iwd.Station': {'ConnectedNetwork': <objectpath %2>}}},)")
           .arg(quoted(station), quoted(network)));
  if (network != QLatin1String("/"))
    send(QStringLiteral("quietprop %1 net.connman.iwd.Network Name %2").arg(network, quoted(name)));
}

void FakeNetDaemons::connmanServices(const QList<std::tuple<QString, QString, QString>>& services) {
  QStringList items;
  // Numbers the object paths s1, s2 and so on. The number fills %1 first, then one call fills %2
  // to %4 in a single pass, so a service name containing %3 stays as it is.
  int n = 0;
  for (const auto& [type, state, name] : services)
    items << QStringLiteral("(objectpath '/net/connman/service/s%1', {'Type': <%2>, 'State': <%3>, 'Name': <%4>})")
                 .arg(++n)
                 .arg(quoted(type), quoted(state), quoted(name));
  send(QStringLiteral("method / net.connman.Manager GetServices (@a(oa{sv}) [%1],)").arg(items.join(u',')));
}

void FakeNetDaemons::nmcliAnswers(const std::optional<QByteArray>& output) {
  // A hang set earlier would otherwise outlast the new answer.
  qunsetenv("FAKE_NMCLI_HANG");
  if (output) qputenv("FAKE_NMCLI_OUTPUT", *output);
  else qunsetenv("FAKE_NMCLI_OUTPUT");
}

void FakeNetDaemons::nmcliHangs() { qputenv("FAKE_NMCLI_HANG", "1"); }

}  // namespace quorvex::test

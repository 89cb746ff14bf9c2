/*
 * Keeps one observable list of network kinds up to date from two sources. start asks who owns the
 * NetworkManager name and watches for changes of owner; ownerChanged then chooses between reading
 * the manager on its signals and reading the interface listing on a timer. Both paths end in
 * publish, which normalises the list and drops repeats. Manager reads are asynchronous and may
 * overlap, so each holds a lease from reads_ and its result counts only while that lease is
 * current.
 */
#include "platform/network_state.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QHostAddress>
#include <QNetworkInterface>
#include <algorithm>
#include <memory>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {
namespace {

const QString kManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

QDBusPendingCall getProperty(QDBusConnection& bus, const QString& path, const QString& interface,
                             const QString& name, std::chrono::milliseconds timeout) {
  QDBusMessage call = QDBusMessage::createMethodCall(kManager, path, kProperties, QStringLiteral("Get"));
  call << interface << name;
  return bus.asyncCall(call, int(timeout.count()));
}

// An invalid QVariant stands for every failure: an error reply, a timeout, or a reply that does
// not carry a variant. Callers test the type of the result instead of an error.
QVariant unwrap(const QDBusPendingCall& done) {
  QDBusPendingReply<QDBusVariant> reply = done;
  if (reply.isError()) return {};
  return reply.value().variant();
}

}  // namespace

QString networkKindsText(const NetworkKinds& kinds) {
  QStringList names;
  for (NetworkKind kind : kinds) names << memberName(kind);
  return u'[' + names.join(QStringLiteral(", ")) + u']';
}

NetworkKind kindOfConnectionType(const QString& type) {
  if (type == QLatin1String("802-11-wireless") || type == QLatin1String("wifi-p2p")) return NetworkKind::wifi;
  if (type == QLatin1String("802-3-ethernet") || type == QLatin1String("pppoe")) return NetworkKind::ethernet;
  if (type == QLatin1String("gsm") || type == QLatin1String("cdma")) return NetworkKind::mobile;
  if (type == QLatin1String("bluetooth")) return NetworkKind::bluetooth;
  if (type == QLatin1String("vpn") || type == QLatin1String("wireguard") || type == QLatin1String("tun"))
    return NetworkKind::vpn;
  return NetworkKind::other;
}

// Sorting comes first because std::unique removes only neighbouring duplicates. {vpn, wifi, wifi}
// becomes {wifi, vpn}; {none, ethernet} becomes {ethernet}, since none may only stand alone.
NetworkKinds normalisedKinds(NetworkKinds kinds) {
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  if (kinds.size() > 1) kinds.removeAll(NetworkKind::none);
  if (kinds.isEmpty()) kinds << NetworkKind::none;
  return kinds;
}

bool hasNetwork(const NetworkKinds& kinds) {
  return std::any_of(kinds.begin(), kinds.end(), [](NetworkKind k) { return k != NetworkKind::none; });
}

QList<InterfaceAddresses> systemInterfaces() {
  QList<InterfaceAddresses> out;
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    InterfaceAddresses entry;
    entry.name = nic.name();
    entry.loopback = nic.flags().testFlag(QNetworkInterface::IsLoopBack);
    // Both flags are needed: an interface can be switched on (IsUp) without being operational
    // (IsRunning), as with a cable unplugged.
    entry.up = nic.flags().testFlag(QNetworkInterface::IsUp) && nic.flags().testFlag(QNetworkInterface::IsRunning);
    for (const QNetworkAddressEntry& address : nic.addressEntries())
      if (!address.ip().isLoopback()) entry.addresses << address.ip().toString();
    out << entry;
  }
  return out;
}

NetworkKinds kindsFromInterfaces(const QList<InterfaceAddresses>& interfaces) {
  static const QStringList virtualLinks = {QStringLiteral("docker"), QStringLiteral("veth"), QStringLiteral("virbr"),
                                           QStringLiteral("br-"), QStringLiteral("lxc")};
  NetworkKinds kinds;
  for (const InterfaceAddresses& face : interfaces) {
    if (face.loopback || !face.up || face.addresses.isEmpty()) continue;
    const QString& n = face.name;
    // Skipped before the names are matched, as these links would otherwise count as other and
    // report a network on a machine that only runs containers. So "docker0" adds nothing, "enp3s0"
    // adds ethernet, and "br0" still adds other because the prefix is "br-".
    if (std::any_of(virtualLinks.begin(), virtualLinks.end(), [&](const QString& p) { return n.startsWith(p); }))
      continue;
    if (n.startsWith(QLatin1String("wl"))) kinds << NetworkKind::wifi;
    else if (n.startsWith(QLatin1String("en")) || n.startsWith(QLatin1String("eth"))) kinds << NetworkKind::ethernet;
    else if (n.startsWith(QLatin1String("ww"))) kinds << NetworkKind::mobile;
    else if (n.startsWith(QLatin1String("bn"))) kinds << NetworkKind::bluetooth;
    else if (n.startsWith(QLatin1String("tun")) || n.startsWith(QLatin1String("tap")) || n.startsWith(QLatin1String("wg")))
      kinds << NetworkKind::vpn;
    else kinds << NetworkKind::other;
  }
  return normalisedKinds(kinds);
}

NetworkStateSource::NetworkStateSource(QDBusConnection bus, Options options)
    : bus_(std::move(bus)), options_(std::move(options)) {
  // Only the period is set here; the timer runs from the moment ownerChanged finds no manager.
  listing_.setInterval(int(options_.listingPeriod.count()));
  connect(&listing_, &QTimer::timeout, this, [this] { readListing(); });
}

NetworkStateSource::~NetworkStateSource() = default;

void NetworkStateSource::start() {
  if (started_) return;
  started_ = true;
  // The watcher reports changes only, so the present owner is asked for separately below. Watching
  // starts before that question, so a manager that appears in between is not missed.
  watcher_ = new QDBusServiceWatcher(kManager, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& owner) { ownerChanged(owner); });
  // Every object of the manager: the manager's own list and each active
  // connection's type.
  bus_.connect(kManager, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
               SLOT(onPropertiesChanged(QDBusMessage)));
  QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
  ask << kManager;
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(ask, int(options_.callTimeout.count())), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    QDBusPendingReply<QString> reply = *done;
    // An error, which is also the reply when nobody owns the name, counts as no owner and starts
    // the listing.
    ownerChanged(reply.isError() ? QString() : reply.value());
  });
}

// Reached from the first owner query and from each later change of owner. An empty owner means
// that the manager is gone. A restart of the manager passes through here as well and leads to a
// fresh read.
void NetworkStateSource::ownerChanged(const QString& owner) {
  viaManager_ = !owner.isEmpty();
  if (viaManager_) {
    listing_.stop();
    readManager();
  } else {
    reads_.bump();  // a read of the manager that left is void
    // Read at once, as the timer's first tick comes only after a full period.
    readListing();
    listing_.start();
  }
}

// The subscription covers all paths of the manager, so changes on other interfaces, such as those
// of its devices, arrive here too and are ignored. The changed values in the message are not used:
// any relevant change reads the whole state again.
void NetworkStateSource::onPropertiesChanged(const QDBusMessage& message) {
  if (!viaManager_ || message.arguments().isEmpty()) return;
  const QString interface = message.arguments().first().toString();
  if (interface == kManager || interface == kActive) readManager();
}

// Reads in two steps: the list of active connections, then the type of each one in parallel.
// Taking a new lease voids the read before it, so when signals come in a burst only the newest
// read may publish, whatever order the replies arrive in.
void NetworkStateSource::readManager() {
  const Lease generation = reads_.next();
  auto* pending = new QDBusPendingCallWatcher(
      getProperty(bus_, kManagerPath, kManager, QStringLiteral("ActiveConnections"), options_.callTimeout), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    if (!generation.isCurrent()) return;
    const QVariant value = unwrap(*done);
    // A failed read gives an invalid value, which cannot convert. The listing then answers this
    // once; its timer stays stopped and the next signal asks the manager again.
    if (!value.canConvert<QDBusArgument>()) {
      readListing();
      return;
    }
    const QList<QDBusObjectPath> paths = qdbus_cast<QList<QDBusObjectPath>>(value.value<QDBusArgument>());
    // Shared by the replies of one read; the last of them to arrive decides. With two connections
    // waiting goes 2, 1, 0, and only the step to 0 can publish.
    struct Round {
      int waiting = 0;
      bool failed = false;
      NetworkKinds kinds;
    };
    auto round = std::make_shared<Round>();
    round->waiting = int(paths.size());
    if (paths.isEmpty()) {
      // Without this answer an empty list would start no type reads, and nothing would ever
      // publish.
      publish({NetworkKind::none});
      return;
    }
    for (const QDBusObjectPath& path : paths) {
      auto* typeRead = new QDBusPendingCallWatcher(
          getProperty(bus_, path.path(), kActive, QStringLiteral("Type"), options_.callTimeout), this);
      connect(typeRead, &QDBusPendingCallWatcher::finished, this,
              [this, generation, round](QDBusPendingCallWatcher* typeDone) {
                typeDone->deleteLater();
                const QVariant type = unwrap(*typeDone);
                // One unreadable type, for instance of a connection that closed meanwhile, spoils
                // the whole round: a partial list could report a network as lost.
                if (type.typeId() != QMetaType::QString) round->failed = true;
                // The loopback connection of newer managers is no network.
                else if (type.toString() != QLatin1String("loopback"))
                  round->kinds << kindOfConnectionType(type.toString());
                // The count must go down before the lease is looked at, so that it stays right for
                // every reply. If loopback was the only connection, kinds is empty here and
                // publish turns it into {none}.
                if (--round->waiting > 0 || !generation.isCurrent()) return;
                if (round->failed) readListing();
                else publish(round->kinds);
              });
    }
  });
}

void NetworkStateSource::readListing() {
  QList<InterfaceAddresses> faces;
  try {
    faces = options_.interfaces();
  } catch (...) {
    appLog(QStringLiteral("[network] interface listing failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
    // The last published kinds stay in place; a failed listing is not reported as a lost network.
    return;
  }
  publish(kindsFromInterfaces(faces));
}

// Both sources pass through here, so subscribers get a normalised list and hear nothing when a new
// read finds the same kinds.
void NetworkStateSource::publish(NetworkKinds next) {
  next = normalisedKinds(std::move(next));
  if (hasKinds_ && kinds.value() == next) return;
  hasKinds_ = true;
  kinds.set(std::move(next));
}

}  // namespace quorvex

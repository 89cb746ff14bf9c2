// The portal's global shortcuts against a fake portal on a private D-Bus
// session bus (a real dbus-daemon): one session, the current list bound
// with the triggers, and an activation reaching the bound action.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "support/private_bus.h"
#include "shell/desktop/global_hotkeys.h"

namespace quorvex::test {
namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Answers the calls sent to the portal's path and records what the client asked for. CreateSession
// fills the token and the sender, BindShortcuts the session and the list, and activate sends a
// signal back with that session.
class FakePortal final : public QDBusVirtualObject {
 public:
  explicit FakePortal(QDBusConnection bus) : bus_(bus) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false leaves calls on other interfaces to Qt's own error reply, and they stay out
    // of the recorded calls.
    if (message.interface() != kShortcuts) return false;
    calls << message.member();
    if (message.member() == QLatin1String("CreateSession")) {
      const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
      sessionToken = options.value(QStringLiteral("session_handle_token")).toString();
      // For a received message the service is the caller's unique bus name, from which the session
      // path is checked later.
      sender = message.service();
    } else if (message.member() == QLatin1String("BindShortcuts")) {
      session = qdbus_cast<QDBusObjectPath>(message.arguments().value(0)).path();
      bound = qdbus_cast<QList<PortalShortcut>>(message.arguments().value(1));
    }
    // Both methods get the same fixed request path and no Response signal follows, so this test
    // passes only with a backend that goes on to bind without one.
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/request/1")))));
    return true;
  }
  // Uses the session path recorded by BindShortcuts, so it must not be called before a list was
  // bound.
  void activate(const QString& id) {
    QDBusMessage signal = QDBusMessage::createSignal(kPortalPath, kShortcuts, QStringLiteral("Activated"));
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1) << QVariantMap();
    bus_.send(signal);
  }
  QDBusConnection bus_;
  QStringList calls;
  QString sessionToken;
  QString sender;
  QString session;
  QList<PortalShortcut> bound;
};

class PortalHotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves out the test body, but TearDown still runs, so it has to cope with a bus
    // that was not started.
    if (!bus_.available()) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(bus_.start());
    address_ = bus_.address();
    registerPortalTypes();
  }
  void TearDown() override {
    // Qt keeps named connections for the whole process. Dropping them by name lets a later test
    // open the same names on a new bus.
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    bus_.stop();
  }
  PrivateBus bus_;
  QString address_;
};

TEST_F(PortalHotkeysTest, BindsTheListInOneSessionAndDeliversActivations) {
  QDBusConnection portalBus = QDBusConnection::connectToBus(address_, QStringLiteral("portal"));
  ASSERT_TRUE(portalBus.isConnected());
  FakePortal portal(portalBus);
  // The object is in place before the service name is taken, so a client that sees the name can
  // already call it.
  ASSERT_TRUE(portalBus.registerVirtualObject(kPortalPath, &portal));
  ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

  // A second connection under its own name makes the client a separate peer, and its calls really
  // cross the bus.
  QDBusConnection clientBus = QDBusConnection::connectToBus(address_, QStringLiteral("client"));
  QList<HotAction> ran;
  GlobalHotkeys hotkeys(makePortalHotKeyBackend(clientBus), [&ran](HotAction a) { ran << a; });
  HotKeyBinding view;
  view.action = HotAction::view;
  view.key = 0x00070004;
  view.modifiers = {KeyboardModifier::control, KeyboardModifier::alt};
  HotKeyBinding tun;
  tun.action = HotAction::tun;
  tun.key = 0x0007003b;  // F2
  tun.modifiers = {KeyboardModifier::meta};
  hotkeys.setBindings({view, tun});

  // The replies and the bind arrive over the bus, so the event loop must run while waiting. Both
  // ends live on this thread.
  ASSERT_TRUE(QTest::qWaitFor([&] { return portal.bound.size() == 2; }, 5000));
  EXPECT_EQ(portal.calls.count(QStringLiteral("CreateSession")), 1);
  // The reply never names the session, so the client must derive the path itself. A sender :1.5
  // with the token t gives a path ending in session/1_5/t.
  EXPECT_EQ(portal.session, QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                                .arg(portal.sender.mid(1).replace(u'.', u'_'), portal.sessionToken));
  EXPECT_EQ(portal.bound[0].properties.value(QStringLiteral("preferred_trigger")).toString(), "CTRL+ALT+a");
  EXPECT_EQ(portal.bound[1].properties.value(QStringLiteral("preferred_trigger")).toString(), "LOGO+F2");

  // The id comes from the bound list, so the signal can be traced to tun, the second binding.
  portal.activate(portal.bound[1].id);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ran.isEmpty(); }, 5000));
  EXPECT_EQ(ran, QList<HotAction>{HotAction::tun});
}

}  // namespace
}  // namespace quorvex::test

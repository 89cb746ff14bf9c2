// The tray host followed on a private session bus (a real dbus-daemon):
// the watcher name's owner there at start, appearing later, going away by
// release and by its process's connection closing.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "support/private_bus.h"
#include "shell/tray/tray_host.h"
#include "shell/tray/tray_service.h"
#include "foundation/async/clock.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

class TrayHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.available()) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(bus_.start());
    address_ = bus_.address();
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    bus_.stop();
  }
  QDBusConnection panel() { return QDBusConnection::connectToBus(address_, QStringLiteral("panel")); }
  QDBusConnection client() { return QDBusConnection::connectToBus(address_, QStringLiteral("client")); }
  const QString name = QString::fromLatin1(kStatusNotifierWatcher);
  PrivateBus bus_;
  QString address_;
};

TEST_F(TrayHostTest, FollowsTheHostAppearingAndGoing) {
  QDBusConnection panelBus = panel();
  ASSERT_TRUE(panelBus.isConnected());
  TrayHostWatcher host(client());
  QSignalSpy changes(&host, &TrayHostWatcher::presenceChanged);
  EXPECT_FALSE(host.present());

  ASSERT_TRUE(panelBus.registerService(name));
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.present(); }, 5000));
  ASSERT_TRUE(panelBus.unregisterService(name));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !host.present(); }, 5000));
  EXPECT_EQ(changes.size(), 2);
  EXPECT_EQ(changes.at(0).at(0).toBool(), true);
  EXPECT_EQ(changes.at(1).at(0).toBool(), false);
}

TEST_F(TrayHostTest, AHostThereAtStartIsSeenAndItsConnectionClosingEndsIt) {
  {
    QDBusConnection panelBus = panel();
    ASSERT_TRUE(panelBus.registerService(name));
  }
  TrayHostWatcher host(client());
  EXPECT_TRUE(host.present());
  // The panel crashes: its connection goes and the name with it.
  QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !host.present(); }, 5000));
}

// The picture and the menu the client shows, as a tray host would be told them.
class RecordingTray final : public TrayPlugin {
 public:
  void setContextMenu(const QList<TrayMenuItem>& items) override { menus << items.size(); }
  void setIcon(const QString& path) override { icons << path; }
  void destroyIcon() override {}
  void popUpContextMenu() override {}
  QStringList icons;
  QList<int> menus;
};

// A tray host that starts after the client (a panel restart, an extension
// turned on later) is shown the item with its menu; its going changes nothing.
TEST_F(TrayHostTest, AHostAppearingLaterIsShownTheItemAndItsMenu) {
  TempHome home;  // the menu's texts
  QDBusConnection panelBus = panel();
  TrayHostWatcher host(client());
  auto plugin = std::make_unique<RecordingTray>();
  RecordingTray* tray = plugin.get();
  SystemClock clock;
  TrayServicePorts ports;
  ports.clock = &clock;
  ports.executableDir = QStringLiteral("/opt/quorvex");
  ports.environment = [] { return QProcessEnvironment(); };
  ports.isRegularFile = [](const QString&) { return false; };
  TrayService service(std::move(plugin), ports);
  service.followHost(&host);
  TrayMenuModel model;
  model.siteUrl = QStringLiteral("https://example.test");
  service.installTrayMenu(model);
  ASSERT_EQ(tray->icons.size(), 1);
  const int menuItems = tray->menus.last();

  ASSERT_TRUE(panelBus.registerService(name));
  ASSERT_TRUE(QTest::qWaitFor([&] { return tray->icons.size() == 2; }, 5000));
  EXPECT_EQ(tray->icons.last(), tray->icons.first()) << "the same picture";
  EXPECT_EQ(tray->menus.last(), menuItems) << "and the same menu";
  ASSERT_TRUE(panelBus.unregisterService(name));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !host.present(); }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(tray->icons.size(), 2);
  // After the tray is taken down a new host is shown nothing.
  service.disposeTrayMenu();
  ASSERT_TRUE(panelBus.registerService(name));
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.present(); }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(tray->icons.size(), 2);
}

TEST_F(TrayHostTest, NoSessionBusMeansNoHost) {
  TrayHostWatcher host(QDBusConnection(QStringLiteral("never-connected")));
  EXPECT_FALSE(host.present());
}

}  // namespace
}  // namespace quorvex::test

// The session bus connected on a worker ahead of its users: the interface
// thread gets that same connection (one on the bus, however the two calls
// fall), and with no bus both end at once, not connected. The bus is
// chosen by the environment before the process's first connection, so a
// case needs a process of its own (as ctest runs every case); run after
// another case that connected, it skips.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>

#include "support/private_bus.h"
#include "shell/desktop/session_bus_warmup.h"
#include "shell/tray/tray_host.h"

namespace quorvex::test {
namespace {

// Whether this process already made (or tried) its session connection.
bool sessionConnectionMade() {
  return !QDBusConnection(QStringLiteral("qt_default_session_bus")).name().isEmpty();
}

// The connections on the bus other than the daemon's own.
int clientConnections(const QDBusConnection& bus) {
  int count = 0;
  for (const QString& name : bus.interface()->registeredServiceNames().value())
    if (name.startsWith(QLatin1Char(':'))) ++count;
  return count;
}

struct OnBusCase {
  const char* name;
  bool waitForWarmup;  // the interface thread asks after the warm-up ended, or at once
};

class SessionBusWarmupOnBus : public ::testing::TestWithParam<OnBusCase> {
 protected:
  void SetUp() override {
    if (sessionConnectionMade()) GTEST_SKIP() << "this process's session connection was made before the case";
    if (!bus_.available()) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(bus_.start());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8());
  }
  PrivateBus bus_;
};

TEST_P(SessionBusWarmupOnBus, TheInterfaceThreadGetsTheOneConnectionTheWorkerMade) {
  QFuture<void> warming = warmSessionBus();
  if (GetParam().waitForWarmup) warming.waitForFinished();
  QDBusConnection bus = QDBusConnection::sessionBus();
  warming.waitForFinished();
  ASSERT_TRUE(bus.isConnected());
  const QString self = bus.baseService();
  // A second warm-up and a second ask find the same connection.
  warmSessionBus().waitForFinished();
  EXPECT_EQ(QDBusConnection::sessionBus().baseService(), self);
  EXPECT_EQ(clientConnections(bus), 1);
  // Its users work on it: the tray host is asked there.
  TrayHostWatcher host;
  EXPECT_FALSE(host.present());
}

INSTANTIATE_TEST_SUITE_P(Order, SessionBusWarmupOnBus,
                         ::testing::Values(OnBusCase{"AfterTheWarmup", true}, OnBusCase{"RacingIt", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionBusWarmup, WithoutABusBothEndNotConnected) {
  if (sessionConnectionMade()) GTEST_SKIP() << "this process's session connection was made before the case";
  QTemporaryDir dir;
  qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.path() + "/no-bus").toUtf8());
  warmSessionBus().waitForFinished();
  EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
  TrayHostWatcher host;
  EXPECT_FALSE(host.present());
}

}  // namespace
}  // namespace quorvex::test

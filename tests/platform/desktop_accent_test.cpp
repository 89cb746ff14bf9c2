// The desktop's accent colour over a private session bus (a real
// dbus-daemon), with a small stand-in for the desktop portal's settings
// that answers as each kind of portal does.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include "platform/desktop_accent.h"
#include "support/private_bus.h"
#include "support/wait.h"

namespace quorvex::test {

struct PortalRgb {
  double r = 0, g = 0, b = 0;
};

}  // namespace quorvex::test

Q_DECLARE_METATYPE(quorvex::test::PortalRgb)

namespace quorvex::test {

QDBusArgument& operator<<(QDBusArgument& arg, const PortalRgb& c) {
  arg.beginStructure();
  arg << c.r << c.g << c.b;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalRgb& c) {
  arg.beginStructure();
  arg >> c.r >> c.g >> c.b;
  arg.endStructure();
  return arg;
}

namespace {

// How the stand-in answers.
enum class Portal {
  readOne,        // a current portal: ReadOne gives v((ddd))
  readOnly,       // an old one: ReadOne unknown, Read gives v(v((ddd)))
  unset,          // the desktop has no accent: out-of-range components
  notFound,       // the key is unknown to the portal
  wrongType,      // a text where the colour should be
  silent,         // takes the call and never answers
};

class SettingsStandIn : public QDBusVirtualObject {
 public:
  Portal mode = Portal::readOne;
  PortalRgb colour{0.2, 0.4, 0.6};
  QStringList calls;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.portal.Settings")) return false;
    calls << message.member() + u' ' + message.arguments().value(0).toString() + u' ' +
                 message.arguments().value(1).toString();
    const QVariant value = mode == Portal::wrongType ? QVariant(QStringLiteral("blue")) : QVariant::fromValue(colour);
    QDBusMessage reply;
    if (mode == Portal::silent) return true;
    if (mode == Portal::notFound) {
      reply = message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no"));
    } else if (message.member() == QLatin1String("ReadOne")) {
      reply = mode == Portal::readOnly
                  ? message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                             QStringLiteral("no ReadOne"))
                  : message.createReply(QVariant::fromValue(QDBusVariant(value)));
    } else {
      reply = message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value)))));
    }
    connection.send(reply);
    return true;
  }
};

class DesktopAccentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qDBusRegisterMetaType<PortalRgb>();
    if (!bus_.available() || !bus_.start()) GTEST_SKIP() << "no dbus-daemon";
    client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_.address(), QStringLiteral("accent-client")));
    portalBus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_.address(), QStringLiteral("accent-portal")));
    ASSERT_TRUE(client_->isConnected() && portalBus_->isConnected());
  }
  void TearDown() override {
    client_.reset();
    portalBus_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("accent-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("accent-portal"));
  }
  void startPortal() {
    ASSERT_TRUE(portalBus_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    ASSERT_TRUE(portalBus_->registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal_));
  }
  std::optional<QColor> read(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return waitRethrow(readDesktopAccentColor(*client_, timeout));
  }

  PrivateBus bus_;
  std::unique_ptr<QDBusConnection> client_;
  std::unique_ptr<QDBusConnection> portalBus_;
  SettingsStandIn portal_;
};

TEST_F(DesktopAccentTest, EachKindOfPortalAnswer) {
  startPortal();
  struct Case {
    const char* name;
    Portal mode;
    PortalRgb colour;
    std::optional<QColor> want;
    QStringList calls;
  };
  const QString readOne = QStringLiteral("ReadOne org.freedesktop.appearance accent-color");
  const QString readOld = QStringLiteral("Read org.freedesktop.appearance accent-color");
  const std::vector<Case> cases = {
      {"ReadOne", Portal::readOne, {0.2, 0.4, 0.6}, QColor::fromRgbF(0.2f, 0.4f, 0.6f), {readOne}},
      {"the edges of the range", Portal::readOne, {0.0, 1.0, 0.0}, QColor(0, 255, 0), {readOne}},
      {"Read on an old portal", Portal::readOnly, {1.0, 0.5, 0.0}, QColor::fromRgbF(1.0f, 0.5f, 0.0f), {readOne, readOld}},
      {"no accent set", Portal::unset, {-1.0, -1.0, -1.0}, std::nullopt, {readOne}},
      {"one component out of range", Portal::unset, {0.5, 1.5, 0.5}, std::nullopt, {readOne}},
      {"the key unknown", Portal::notFound, {0.2, 0.4, 0.6}, std::nullopt, {readOne}},
      {"a text instead of a colour", Portal::wrongType, {0.2, 0.4, 0.6}, std::nullopt, {readOne}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    portal_.mode = c.mode;
    portal_.colour = c.colour;
    portal_.calls.clear();
    EXPECT_EQ(read(), c.want);
    EXPECT_EQ(portal_.calls, c.calls);
  }
}

TEST_F(DesktopAccentTest, WithoutAnAnsweringPortalTheReadEndsWithNone) {
  // Nobody owns the portal's name on this bus (where this machine could
  // start a real portal for it, that portal would answer instead).
  const QDBusMessage names = client_->call(QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
  if (!names.arguments().value(0).toStringList().contains(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    EXPECT_EQ(read(), std::nullopt);
  }
  // A portal that takes the call and never answers: the read's own bound ends it.
  startPortal();
  portal_.mode = Portal::silent;
  EXPECT_EQ(read(std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_EQ(portal_.calls.size(), 1);
  // A bus that is not there.
  EXPECT_EQ(waitRethrow(readDesktopAccentColor(QDBusConnection(QStringLiteral("never-connected")))), std::nullopt);
}

}  // namespace
}  // namespace quorvex::test

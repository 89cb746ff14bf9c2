// The real client in a desktop session of its own: a private X server and
// session bus with a stand-in tray host. The window is mapped on the X
// server, the tray item registers with the host, and its menu's quit ends
// the client and its core; without a tray host, closing the window does.
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>
#include <QStandardPaths>
#include <cstring>
#include <functional>

#include "client_process_fixture.h"
#include "support/eventually.h"

// The accent colour as the desktop portal sends it: three doubles.
struct PortalAccent {
  // The wire order is r, g, b. The client turns the fractions into bytes: 0.2, 0.4 and 0.6 become
  // 51, 102 and 153, which is the #336699 one test waits for.
  double r = 0, g = 0, b = 0;
};
// Lets a QVariant carry the type. Sending it over D-Bus also needs the two operators below and the
// qDBusRegisterMetaType call in offerAccentColour.
Q_DECLARE_METATYPE(PortalAccent)

QDBusArgument& operator<<(QDBusArgument& arg, const PortalAccent& c) {
  // The structure brackets make this one value of signature (ddd); without them the three doubles
  // would go out as separate values.
  arg.beginStructure();
  arg << c.r << c.g << c.b;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalAccent& c) {
  // Reads the fields in the order they are written above. The tests only send the colour, but
  // qDBusRegisterMetaType needs both directions to compile.
  arg.beginStructure();
  arg >> c.r >> c.g >> c.b;
  arg.endStructure();
  return arg;
}

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::ClientProcessTest;
using test::kReady;

// Serves as the bus name a host claims; the interface name in the introspection text below must
// stay the same string.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// The desktop's tray host as the toolkit finds it on the session bus.
class TrayHost : public QDBusVirtualObject {
 public:
  // A QDBusConnection is a handle to a shared connection, so this copy answers on the one the
  // fixture opened.
  explicit TrayHost(QDBusConnection bus) : bus_(std::move(bus)) {}
  // Registrations in order of arrival, duplicates kept, so a client that registers twice shows up
  // as two entries.
  QStringList items;

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierWatcher\">"
        "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
        "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
        "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
        "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
        "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
        "</interface>");
  }
  // Dispatches on the member name alone, so the watcher's own methods and the standard property
  // calls share one path. True means the reply was sent here; false leaves the message to QtDBus.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    const QString member = message.member();
    if (member == QLatin1String("RegisterStatusNotifierItem")) {
      QString service = message.arguments().value(0).toString();
      // An item may name only its path; then the sender is the service.
      if (service.startsWith(u'/')) service = message.service();
      // The item is stored before the reply goes out, so a client that has its answer is already
      // in the list.
      items << service;
      bus_.send(message.createReply());
      return true;
    }
    // Accepted but not recorded: the property below reports a registered host in any case.
    if (member == QLatin1String("RegisterStatusNotifierHost")) {
      bus_.send(message.createReply());
      return true;
    }
    if (member == QLatin1String("Get")) {
      // Get takes the interface first and the property name second, hence argument 1. The reply
      // has to be a D-Bus variant, so the value is wrapped in QDBusVariant and not sent as its
      // bare type.
      bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(property(message.arguments().value(1).toString())))));
      return true;
    }
    if (member == QLatin1String("GetAll")) {
      // A QVariantMap is marshalled as a{sv}, which wraps each value itself, so no QDBusVariant is
      // needed here.
      QVariantMap all;
      for (const char* name : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
        all.insert(QString::fromLatin1(name), property(QString::fromLatin1(name)));
      bus_.send(message.createReply(all));
      return true;
    }
    return false;
  }

 private:
  // The C++ type chosen here decides the type on the wire: QStringList gives as, bool gives b and
  // int gives i, which must match the introspection text.
  QVariant property(const QString& name) const {
    if (name == QLatin1String("RegisteredStatusNotifierItems")) return items;
    if (name == QLatin1String("IsStatusNotifierHostRegistered")) return true;
    if (name == QLatin1String("ProtocolVersion")) return 0;
    return {};
  }
  QDBusConnection bus_;
};

// One entry of the exported menu. The id is what a click must name later, and the children make
// the menu a tree.
struct MenuNode {
  int id = 0;
  QVariantMap properties;
  QList<MenuNode> children;
};

// Reads one (ia{sv}av) structure. A QDBusArgument is read front to back, so the calls must follow
// that order exactly. Each child arrives as a variant holding another such structure, which the
// recursion reads; an entry with an empty child array ends it.
MenuNode readMenuNode(const QDBusArgument& arg) {
  MenuNode node;
  arg.beginStructure();
  arg >> node.id >> node.properties;
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    node.children << readMenuNode(child.variant().value<QDBusArgument>());
  }
  arg.endArray();
  arg.endStructure();
  return node;
}

// The id of the entry whose label (without its mnemonic mark) is one of `labels`.
std::optional<int> findEntry(const MenuNode& node, const QStringList& labels) {
  // Both mnemonic marks are dropped, so "_Quit" and "&Quit" each compare as "Quit". An entry
  // without a label compares as an empty string.
  QString label = node.properties.value(QStringLiteral("label")).toString();
  label.remove(u'_').remove(u'&');
  if (labels.contains(label)) return node.id;
  // Searches depth first and stops at the first match. The condition tests whether an id is
  // present, not its value, so an id of 0 would still count as found.
  for (const MenuNode& child : node.children)
    if (auto id = findEntry(child, labels)) return id;
  return std::nullopt;
}

// Calls `each` with every mapped top-level window and its name on the display.
void forEachMappedWindow(const QByteArray& display,
                         const std::function<void(xcb_connection_t*, xcb_window_t, const QString&)>& each) {
  // xcb_connect returns an object even on failure, and that object must be released too. Callers
  // then see no windows at all, the same as on an empty display.
  xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  // Only the first screen is looked at; the fixture starts its X server with screen 0 alone.
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // Without a window manager nothing reparents the client's windows, so the top-level ones are
  // direct children of the root.
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      // A window can vanish between the tree query and this one. The reply is then null and the
      // window counts as not mapped.
      xcb_get_window_attributes_reply_t* attrs =
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
      const bool mapped = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attrs);
      if (!mapped) continue;
      // The length is in 32-bit units, so up to 1024 bytes of the name are read. A window without
      // a name still gives a reply, with length 0, and is passed on with an empty name.
      xcb_get_property_reply_t* name = xcb_get_property_reply(
          c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
      if (name)
        each(c, children[i],
             QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name)),
                               xcb_get_property_value_length(name)));
      free(name);
    }
    // The children array points into this reply, so it can be freed only after the loop.
    free(tree);
  }
  // A round trip, not a flush: the server may drop requests it has not
  // handled yet when the connection closes, and a sent close went with them.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// The mapped top-level windows' names on the display.
QStringList mappedWindowNames(const QByteArray& display) {
  // Each call opens its own connection and takes a fresh snapshot, which is why tests poll it. An
  // unreachable server and a display without windows both give an empty list.
  QStringList names;
  forEachMappedWindow(display, [&](xcb_connection_t*, xcb_window_t, const QString& name) { names << name; });
  return names;
}

// The 0 asks the server to create the atom if it does not exist yet, so an unknown name is no
// error. The length leaves out the terminating zero. A failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return a;
}

// The size of the named window; none when it is not mapped. Without a
// window manager, `resizeTo` resizes it as a user's drag would.
std::optional<QSize> windowSize(const QByteArray& display, const QString& windowName,
                                std::optional<QSize> resizeTo = std::nullopt) {
  // Stays empty unless a mapped window has the name; if several share it, the last one visited
  // decides.
  std::optional<QSize> size;
  forEachMappedWindow(display, [&](xcb_connection_t* c, xcb_window_t window, const QString& name) {
    if (name != windowName) return;
    if (resizeTo) {
      // The values must stand in the order of their mask bits, lowest first: width, then height.
      const uint32_t values[] = {static_cast<uint32_t>(resizeTo->width()), static_cast<uint32_t>(resizeTo->height())};
      xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
      xcb_flush(c);
    }
    // Asked on the same connection after the resize, so the server handles it second. The answer
    // is the server's size for the window and does not show that the client has taken notice of
    // it.
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (geometry) size = QSize(geometry->width, geometry->height);
    free(geometry);
  });
  return size;
}

// What a window manager sends when the user closes the window; false when
// no such window is mapped.
bool askToClose(const QByteArray& display, const QString& windowName) {
  bool sent = false;
  forEachMappedWindow(display, [&](xcb_connection_t* c, xcb_window_t window, const QString& name) {
    if (name != windowName) return;
    // Zeroed first, so the data words that are not set below go out as 0.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 makes the server treat the payload as 32-bit words, matching the data32 fields.
    event.format = 32;
    event.window = window;
    event.type = atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask and no propagation the server delivers the event to the client that
    // created the window, whatever events it selected.
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // Says only that the request was issued. Whether the client acts on it is for the caller to
    // wait for, as closeOnce does.
    sent = true;
  });
  return sent;
}

// The desktop portal's settings, answering the accent colour only.
class PortalSettings : public QDBusVirtualObject {
 public:
  PortalSettings(QDBusConnection bus, PortalAccent accent) : bus_(std::move(bus)), accent_(accent) {}
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    // Calls on another interface at this path are left to QtDBus.
    if (message.interface() != QLatin1String("org.freedesktop.portal.Settings")) return false;
    // value() gives an empty string for a missing argument, so a call with too few arguments ends
    // in the NotFound reply below.
    const QStringList asked{message.arguments().value(0).toString(), message.arguments().value(1).toString()};
    // Everything except this one key gets an explicit error, so the caller has its answer at once
    // and does not run into a timeout.
    if (message.member() != QLatin1String("ReadOne") ||
        asked != QStringList{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color")}) {
      bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QString()));
      return true;
    }
    // The inner QVariant holds the colour, QDBusVariant makes it a D-Bus variant, and the outer
    // QVariant is the reply's argument. The client receives a v that contains (ddd).
    bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(accent_)))));
    return true;
  }

 private:
  QDBusConnection bus_;
  PortalAccent accent_;
};

// Builds the session in order of need: X server, bus, the test's own connection, then the tray
// host. TearDown goes the other way. The host and the portal live in this process, so they answer
// only while its event loop runs; tests wait with eventually for that reason.
class DesktopSessionTest : public ClientProcessTest {
 protected:
  void SetUp() override {
    ClientProcessTest::SetUp();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    // A skip here leaves out the test body, but TearDown still runs. It therefore checks the
    // connection and each process before touching them.
    if (xvfb.isEmpty() || daemon.isEmpty()) GTEST_SKIP() << "needs Xvfb and dbus-daemon";
    // A display number nobody holds.
    for (int n = 90 + static_cast<int>(QCoreApplication::applicationPid() % 400); n < 990; ++n) {
      if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
          !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
        display_ = QStringLiteral(":%1").arg(n).toLatin1();
        socket_ = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        break;
      }
    }
    // Empty when the search found no free number.
    ASSERT_FALSE(display_.isEmpty());
    // With TCP off the server is reached through its Unix socket, the path kept in socket_. The
    // screen has room for the 1010x730 window the size test asks for.
    xserver_.start(xvfb, {QString::fromLatin1(display_), QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(xserver_.waitForStarted(5000));
    // A started process is not yet a listening one; the socket file is the sign that clients can
    // connect.
    ASSERT_TRUE(test::eventually([&] { return QFile::exists(socket_); }, 10s)) << "Xvfb did not come up";

    // Keeps the daemon's error output away from stdout, where the next line read must be the
    // address.
    bus_.setProcessChannelMode(QProcess::SeparateChannels);
    // Without a fork the daemon stays this QProcess's child, so TearDown can end it.
    bus_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(bus_.waitForStarted(5000));
    // Waits for a complete line, so that a half-written address is not taken.
    ASSERT_TRUE(test::eventually([&] { return bus_.canReadLine(); }, 10s)) << "no session bus";
    busAddress_ = QString::fromUtf8(bus_.readLine()).trimmed();
    // The connection has a name of its own and goes to the private bus, so nothing is registered
    // on the session bus of whoever runs the tests. TearDown disconnects by the same name.
    connection_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(busAddress_, QStringLiteral("desktop-session-test")));
    ASSERT_TRUE(connection_->isConnected()) << connection_->lastError().message().toStdString();
    // Leaves the watcher's name without an owner, which is what a desktop without a tray looks
    // like on the bus.
    if (!withTrayHost_) return;
    host_ = std::make_unique<TrayHost>(*connection_);
    // The object goes up before the name is claimed: a client may call as soon as it sees the
    // name, and must find the object there.
    ASSERT_TRUE(connection_->registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), host_.get()));
    ASSERT_TRUE(connection_->registerService(kWatcher));
  }
  // Answers the accent colour on this session's bus from now on; the
  // desktop's "unset" is a colour out of range.
  void offerAccentColour(PortalAccent accent) {
    // Registers the two operators with QtDBus; without this the reply could not be marshalled. It
    // has to come before the first answer.
    qDBusRegisterMetaType<PortalAccent>();
    portal_ = std::make_unique<PortalSettings>(*connection_, accent);
    ASSERT_TRUE(connection_->registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal_.get()));
    ASSERT_TRUE(connection_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  }
  void TearDown() override {
    ClientProcessTest::TearDown();
    if (connection_) {
      // QtDBus holds plain pointers to the host and the portal, so both are unregistered while
      // they still exist.
      if (portal_) connection_->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
      connection_->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
      QDBusConnection::disconnectFromBus(QStringLiteral("desktop-session-test"));
      connection_.reset();
    }
    for (QProcess* p : {&bus_, &xserver_}) {
      // Also true for a process that was never started, as after a skip.
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      // Asks first and kills after five seconds; the last wait collects the process in both cases.
      if (!p->waitForFinished(5000)) p->kill();
      p->waitForFinished(2000);
    }
  }
  // Points the client at the private display and bus, so it neither opens a window on the real
  // desktop nor finds a real tray.
  QProcess& startOnDesktop() {
    return start({{"QT_QPA_PLATFORM", "xcb"},
                  {"DISPLAY", QString::fromLatin1(display_)},
                  {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
                  {"XDG_CURRENT_DESKTOP", ""}});
  }
  // Waits with the event loop running, so that the stand-in host answers.
  // The log keeps earlier runs: a second client waits for the second line.
  bool waitForLogServing(const QString& fragment, std::chrono::milliseconds limit = 30s, int times = 1) {
    return test::eventually([&] { return log().count(fragment) >= times; }, limit);
  }

  // SetUp reads this, so a derived fixture has to change it in its constructor.
  bool withTrayHost_ = true;
  QByteArray display_;
  QString socket_;
  QProcess xserver_;
  QProcess bus_;
  QString busAddress_;
  std::unique_ptr<QDBusConnection> connection_;
  std::unique_ptr<TrayHost> host_;
  std::unique_ptr<PortalSettings> portal_;
};

TEST_F(DesktopSessionTest, TheWindowIsMappedAndQuitFromTheTrayEndsClientAndCore) {
  QProcess& client = startOnDesktop();
  ASSERT_TRUE(waitForLogServing(kReady)) << log().toStdString() << client.readAll().toStdString();
  // The ready line does not prove that the window is on screen, so the X server is asked as well.
  ASSERT_TRUE(test::eventually([&] { return mappedWindowNames(display_).contains(QStringLiteral("Quorvex")); }, 10s))
      << mappedWindowNames(display_).join(", ").toStdString();
  // Taken while the client is up, so that the same process can be checked once the client has
  // ended.
  const qint64 core = corePid();
  ASSERT_GT(core, 0);
  EXPECT_TRUE(alive(core));

  // The tray item registers with the host and exports its menu.
  ASSERT_TRUE(test::eventually([&] { return !host_->items.isEmpty(); }, 20s)) << log().toStdString();
  // Changes of the tray's picture keep the one item: no blink, no new place.
  test::spinFor(1500ms);
  // The host keeps every registration, so a client that registered again during the wait would
  // make this 2.
  EXPECT_EQ(host_->items.size(), 1) << host_->items.join(", ").toStdString();
  const QString item = host_->items.back();
  QDBusMessage menuPath = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("Get"));
  menuPath.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
  const QDBusMessage pathReply = connection_->call(menuPath, QDBus::Block, 5000);
  ASSERT_EQ(pathReply.type(), QDBusMessage::ReplyMessage) << pathReply.errorMessage().toStdString();
  const QString menu =
      pathReply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
  ASSERT_FALSE(menu.isEmpty());

  // Filled in by the lambda below; it may be dereferenced only after that assertion has passed.
  std::optional<int> quit;
  ASSERT_TRUE(test::eventually(
      [&] {
        QDBusMessage layout = QDBusMessage::createMethodCall(item, menu, QStringLiteral("com.canonical.dbusmenu"),
                                                             QStringLiteral("GetLayout"));
        // Asks from the root entry 0, with depth -1 for the whole tree and an empty list for all
        // properties.
        layout.setArguments({0, -1, QStringList()});
        const QDBusMessage reply = connection_->call(layout, QDBus::Block, 5000);
        // An error or a short reply counts as not yet, and the query is repeated until the limit.
        // The layout is the second value, after the revision number.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return false;
        // Accepts the English and the Chinese label, so the test does not depend on the language
        // the client starts in.
        quit = findEntry(readMenuNode(reply.arguments().at(1).value<QDBusArgument>()),
                         {QStringLiteral("Quit"), QString::fromUtf8("退出")});
        return quit.has_value();
      },
      10s))
      << "no quit entry in the tray menu";

  QDBusMessage click = QDBusMessage::createMethodCall(item, menu, QStringLiteral("com.canonical.dbusmenu"),
                                                      QStringLiteral("Event"));
  // The signature must be isvu: the data goes in a variant, and 0u makes the timestamp unsigned,
  // where a plain 0 would be sent as i.
  click.setArguments({*quit, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
  // Not waited for, as the click ends the very process that would reply.
  connection_->call(click, QDBus::NoBlock);

  // Polls with the event loop running, not with waitForFinished, so the host can still answer the
  // client while it shuts down.
  ASSERT_TRUE(test::eventually([&] { return client.state() == QProcess::NotRunning; }, 20s)) << log().toStdString();
  EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client.exitCode(), 0) << client.readAll().toStdString();
  EXPECT_TRUE(log().contains("[exit] core stopped")) << log().toStdString();
  EXPECT_FALSE(alive(core)) << "the core outlived the client";
  EXPECT_FALSE(mappedWindowNames(display_).contains(QStringLiteral("Quorvex")));
  EXPECT_FALSE(QFile::exists(support() + "/runtime_logs/last_run.alive"));
}

// The desktop's accent colour becomes the theme's seed at start; without a
// portal that answers it the default seed stays.
TEST_F(DesktopSessionTest, TheDesktopsAccentColourSeedsTheTheme) {
  // Must come before the client starts, because the colour is read at start.
  offerAccentColour({0.2, 0.4, 0.6});
  QProcess& client = startOnDesktop();
  ASSERT_TRUE(waitForLogServing(QStringLiteral("[theme] seed #336699"))) << log().toStdString()
                                                                          << client.readAll().toStdString();
  ASSERT_TRUE(waitForLogServing(kReady)) << log().toStdString();
}

TEST_F(DesktopSessionTest, WithoutAnAccentTheDefaultSeedStays) {
  // Each component lies outside 0 to 1, so the portal does answer, but with no usable colour.
  offerAccentColour({-1, -1, -1});
  QProcess& client = startOnDesktop();
  ASSERT_TRUE(waitForLogServing(kReady)) << log().toStdString() << client.readAll().toStdString();
  // Proves that the portal was asked and its answer refused; the missing seed line alone would
  // also fit a client that never asked.
  EXPECT_TRUE(log().contains("[accent] the desktop portal reports no accent colour")) << log().toStdString();
  EXPECT_FALSE(log().contains("[theme] seed")) << log().toStdString();
}

// A desktop without a tray: a hidden window could never come back, so
// closing it quits through the staged exit.
class DesktopWithoutTrayTest : public DesktopSessionTest {
 protected:
  DesktopWithoutTrayTest() { withTrayHost_ = false; }
  // One close, as a window manager sends it, ends the client.
  void closeOnce(QProcess& client) {
    // False when the window is not mapped, so callers first wait until it is.
    ASSERT_TRUE(askToClose(display_, QStringLiteral("Quorvex"))) << mappedWindowNames(display_).join(", ").toStdString();
    ASSERT_TRUE(test::eventually([&] { return client.state() == QProcess::NotRunning; }, 30s))
        << mappedWindowNames(display_).join(", ").toStdString() << client.readAll().toStdString();
  }
  // The preferences file is JSON whose "quorvex.config" value is a string holding JSON again,
  // hence the two parses. Anything missing on the way yields an empty object, whose numbers read
  // as 0.
  QJsonObject storedWindow() const {
    QFile prefs(support() + "/shared_preferences.json");
    if (!prefs.open(QIODevice::ReadOnly)) return {};
    const QString config = QJsonDocument::fromJson(prefs.readAll()).object().value("quorvex.config").toString();
    return QJsonDocument::fromJson(config.toUtf8()).object().value("windowProps").toObject();
  }
};

TEST_F(DesktopWithoutTrayTest, ClosingTheWindowEndsClientAndCore) {
  QProcess& client = startOnDesktop();
  ASSERT_TRUE(waitForLogServing(kReady)) << log().toStdString() << client.readAll().toStdString();
  ASSERT_TRUE(test::eventually([&] { return mappedWindowNames(display_).contains(QStringLiteral("Quorvex")); }, 10s))
      << mappedWindowNames(display_).join(", ").toStdString();
  const qint64 core = corePid();
  ASSERT_GT(core, 0);

  closeOnce(client);
  EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client.exitCode(), 0) << client.readAll().toStdString();
  EXPECT_TRUE(log().contains("[exit] no tray host to return from; closing quits")) << log().toStdString();
  EXPECT_TRUE(log().contains("[exit] core stopped")) << log().toStdString();
  EXPECT_FALSE(alive(core)) << "the core outlived the client";
  EXPECT_FALSE(QFile::exists(support() + "/runtime_logs/last_run.alive"));
}

// A tray host that starts after the client (a panel restart, a tray
// extension switched on later) gets the client's item.
TEST_F(DesktopWithoutTrayTest, AHostThatAppearsLaterGetsTheTrayItem) {
  QProcess& client = startOnDesktop();
  ASSERT_TRUE(waitForLogServing(kReady)) << log().toStdString() << client.readAll().toStdString();
  ASSERT_TRUE(test::eventually([&] { return mappedWindowNames(display_).contains(QStringLiteral("Quorvex")); }, 10s));
  // The steps SetUp left out, taken only now that the client is running and has found no host.
  host_ = std::make_unique<TrayHost>(*connection_);
  ASSERT_TRUE(connection_->registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), host_.get()));
  ASSERT_TRUE(connection_->registerService(kWatcher));
  EXPECT_TRUE(test::eventually([&] { return !host_->items.isEmpty(); }, 20s)) << log().toStdString();
  EXPECT_TRUE(waitForLogServing(QStringLiteral("[tray-icon] tray host appeared"), 5s));
}

// Silent launch on a desktop without a tray: a hidden window could never be
// brought back, so the window opens anyway.
TEST_F(DesktopWithoutTrayTest, SilentLaunchWithoutATrayHostStillShowsTheWindow) {
  // The first run only serves to leave a stored configuration that can be edited below.
  QProcess& first = startOnDesktop();
  ASSERT_TRUE(waitForLogServing(kReady)) << log().toStdString();
  ASSERT_TRUE(test::eventually([&] { return mappedWindowNames(display_).contains(QStringLiteral("Quorvex")); }, 10s));
  closeOnce(first);
  {
    QFile prefs(support() + "/shared_preferences.json");
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(prefs.readAll()).object();
    prefs.close();
    QJsonObject config = QJsonDocument::fromJson(root.value("quorvex.config").toString().toUtf8()).object();
    // Stops here if the client stored nothing, since the edit would otherwise write a
    // configuration with a single setting.
    ASSERT_FALSE(config.isEmpty());
    QJsonObject app = config.value("appSettingProps").toObject();
    app.insert("silentLaunch", true);
    config.insert("appSettingProps", app);
    // The configuration goes back as a string, not as a nested object, in the form it was read.
    root.insert("quorvex.config", QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is flushed and closed as the block ends, before the second client starts and reads
    // it.
    prefs.write(QJsonDocument(root).toJson());
  }
  QProcess& second = startOnDesktop();
  ASSERT_TRUE(waitForLogServing(kReady, 30s, 2)) << log().toStdString();
  EXPECT_TRUE(log().contains("[window] silent launch without a tray host: the window is shown")) << log().toStdString();
  EXPECT_TRUE(test::eventually([&] { return mappedWindowNames(display_).contains(QStringLiteral("Quorvex")); }, 10s))
      << mappedWindowNames(display_).join(", ").toStdString();
  closeOnce(second);
}

// The second client is awaited by its own ready line: the first one's stays in the log.
TEST_F(DesktopWithoutTrayTest, TheWindowOpensAtTheSizeItWasLeftAt) {
  QProcess& first = startOnDesktop();
  ASSERT_TRUE(waitForLogServing(kReady)) << log().toStdString();
  ASSERT_TRUE(test::eventually([&] { return windowSize(display_, QStringLiteral("Quorvex")).has_value(); }, 10s));
  const QSize chosen(1010, 730);
  // If the window already opened at this size, the test could pass without anything being stored.
  ASSERT_NE(windowSize(display_, QStringLiteral("Quorvex")), chosen);
  windowSize(display_, QStringLiteral("Quorvex"), chosen);
  // Windows resize asynchronously to the client; an unmapped window gives no size and never equals
  // the chosen one.
  ASSERT_TRUE(test::eventually([&] { return windowSize(display_, QStringLiteral("Quorvex")) == chosen; }, 5s));
  test::spinFor(500ms);  // the resize settles
  closeOnce(first);
  EXPECT_EQ(storedWindow().value("width").toDouble(), chosen.width()) << log().toStdString();
  EXPECT_EQ(storedWindow().value("height").toDouble(), chosen.height());

  QProcess& second = startOnDesktop();
  ASSERT_TRUE(waitForLogServing(kReady, 30s, 2)) << log().toStdString();
  ASSERT_TRUE(test::eventually([&] { return windowSize(display_, QStringLiteral("Quorvex")).has_value(); }, 10s))
      << log().toStdString();
  // There is no window manager to alter the size, so what the server reports is what the client
  // asked for.
  EXPECT_EQ(windowSize(display_, QStringLiteral("Quorvex")), chosen);
  closeOnce(second);
}

}  // namespace
}  // namespace quorvex

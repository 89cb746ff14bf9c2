#pragma once
// The assembled client of client_run.h against the service double, as the
// cases that follow a join from its start to its effect use it: each its
// own home and proxy port, the core keeping a copy of every configuration
// it is given, and the taps a user makes.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QMouseEvent>
#include <QTcpServer>

#include <gtest/gtest.h>

#include "client_run.h"
#include "dev_service.h"
#include "screens/settings/tools_page.h"
#include "shell/navigation/app_shell.h"
#include "support/net_daemons.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "ui_common/rows/list_item.h"

namespace quorvex::test {

using namespace std::chrono_literals;

// The demo account's group and its two lines.
inline const QString kGroup = QStringLiteral("节点选择");
inline const QString kHongKong = QStringLiteral("🇭🇰 香港 01");
inline const QString kJapan = QStringLiteral("🇯🇵 日本 01");

// Waits for `done`; the deadline is only a guard, raised to 20 s at least
// for a machine with every core busy.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds guard = 20s) {
  return eventually(done, std::max(guard, std::chrono::milliseconds(20s)));
}

// The fake network daemons' bus as the client's system bus, called before
// the client is built; null (with the reason) where there is none or, in
// the one process of all cases, an earlier client opened the system bus
// before the fake's address was set.
inline FakeNetDaemons* fakeSystemBus(std::string& whyNot) {
  FakeNetDaemons* net = FakeNetDaemons::shared();
  if (!net) {
    whyNot = "no dbus-daemon";
    return nullptr;
  }
  auto busId = [](QDBusConnection bus) {
    const QDBusMessage answer = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    return answer.arguments().isEmpty() ? QString() : answer.arguments().front().toString();
  };
  if (busId(QDBusConnection::systemBus()) != busId(net->qtBus())) {
    whyNot = "the client's system bus was opened before the fake took its place";
    return nullptr;
  }
  net->reset();
  return net;
}

template <class T>
T* shownChild(QWidget* root, const QString& name = {}) {
  for (T* w : root->findChildren<T*>(name))
    if (w->isVisible()) return w;
  return nullptr;
}

inline void clickOn(QWidget* widget) {
  const QPoint centre = widget->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, centre, widget->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, widget->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

class JoinedClientTest : public TempHomeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.ok());
    run_.start(context(), service_.localRun());
  }
  void TearDown() override { run_.stop(context()); }
  AppContext& context() { return home_.context(); }

  void signIn(const QString& email = QStringLiteral("demo@quorvex.test"),
              const QString& password = QStringLiteral("demo-password")) {
    run_.signIn(context(), email, password);
  }
  bool connected() { return run_.connected(); }

  // The text of the last configuration the core was given.
  QString coreConfiguration() const {
    QFile file(configCopy_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
  }

  // What the core routes the group through, asked of the core each time.
  QString lineInTheCore() {
    AppController* controller = run_.root->controller().get();
    waitRethrow(controller->updateGroups());
    for (const Group& g : controller->state().groupsProvider.value())
      if (g.name == kGroup) return g.now.value_or(QString());
    return {};
  }

  // The tools page shown and its row `name` tapped; null when either is missing.
  ToolsPage* tapToolsRow(const char* name) {
    AppShell* shell = run_.root->shell();
    shell->toPage(PageLabel::tools);
    ToolsPage* tools = nullptr;
    if (!waitFor([&] { return (tools = shownChild<ToolsPage>(shell)) != nullptr; })) return nullptr;
    auto* row = tools->findChild<ListItem*>(QString::fromLatin1(name));
    if (!row) return nullptr;
    row->tap();
    return tools;
  }

  const QString configCopy_ = home_.root() + QStringLiteral("/core-config-copy.yaml");
  ScopedEnv keepConfig_{"QUORVEX_DEVCORE_CONFIG_COPY", configCopy_.toUtf8()};
  DevService service_;
  ClientRun run_;
};

}  // namespace quorvex::test

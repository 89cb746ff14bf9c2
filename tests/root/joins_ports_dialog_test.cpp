// The ports dialog the basic settings' port row opens, with the checks the
// running client gives it: signed in, the external controller is held
// closed, so its port is taken for the proxy and the port row says so; a
// port outside the range is refused and the proxy stays where it was. (The
// taken port is not listened on here: two runs of the case at once would
// both want it.)
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "joined_client.h"
#include "screens/settings/ports_dialog.h"
#include "screens/settings/settings_checks.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/text_field.h"

namespace quorvex::test {
namespace {

struct PortCase {
  const char* name;
  int port;
  bool taken;
};

class PortsDialogJoinTest : public JoinedClientTest, public ::testing::WithParamInterface<PortCase> {
 protected:
  // Tools → advanced → basic configuration → port, as the user goes.
  PortsDialog* openDialog() {
    if (!tapToolsRow("tools-advanced")) return nullptr;
    ListItem* basic = nullptr;
    if (!waitFor([&] { return (basic = shownChild<ListItem>(run_.window.get(), "advanced-basic-config")) != nullptr; }))
      return nullptr;
    basic->tap();
    ListItem* port = nullptr;
    if (!waitFor([&] { return (port = shownChild<ListItem>(run_.window.get(), "basic-port")) != nullptr; }))
      return nullptr;
    port->tap();
    PortsDialog* dialog = nullptr;
    waitFor([&] {
      for (DialogRoute* route : DialogRoute::openRoutes())
        if (auto* d = route->findChild<PortsDialog*>()) dialog = d;
      return dialog != nullptr;
    });
    return dialog;
  }
};

TEST_P(PortsDialogJoinTest, TheMixedPortTheDialogTakesIsShownAndARefusedOneMovesNothing) {
  const PortCase& c = GetParam();
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  ASSERT_TRUE(startedThroughGate(context(), run_.root->controller()));
  const int before = run_.root->controller()->state().patchClashConfigProvider.value().mixedPort;
  ASSERT_NE(before, c.port);
  PortsDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->fields().front()->setText(QString::number(c.port));
  EXPECT_EQ(dialog->submit(), !c.taken) << dialog->fields().front()->errorText().toStdString();
  // The core carries a request through the port it listens on.
  auto carries = [](int port) {
    QTcpServer destination;
    if (!destination.listen(QHostAddress::LocalHost)) return false;
    QTcpSocket tunnel;
    tunnel.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!tunnel.waitForConnected(1000)) return false;
    tunnel.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(destination.serverPort()).toLatin1());
    eventually([&] { return tunnel.bytesAvailable() > 0 || tunnel.state() != QAbstractSocket::ConnectedState; }, 5s);
    return tunnel.readAll().contains(" 200 ");
  };
  ListItem* row = shownChild<ListItem>(run_.window.get(), "basic-port");
  ASSERT_NE(row, nullptr);
  if (c.taken) {
    EXPECT_FALSE(dialog->fields().front()->errorText().isEmpty());
    EXPECT_EQ(row->subtitleLabel()->text(), QString::number(before));
    EXPECT_TRUE(carries(before)) << "the proxy stays where it was";
    return;
  }
  EXPECT_TRUE(waitFor([&] { return row->subtitleLabel()->text() == QString::number(c.port); }))
      << row->subtitleLabel()->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ports, PortsDialogJoinTest,
                         ::testing::Values(PortCase{"TheClosedControllersPort", kControllerPort, false},
                                           PortCase{"BelowTheRange", 1000, true}),
                         [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::test

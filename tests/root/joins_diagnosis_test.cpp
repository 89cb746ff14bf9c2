// The network diagnosis page of the running client: its line check probes
// the group's lines through the core and offers the live one when the
// chosen one is dead, and the offered switch is what the core then routes.
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "l10n/localized_message.h"

#include "fake_desktop_tools.h"
#include "joined_client.h"
#include "root/compose_lines.h"
#include "screens/proxies/proxies_ports.h"
#include "screens/account/account_page.h"
#include "screens/diagnostics/network_diagnosis_page.h"
#include "screens/net_env/trusted_wifi_page.h"
#include "support/dialog_probe.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {
namespace {

class DiagnosisJoinTest : public JoinedClientTest {
 protected:
  void SetUp() override {
    desktop_.setDesktop(QStringLiteral("GNOME"));
    JoinedClientTest::SetUp();
  }
  // The start button in system-proxy mode, as a user presses it.
  ::testing::AssertionResult startedWithTheSystemProxy() {
    AppController* controller = run_.root->controller().get();
    controller->state().networkSettingProvider.update([](NetworkProps p) {
      p.systemProxy = true;
      return p;
    });
    return startedThroughGate(context(), controller);
  }
  // Tools → diagnosis, a whole run, as the user goes.
  NetworkDiagnosisPage* diagnosed() {
    if (!tapToolsRow("tools-diagnosis")) return nullptr;
    NetworkDiagnosisPage* page = nullptr;
    if (!waitFor([&] {
          return (page = static_cast<NetworkDiagnosisPage*>(
                      shownChild<QWidget>(run_.window.get(), QStringLiteral("networkDiagnosisPage")))) != nullptr;
        }))
      return nullptr;
    QPushButton* start = nullptr;
    if (!waitFor([&] { return (start = shownChild<QPushButton>(page, QStringLiteral("diagnosisStart"))) != nullptr; }))
      return nullptr;
    clickOn(start);
    if (!waitFor([&] { return page->bodyKind() == QStringLiteral("results"); }, 120s)) {
      ADD_FAILURE() << "the diagnosis ended in " << page->bodyKind().toStdString();
      return nullptr;
    }
    return page;
  }
  static QString lineCardShown(NetworkDiagnosisPage* page) {
    QStringList texts;
    for (const char* name : {"diagnosisLineTitle", "diagnosisLineDetail", "diagnosisLineDelay"})
      if (auto* label = shownChild<QLabel>(page, QString::fromLatin1(name))) texts << label->text();
    return texts.join('\n');
  }
  FakeDesktopTools desktop_{home_.root() + "/fake-desktop"};
};

// The chosen line's node is down and the other answers: the check names
// the other, and its switch moves the group there in the core.
TEST_F(DiagnosisJoinTest, TheLineCheckOffersTheLiveLineForADeadOneAndItsSwitchReachesTheCore) {
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  // The delay-test address the user set: the double's, reachable here.
  StateContainer& state = run_.root->controller()->state();
  AppSettingProps settings = state.appSettingProvider.value();
  settings.testUrl = service_.testUrl();
  state.appSettingProvider.set(settings);
  ASSERT_TRUE(startedWithTheSystemProxy());
  // The user's own choice in the group with two lines.
  ProxiesPorts lines;
  joinLineSelection(context(), lines);
  ASSERT_TRUE(waitRethrow(lines.changeProxy(ChangeProxyParams{kGroup, kHongKong, std::nullopt})));
  ASSERT_EQ(lineInTheCore(), kHongKong);
  NetworkDiagnosisPage* page = diagnosed();
  ASSERT_NE(page, nullptr);
  service_.setNodeRunning("香港 01", false);

  QPushButton* check = nullptr;
  ASSERT_TRUE(waitFor([&] { return (check = shownChild<QPushButton>(page, QStringLiteral("diagnosisLineStart"))); }));
  clickOn(check);
  QPushButton* offered = nullptr;
  ASSERT_TRUE(waitFor(
      [&] {
        offered = page->lineCheckRunning() ? nullptr : shownChild<QPushButton>(page, QStringLiteral("diagnosisLineSwitch"));
        return offered != nullptr || (!page->lineCheckRunning() && page->lineCheckStatus().has_value());
      },
      60s))
      << lineCardShown(page).toStdString();
  QStringList problems;
  for (const DiagnosticFinding& f : page->report()->items)
    if (f.isProblem()) problems << f.id;
  ASSERT_NE(offered, nullptr) << problems.join(",").toStdString() << (page->lineCheckStatus() ? (page->lineCheckStatus()->title + " / " + page->lineCheckStatus()->detail).toStdString() : std::string("no status"));
  ASSERT_TRUE(page->lineCheckStatus() && page->lineCheckStatus()->suggestedLine);
  EXPECT_EQ(*page->lineCheckStatus()->suggestedLine, kJapan);

  clickOn(offered);
  QPushButton* ok = nullptr;
  ASSERT_TRUE(waitFor([&] {
    DialogRoute* route = topDialog(run_.window.get());
    return route && (ok = route->findChild<QPushButton*>(QStringLiteral("lineSwitchOk"))) != nullptr;
  }));
  clickOn(ok);
  EXPECT_TRUE(waitFor([&] { return lineInTheCore() == kJapan; })) << lineCardShown(page).toStdString();
  EXPECT_TRUE(waitFor([&] { return lineCardShown(page).contains(kJapan); })) << lineCardShown(page).toStdString();
}

// Every text the page shows, the passed rows unfolded.
QString pageShown(QWidget* page) {
  if (QWidget* passed = shownChild<QWidget>(page, QStringLiteral("diagnosisPassed"))) {
    const int labels = int(passed->findChildren<QLabel*>().size());
    if (auto* unfold = passed->findChild<QToolButton*>()) {
      clickOn(unfold);
      waitFor([&] {
        QWidget* open = shownChild<QWidget>(page, QStringLiteral("diagnosisPassed"));
        return open && open->findChildren<QLabel*>().size() > labels;
      });
    }
  }
  QStringList texts;
  for (QLabel* label : page->findChildren<QLabel*>())
    if (label->isVisibleTo(page)) texts << label->text();
  return texts.join('\n');
}

// NetworkManager on the client's system bus reports the Wi-Fi "home".
class TrustedWifiDiagnosisTest : public DiagnosisJoinTest {
 protected:
  void SetUp() override {
    std::string whyNot;
    net_ = fakeSystemBus(whyNot);
    if (!net_) GTEST_SKIP() << whyNot;
    const QString device = QStringLiteral("/org/freedesktop/NetworkManager/Devices/3");
    const QString ap = QStringLiteral("/org/freedesktop/NetworkManager/AccessPoint/1");
    net_->nmDevices({device});
    net_->nmDevice(device, 2, 100, ap);
    net_->nmAccessPoint(ap, "home");
    net_->nmActive({{QStringLiteral("/org/freedesktop/NetworkManager/ActiveConnection/1"),
                     QStringLiteral("802-11-wireless")}});
    ASSERT_TRUE(net_->own(kNetworkManager));
    DiagnosisJoinTest::SetUp();
  }
  void TearDown() override {
    DiagnosisJoinTest::TearDown();
    if (net_) net_->reset();
  }
  FakeNetDaemons* net_ = nullptr;
};

// Trusting the Wi-Fi the machine is on pauses the proxy; the diagnosis
// run then probes the service directly only, and its row says so.
TEST_F(TrustedWifiDiagnosisTest, OnATrustedWifiTheApiRowSaysOnlyTheDirectWayWasProbed) {
  // The page speaks the running client's language.
  const QString directOnly = localizedMessage(QStringLiteral("Direct access works; the core's proxy path is not checked while paused on a trusted Wi‑Fi"),
                                              QStringLiteral("findingApiDirectOnly"));
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  ASSERT_TRUE(startedWithTheSystemProxy());
  NetworkDiagnosisPage* page = diagnosed();
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(pageShown(page).contains(directOnly)) << "not paused yet";
  page->leadingButton()->click();

  // Tools → account → trusted Wi-Fi: the current network trusted.
  ASSERT_NE(tapToolsRow("tools-account"), nullptr);
  ListItem* entry = nullptr;
  ASSERT_TRUE(waitFor([&] { return (entry = shownChild<ListItem>(run_.window.get(), "account-trusted-wifi-entry")); }));
  entry->tap();
  TrustedWifiPage* trusted = nullptr;
  ASSERT_TRUE(waitFor([&] { return (trusted = shownChild<TrustedWifiPage>(run_.window.get())) != nullptr; }));
  // Read once the user asks, until it says the network's name.
  QPushButton* trust = nullptr;
  ASSERT_TRUE(waitFor([&] {
    if (!trusted->busy() && !trusted->currentNetworkText().contains(QStringLiteral("home")))
      if (auto* refresh = shownChild<QPushButton>(trusted, QStringLiteral("trusted-wifi-refresh"))) clickOn(refresh);
    trust = trusted->currentAction();
    return trusted->currentNetworkText().contains(QStringLiteral("home")) && trust && trust->isVisible() &&
           trust->objectName() == QStringLiteral("trusted-wifi-trust-current");
  })) << trusted->currentNetworkText().toStdString();
  clickOn(trust);
  ASSERT_TRUE(waitFor([&] { return trusted->currentAction()->objectName() == QStringLiteral("trusted-wifi-untrust-current"); }))
      << trusted->messageText().toStdString();
  trusted->leadingButton()->click();
  AccountPage* account = nullptr;
  ASSERT_TRUE(waitFor([&] { return (account = shownChild<AccountPage>(run_.window.get())) != nullptr; }));
  account->leadingButton()->click();

  page = diagnosed();
  ASSERT_NE(page, nullptr);
  const QString shown = pageShown(page);
  EXPECT_TRUE(shown.contains(directOnly)) << shown.toStdString();
}

}  // namespace
}  // namespace quorvex::test

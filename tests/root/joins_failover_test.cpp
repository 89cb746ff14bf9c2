// The failover engine as the running client feeds it: the user's switch on
// the failover page comes back with the next session, and a change of the
// machine's network (NetworkManager on the system bus) makes the engine
// look at the lines at once, leaving a dead one.
#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "failover_policy.h"
#include "joined_client.h"
#include "l10n/localized_message.h"
#include "lines/region_failover.h"
#include "root/compose_lines.h"
#include "screens/account/account_page.h"
#include "screens/lines/failover_diagnostics_page.h"
#include "screens/proxies/proxies_ports.h"
#include "ui_common/rows/switch_control.h"

namespace quorvex::test {
namespace {

class FailoverJoinTest : public JoinedClientTest {
 protected:
  RegionFailoverManager& failover() { return context().require<RegionFailoverManager>(); }

  // A policy that fails the Hong Kong line over to the Japanese one, with
  // no regular probe within any test's reach: whatever switches, the case
  // set going.
  void failOverBetweenTheTwoLines() {
    ASSERT_TRUE(waitFor([&] { return failover().policy().fetched(); }));
    const qint64 before = failover().policy().policyRevision;
    service_.control("POST", "/__control/failover-policy", failoverBetweenTheTwoLines(service_, 600, 600));
    auto asking = context().service<ApiClient>().get(QStringLiteral("/client-api/v1/user/info"));
    ASSERT_TRUE(waitFor([&] { return failover().policy().policyRevision > before; }));
  }

  // The start button, then the user's own choice of the Hong Kong line,
  // with the applies of both ended.
  void startOnHongKong() {
    ASSERT_TRUE(startedThroughGate(context(), run_.root->controller()));
    ASSERT_TRUE(waitFor([&] { return failover().status.value().active; }))
        << failover().status.value().reason.toStdString();
    ProxiesPorts ports;
    joinLineSelection(context(), ports);
    ASSERT_TRUE(waitRethrow(ports.changeProxy(ChangeProxyParams{kGroup, kHongKong, std::nullopt})));
    LogCapture applies;
    auto started = [&] { return applies.count(QStringLiteral("] start force=")); };
    QElapsedTimer quiet;
    quiet.start();
    int seen = started();
    ASSERT_TRUE(waitFor(
        [&] {
          if (started() != seen || context().require<ApplyPipeline>().isLockHeld()) {
            seen = started();
            quiet.restart();
          }
          return quiet.elapsed() > 2000;
        },
        30s));
    ASSERT_EQ(lineInTheCore(), kHongKong);
  }

  // Tools → account → seven taps on the version (developer mode) → the
  // failover entry, as the user goes.
  FailoverDiagnosticsPage* openFailoverPage() {
    if (!tapToolsRow("tools-account")) {
      QStringList shown;
      for (QWidget* w : run_.window->findChildren<QWidget*>())
        if (w->isVisible() && w->inherits("quorvex::PageScaffold")) shown << w->metaObject()->className();
      ADD_FAILURE() << "the tools page is not shown; shown pages: " << shown.join(", ").toStdString();
      return nullptr;
    }
    AccountPage* account = nullptr;
    if (!waitFor([&] { return (account = shownChild<AccountPage>(run_.window.get())) != nullptr; })) {
      ADD_FAILURE() << "no account page";
      return nullptr;
    }
    ListItem* entry = nullptr;
    for (int tap = 0; tap < 7 && !(entry = shownChild<ListItem>(account, "account-failover-diagnostics")); ++tap)
      if (ListItem* version = shownChild<ListItem>(account, "account-version")) version->tap();
    if (!waitFor([&] { return (entry = shownChild<ListItem>(account, "account-failover-diagnostics")); })) {
      ADD_FAILURE() << "no failover entry after seven taps on the version";
      return nullptr;
    }
    entry->tap();
    FailoverDiagnosticsPage* page = nullptr;
    waitFor([&] { return (page = shownChild<FailoverDiagnosticsPage>(run_.window.get())) != nullptr; });
    return page;
  }

  // The status card as the user reads it.
  static QString statusShown(FailoverDiagnosticsPage* page) {
    QStringList texts;
    if (QWidget* card = page->findChild<QWidget*>(QStringLiteral("failoverStatusCard")))
      for (QLabel* label : card->findChildren<QLabel*>()) texts << label->text();
    return texts.join('\n');
  }

  void signOut() {
    auto signingOut = context().service<AuthService>().logout();
    ASSERT_TRUE(waitFor([&] {
      auto* gate = qobject_cast<AuthGateView*>(run_.window->rootNavigator()->top());
      return gate && gate->state().phase == AuthGatePhase::login && signingOut.isReady();
    }));
  }
};

// Failover switched off on this computer stays off in the next session:
// the page the user opens again says so, though the proxy runs.
TEST_F(FailoverJoinTest, TheLocalSwitchTurnedOffComesBackOffAfterSigningInAgain) {
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  ASSERT_NO_FATAL_FAILURE(failOverBetweenTheTwoLines());
  ASSERT_TRUE(startedThroughGate(context(), run_.root->controller()));
  const QString running = localizedMessage("Running", "foRunning");
  const QString switchedOff = QStringLiteral("已被你手动关闭");
  FailoverDiagnosticsPage* page = openFailoverPage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitFor([&] { return page->headlineText() == running; }, 30s)) << statusShown(page).toStdString();
  ASSERT_TRUE(page->localSwitch()->isChecked());
  clickOn(page->localSwitch());
  ASSERT_TRUE(waitFor([&] { return statusShown(page).contains(switchedOff); })) << statusShown(page).toStdString();

  ASSERT_NO_FATAL_FAILURE(signOut());
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  ASSERT_TRUE(startedThroughGate(context(), run_.root->controller()));
  page = openFailoverPage();
  ASSERT_NE(page, nullptr);
  // Settled once it runs or says why not for a reason past the start-up's.
  ASSERT_TRUE(waitFor(
      [&] { return page->headlineText() == running || statusShown(page).contains(switchedOff); }, 30s))
      << statusShown(page).toStdString();
  EXPECT_TRUE(statusShown(page).contains(switchedOff)) << statusShown(page).toStdString();
  EXPECT_FALSE(page->localSwitch()->isChecked());
}

// The client's system bus is the private one of the fake network daemons,
// and NetworkManager on it reports one wired connection when the client
// starts.
class NetworkChangeJoinTest : public FailoverJoinTest {
 protected:
  void SetUp() override {
    std::string whyNot;
    net_ = fakeSystemBus(whyNot);
    if (!net_) GTEST_SKIP() << whyNot;
    net_->nmActive({{kWired, QStringLiteral("802-3-ethernet")}});
    ASSERT_TRUE(net_->own(kNetworkManager));
    FailoverJoinTest::SetUp();
  }
  void TearDown() override {
    FailoverJoinTest::TearDown();
    if (net_) net_->reset();
  }

  const QString kWired = QStringLiteral("/org/freedesktop/NetworkManager/ActiveConnection/1");
  const QString kWireless = QStringLiteral("/org/freedesktop/NetworkManager/ActiveConnection/2");
  FakeNetDaemons* net_ = nullptr;
};

TEST_F(NetworkChangeJoinTest, JoiningAWirelessNetworkMovesTheGroupOffItsDeadLine) {
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  ASSERT_NO_FATAL_FAILURE(failOverBetweenTheTwoLines());
  ASSERT_NO_FATAL_FAILURE(startOnHongKong());
  LogCapture logs;
  service_.setNodeRunning("香港 01", false);
  net_->nmActive({{kWired, QStringLiteral("802-3-ethernet")}, {kWireless, QStringLiteral("802-11-wireless")}});
  EXPECT_TRUE(waitFor([&] { return lineInTheCore() == kJapan; }, 30s))
      << logs.lines().filter(QStringLiteral("failover")).join('\n').toStdString();
  service_.setNodeRunning("香港 01", true);
}

}  // namespace
}  // namespace quorvex::test

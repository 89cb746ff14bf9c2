// The network diagnosis page of the running client: its line check probes
// the group's lines through the core and offers the live one when the
// chosen one is dead, and the offered switch is what the core then routes.
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "fake_desktop_tools.h"
#include "joined_client.h"
#include "root/compose_lines.h"
#include "screens/proxies/proxies_ports.h"
#include "screens/diagnostics/network_diagnosis_page.h"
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

}  // namespace
}  // namespace quorvex::test

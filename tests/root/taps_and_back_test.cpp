// Taps and back keys of the running client that reach what the user aimed
// at: a click on the dashboard's message strip opens the message centre,
// and Esc on the online support page closes that page, not the one under it.
#include <QApplication>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include "client_run.h"
#include "dev_service.h"
#include "screens/diagnostics/network_diagnosis_page.h"
#include "screens/settings/tools_page.h"
#include "screens/signin/login_page.h"
#include "screens/support/chat_overlay_page.h"
#include "screens/support/message_center_page.h"
#include "screens/support/message_strip.h"
#include "support/support_services.h"
#include "support/temp_home.h"
#include "ui_common/rows/list_item.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

template <class T>
T* shown(QWidget* root) {
  for (T* w : root->findChildren<T*>())
    if (w->isVisible()) return w;
  return nullptr;
}

class TapsAndBackTest : public TempHomeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.ok());
    run_.start(home_.context(), service_.localRun());
  }
  void signIn() { run_.signIn(home_.context(), QStringLiteral("demo@quorvex.test"), QStringLiteral("demo-password")); }
  void TearDown() override { run_.stop(home_.context()); }

  DevService service_;
  ClientRun run_;
};

TEST_F(TapsAndBackTest, AClickOnTheMessageStripOpensTheCentre) {
  signIn();
  AppMessageCoordinator& messages = home_.context().service<AppMessageCoordinator>();
  ASSERT_TRUE(eventually([&] { return messages.unreadCount.value() == 1; }, 15s));
  AppShell* shell = run_.root->shell();
  shell->toPage(PageLabel::dashboard);
  HomeMessageStrip* strip = nullptr;
  ASSERT_TRUE(eventually([&] { return (strip = shown<HomeMessageStrip>(shell)) != nullptr; }, 15s));
  QTest::mouseClick(strip->titleLabel(), Qt::LeftButton);
  EXPECT_TRUE(eventually([&] { return shown<MessageCenterPage>(run_.window.get()) != nullptr; }, 10s));
}

TEST_F(TapsAndBackTest, EscOnTheSupportPageClosesItAndTheToolsPageStays) {
  signIn();
  AppShell* shell = run_.root->shell();
  shell->toPage(PageLabel::tools);
  ToolsPage* tools = nullptr;
  ASSERT_TRUE(eventually([&] { return (tools = shown<ToolsPage>(shell)) != nullptr; }, 10s));
  auto* row = tools->findChild<ListItem*>(QStringLiteral("tools-chat"));
  ASSERT_NE(row, nullptr);
  row->tap();
  ChatOverlayPage* chat = nullptr;
  ASSERT_TRUE(eventually([&] { return (chat = shown<ChatOverlayPage>(run_.window.get())) != nullptr; }, 10s));
  // The key goes where the window's focus is: on the support page.
  QWidget* focused = run_.window->focusWidget();
  ASSERT_TRUE(focused && (focused == chat || chat->isAncestorOf(focused)))
      << (focused ? focused->metaObject()->className() : "no focus");
  QTest::keyClick(focused, Qt::Key_Escape);
  EXPECT_TRUE(eventually([&] { return !chat->isVisible(); }, 5s)) << "Esc closes the support page";
  EXPECT_EQ(run_.root->controller()->state().currentPageLabelProvider.value(), PageLabel::tools);
  EXPECT_TRUE(tools->isVisible()) << "the page under it stays";
}

// Over the gate (the sign-in page here, the core failure panel alike) no
// shell follows the diagnosis page's back arrow: the page closes itself.
TEST_F(TapsAndBackTest, TheDiagnosisPagesBackArrowOverTheGateGoesBack) {
  LoginPage* login = nullptr;
  ASSERT_TRUE(eventually([&] { return (login = shown<LoginPage>(run_.window.get())) != nullptr; }, 20s));
  login->diagnosisButton()->click();
  NetworkDiagnosisPage* page = nullptr;
  ASSERT_TRUE(eventually([&] { return (page = shown<NetworkDiagnosisPage>(run_.window.get())) != nullptr; }, 10s));
  QPointer<NetworkDiagnosisPage> watched(page);
  page->leadingButton()->click();
  EXPECT_TRUE(eventually([&] { return !watched || !watched->isVisible(); }, 10s)) << "the back arrow closes the page";
  EXPECT_TRUE(eventually([&] { return shown<LoginPage>(run_.window.get()) != nullptr; }, 10s));
}

}  // namespace
}  // namespace quorvex::test

// The access control page over the stored lists: clipboard import trims,
// keeps valid names once and only replaces the current mode's list; Save
// stores the working copy alone; leaving with changes asks first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>

#include "screens/settings/access_control_page.h"
#include "settings_fixture.h"
#include "state/state_container.h"
#include "support/log_capture.h"
#include "support/printing.h"

namespace quorvex::test {
namespace {

class AccessControlPageTest : public SettingsScreenTest {
 public:
  void SetUp() override {
    SettingsScreenTest::SetUp();
    VpnProps vpn;
    vpn.ipv6 = true;
    vpn.accessControlProps.rejectList = {"com.old.app"};
    vpn.accessControlProps.acceptList = {"org.kept.app"};
    state.vpnSettingProvider.set(vpn);
  }
  AccessControlPage* open() {
    auto* page = new AccessControlPage(state, window.get());
    page->resize(window->size());
    page->show();
    settle();
    return page;
  }
  StateContainer state;
};

TEST_F(AccessControlPageTest, PastedNamesAreTrimmedValidatedAndKeptOnce) {
  EXPECT_EQ(packageNamesIn(" com.example.app \nnot a name\ncom.example.app\nandroid\n1com.bad\nsingle\r\norg.x_y.z"),
            (QStringList{"com.example.app", "android", "org.x_y.z"}));
  EXPECT_TRUE(packageNamesIn(QString()).isEmpty());

  AccessControlPage* page = open();
  LogCapture log;
  QApplication::clipboard()->setText("nothing here");
  page->importFromClipboard();
  EXPECT_FALSE(page->changed());
  EXPECT_TRUE(log.contains("[access] clipboard import ignored: no valid package name (text length 12)"));
  EXPECT_EQ(toastTexts(), QStringList{"剪贴板中没有有效的包名"});

  QApplication::clipboard()->setText("com.new.one\n com.new.two ");
  page->importFromClipboard();
  EXPECT_TRUE(page->changed());
  EXPECT_EQ(page->workingCopy().rejectList, (QStringList{"com.new.one", "com.new.two"}));
  EXPECT_EQ(page->workingCopy().acceptList, QStringList{"org.kept.app"});
  // Nothing is stored before Save.
  EXPECT_EQ(state.vpnSettingProvider.value().accessControlProps.rejectList, QStringList{"com.old.app"});
  page->exportToClipboard();
  EXPECT_EQ(QApplication::clipboard()->text(), "com.new.one\ncom.new.two");

  page->setEnabled(true);
  page->save();
  VpnProps expected = state.vpnSettingProvider.value();
  EXPECT_TRUE(expected.ipv6);
  EXPECT_TRUE(expected.accessControlProps.enable);
  EXPECT_EQ(expected.accessControlProps.rejectList, (QStringList{"com.new.one", "com.new.two"}));
  EXPECT_FALSE(page->changed());
}

TEST_F(AccessControlPageTest, LeavingWithChangesAsksAndOnlyYesSaves) {
  for (const char* button : {"取消", "确定"}) {
    AccessControlPage* page = open();
    bool left = false;
    QObject::connect(page, &AccessControlPage::left, [&] { left = true; });
    page->setMode(AccessControlMode::acceptSelected);
    AccessControlPage::leave(page);
    settle();
    ASSERT_NE(dialogButton(QString::fromUtf8(button)), nullptr) << button;
    dialogButton(QString::fromUtf8(button))->click();
    settle();
    EXPECT_TRUE(left);
    EXPECT_EQ(state.vpnSettingProvider.value().accessControlProps.mode,
              QString::fromUtf8(button) == "确定" ? AccessControlMode::acceptSelected : AccessControlMode::rejectSelected)
        << button;
    delete page;
  }
  // Without changes it leaves at once.
  AccessControlPage* page = open();
  bool left = false;
  QObject::connect(page, &AccessControlPage::left, [&] { left = true; });
  AccessControlPage::leave(page);
  EXPECT_TRUE(left);
  EXPECT_TRUE(routes().isEmpty());
}

}  // namespace
}  // namespace quorvex::test

// The rule dialog keeps its controls in place while its note and summary
// change under the user's typing.
#include "screens/rules/user_rule_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "support/dialog_probe.h"
#include "support/eventually.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

class UserRuleDialogTest : public ::testing::Test, public ScreenHarness {
 protected:
  void SetUp() override { installScreen(home.context(), "en", true); }
  void TearDown() override { uninstallScreen(home.context()); }
  TempHome home;
};

TEST_F(UserRuleDialogTest, TheButtonsStayPutWhateverTheInputSays) {
  QWidget window;
  window.resize(900, 760);
  window.show();
  auto asking = showUserRuleDialog(&window, UserRuleDialogSpec{UserRuleTarget::direct, std::nullopt, std::nullopt, 0});
  QLineEdit* address = nullptr;
  ASSERT_TRUE(eventually([&] { return (address = window.findChild<QLineEdit*>(QStringLiteral("ruleAddress"))) != nullptr; }));
  QPushButton* add = window.findChild<QPushButton*>(QStringLiteral("saveRule"));
  ASSERT_NE(add, nullptr);
  settleEvents();
  // Where every control the user may click next sits.
  const auto place = [&] {
    settleEvents();
    QList<QPoint> at{address->mapTo(&window, QPoint(0, 0)), add->mapTo(&window, QPoint(0, 0))};
    for (QWidget* w : window.findChildren<QWidget*>())
      if (w->isVisible() && w->inherits("quorvex::OptionChip")) at << w->mapTo(&window, QPoint(0, 0));
    return at;
  };
  const QList<QPoint> empty = place();
  ASSERT_GT(empty.size(), 2);
  // Valid (a summary shows), invalid (an error shows), long valid, empty again.
  for (const QString& typed : {QStringLiteral("example.com"), QStringLiteral("bad value here"),
                               QStringLiteral("a-rather-long-subdomain.of-a-long-domain-name.example.com"),
                               QString()}) {
    address->setText(typed);
    EXPECT_EQ(place(), empty) << "after typing \"" << typed.toStdString() << '"';
  }
  QPushButton* cancel = dialogButton(&window, QStringLiteral("Cancel"));
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  EXPECT_FALSE(waitRethrow(std::move(asking)).has_value());
}

}  // namespace
}  // namespace quorvex::test

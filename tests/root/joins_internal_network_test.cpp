// The internal network page of the running client: each change made there
// is applied, and the configuration the core then receives carries it (the
// suffix's direct rule and fake-IP exception, the system resolver for it)
// or, once removed, no longer does.
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "joined_client.h"
#include "screens/chain/chain_parts.h"
#include "screens/chain/internal_network_page.h"
#include "screens/chain/intranet_views.h"
#include "support/dialog_probe.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/rows/switch_control.h"

namespace quorvex::test {
namespace {

// Drives the page by taps and typed text, and judges each step by the copy the core keeps of its
// configuration rather than by what the page shows. The fixture's helpers open the page, fill in
// the input dialog and poll that copy. The steps of the case build on each other: the row deleted
// at the end comes from the suffix added first, and the same rule text is looked for and then
// looked for as gone.
class InternalNetworkJoinTest : public JoinedClientTest {
 protected:
  // Tools → custom rules → the internal network entry, as the user goes.
  InternalNetworkPage* openPage() {
    if (!tapToolsRow("tools-custom-rules")) return nullptr;
    QWidget* entry = nullptr;
    if (!waitFor([&] { return (entry = shownChild<QWidget>(run_.window.get(), "internalNetworkEntry")) != nullptr; }))
      return nullptr;
    clickOn(entry);
    InternalNetworkPage* page = nullptr;
    // The result can be dropped: after a timeout `page` is still null, which the caller checks.
    waitFor([&] { return (page = shownChild<InternalNetworkPage>(run_.window.get())) != nullptr; });
    return page;
  }
  // True means the text was submitted, not that it was applied; false means no input dialog opened
  // in time.
  bool typeIntoTheDialog(const QString& text) {
    InputDialogView* dialog = nullptr;
    if (!waitFor([&] {
          for (DialogRoute* route : DialogRoute::openRoutes())
            if (auto* d = route->findChild<InputDialogView*>()) dialog = d;
          return dialog != nullptr;
        }))
      return false;
    dialog->field()->setText(text);
    dialog->submit();
    return true;
  }
  // With `held` false this waits for the text to disappear. A copy that can't be opened reads as
  // empty and so counts as not holding it.
  bool configurationHolds(const QString& text, bool held = true) {
    return waitFor([&] { return coreConfiguration().contains(text) == held; }, 30s);
  }
};

TEST_F(InternalNetworkJoinTest, EachChangeOnThePageReachesTheCoresConfiguration) {
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  ASSERT_TRUE(startedThroughGate(context(), run_.root->controller()));
  const QString suffix = QStringLiteral("corp.example.test");
  const QString rule = QStringLiteral("DOMAIN-SUFFIX,corp.example.test,DIRECT");
  // Waiting for a line's name first keeps the absence check below from passing on a copy not yet
  // written.
  ASSERT_TRUE(waitFor([&] { return coreConfiguration().contains(QStringLiteral("香港 01")); }));
  ASSERT_FALSE(coreConfiguration().contains(rule));
  InternalNetworkPage* page = openPage();
  ASSERT_NE(page, nullptr);

  clickOn(page->findChild<QWidget*>(QStringLiteral("addSuffix")));
  ASSERT_TRUE(typeIntoTheDialog(suffix));
  EXPECT_TRUE(configurationHolds(rule)) << coreConfiguration().toStdString();
  // Read once without waiting, as the exception is expected in the same configuration as the rule.
  EXPECT_TRUE(coreConfiguration().contains(QStringLiteral("+.corp.example.test"))) << "the fake-IP exception";

  clickOn(page->systemDnsSwitch());
  EXPECT_TRUE(configurationHolds(QStringLiteral("system://"))) << coreConfiguration().toStdString();

  IntranetEntryRow* row = nullptr;
  ASSERT_TRUE(waitFor([&] { return (row = page->findChild<IntranetEntryRow*>()) != nullptr; }));
  // The deletion goes through a confirmation, so the rule is expected to go only after the second
  // click.
  clickOn(row->findChild<QToolButton*>());
  QPushButton* confirm = nullptr;
  ASSERT_TRUE(waitFor([&] { return (confirm = dialogButton(run_.window.get(), deleteText())) != nullptr; }));
  clickOn(confirm);
  EXPECT_TRUE(configurationHolds(rule, false)) << coreConfiguration().toStdString();
  EXPECT_FALSE(coreConfiguration().contains(QStringLiteral("+.corp.example.test")));
}

}  // namespace
}  // namespace quorvex::test

// The custom rules page of the running client and the core's process
// lookup: with "find process" turned off in the basic settings, an
// application rule added on the page turns it back on, and the
// configuration the page's apply gives the core says so.
#include <QPushButton>

#include <gtest/gtest.h>

#include "joined_client.h"
#include "profiles/user_rule_service.h"
#include "screens/rules/custom_rules_page.h"
#include "ui_common/page/page_scaffold.h"

namespace quorvex::test {
namespace {

class FindProcessJoinTest : public JoinedClientTest {
 protected:
  bool configurationSays(const QString& text) {
    return waitFor([&] { return coreConfiguration().contains(text); }, 30s);
  }
  // Back from every page pushed over the tools page, as the user goes.
  void backToTools() {
    waitFor([&] {
      if (shownChild<ToolsPage>(run_.window.get())) return true;
      for (PageScaffold* page : run_.window->findChildren<PageScaffold*>())
        if (page->isVisible() && page->leadingButton() && page->leadingButton()->isVisible()) {
          page->leadingButton()->click();
          break;
        }
      return false;
    });
  }
};

TEST_F(FindProcessJoinTest, AnApplicationRuleTurnsFindProcessBackOnInTheCoresConfiguration) {
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  ASSERT_TRUE(startedThroughGate(context(), run_.root->controller()));
  ASSERT_TRUE(configurationSays(QStringLiteral("find-process-mode: \"always\""))) << coreConfiguration().toStdString();

  // Tools → advanced → basic configuration: "find process" off.
  ASSERT_NE(tapToolsRow("tools-advanced"), nullptr);
  ListItem* basic = nullptr;
  ASSERT_TRUE(waitFor([&] { return (basic = shownChild<ListItem>(run_.window.get(), "advanced-basic-config")) != nullptr; }));
  basic->tap();
  ListItem* find = nullptr;
  ASSERT_TRUE(waitFor(
      [&] { return (find = shownChild<ListItem>(run_.window.get(), "switch-general-findProcessMode")) != nullptr; }));
  find->tap();
  // The row shows it off (the core hears of it by its update, which keeps
  // no copy; the next configuration carries it).
  ASSERT_TRUE(waitFor([&] {
    const auto* toggle = std::get_if<SwitchToggle>(&find->action());
    return toggle && !toggle->value;
  }));
  backToTools();

  // Tools → custom rules → add: the rule form's answer is an application rule.
  ASSERT_NE(tapToolsRow("tools-custom-rules"), nullptr);
  CustomRulesPage* page = nullptr;
  ASSERT_TRUE(waitFor([&] { return (page = shownChild<CustomRulesPage>(run_.window.get())) != nullptr; }));
  page->ruleDialog = [](UserRuleDialogSpec spec) -> QCoro::Task<std::optional<UserRule>> {
    UserRule rule;
    rule.match = UserRuleMatch::process;
    rule.pattern = QStringLiteral("curl");
    rule.target = spec.target;
    co_return rule;
  };
  QPushButton* add = nullptr;
  ASSERT_TRUE(waitFor([&] { return (add = shownChild<QPushButton>(page, QStringLiteral("rulesAdd"))) != nullptr; }));
  clickOn(add);
  ASSERT_TRUE(waitFor([&] { return context().service<UserRuleService>().rules.value().size() == 1; }));
  EXPECT_TRUE(configurationSays(QStringLiteral("PROCESS-NAME,curl"))) << coreConfiguration().toStdString();
  EXPECT_TRUE(configurationSays(QStringLiteral("find-process-mode: \"always\""))) << coreConfiguration().toStdString();
}

}  // namespace
}  // namespace quorvex::test

// The custom rules page of the running client asks about a direct rule for
// a range the desktop already sends to the local network: its question
// follows the network settings' bypass list, as the desktop does.
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "joined_client.h"
#include "l10n/localized_message.h"
#include "profiles/user_rule_service.h"
#include "screens/rules/custom_rules_page.h"
#include "support/dialog_probe.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {
namespace {

struct LanCase {
  const char* name;
  std::optional<QStringList> bypass;  // none: the default list
  bool asked;
};

class RulesLanJoinTest : public JoinedClientTest, public ::testing::WithParamInterface<LanCase> {};

// Joins label texts first and edit texts after them, one per line, so the result is fit for a
// contains() check but does not follow the order on screen. The route must not be null.
QString dialogText(DialogRoute* route) {
  QStringList texts;
  for (QLabel* label : route->findChildren<QLabel*>()) texts << label->text();
  for (QTextEdit* edit : route->findChildren<QTextEdit*>()) texts << edit->toPlainText();
  return texts.join('\n');
}

TEST_P(RulesLanJoinTest, ADirectRuleForAPrivateRangeIsQuestionedOnlyWhenTheBypassSendsItDirect) {
  const LanCase& c = GetParam();
  signIn();
  ASSERT_TRUE(waitFor([&] { return connected(); }, 30s));
  // A case without a list leaves the provider as the client set it up. Otherwise only bypassDomain
  // is replaced in the copy handed back, before the page opens and the rule is added.
  if (c.bypass) {
    run_.root->controller()->state().networkSettingProvider.update([&](NetworkProps p) {
      p.bypassDomain = *c.bypass;
      return p;
    });
  }
  ASSERT_NE(tapToolsRow("tools-custom-rules"), nullptr);
  CustomRulesPage* page = nullptr;
  ASSERT_TRUE(waitFor([&] { return (page = shownChild<CustomRulesPage>(run_.window.get())) != nullptr; }));
  // The rule form's answer: 192.168.1.0/24, direct.
  page->ruleDialog = [](UserRuleDialogSpec spec) -> QCoro::Task<std::optional<UserRule>> {
    // The lambda captures nothing and takes spec by value, so the coroutine's frame owns all it
    // reads. The target comes from the page's own spec.
    UserRule rule;
    rule.match = UserRuleMatch::ipcidr;
    rule.pattern = QStringLiteral("192.168.1.0/24");
    rule.target = spec.target;
    co_return rule;
  };
  QPushButton* add = nullptr;
  ASSERT_TRUE(waitFor([&] { return (add = shownChild<QPushButton>(page, QStringLiteral("rulesAdd"))) != nullptr; }));
  clickOn(add);
  UserRuleService& rules = context().service<UserRuleService>();
  const QString lanWarning = localizedMessage("This range already goes to the local network on the desktop, so this rule "
               "changes nothing here.\n\nIf you use the same rules on a phone or an older "
               "client, you can still save it: those platforms are not affected.", "rulesRiskDesktopLan");
  DialogRoute* question = nullptr;
  // Either outcome ends the wait: a dialog on top, or a rule already stored. Waiting for the
  // dialog alone would run the unasked case into the timeout.
  ASSERT_TRUE(waitFor([&] {
    question = topDialog(run_.window.get());
    return question != nullptr || !rules.rules.value().isEmpty();
  }));
  // The null check comes first because dialogText dereferences the route.
  EXPECT_EQ(question != nullptr && dialogText(question).contains(lanWarning), c.asked)
      << (question ? dialogText(question).toStdString() : std::string("no question; the rule was added"));
  // Declining must close the dialog and leave the rule list empty.
  if (question) {
    QPushButton* keep = dialogButton(run_.window.get(), localizedMessage("Let me think again", "rulesRiskKeep"));
    ASSERT_NE(keep, nullptr);
    clickOn(keep);
    EXPECT_TRUE(waitFor([&] { return topDialog(run_.window.get()) == nullptr; }));
    EXPECT_TRUE(rules.rules.value().isEmpty());
  } else {
    // With no question, the wait ended on a non-empty list; the size check also rules out a rule
    // stored twice.
    EXPECT_EQ(rules.rules.value().size(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bypass, RulesLanJoinTest,
    ::testing::Values(LanCase{"TheDefaultListCoversTheRange", std::nullopt, true},
                      LanCase{"AListWithoutPrivateRanges", QStringList{QStringLiteral("*.lan")}, false}),
    [](const ::testing::TestParamInfo<LanCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::test

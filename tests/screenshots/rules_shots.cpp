// Photographs the rules screens: the custom rules page (sections, paused,
// format errors), its examples, rule editor with advice, risk dialogs,
// wizard and bulk add; the added rules with a selection, a profile's added
// and global rules, and the raw rule editor in both modes. Chinese and
// English, wide and narrow, light and dark.
//
//   quorvex_rules_screenshots <output folder>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "database/app_database.h"
#include "profiles/user_rule_service.h"
#include "screens/rules/added_rules_page.h"
#include "screens/rules/bulk_add_page.h"
#include "screens/rules/custom_rules_page.h"
#include "screens/rules/rules_dialogs.h"
#include "screens/rules/rule_editor_dialog.h"
#include "screens/rules/user_rule_dialog.h"
#include "shot_program.h"
#include "state/state_container.h"
#include "ui_common/toast/message_bar.h"

using namespace quorvex;

namespace {

std::vector<UserRule> sampleRules(bool withErrors) {
  struct Row {
    const char* pattern;
    UserRuleMatch match;
    UserRuleTarget target;
    bool enabled;
    bool error;
  };
  const Row rows[] = {
      {"corp.example.com", UserRuleMatch::suffix, UserRuleTarget::direct, true, false},
      {"10.0.0.0/8", UserRuleMatch::ipcidr, UserRuleTarget::direct, true, false},
      {"Feishu.exe", UserRuleMatch::process, UserRuleTarget::direct, false, false},
      {"news.example.org", UserRuleMatch::suffix, UserRuleTarget::proxy, true, false},
      {"bad..example", UserRuleMatch::exact, UserRuleTarget::proxy, true, true},
      {"ads.example.com", UserRuleMatch::suffix, UserRuleTarget::reject, true, false},
  };
  std::vector<UserRule> out;
  int64_t id = 1;
  for (const Row& r : rows) {
    if (r.error && !withErrors) continue;
    UserRule rule;
    rule.id = id;
    rule.order = id++;
    rule.pattern = QString::fromUtf8(r.pattern);
    rule.match = r.match;
    rule.target = r.target;
    rule.enabled = r.enabled;
    if (r.error) rule.lastError = QStringLiteral("域名格式不正确");
    out.push_back(rule);
  }
  return out;
}

CustomRulesPorts samplePorts() {
  CustomRulesPorts p;
  p.applyProfile = [] {};
  p.findProcessMode = [] { return FindProcessMode::always; };
  p.setFindProcessMode = [](FindProcessMode) {};
  p.desktopLan = [] { return DesktopLanFacts{true, {}}; };
  p.pushPage = [](QWidget* w) { w->deleteLater(); };
  return p;
}

QList<Rule> sampleLines() {
  return {Rule{1, QStringLiteral("DOMAIN-SUFFIX,corp.example.com,DIRECT"), QStringLiteral("a3")},
          Rule{2, QStringLiteral("IP-CIDR,10.8.0.0/16,DIRECT,no-resolve"), QStringLiteral("a2")},
          Rule{3, QStringLiteral("AND,((DOMAIN,a.example),(NETWORK,UDP)),REJECT"), QStringLiteral("a1")},
          Rule{4, QStringLiteral("PROCESS-NAME,someapp,Proxy"), QStringLiteral("a0")}};
}

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  UserRuleService& rules = program.context().service<UserRuleService>();
  AppDatabase db([]() -> QCoro::Task<QString> { co_return QStringLiteral(":memory:"); });
  StateContainer state;
  state.globalRulesProvider.set(AsyncValue<QList<Rule>>::loaded(sampleLines()));
  state.profileAddedRulesProvider.member(7).set(AsyncValue<QList<Rule>>::loaded(sampleLines().mid(0, 2)));
  state.profileDisabledRuleIdsProvider.member(7).set(AsyncValue<QList<qint64>>::loaded({2}));

  struct CustomShot {
    const char* name;
    bool errors;
    bool paused;
    std::function<void(CustomRulesPage*)> decorate;
  };
  const QList<CustomShot> custom = {
      {"custom_rules", false, false, [](CustomRulesPage*) {}},
      {"custom_rules_paused", false, true, [](CustomRulesPage*) {}},
      {"custom_rules_errors", true, false, [](CustomRulesPage* p) { p->setAdvancedMode(true); }},
      {"custom_rules_examples", false, false, [](CustomRulesPage* p) { p->showExamples(); }},
      {"custom_rules_menu", false, false, [](CustomRulesPage* p) { p->openMenu(); }},
      {"custom_rules_wizard", false, false, [](CustomRulesPage* p) { p->startWizard(); }},
      {"custom_rules_message", false, false,
       [](CustomRulesPage* p) { p->showMessage(QStringLiteral("已添加 3 条，跳过 1 条，忽略空行 2 条")); }},
      {"rule_dialog_advice", false, false,
       [](CustomRulesPage* p) {
         p->addToTarget(UserRuleTarget::direct, UserRuleMatch::process);
         for (auto* field : p->window()->findChildren<QLineEdit*>(QStringLiteral("ruleAddress")))
           field->setText(QStringLiteral("idea64.exe"));
       }},
      {"rule_dialog_error", false, false,
       [](CustomRulesPage* p) {
         p->addToTarget(UserRuleTarget::proxy);
         for (auto* field : p->window()->findChildren<QLineEdit*>(QStringLiteral("ruleAddress")))
           field->setText(QStringLiteral("a.com,b.com"));
       }},
      {"rule_dialog_summary", false, false,
       [](CustomRulesPage* p) {
         p->addToTarget(UserRuleTarget::proxy);
         for (auto* field : p->window()->findChildren<QLineEdit*>(QStringLiteral("ruleAddress")))
           field->setText(QStringLiteral("https://www.example.com:8443/path"));
       }},
      {"risk_dialog", false, false,
       [](CustomRulesPage* p) {
         p->confirmRisk(*ruleRiskWarning(UserRuleMatch::suffix, QStringLiteral("google.com"), UserRuleTarget::direct));
       }},
      {"risky_batch_dialog", false, false,
       [](CustomRulesPage* p) {
         const ParsedRuleText parsed =
             parseBulkRules(QStringLiteral("com\n-youtube.com\ngithub\n"), UserRuleTarget::direct);
         std::vector<std::pair<ParsedRuleLine, QString>> risky;
         for (const ParsedRuleLine& line : parsed.lines)
           risky.emplace_back(line, *ruleRiskWarning(line.match, line.pattern, line.target));
         p->reviewRisky(risky);
       }},
      {"rules_preview", false, false, [](CustomRulesPage* p) { p->showCoreRulePreview(); }},
  };

  program.forEachVariant([&](const shots::ShotVariant& variant) {
    for (const CustomShot& shot : custom) {
      rules.publishFromScopeSwitch(sampleRules(shot.errors), shot.paused);
      auto* page = new CustomRulesPage(rules, samplePorts());
      program.shootPage(page, QLatin1String(shot.name), variant, [&] { shot.decorate(page); });
    }
    {
      auto* page = new BulkAddRulesPage(UserRuleTarget::reject, [](ParsedRuleText) {});
      page->editor()->setPlainText(QStringLiteral("ads.example.com\n+ news.example.org\n# 注释\n-10.8.0.0/16\n"));
      program.shootPage(page, QStringLiteral("bulk_add"), variant, [] {});
    }
    {
      auto store = std::make_shared<RuleListStore>(db.rulesAccessor(), state.globalRulesProvider, std::nullopt);
      auto* page = new AddedRulesPage(store);
      page->toggleSelection(2);
      page->toggleSelection(3);
      program.shootPage(page, QStringLiteral("added_rules_selected"), variant, [] {});
    }
    {
      auto store = std::make_shared<RuleListStore>(db.rulesAccessor(), state.profileAddedRulesProvider.member(7), 7);
      auto* page = new AddedRulesPage(store, [] {});
      program.shootPage(page, QStringLiteral("profile_added_rules"), variant, [] {});
    }
    {
      auto switches = std::make_shared<GlobalRuleSwitches>(db.rulesAccessor(),
                                                           state.profileDisabledRuleIdsProvider.member(7), 7);
      auto* page = new ProfileGlobalRulesPage(state.globalRulesProvider, switches);
      program.shootPage(page, QStringLiteral("profile_global_rules"), variant, [] {});
    }
    const std::pair<const char*, std::optional<Rule>> editors[] = {
        {"rule_editor_new", std::nullopt},
        {"rule_editor_edit", Rule{2, QStringLiteral("IP-CIDR,10.8.0.0/16,Proxy,no-resolve"), std::nullopt}},
        {"rule_editor_read_only", Rule{5, QStringLiteral("DOMAIN,a.example,DIRECT,extra"), std::nullopt}},
    };
    for (const auto& [name, rule] : editors) {
      auto store = std::make_shared<RuleListStore>(db.rulesAccessor(), state.globalRulesProvider, std::nullopt);
      auto* page = new AddedRulesPage(store);
      program.shootPage(page, QLatin1String(name), variant, [page, rule = rule] { showRuleEditor(page, rule); });
    }
  });
  return program.finish();
}

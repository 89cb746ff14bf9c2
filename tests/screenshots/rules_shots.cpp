// Photographs the rules screens: the custom rules page (sections, paused,
// format errors), its examples, rule editor with advice, risk dialogs,
// wizard and bulk add; the added rules with a selection, a profile's added
// and global rules, and the raw rule editor in both modes; the failure page
// of a refused configuration with its actions (the hosts and DNS repairs,
// the full error) and the rule error repair page. Chinese and English, wide
// and narrow, light and dark.
//
//   quorvex_rules_screenshots <output folder>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "database/app_database.h"
#include "config_build/core_config_error.h"
#include "foundation/sqlite/background_connection.h"
#include "foundation/sqlite/sqlite_connection.h"
#include "profiles/user_rule_service.h"
#include "screens/rules/added_rules_page.h"
#include "support/failure_rule_ports.h"
#include "screens/rules/bulk_add_page.h"
#include "screens/rules/custom_rules_page.h"
#include "screens/rules/rules_dialogs.h"
#include "screens/rules/rule_editor_dialog.h"
#include "screens/rules/user_rule_dialog.h"
#include "screens/signin/boot_screens.h"
#include "screens/signin/failure_rule_section.h"
#include "screens/signin/startup_heal.h"
#include "gallery_pages.h"
#include "shot_program.h"
#include "state/state_container.h"
#include "ui_common/toast/message_bar.h"

using namespace quorvex;

namespace {

// Builds each page from sample data, and a callback per shot drives it to the dialog or selection
// that is wanted. The custom rules pages read the UserRuleService of the program's context, so
// main publishes the rules again before each of them. The added and global rules pages read a
// StateContainer local to main. The failure pages start from a CoreConfigError, either translated
// from a core message or filled in by hand, and their repair view works on rows that
// seedLocalRules writes to the context's database, so seeding comes before the shots.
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
    // Skipped before the id is advanced, so the ids stay without gaps: the last rule is 5 without
    // the faulty row and 6 with it.
    if (r.error && !withErrors) continue;
    UserRule rule;
    rule.id = id;
    // The order equals the id. The id is used in the line above and only then advanced, so these
    // two lines must keep their order.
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
  // The setter below discards its argument, so the mode stays at always whatever the page asks
  // for.
  p.findProcessMode = [] { return FindProcessMode::always; };
  p.setFindProcessMode = [](FindProcessMode) {};
  p.desktopLan = [] { return DesktopLanFacts{true, {}}; };
  // This port takes over the page it is given. Nothing displays it here, so it is deleted, but
  // only later, since the caller may still be using it when the call returns.
  p.pushPage = [](QWidget* w) { w->deleteLater(); };
  return p;
}

// The ids matter to main: the selection shot picks 2 and 3, and profile 7 gets the first two lines
// and has 2 switched off. The lines differ in shape on purpose: a plain domain, one with a
// trailing option, a nested condition with commas inside brackets, and a process name.
QList<Rule> sampleLines() {
  return {Rule{1, QStringLiteral("DOMAIN-SUFFIX,corp.example.com,DIRECT"), QStringLiteral("a3")},
          Rule{2, QStringLiteral("IP-CIDR,10.8.0.0/16,DIRECT,no-resolve"), QStringLiteral("a2")},
          Rule{3, QStringLiteral("AND,((DOMAIN,a.example),(NETWORK,UDP)),REJECT"), QStringLiteral("a1")},
          Rule{4, QStringLiteral("PROCESS-NAME,someapp,Proxy"), QStringLiteral("a0")}};
}

}  // namespace

// Three stored rules: 11 failed (global and this line), 12 this line's,
// 13 another line's.
void seedLocalRules(AppContext& context) {
  auto seeding = context.service<AppDatabase>().connection().run([](SqliteConnection& c) {
    // Profiles and rules go in before the mapping rows that refer to them. Rule 11 is mapped
    // without a profile and also to profile 5; rule 12 is disabled in profile 5 and added in 6;
    // rule 13 belongs to 6 only. "order" is quoted because it is an SQL keyword.
    for (const char* sql :
         {"INSERT INTO profiles (id, label, url, auto_update, auto_update_duration_millis, selected_map, "
          "unfold_set, overwrite_type) VALUES (5, 'a', '', 0, 0, '{}', '[]', 'standard'), "
          "(6, 'b', '', 0, 0, '{}', '[]', 'standard')",
          "INSERT INTO rules (id, value) VALUES (11, 'DOMAIN-SUFFIX,intranet.example,Office'), "
          "(12, 'IP-CIDR,10.20.0.0/16,DIRECT'), (13, 'DOMAIN,b.example,DIRECT')",
          "INSERT INTO profile_rule_mapping (id, profile_id, rule_id, scene, \"order\") VALUES "
          "('l1', NULL, 11, NULL, 'a0'), ('l2', 5, 11, 'added', 'a1'), ('l3', 5, 12, 'disabled', 'a2'), "
          "('l4', 6, 12, 'added', NULL), ('l5', 6, 13, 'added', NULL)"})
      c.execute(QString::fromUtf8(sql));
    return 0;
  });
  // Waits until the rows are written, so the function can be called from plain code and the shots
  // that follow find them.
  QCoro::waitFor(std::move(seeding));
}

// Runs a core message through the real translation, so the page shows what that message leads to.
// The 1 and 5 are the same owner and profile that failedStoredRule fills in. If the translation
// does not take the message, an empty error comes back and the shot still runs.
CoreConfigError refused(const std::string& message) {
  auto rejected = translateCoreConfigError(message, 1, nullptr, 5);
  return rejected ? rejected->error() : CoreConfigError{};
}

// Describes a failure of the seeded rule 11. originId, the rule text and profileId must agree with
// the rows in seedLocalRules, and ruleIndex repeats the 3 of "rules[3]" in the message.
CoreConfigError failedStoredRule() {
  CoreConfigError e;
  e.message = "rules[3] [DOMAIN-SUFFIX,intranet.example,Office] error: proxy [Office] not found";
  e.source = RuleFailureOrigin::local;
  e.originKind = LocalRuleFailureKind::legacyDb;
  e.originText = "DOMAIN-SUFFIX,intranet.example,Office";
  e.ruleText = "DOMAIN-SUFFIX,intranet.example,Office";
  e.originId = 11;
  e.ruleIndex = 3;
  e.authOwner = 1;
  e.profileId = 5;
  return e;
}

// The start failure page of a refused configuration with its actions panel.
QWidget* configFailurePage(const CoreConfigError& error, QPointer<FailureRuleSection>* section) {
  FailureRuleSectionPorts ports = test::standaloneFailureRulePorts();
  // The same profile as in the errors and the seeded rows; with another one, the failure would not
  // belong to the current profile.
  ports.currentProfileId = [] { return std::optional<qint64>(5); };
  ports.overrideDns = [] { return true; };
  ports.coreOverrides = [] {
    ClashConfig c;
    c.hosts.insert(QStringLiteral("nas.home.example"), QStringLiteral("192.168.1.20"));
    // "lan" is the value that the message "lan is not a valid value" complains about, so the hosts
    // repair has an entry to find. The entry above it is an ordinary address, for contrast.
    c.hosts.insert(QStringLiteral("router.home.example"), QStringLiteral("lan"));
    return c;
  };
  const QString headline = configLoadFailureSummary(error);
  auto* panel = new FailureRuleSection(failureEntryOf(error, 1, headline), ports);
  // The caller gets a guarded pointer, which turns null by itself when the page and its panel are
  // deleted.
  if (section) *section = panel;
  ErrorPanelModel model = attachFailurePanel(StartupFailureReason::retryFailed, QString::fromStdString(error.message),
                                             [] {}, [] {});
  // Set after attachFailurePanel, so the short headline takes the place of the message made from
  // the raw error text.
  model.message = coreErrorMessage(headline);
  model.actions = panel;
  return new ErrorActionPanel(std::move(model), {[] {}, [] {}});
}

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  UserRuleService& rules = program.context().service<UserRuleService>();
  // A second database, in memory, for the rule stores below. It is separate from the context's
  // database, which seedLocalRules fills.
  AppDatabase db([]() -> QCoro::Task<QString> { co_return QStringLiteral(":memory:"); });
  StateContainer state;
  state.globalRulesProvider.set(AsyncValue<QList<Rule>>::loaded(sampleLines()));
  state.profileAddedRulesProvider.member(7).set(AsyncValue<QList<Rule>>::loaded(sampleLines().mid(0, 2)));
  state.profileDisabledRuleIdsProvider.member(7).set(AsyncValue<QList<qint64>>::loaded({2}));

  struct CustomShot {
    const char* name;
    bool errors;
    bool paused;
    // Runs once the page has been handed to shootPage; it may open dialogs in the page's window.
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
         // Searched from the window and not from the page, so a field in a dialog that is not a
         // child of the page is found too.
         for (auto* field : p->window()->findChildren<QLineEdit*>(QStringLiteral("ruleAddress")))
           field->setText(QStringLiteral("idea64.exe"));
       }},
      {"rule_dialog_error", false, false,
       [](CustomRulesPage* p) {
         p->addToTarget(UserRuleTarget::proxy);
         // Two domains joined by a comma are not one address, which brings up the dialog's error.
         for (auto* field : p->window()->findChildren<QLineEdit*>(QStringLiteral("ruleAddress")))
           field->setText(QStringLiteral("a.com,b.com"));
       }},
      {"rule_dialog_summary", false, false,
       [](CustomRulesPage* p) {
         p->addToTarget(UserRuleTarget::proxy);
         // A whole address with scheme, port and path, to show how the dialog sums up what it
         // makes of it.
         for (auto* field : p->window()->findChildren<QLineEdit*>(QStringLiteral("ruleAddress")))
           field->setText(QStringLiteral("https://www.example.com:8443/path"));
       }},
      {"risk_dialog", false, false,
       [](CustomRulesPage* p) {
         // The optional is read without a test, so this must stay a combination that
         // ruleRiskWarning warns about, here a well-known domain sent direct.
         p->confirmRisk(*ruleRiskWarning(UserRuleMatch::suffix, QStringLiteral("google.com"), UserRuleTarget::direct));
       }},
      {"risky_batch_dialog", false, false,
       [](CustomRulesPage* p) {
         // Three lines, each of which must be risky, because the loop below reads a warning for
         // every parsed line without a test. Add only text that gets one.
         const ParsedRuleText parsed =
             parseBulkRules(QStringLiteral("com\n-youtube.com\ngithub\n"), UserRuleTarget::direct);
         std::vector<std::pair<ParsedRuleLine, QString>> risky;
         for (const ParsedRuleLine& line : parsed.lines)
           risky.emplace_back(line, *ruleRiskWarning(line.match, line.pattern, line.target));
         p->reviewRisky(risky);
       }},
      {"rules_preview", false, false, [](CustomRulesPage* p) { p->showCoreRulePreview(); }},
  };

  // Once for the whole run, since the rows have fixed ids and a second insert would collide with
  // them.
  seedLocalRules(program.context());
  struct FailureShot {
    const char* name;
    CoreConfigError error;
    std::function<void(QPointer<FailureRuleSection>)> decorate;
  };
  const QList<FailureShot> failures = {
      {"config_failure_hosts", refused("lan is not a valid value"), [](QPointer<FailureRuleSection>) {}},
      {"config_failure_dns", refused("DNS NameServer[1] format error: invalid address htps://resolver.example"),
       [](QPointer<FailureRuleSection>) {}},
      {"config_failure_hosts_confirm", refused("lan is not a valid value"),
       [](QPointer<FailureRuleSection> s) { FailureRuleSection::repairDns(s); }},
      {"config_failure_full_error", failedStoredRule(),
       [](QPointer<FailureRuleSection> s) { FailureRuleSection::showFullError(s); }},
      {"rule_repair_page", failedStoredRule(),
       [](QPointer<FailureRuleSection> s) {
         FailureRuleSection::runMaintenance(s, false);
         // Lets the repair view open before it is looked up.
         shots::settle(100);
         // Events run during the wait and may delete the section; the guarded pointer is null
         // then.
         if (!s) return;
         // Selects seeded rule 12, which is not the one that failed, so the picture shows a
         // selection of the user's own making.
         if (auto* check = s->window()->findChild<LocalRulesMaintenanceView*>()) check->setSelected(12, true);
       }},
  };

  program.forEachVariant([&](const shots::ShotVariant& variant) {
    for (const FailureShot& shot : failures) {
      QPointer<FailureRuleSection> section;
      QWidget* page = configFailurePage(shot.error, &section);
      program.shootPage(page, QLatin1String(shot.name), variant, [&] { shot.decorate(section); });
    }
    for (const CustomShot& shot : custom) {
      // The service is shared by all these shots, so rules and pause state are published again
      // before each page is built; otherwise a paused shot would carry over to the next.
      rules.publishFromScopeSwitch(sampleRules(shot.errors), shot.paused);
      auto* page = new CustomRulesPage(rules, samplePorts());
      program.shootPage(page, QLatin1String(shot.name), variant, [&] { shot.decorate(page); });
    }
    {
      auto* page = new BulkAddRulesPage(UserRuleTarget::reject, [](ParsedRuleText) {});
      // Mixes a plain line, lines with a plus and a minus sign in front, and a comment, while the
      // page's own target is reject.
      page->editor()->setPlainText(QStringLiteral("ads.example.com\n+ news.example.org\n# 注释\n-10.8.0.0/16\n"));
      program.shootPage(page, QStringLiteral("bulk_add"), variant, [] {});
    }
    {
      // Without a profile id the store works on the global rules; the profile page below passes 7
      // both here and for its provider member.
      auto store = std::make_shared<RuleListStore>(db.rulesAccessor(), state.globalRulesProvider, std::nullopt);
      auto* page = new AddedRulesPage(store);
      // Two of the four sample rules are selected, so selected and unselected rows appear
      // together.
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
    // No rule opens the editor for a new one. The second rule has a known shape and can be edited,
    // while the last has an extra fourth field, "extra", and is the read-only case.
    const std::pair<const char*, std::optional<Rule>> editors[] = {
        {"rule_editor_new", std::nullopt},
        {"rule_editor_edit", Rule{2, QStringLiteral("IP-CIDR,10.8.0.0/16,Proxy,no-resolve"), std::nullopt}},
        {"rule_editor_read_only", Rule{5, QStringLiteral("DOMAIN,a.example,DIRECT,extra"), std::nullopt}},
    };
    for (const auto& [name, rule] : editors) {
      auto store = std::make_shared<RuleListStore>(db.rulesAccessor(), state.globalRulesProvider, std::nullopt);
      auto* page = new AddedRulesPage(store);
      // The rule is captured as a new variable because a structured binding cannot be captured by
      // name before C++20; this also gives the callback its own copy.
      program.shootPage(page, QLatin1String(name), variant, [page, rule = rule] { showRuleEditor(page, rule); });
    }
  });
  return program.finish();
}

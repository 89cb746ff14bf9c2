// Photographs the start-up and sign-in screens in Chinese and English, wide
// (1100×760) and narrow (560×720): splash, first-run progress, preparing
// lines, the start-up error panels, the start-up failure page (the database
// component on Windows, the longest guidance, and permission on Linux),
// sign-in with the two-factor field and an error, registration, password
// reset, welcome, the disabled account, and the local-rule section of a
// refused configuration with its check of the rules.
//
//   quorvex_signin_screenshots <output folder>
#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

#include "database/app_database.h"
#include "foundation/app_context.h"
#include "foundation/sqlite/background_connection.h"
#include "foundation/sqlite/sqlite_connection.h"
#include "gallery_pages.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "screens/home/account/plan_summary_card.h"
#include "screens/signin/account_forms.h"
#include "screens/signin/boot_screens.h"
#include "screens/signin/failure_rule_section.h"
#include "support/failure_rule_ports.h"
#include "screens/signin/login_page.h"
#include "screens/signin/signin_widgets.h"
#include "screens/signin/welcome_screens.h"
#include "shot_program.h"
#include "user_samples.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"

using namespace quorvex;

namespace {

// Sign-in answers that walk the page into its two-factor and error states.
LoginPagePorts scriptedLogin() {
  LoginPagePorts ports;
  // The count is shared through a pointer, so copies of the port made by the page still advance
  // the same number.
  auto calls = std::make_shared<int>(0);
  ports.requests.signIn = [calls](QString, QString, std::optional<CancelToken>,
                                  std::optional<QString>) -> QCoro::Task<ApiEnvelope> {
    // The first call finds 0 and answers 1011; every later one finds 1 or more and gets the
    // network message, looked up in the language loaded at that moment.
    if ((*calls)++ == 0) co_return ApiEnvelope::failure({}, 1011);
    co_return ApiEnvelope::failure(
        localizedMessage(
            QStringLiteral("Network connection failed; check the network and try again"),
            QStringLiteral("signinNetworkFailed")),
        -1);
  };
  return ports;
}

// Two rules of this device for the failing line, one of another line.
void seedLocalRules(AppContext& context) {
  auto seeding = context.service<AppDatabase>().connection().run([](SqliteConnection& c) {
    // Profiles and rules go in before the mappings that name them. Rule 11 is mapped once without
    // a profile and once to profile 5, rule 12 to profile 5, and rule 13 to profile 6. The order
    // column is quoted because the word is an SQL keyword.
    for (const char* sql :
         {"INSERT INTO profiles (id, label, url, auto_update, auto_update_duration_millis, "
          "selected_map, "
          "unfold_set, overwrite_type) VALUES (5, 'a', '', 0, 0, '{}', '[]', 'standard'), "
          "(6, 'b', '', 0, 0, '{}', '[]', 'standard')",
          "INSERT INTO rules (id, value) VALUES (11, 'DOMAIN-SUFFIX,intranet.example,Office'), "
          "(12, 'IP-CIDR,10.20.0.0/16,DIRECT'), (13, 'DOMAIN,b.example,DIRECT')",
          "INSERT INTO profile_rule_mapping (id, profile_id, rule_id, scene, \"order\") VALUES "
          "('l1', NULL, 11, NULL, 'a0'), ('l2', 5, 11, 'added', 'a1'), ('l3', 5, 12, 'added', "
          "'a2'), "
          "('l4', 6, 13, 'added', NULL)"})
      c.execute(QString::fromUtf8(sql));
    return 0;
  });
  // Runs an event loop until the inserts are done, so the QApplication must already exist and the
  // rows are there before the first page is built.
  QCoro::waitFor(std::move(seeding));
}

// Builds the error text with the rule section below it. sectionOut may be null when only the page
// is wanted; otherwise it receives a guarded pointer, which becomes null once the section is
// deleted.
QWidget* ruleSectionPage(QPointer<FailureRuleSection>* sectionOut) {
  auto* page = new QWidget;
  auto* box = new QVBoxLayout(page);
  box->setContentsMargins(32, 32, 32, 32);
  box->setSpacing(16);
  LocalRuleFailureEntry entry;
  entry.generation = 1;
  // Profile 5, rule 11 and the saved text repeat what seedLocalRules stores; a change there has to
  // be made here as well.
  entry.failure.profileId = 5;
  entry.failure.failingRuleId = 11;
  entry.failure.savedRuleText = QStringLiteral("DOMAIN-SUFFIX,intranet.example,Office");
  entry.fullError = QStringLiteral(
      "rules[0] [DOMAIN-SUFFIX,intranet.example,Office] error: proxy [Office] not found");
  entry.error.message = entry.fullError.toStdString();
  entry.error.source = RuleFailureOrigin::local;
  entry.error.originKind = LocalRuleFailureKind::legacyDb;
  entry.error.originId = 11;
  entry.error.profileId = 5;
  auto* error = new QLabel(entry.fullError);
  error->setWordWrap(true);
  box->addWidget(error);
  FailureRuleSectionPorts ports = test::standaloneFailureRulePorts();
  // Only this port is replaced. It names the profile of the failure, so the failing profile is
  // also the current one.
  ports.currentProfileId = [] { return std::optional<qint64>(5); };
  auto* section = new FailureRuleSection(entry, ports);
  if (sectionOut) *sectionOut = section;
  box->addWidget(section);
  box->addStretch(1);
  return page;
}

// Maps a name from main's list to its screen. A name without a branch falls through to a blank
// widget and still gives a picture, so a new screen needs both an entry in the list and a branch
// here.
QWidget* buildPage(const QString& name) {
  if (name == "rulesection") return ruleSectionPage(nullptr);
  if (name == "splash") return new SplashView(SplashVariant::preparing);
  if (name == "firstrun") return new FirstRunView(0.38);
  if (name == "preparing")
    return new PreparingLinesView(PreparingLinesView::Kind::withActions, std::nullopt, {});
  // Shown without a detail text; coreerror uses the same reason with a parser message, so the two
  // pictures differ by that text.
  if (name == "corefailure")
    return new ErrorActionPanel(attachFailurePanel(
                                    StartupFailureReason::retryFailed, std::nullopt, [] {}, [] {}),
                                {[] {}, [] {}});
  if (name == "coreerror")
    return new ErrorActionPanel(
        attachFailurePanel(
            StartupFailureReason::retryFailed,
            QStringLiteral("parse config: yaml: line 14: mapping values are not allowed"), [] {},
            [] {}),
        {[] {}, [] {}});
  if (name == "gateerror") {
    // Filled in by hand, unlike the two panels above, which get their model from
    // attachFailurePanel. The actions do nothing when pressed.
    ErrorPanelModel m;
    // The text the gate sets when no host answers, in the shot's language.
    m.message = localizedMessage(QStringLiteral("Cannot reach the server; please check your network and try again"),
                                 QStringLiteral("startupServerUnreachable"));
    m.primaryLabel = localizedMessage(QStringLiteral("Retry"), QStringLiteral("gateRetry"));
    m.primaryAction = [] {};
    m.solutionAction = [] {};
    m.resetAction = [] {};
    return new ErrorActionPanel(m, {});
  }
  if (name == "login") return new LoginPage([] {}, {});
  if (name == "login_error") {
    // Walks the page through both scripted answers. The first submit is answered with 1011, and
    // the pause lets that answer reach the page before the code is entered. The second submit gets
    // the network error, which the last pause brings onto the page before it is returned.
    auto* page = new LoginPage([] {}, scriptedLogin());
    page->emailField()->setText(QStringLiteral("traveller@example.com"));
    page->passwordField()->setText(QStringLiteral("correct horse"));
    page->submit();
    shots::settle(50);
    page->codeField()->setText(QStringLiteral("123456"));
    page->submit();
    shots::settle(50);
    return page;
  }
  if (name == "register") {
    auto* page = new RegisterPage([] {}, {}, {});
    page->emailCode()->email()->setText(QStringLiteral("new.user@example.com"));
    return page;
  }
  if (name == "reset") return new ResetPasswordPage(QStringLiteral("traveller@example.com"), {});
  if (name == "welcome")
    return new WelcomeScreen(samples::member(), {{}, {}, [](const UserInfo& user) -> QWidget* { return new PlanSummaryCard(user); }});
  if (name == "disabled") return new AccountDisabledScreen({});
  return new QWidget;
}

}  // namespace

int main(int argc, char** argv) {
  // The rule check reads a database: a throwaway home keeps the user's own.
  QTemporaryDir home;
  // The variables are set before ShotProgram is built, so paths derived from them from then on lie
  // in the temporary folder. home is declared first and therefore removed last, after the program
  // and its context are gone.
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
  shots::ShotProgram program(argc, argv);
  AppContext& context = program.context();
  // Done once, ahead of the variants: the inserts use fixed ids, and all variants read the same
  // rows.
  seedLocalRules(context);
  // Each name selects the screen in buildPage and also forms the file name, as in
  // signin_login_en_wide.png.
  const QStringList pages = {"splash",
                             "firstrun",
                             "preparing",
                             "corefailure",
                             "coreerror",
                             "gateerror",
                             "login",
                             "login_error",
                             "register",
                             "reset",
                             "welcome",
                             "disabled",
                             "rulesection"};
  program.forEachVariant([&](const shots::ShotVariant& variant) {
    const QSize size = variant.size;
    for (const QString& name : pages) {
      // Leaves only the current variant's callback. forEachVariant still makes its remaining
      // calls, but each returns here at its first name, so no further pages are built after a
      // failure has been seen.
      if (program.failed()) return;
      program.shootPage(buildPage(name), QStringLiteral("signin_") + name, variant, {});
    }
    // The check of the added rules over the section, one rule picked.
    QPointer<FailureRuleSection> section;
    // ruleSectionPage fills section while it builds the page, and the maintenance call below needs
    // that pointer.
    QWidget* window = shots::makeWindow(size, ruleSectionPage(&section));
    window->show();
    shots::settle();
    // Without this the dialog host would still hold the window of the last shootPage call, which
    // has been disposed of.
    context.service<DialogHostService>().setWindow(window);
    // The task is not awaited, because the view has to stay open while its picture is taken.
    auto opening = FailureRuleSection::runMaintenance(section, false);
    shots::settle();
    // Rule 12 is the seeded address-range rule of profile 5. If the view is not found, the picture
    // is taken with nothing picked.
    if (auto* check = window->findChild<LocalRulesMaintenanceView*>()) check->setSelected(12, true);
    shots::settle(100);
    program.save(window, QStringLiteral("signin_rulecheck"), variant);
    shots::disposeWindow(window);
  });
  return program.finish();
}

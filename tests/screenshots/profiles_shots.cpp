// Photographs the URL dialog over the sign-in page (where a signed-out
// user meets it), the profiles page with
// its sheets, the editor, the scripts page and the override page in both
// modes, in Chinese and English, wide (1100×760) and narrow (560×720).
//
//   quorvex_profiles_screenshots <output folder>
#include <QApplication>
#include <QLineEdit>
#include <QDir>
#include <cstdio>
#include <functional>

#include "foundation/app_context.h"
#include "gallery_pages.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "database/app_database.h"
#include "profiles/profile_imports.h"
#include "profiles/script_store.h"
#include "screens/profiles/override_page.h"
#include "screens/profiles/scripts_page.h"
#include "screens/rules/added_rules_page.h"
#include "profiles/rule_list_store.h"
#include "screens/profiles/profile_edit_sheet.h"
#include "screens/profiles/profile_import_dialogs.h"
#include "screens/profiles/profiles_page.h"
#include "screens/profiles/text_editor_page.h"
#include "state/state_container.h"
#include "screens/signin/login_page.h"
#include "shot_program.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/dialogs/input_dialog.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"

using namespace quorvex;

namespace {

// Takes its pictures in four rounds, each a pass over the variants: the URL dialog, the profiles
// page, the text editor, then the scripts and override pages. The first round makes, shows and
// disposes of its own windows, because the dialog host service has to be pointed at the window
// before the dialog opens. The later rounds give a page to shootPage, with a callback that brings
// the page into the wanted look. The profiles, scripts and override pages read one StateContainer
// that lives through these rounds, so what one shot stores is still there for the next unless it
// is set again.
struct Shot {
  const char* name;
  std::function<void(QWidget* window, ProfileImports* imports)> open;
};

// Gives three unlike profiles: a subscription with traffic figures, a local one with no URL and
// automatic update off, and one with a URL but no label, so the page has to cope with the missing
// name. Later code relies on the subscription being first and having id 1.
QList<Profile> sampleProfiles() {
  Profile sub;
  sub.id = 1;
  sub.label = QStringLiteral("Quorvex 订阅");
  sub.url = QStringLiteral("https://sub.example.com/api/v1/client/subscribe?token=7f3c");
  // Dates are set relative to now, so the ages stay at 3 hours, 45 days and 400 days whenever the
  // program runs.
  sub.lastUpdateDate = QDateTime::currentDateTime().addSecs(-3 * 3600);
  sub.subscriptionInfo = SubscriptionInfo{};
  // Sizes are in bytes: a shift by 30 multiplies by 1 GiB, so 3 + 9 of 100 GiB are used. The LL
  // suffix is needed because these values do not fit a 32-bit int.
  sub.subscriptionInfo->upload = 3LL << 30;
  sub.subscriptionInfo->download = 9LL << 30;
  sub.subscriptionInfo->total = 100LL << 30;
  // 1440 minutes is one day.
  sub.autoUpdateDuration = std::chrono::minutes(1440);
  Profile local;
  local.id = 2;
  local.label = QStringLiteral("home-lab.yaml");
  local.autoUpdate = false;
  local.lastUpdateDate = QDateTime::currentDateTime().addDays(-45);
  Profile blank;
  blank.id = 1735689600123;
  blank.url = QStringLiteral("https://other.example.net/clash");
  blank.lastUpdateDate = QDateTime::currentDateTime().addDays(-400);
  return {sub, local, blank};
}

// Only the sign-in answer varies between shots. The managed profile is 1, the subscription in
// sampleProfiles, and the file details are the same for whichever profile is asked about.
ProfilesPagePorts samplePorts(bool signedIn) {
  ProfilesPagePorts ports;
  ports.isSignedIn = [signedIn] { return signedIn; };
  ports.managedProfileId = [] { return std::optional<qint64>(1); };
  ports.fileLine = [](qint64) -> QCoro::Task<std::optional<ProfileFileInfo>> {
    co_return ProfileFileInfo{182'345, QDateTime::currentDateTime().addSecs(-300)};
  };
  return ports;
}

// Finds the input view in the last open dialog route of the window. The result is null when no
// route is open or the last one holds no input view; the emptiness check must come first, since
// last() may not be called on an empty list. Let the window settle after starting the dialog
// before calling this.
InputDialogView* urlDialog(QWidget* window) {
  const QList<DialogRoute*> routes = DialogRoute::openRoutes(window);
  return routes.isEmpty() ? nullptr : routes.last()->findChild<InputDialogView*>();
}

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  AppContext& context = program.context();
  ProfileImports* imports = &context.service<ProfileImports>();

  const QList<Shot> shots = {
      {"import_url_dialog",
       [](QWidget* window, ProfileImports* imports) {
         // The task is not awaited: nobody answers the dialog during the run, so waiting here
         // would keep the picture from being taken.
         auto asking = importProfileFromUrlDialog(imports, window);
         Q_UNUSED(asking);
       }},
      {"import_url_dialog_refused",
       [](QWidget* window, ProfileImports* imports) {
         auto asking = importProfileFromUrlDialog(imports, window);
         Q_UNUSED(asking);
         // Gives the dialog time to open, since urlDialog only finds a view that already exists.
         shots::settle();
         if (InputDialogView* view = urlDialog(window)) {
           // An address without a scheme, submitted as a user would do it, so that the dialog is
           // photographed with its refusal.
           view->field()->setText(QStringLiteral("sub.example.com/subscribe"));
           view->submit();
         }
       }},
  };

  program.forEachVariant([&](const shots::ShotVariant& variant) {
    const QSize size = variant.size;
    for (const Shot& shot : shots) {
      QWidget* window = shots::makeWindow(size, new LoginPage([] {}, {}));
      // Set for each shot, because the window of the shot before has been disposed of and the
      // service is shared.
      context.service<DialogHostService>().setWindow(window);
      window->show();
      // The sign-in page is laid out before the dialog opens; the longer wait after open gives the
      // dialog time to appear.
      shots::settle(120);
      shot.open(window, imports);
      shots::settle(350);
      program.save(window, QLatin1String(shot.name), variant);
      shots::disposeWindow(window);
    }
  });
  // The profiles page, its sheets and a card's menu.
  StateContainer state;
  state.profilesProvider.set(sampleProfiles());
  // Makes the subscription from sampleProfiles the current profile; the id has to match one in
  // that list.
  state.currentProfileIdProvider.set(1);
  struct PageShot {
    const char* name;
    bool signedIn;
    // May be empty, as in the first two rows. Calling an empty std::function throws, hence the
    // test before the call below.
    std::function<void(ProfilesPage*)> open;
  };
  const QList<PageShot> pageShots = {
      {"profiles_page_signed_out", false, {}},
      {"profiles_page_signed_in", true, {}},
      {"profiles_add_sheet", false, [](ProfilesPage* page) { page->openAddSheet(); }},
      {"profiles_card_menu", false, [](ProfilesPage* page) {
         // cardFor can give null, in which case the shot simply shows the page without a menu.
         if (ProfileCard* card = page->cardFor(1)) card->openMenu();
       }},
      {"profiles_edit_sheet", false, [](ProfilesPage* page) { page->runCardAction(1, QStringLiteral("edit")); }},
  };
  program.forEachVariant([&](const shots::ShotVariant& variant) {
    for (const PageShot& shot : pageShots) {
      // A new page for each shot, so a sheet or menu opened for one does not appear in the next;
      // only the state is shared.
      auto* page = new ProfilesPage(state, samplePorts(shot.signedIn));
      program.shootPage(page, QLatin1String(shot.name), variant, [&] {
        if (shot.open) shot.open(page);
      });
    }
  });
  // The editor page: a profile with the find panel, and a script.
  const QString yaml = QStringLiteral(
      "mixed-port: 7890\nmode: rule\n# nodes served by the subscription\nproxies:\n"
      "  - name: \"香港 01\"\n    type: vmess\n    server: hk1.sub.example.com\n    port: 443\n"
      "  - name: \"日本 02\"\n    type: trojan\n    server: jp2.sub.example.com\n    port: 8443\n"
      "proxy-groups:\n  - name: proxy\n    type: select\n    proxies: [\"香港 01\", \"日本 02\"]\n"
      "rules:\n  - DOMAIN-SUFFIX,example.org,proxy\n  - MATCH,proxy\n");
  const QString script = QStringLiteral(
      "// Adds a group in front of the profile's own.\nconst main = (config) => {\n"
      "  config['proxy-groups'].unshift({ name: 'auto', type: 'url-test', proxies: ['proxy'] });\n"
      "  return config;\n};\n");
  program.forEachVariant([&](const shots::ShotVariant& variant) {
    TextEditorArgs profileArgs;
    profileArgs.title = QStringLiteral("Quorvex 订阅");
    profileArgs.content = yaml;
    auto* profilePage = new TextEditorPage(profileArgs);
    program.shootPage(profilePage, QStringLiteral("editor_yaml_find"), variant, [&] {
      profilePage->openFind();
      // The sample text contains "proxy" four times (the proxy-groups key, the group's name and
      // the two rules), while "proxies" does not match. Removing those lines would leave the find
      // panel with nothing to mark.
      profilePage->findField()->setText(QStringLiteral("proxy"));
      shots::settle(400);
    });
    TextEditorArgs scriptArgs;
    scriptArgs.title = QStringLiteral("add-auto-group");
    scriptArgs.content = script;
    scriptArgs.language = CodeLanguage::javascript;
    scriptArgs.titleEditable = true;
    scriptArgs.externalFetchAllowed = true;
    // Accepts the save call and stores nothing; the page is only photographed.
    scriptArgs.onSave = [](TextEditorPage*, QString, QString) {};
    program.shootPage(new TextEditorPage(scriptArgs), QStringLiteral("editor_javascript"), variant, [] {});
  });
  // The scripts page and the override page, over a database in memory.
  AppDatabase db([]() -> QCoro::Task<QString> { co_return QStringLiteral(":memory:"); });
  // The database above is an SQLite one in memory, which vanishes with its connection, and the
  // script folder is the system's temporary directory, so the run needs no user data.
  ScriptStore scripts(state, db, []() -> QCoro::Task<QString> { co_return QDir::tempPath(); });
  // Put straight into the provider and not into the database. Id 12 is used twice below: as the
  // selected row and as the script of the override page.
  const QList<Script> sampleScripts{Script{11, QStringLiteral("add-auto-group"), QDateTime::currentDateTime()},
                                    Script{12, QStringLiteral("重命名节点（去掉倍率标记）"), QDateTime::currentDateTime()},
                                    Script{13, QStringLiteral("drop-ads"), QDateTime::currentDateTime()}};
  state.profileAddedRulesProvider.member(1).set(AsyncValue<QList<Rule>>::loaded(
      {Rule{1, QStringLiteral("DOMAIN-SUFFIX,corp.example.com,DIRECT"), std::nullopt},
       Rule{2, QStringLiteral("DOMAIN-KEYWORD,openai,proxy"), std::nullopt},
       Rule{3, QStringLiteral("IP-CIDR,10.20.0.0/16,DIRECT,no-resolve"), std::nullopt}}));
  OverridePagePorts overridePorts;
  // Builds the section the override page embeds for the profile it is given. The lambda holds
  // references to db and state, which are locals of main and outlive the pages. The same id
  // selects the provider member and is given to the store, so both must refer to one profile.
  overridePorts.standardSection = [&db, &state](qint64 id) -> QWidget* {
    auto store = std::make_shared<RuleListStore>(db.rulesAccessor(), state.profileAddedRulesProvider.member(id), id);
    auto* section = new AddedRulesPage(store, [] {});
    // The section sits inside another page, so it shows no back button of its own.
    section->setShowBack(false);
    section->setMinimumHeight(420);
    return section;
  };
  program.forEachVariant([&](const shots::ShotVariant& variant) {
    // A loaded but empty list, so the page shows that there are no scripts. It is set on each pass
    // because the samples from the previous variant are still in the state.
    state.scriptsProvider.set(AsyncValue<QList<Script>>::loaded({}));
    program.shootPage(new ScriptsPage(state, scripts, {}), QStringLiteral("scripts_empty"), variant, [] {});
    state.scriptsProvider.set(AsyncValue<QList<Script>>::loaded(sampleScripts));
    auto* list = new ScriptsPage(state, scripts, {});
    program.shootPage(list, QStringLiteral("scripts_selected"), variant, [list] { list->toggle(12); });

    QList<Profile> profiles = sampleProfiles();
    // The list is a copy; the page sees the change only after it is set on the provider.
    profiles[0].overwriteType = OverwriteType::standard;
    state.profilesProvider.set(profiles);
    program.shootPage(new OverridePage(state, 1, overridePorts), QStringLiteral("override_standard"), variant, [] {});
    profiles[0].overwriteType = OverwriteType::script;
    // Points at the second sample script, so the script mode has a chosen entry.
    profiles[0].scriptId = 12;
    state.profilesProvider.set(profiles);
    program.shootPage(new OverridePage(state, 1, overridePorts), QStringLiteral("override_script"), variant, [] {});
    // Drops the override mode and script again, so the shared state ends each variant as it began.
    state.profilesProvider.set(sampleProfiles());
  });
  return program.finish();
}

// Photographs the account screens with a sample account, in Chinese and
// English, wide (1100×760) and narrow (560×720): the account page (with the
// diagnostic entries on), the block dialog with feedback, the invite page
// and the TUN authorization dialog.
//
//   quorvex_account_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

#include "support/account_screen_ports.h"
#include "account/auth_service.h"
#include "foundation/app_context.h"
#include "gallery_pages.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "screens/account/account_block_dialog.h"
#include "screens/account/account_page.h"
#include "screens/account/invite_page.h"
#include "screens/account/tun_authorization_dialog.h"
#include "shot_program.h"
#include "user_samples.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"

using namespace quorvex;

namespace {

// Starts from the plain test ports and fixes what would be visible in the pictures: version, build
// number, host and links. They therefore look the same on whatever machine takes them.
AccountScreenPorts samplePorts() {
  AccountScreenPorts ports = test::plainAccountPorts(AppContext::current());
  ports.appVersion = [] { return QStringLiteral("1.4.2"); };
  ports.buildNumber = [] { return QStringLiteral("118"); };
  ports.webHost = [] { return QStringLiteral("www.quorvex.example"); };
  ports.registerLinks = [] {
    return QList<QPair<QString, QString>>{
        {QStringLiteral("国内线路"), QStringLiteral("https://a.quorvex.example/r")},
        {QStringLiteral("海外线路"), QStringLiteral("https://b.quorvex.example/r")}};
  };
  // Reports success without opening a browser, so the click on the web purchase leaves nothing
  // behind on the desktop.
  ports.openSite = [](QString) -> QCoro::Task<OpenUrlResult> { co_return OpenUrlResult::opened; };
  return ports;
}

// Every entry the running client adds.
AccountEntries sampleEntries() {
  AccountEntries entries;
  // Goes through the enum instead of a written list, so a new place gets an entry here without a
  // change.
  for (AccountEntryPlace place : enumMembers<AccountEntryPlace>()) {
    // `place` is captured by value, because the function runs when the page builds its entries,
    // after the loop has moved on.
    entries.add(place, memberName(place), [place](QWidget* parent) -> QWidget* {
      // The update entry has a widget of its own; the other places share one that takes the place
      // as its argument.
      if (place == AccountEntryPlace::checkUpdate) return accountUpdateEntry(parent);
      return accountPageEntry(place, {}, parent);
    });
  }
  return entries;
}

// A plain page behind the dialogs.
QWidget* backdropPage() {
  return shots::backdropPage(localizedMessage(QStringLiteral("Account"), QStringLiteral("acctPageTitle")));
}

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  AppContext& context = program.context();
  AuthService& auth = context.service<AuthService>();
  // The TUN dialogs are bound to this property, so it has to live in `main`, outside the shots
  // that open them.
  QProperty<CoordinatorState> startup{CoordinatorState::starting(1)};

  // Each shot has a name, a function that makes its page, and a step that runs on the page before
  // the picture is taken.
  const QList<shots::PageShot> shots = {
      {"account_page", [] { return new AccountPage(samplePorts(), sampleEntries()); },
       [](QWidget* page) {
         auto* account = static_cast<AccountPage*>(page);
         // Seven taps on the version bring out the diagnostic entries.
         for (int i = 0; i < 7; ++i) account->onVersionTapped();
       }},
      {"account_block_dialog", backdropPage,
       [](QWidget* page) {
         showAccountBlockDialog(page, AccountBlockReason::planExpired,
                                AccountBlockDialogOpener::startButton, samplePorts());
         // Gives the dialog time to appear, since the next line looks it up.
         shots::settle(100);
         // The web purchase, so that the guidance shows.
         if (auto* d = page->window()->findChild<AccountBlockDialog*>())
           if (!d->buttons().isEmpty()) d->buttons().first()->click();
       }},
      {"invite_page", [] { return new InvitePage(samplePorts()); }, [](QWidget*) {}},
      {"tun_dialog", backdropPage,
       [&startup](QWidget* page) {
         showTunAuthorizationDialog([] {}, false, QBindable<CoordinatorState>(&startup), page);
       }},
      {"tun_dialog_unsupported", backdropPage,
       [&startup](QWidget* page) {
         // The same dialog with the flag set, which gives the form for a system without support.
         showTunAuthorizationDialog([] {}, true, QBindable<CoordinatorState>(&startup), page);
       }},
  };

  program.forEachVariant([&](const shots::ShotVariant& variant) {
    program.shootAll(shots, variant, [&](const shots::PageShot& shot) {
      // A new sample user for each shot, so the expired status set for the block dialog does not
      // carry over to the pictures after it.
      UserInfo user = samples::member();
      if (QLatin1String(shot.name) == QLatin1String("account_block_dialog"))
        user.accountStatus = QStringLiteral("expired");
      auth.setAuthState(AuthState::authenticated);
      auth.setCurrentUser(user);
      startup = CoordinatorState::ready(std::chrono::milliseconds(800), std::nullopt);
    });
  });
  return program.finish();
}

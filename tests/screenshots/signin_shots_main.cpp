// Photographs the start-up and sign-in screens in Chinese and English, wide
// (1100×760) and narrow (560×720): splash, first-run progress, preparing
// lines, the start-up error panels, sign-in with the two-factor field and an
// error, registration, password reset, welcome and the disabled account.
//
//   quorvex_signin_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <functional>

#include "foundation/app_context.h"
#include "gallery_pages.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "screens/signin/account_forms.h"
#include "screens/signin/boot_screens.h"
#include "screens/signin/login_page.h"
#include "screens/signin/signin_widgets.h"
#include "screens/signin/welcome_screens.h"
#include "ui_common/theme/theme.h"

using namespace quorvex;

namespace {

// Sign-in answers that walk the page into its two-factor and error states.
LoginPagePorts scriptedLogin() {
  LoginPagePorts ports;
  auto calls = std::make_shared<int>(0);
  ports.requests.signIn = [calls](QString, QString, std::optional<CancelToken>,
                                  std::optional<QString>) -> QCoro::Task<ApiEnvelope> {
    if ((*calls)++ == 0) co_return ApiEnvelope::failure({}, 1011);
    co_return ApiEnvelope::failure(localizedMessage(QStringLiteral("Network connection failed; check the network and try again"),
                                                    QStringLiteral("signinNetworkFailed")),
                                   -1);
  };
  return ports;
}

UserInfo sampleUser() {
  UserInfo u;
  u.email = QStringLiteral("traveller@example.com");
  u.planName = QStringLiteral("标准版 · 月付");
  u.userClass = 2;
  u.planExpire = QDateTime(QDate(2027, 2, 28), QTime(0, 0)).toSecsSinceEpoch();
  return u;
}

QWidget* buildPage(const QString& name) {
  if (name == "splash") return new SplashView(SplashVariant::preparing);
  if (name == "firstrun") return new FirstRunView(0.38);
  if (name == "preparing") return new PreparingLinesView(PreparingLinesView::Kind::withActions, std::nullopt, {});
  if (name == "corefailure")
    return new ErrorActionPanel(
        attachFailurePanel(StartupFailureReason::retryFailed, std::nullopt, [] {}, [] {}), {[] {}, [] {}});
  if (name == "coreerror")
    return new ErrorActionPanel(attachFailurePanel(StartupFailureReason::retryFailed,
                                                   QStringLiteral("parse config: yaml: line 14: mapping values are not allowed"),
                                                   [] {}, [] {}),
                                {[] {}, [] {}});
  if (name == "gateerror") {
    ErrorPanelModel m;
    m.message = QString::fromUtf8("无法连接服务器，请检查网络后重试");
    m.primaryLabel = localizedMessage(QStringLiteral("Retry"), QStringLiteral("gateRetry"));
    m.primaryAction = [] {};
    m.solutionAction = [] {};
    m.resetAction = [] {};
    return new ErrorActionPanel(m, {});
  }
  if (name == "login") return new LoginPage([] {}, {});
  if (name == "login_error") {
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
  if (name == "welcome") return new WelcomeScreen(sampleUser(), {});
  if (name == "disabled") return new AccountDisabledScreen({});
  return new QWidget;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots");
  QDir().mkpath(out);
  AppContext context;
  Theme::current().apply(app);
  const QStringList pages = {"splash",   "firstrun",    "preparing", "corefailure", "coreerror", "gateerror",
                             "login",    "login_error", "register",  "reset",       "welcome",   "disabled"};
  int written = 0;
  for (const char* lang : {"zh_CN", "en"}) {
    loadMessageCatalog(*parseLocaleSetting(QString::fromLatin1(lang)));
    for (const auto& [label, size] : {std::pair{"wide", QSize(1100, 760)}, std::pair{"narrow", QSize(560, 720)}}) {
      for (const QString& name : pages) {
        QWidget* window = shots::makeWindow(size, buildPage(name));
        window->show();
        shots::settle();
        const QString file = QStringLiteral("%1/signin_%2_%3_%4.png").arg(out, name, QLatin1String(lang), QLatin1String(label));
        if (!window->grab().save(file)) {
          std::fprintf(stderr, "could not write %s\n", qPrintable(file));
          return 1;
        }
        ++written;
        window->close();
        delete window;
        shots::settle(20);
      }
    }
  }
  std::printf("%d screenshots in %s\n", written, qPrintable(out));
  return 0;
}

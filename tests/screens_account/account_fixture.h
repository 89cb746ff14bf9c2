#pragma once
// An account screen under test: its own context with a fake clock, the
// Chinese tables (the texts the screens were written in), a shown window
// that dialogs open over, a toast host to read notices from, and the real
// AuthService holding the signed-in user.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "account/auth_service.h"
#include "foundation/app_context.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "screens/account/account_ports.h"
#include "support/account_screen_ports.h"
#include "support/dialog_probe.h"
#include "support/fake_clock.h"
#include "support/screen_harness.h"
#include "support/wait.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex::test {

inline UserInfo sampleUser(qint64 id = 42) {
  UserInfo u;
  u.id = id;
  u.email = QStringLiteral("mei@example.com");
  u.planName = QStringLiteral("个人套餐 Pro");
  u.planType = QStringLiteral("P");
  u.planExpire = FakeClock::kDefaultWallMs / 1000 + 30 * 86400 + 3600;
  u.transferUsed = 3LL * 1024 * 1024 * 1024 / 2;
  u.transferTotal = 100LL * 1024 * 1024 * 1024;
  u.hasBought = true;
  u.userClass = 3;
  u.inviteCode = QStringLiteral("QX7K2M");
  u.inviteNum = 5;
  u.paybackRate = 12.5;
  return u;
}

class AccountScreenTest : public ::testing::Test, public ScreenHarness {
 public:
  void SetUp() override { installScreen(context, "zh_CN", true); }
  void TearDown() override { uninstallScreen(context); }

  AuthService& auth() { return context.service<AuthService>(); }
  AccountScreenPorts accountPorts() { return plainAccountPorts(context); }
  void signIn(const UserInfo& user) {
    auth().setAuthState(AuthState::authenticated);
    auth().setCurrentUser(user);
  }

  using ScreenHarness::toastTexts;
  static void settle() { settleEvents(); }
  QList<DialogRoute*> routes() const { return DialogRoute::openRoutes(window.get()); }
  DialogRoute* topRoute() const { return topDialog(window.get()); }
  // The button with this text in the top dialog, or null.
  QPushButton* dialogButton(const QString& text) const { return test::dialogButton(window.get(), text); }

  AppContext context;
};

}  // namespace quorvex::test

#pragma once
// A settings screen under test: a fresh home (the preferences file is the
// real one), a fake clock, the Chinese tables, a shown window that dialogs
// open over and a toast host to read notices from.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include "foundation/app_context.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "support/dialog_probe.h"
#include "support/fake_clock.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex::test {

class SettingsScreenTest : public ::testing::Test, public ScreenHarness {
 public:
  void SetUp() override { installScreen(home.context(), "zh_CN", true); }
  void TearDown() override { uninstallScreen(home.context()); }

  // The shown notices, then one mark for each still queued.
  QStringList toastTexts() const {
    QStringList out = ScreenHarness::toastTexts();
    for (int i = 0; i < toasts->pendingCount(); ++i) out << QStringLiteral("<queued>");
    return out;
  }
  static void settle() { settleEvents(); }
  QList<DialogRoute*> routes() const { return DialogRoute::openRoutes(window.get()); }
  DialogRoute* topRoute() const { return topDialog(window.get()); }
  // The button with this text in the top dialog, or null.
  QPushButton* dialogButton(const QString& text) const { return test::dialogButton(window.get(), text); }

  TempHome home;
};

}  // namespace quorvex::test

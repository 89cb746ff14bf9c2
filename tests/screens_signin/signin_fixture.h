#pragma once
// A gate or sign-in screen under test: its own context with the English
// tables, a fake clock, a toast host to read notices from and a window that
// dialogs open over.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "support/fake_clock.h"
#include "support/printing.h"
#include "support/screen_harness.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex::test {

class SigninScreenTest : public ::testing::Test, protected ScreenHarness {
 protected:
  void SetUp() override { installScreen(context, "en", false); }
  void TearDown() override { uninstallScreen(context); }

  static void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  template <class T = QPushButton>
  static T* find(QWidget* root, const char* name) {
    return root->findChild<T*>(QString::fromLatin1(name));
  }
  // The visible buttons' texts under `root`, in creation order.
  static QStringList visibleButtons(QWidget* root) {
    QStringList out;
    for (auto* b : root->findChildren<QPushButton*>())
      if (b->isVisibleTo(root) && !b->text().isEmpty()) out << b->text();
    return out;
  }

  AppContext context;
};

}  // namespace quorvex::test

#pragma once
// A shop screen under test: its own context with a fake clock, the Chinese
// tables, a shown window that sheets and dialogs open over, and the shop's
// data holder whose state a test sets as the service would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "foundation/app_context.h"
#include "screenshots/shop_samples.h"
#include "support/dialog_probe.h"
#include "support/screen_harness.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {

class ShopScreenTest : public ::testing::Test, public ScreenHarness {
 public:
  void SetUp() override { installScreen(context, "zh_CN", true); }
  void TearDown() override { uninstallScreen(context); }
  static void settle() { settleEvents(); }

  template <class T>
  static T* child(QWidget* root, const QString& name) {
    return root->findChild<T*>(name);
  }
  static QStringList labelTexts(QWidget* root, const QString& name) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>(name)) out << l->text();
    return out;
  }

  AppContext context;
};

}  // namespace quorvex::test

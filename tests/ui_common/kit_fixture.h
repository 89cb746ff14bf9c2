#pragma once
// A window of the kit under test: its own context, a fake clock, the window
// registered as the dialog host, and small helpers to find and click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "support/fake_clock.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &FakeClock::install(context);
    loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
    window = std::make_unique<QWidget>();
    window->resize(800, 600);
    window->show();
    context.service<DialogHostService>().setWindow(window.get());
  }
  void TearDown() override { window.reset(); }

  template <class W = QPushButton>
  W* buttonIn(QWidget* root, const QString& text) {
    for (W* b : root->findChildren<W*>())
      if (b->text() == text && b->isVisibleTo(root)) return b;
    return nullptr;
  }
  DialogRoute* topRoute() {
    const auto routes = DialogRoute::openRoutes(window.get());
    return routes.isEmpty() ? nullptr : routes.last();
  }
  static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
  static void settle() { QCoreApplication::processEvents(); }

  AppContext context;
  FakeClock* clock = nullptr;
  std::unique_ptr<QWidget> window;
};

}  // namespace quorvex::test

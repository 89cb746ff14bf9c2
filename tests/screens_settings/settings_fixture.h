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
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex::test {

class SettingsScreenTest : public ::testing::Test {
 public:
  void SetUp() override {
    clock = &FakeClock::install(home.context());
    loadMessageCatalog(*parseLocaleSetting(QStringLiteral("zh_CN")));
    toasts = std::make_unique<ToastHost>(clock);
    home.context().service<ToastService>().setHost(toasts.get());
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    window->show();
    home.context().service<DialogHostService>().setWindow(window.get());
  }
  void TearDown() override {
    window.reset();
    home.context().service<ToastService>().setHost(nullptr);
  }

  QStringList toastTexts() const {
    QStringList out;
    for (const ToastEntry& entry : toasts->shown()) out << entry.text;
    for (int i = 0; i < toasts->pendingCount(); ++i) out << QStringLiteral("<queued>");
    return out;
  }
  // Runs the event loop a few turns: zero-delay timers, deferred deletes
  // and resumed coroutines.
  static void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  QList<DialogRoute*> routes() const { return DialogRoute::openRoutes(window.get()); }
  DialogRoute* topRoute() const { return routes().isEmpty() ? nullptr : routes().last(); }
  QPushButton* dialogButton(const QString& text) const {
    DialogRoute* route = topRoute();
    if (!route) return nullptr;
    for (QPushButton* b : route->findChildren<QPushButton*>())
      if (b->text() == text && b->isVisible()) return b;
    return nullptr;
  }

  TempHome home;
  FakeClock* clock = nullptr;
  std::unique_ptr<ToastHost> toasts;
  std::unique_ptr<QWidget> window;
};

}  // namespace quorvex::test

#pragma once
// What a screen under test stands in: the context's fake clock, the tables
// of one language, a toast host to read notices from and a window that
// dialogs open over. A fixture installs it into its own context in SetUp
// and takes it out in TearDown (before that context goes).
#include <QStringList>
#include <QWidget>
#include <memory>

#include "foundation/app_context.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "support/fake_clock.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/toast/toast_host.h"

namespace quorvex::test {

class ScreenHarness {
 public:
  // language: a setting such as "en" or "zh_CN".
  void installScreen(AppContext& context, const char* language, bool showWindow) {
    clock = &FakeClock::install(context);
    loadMessageCatalog(*parseLocaleSetting(QString::fromLatin1(language)));
    toasts = std::make_unique<ToastHost>(clock);
    context.service<ToastService>().setHost(toasts.get());
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    if (showWindow) window->show();
    context.service<DialogHostService>().setWindow(window.get());
  }
  void uninstallScreen(AppContext& context) {
    window.reset();
    context.service<ToastService>().setHost(nullptr);
    toasts.reset();
  }
  // The notices shown so far, oldest first.
  QStringList toastTexts() const {
    QStringList out;
    for (const ToastEntry& entry : toasts->shown()) out << entry.text;
    return out;
  }

  FakeClock* clock = nullptr;
  std::unique_ptr<ToastHost> toasts;
  std::unique_ptr<QWidget> window;
};

}  // namespace quorvex::test

// Photographs the DNS settings page (the system DNS switch off, on, and busy
// while a change runs) and the confirmation dialog over it, in Chinese and
// English, wide (1100×760) and narrow (560×720).
//
//   quorvex_settings_screenshots <output folder>
#include <qcoro/qcorosignal.h>

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "foundation/app_context.h"
#include "gallery_pages.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "screens/settings/dns_settings_page.h"
#include "screens/settings/system_dns_dialog.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/rows/list_item.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"

using namespace quorvex;

namespace {

// The stored value without a preferences file; a rebuild that never ends
// keeps the busy row on screen.
SystemDnsPorts samplePorts(bool stored, bool rebuildHangs) {
  SystemDnsPorts ports;
  ports.readStripDnsRescue = [stored]() -> QCoro::Task<bool> { co_return stored; };
  ports.writeStripDnsRescue = [](bool) -> QCoro::Task<bool> { co_return true; };
  ports.confirm = []() -> QCoro::Task<bool> { co_return true; };
  ports.rebuildFromRawCopy = [rebuildHangs](ApplyObserver) -> QCoro::Task<std::optional<QString>> {
    if (rebuildHangs) {
      QTimer never;
      never.setSingleShot(true);
      never.start(std::chrono::hours(1));
      co_await qCoro(&never, &QTimer::timeout);
    }
    co_return std::nullopt;
  };
  return ports;
}

struct Shot {
  const char* name;
  bool stored;
  std::function<void(DnsSettingsPage* page)> decorate;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots");
  QDir().mkpath(out);
  AppContext context;
  // What the client's composition installs: notices without a host are
  // dropped, dialogs open over the window each case names.
  context.service<ToastService>();
  context.service<DialogHostService>();
  Theme::current().apply(app);

  const QList<Shot> shots = {
      {"dns_settings_off", false, [](DnsSettingsPage*) {}},
      {"dns_settings_on", true, [](DnsSettingsPage*) {}},
      {"dns_settings_busy", false, [](DnsSettingsPage* page) { page->systemDnsRow()->item()->tap(); }},
      {"system_dns_dialog", false, [](DnsSettingsPage* page) { confirmSystemDns(page); }},
  };

  int written = 0;
  for (const char* lang : {"zh_CN", "en"}) {
    loadMessageCatalog(*parseLocaleSetting(QString::fromLatin1(lang)));
    for (const auto& [label, size] : {std::pair{"wide", QSize(1100, 760)}, std::pair{"narrow", QSize(560, 720)}}) {
      for (const Shot& shot : shots) {
        auto* page = new DnsSettingsPage(samplePorts(shot.stored, true));
        QWidget* window = shots::makeWindow(size, page);
        context.service<DialogHostService>().setWindow(window);
        window->show();
        shots::settle(120);
        shot.decorate(page);
        shots::settle();
        if (shots::saveShot(window, out, shot.name, lang, label)) ++written;
        shots::disposeWindow(window);
      }
    }
  }
  std::printf("%d screenshots in %s\n", written, qPrintable(out));
  return written > 0 ? 0 : 1;
}

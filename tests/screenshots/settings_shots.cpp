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
#include "shot_program.h"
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
  shots::ShotProgram program(argc, argv);

  const QList<Shot> shots = {
      {"dns_settings_off", false, [](DnsSettingsPage*) {}},
      {"dns_settings_on", true, [](DnsSettingsPage*) {}},
      {"dns_settings_busy", false,
       [](DnsSettingsPage* page) { page->systemDnsRow()->item()->tap(); }},
      {"system_dns_dialog", false, [](DnsSettingsPage* page) { confirmSystemDns(page); }},
  };

  program.forEachVariant([&](const shots::ShotVariant& variant) {
    for (const Shot& shot : shots) {
      auto* page = new DnsSettingsPage(samplePorts(shot.stored, true));
      program.shootPage(page, QLatin1String(shot.name), variant, [&] { shot.decorate(page); });
    }
  });
  return program.finish();
}

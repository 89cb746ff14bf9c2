#include "screens/settings/dns_settings_page.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/localized_message.h"

namespace quorvex {

DnsSettingsPage::DnsSettingsPage(SystemDnsPorts ports, QWidget* parent)
    : PageScaffold(localizedMessage(QStringLiteral("DNS settings"), QStringLiteral("dnsSettingsTitle")),
                   new QScrollArea, parent) {
  setObjectName(QStringLiteral("dnsSettingsPage"));
  setSearchEnabled(false);
  setShowBack(true);
  QVBoxLayout* column = scrollingColumn(static_cast<QScrollArea*>(body()), QMargins(0, 8, 0, 24), 0);
  systemDns_ = new SystemDnsRow(std::move(ports));
  column->addWidget(systemDns_);
  column->addStretch(1);
}

}  // namespace quorvex

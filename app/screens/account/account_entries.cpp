/*
 * Builds list rows for the account page whose tap handlers find their page only when tapped, by
 * climbing the parent chain, so a row can be made before it stands in any page. The found page
 * either takes a freshly built page to push or lends its ports to the manual update check.
 * accountPageEntry only chooses texts and an object name, then goes through accountEntryRow;
 * accountUpdateEntry wires its row itself.
 */
#include "screens/account/account_entries.h"

#include <QLabel>
#include <QPointer>

#include "l10n/localized_message.h"
#include "screens/account/account_page.h"
#include "ui_common/theme/icons.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"
#include "ui_common/views/plain_text.h"
#include "ui_common/views/small_items.h"

namespace quorvex {

namespace {

// The search starts at the row itself and ends at the top of the parent chain; a row that stands
// under no account page gives null, and its tap then does nothing.
AccountPage* accountPageOf(QWidget* row) {
  for (QWidget* w = row; w; w = w->parentWidget())
    if (auto* page = qobject_cast<AccountPage*>(w)) return page;
  return nullptr;
}

}  // namespace

ListItem* accountEntryRow(ListItem::Spec spec, const QString& name, std::function<QWidget*()> make, bool notAvailable,
                          QWidget* parent) {
  // The handler goes into the spec before the row exists, so it captures a shared pointer cell
  // that is filled once the row has been constructed. The QPointer in it turns null when the row
  // is destroyed.
  auto self = std::make_shared<QPointer<ListItem>>();
  spec.onTap = [self, make, notAvailable] {
    AccountPage* page = *self ? accountPageOf(self->data()) : nullptr;
    if (!page) return;
    // The page is built only after the account page was found, so a built widget has someone to
    // take it. An empty `make` and one that returns null end the same way: a toast if
    // `notAvailable` is set, otherwise nothing.
    if (QWidget* opened = make ? make() : nullptr)
      page->pushPage(opened);
    else if (notAvailable)
      showNotAvailable();
  };
  auto* row = new ListItem(std::move(spec), {}, parent);
  *self = row;
  row->setObjectName(name);
  return row;
}

ListItem* accountPageEntry(AccountEntryPlace place, std::function<QWidget*()> make, QWidget* parent) {
  ListItem::Spec spec;
  const char* name = "";
  switch (place) {
    case AccountEntryPlace::trustedWifi: {
      spec.title = localizedMessage(QStringLiteral("Trusted Wi‑Fi"), QStringLiteral("acctTrustedWifi"));
      spec.subtitle = localizedMessage(QStringLiteral("Pause the system proxy while on a trusted Wi‑Fi"),
                                       QStringLiteral("acctTrustedWifiDesc"));
      auto* chevron = plainLabel();
      chevron->setPixmap(iconPixmap(IconName::chevronRight, Theme::current().scheme().onSurfaceVariant, 20));
      spec.trailing = chevron;
      name = "account-trusted-wifi-entry";
      break;
    }
    case AccountEntryPlace::checkUpdate:
      spec.title = localizedMessage(QStringLiteral("Check for updates"), QStringLiteral("checkUpdate"));
      name = "account-check-update";
      break;
    case AccountEntryPlace::failoverDiagnostics:
      spec.title =
          localizedMessage(QStringLiteral("Failover (diagnostics)"), QStringLiteral("acctFailoverDiagnostics"));
      name = "account-failover-diagnostics";
      break;
    case AccountEntryPlace::trafficSource:
      spec.title =
          localizedMessage(QStringLiteral("Traffic source diagnosis"), QStringLiteral("acctTrafficSourceDiagnosis"));
      name = "account-traffic-source";
      break;
  }
  // Only the trusted Wi-Fi row asks for the toast; the other three stay silent when no page is
  // built.
  return accountEntryRow(std::move(spec), QString::fromLatin1(name), std::move(make),
                         place == AccountEntryPlace::trustedWifi, parent);
}

ListItem* accountUpdateEntry(QWidget* parent) {
  auto self = std::make_shared<QPointer<ListItem>>();
  auto* row = new ListItem({.title = localizedMessage(QStringLiteral("Check for updates"), QStringLiteral("checkUpdate")),
                            .leading = rowIcon(IconName::refresh),
                            .onTap =
                                [self] {
                                  // The ports are passed by value, so a running check keeps its
                                  // own copy even if the page closes meanwhile.
                                  if (AccountPage* page = *self ? accountPageOf(self->data()) : nullptr)
                                    runManualUpdateCheck(page->ports());
                                }},
                           {}, parent);
  *self = row;
  row->setObjectName(QStringLiteral("account-check-update"));
  return row;
}

}  // namespace quorvex

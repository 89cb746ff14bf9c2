#pragma once
// The entries other subsystems show on the account page, each at its place:
// one in the info card between the e-mail and the version, the rest in the
// entries card, the diagnostic ones only once developer mode is on. A
// subsystem's composition adds its entry; the page builds what stands at
// each place, again on every rebuild.
//
//   entries.add(AccountEntryPlace::trustedWifi, "trustedWifi.page", [ctx](QWidget* parent) {
//     return accountPageEntry(AccountEntryPlace::trustedWifi, [ctx] { return newTrustedWifiPage(*ctx); }, parent);
//   });
//   new AccountPage(accountScreenPorts(), entries);
#include <functional>

#include "foundation/json/enum_desc.h"
#include "ui_common/page/contributions.h"
#include "ui_common/rows/list_item.h"

namespace quorvex {

// The order on the page.
QV_ENUM(AccountEntryPlace,
        // The info card, between the e-mail and the version.
        trustedWifi,
        // The entries card.
        checkUpdate,
        // The entries card, in developer mode only.
        failoverDiagnostics, trafficSource);

inline bool inAccountInfoCard(AccountEntryPlace place) { return place == AccountEntryPlace::trustedWifi; }
inline bool forDevelopers(AccountEntryPlace place) { return place >= AccountEntryPlace::failoverDiagnostics; }

class AccountEntries : public Contributions<AccountEntryPlace> {
 public:
  using InstalledByComposition = void;
  AccountEntries() : Contributions(QStringLiteral("[account]")) {}
};

// An entry whose tap pushes the page `make` builds beside the account page
// it stands on; when `make` builds none, `notAvailable` says so in a toast.
// A new subsystem's entry is made with this.
ListItem* accountEntryRow(ListItem::Spec spec, const QString& name, std::function<QWidget*()> make,
                          bool notAvailable = false, QWidget* parent = nullptr);
// The entry the page has always shown at `place`, with its title (and the
// trusted Wi-Fi's description, chevron and not-available toast).
ListItem* accountPageEntry(AccountEntryPlace place, std::function<QWidget*()> make, QWidget* parent = nullptr);

// "检查更新": the manual update check with the ports of the account page
// it stands on.
ListItem* accountUpdateEntry(QWidget* parent = nullptr);

}  // namespace quorvex

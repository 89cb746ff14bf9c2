#pragma once
// The cards other subsystems show on the dashboard, each at its place: the
// notice hosts above the account card in their fixed order, the card under
// the start button while a trusted network pauses the system proxy, and the
// item grid's intranet address tile. A subsystem's composition adds its
// card; the dashboard builds what stands at each place.
//
//   cards.add(DashboardCardPlace::lanQuotaBanner, "lan.quotaBanner",
//             [lan](QWidget* parent) { return new LanQuotaBanner(lan, parent); });
//   home.cards = &cards;
#include "foundation/json/enum_desc.h"
#include "ui_common/page/contributions.h"

namespace quorvex {

// The order on the page. The first eleven are the notice hosts; a host
// nobody fills keeps an empty placeholder.
QV_ENUM(DashboardCardPlace, tunAuthorizationPrompt, proxyConflictBanner, noticeHost3, lanQuotaBanner,
        pendingOrderNotice, noticeHost6, installLocationPrompt, noticeHost8, postUpdateBanner, noticeList,
        lanStatusChip,
        // Under the start button, shown only while the phase is a pause; a
        // card here takes its inputs through the invokable
        // "setInputs(QString name, bool unconfirmed)".
        pausedNetwork,
        // The item grid's intranet address tile (the stored item list
        // decides whether it shows).
        intranetIp);

class DashboardCards : public Contributions<DashboardCardPlace> {
 public:
  using InstalledByComposition = void;
  DashboardCards() : Contributions(QStringLiteral("[dashboard]")) {}
};

}  // namespace quorvex

#pragma once
// What the account screens need of services that live above or beside them
// (the lines' status view, the shop's payment confirmation and status card,
// the update check, the chained exit) and of the accounts: plain records and
// one port struct the composition fills in one place. A member of a
// subsystem not built yet stays empty, and the screens leave its entry out
// (the lines' describer: the status from the user record alone).
//
//   context.service<AccountScreenServices>().install(std::move(ports));  // the composition
//   AccountScreenPorts ports = accountScreenPorts();  // a copy
#include <qcoro/qcorotask.h>

#include <QList>
#include <QProperty>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "account/user_info.h"
#include "foundation/port_audit.h"
#include "lines/account_status.h"
#include "models/enums/service_enums.h"
#include "shop/payment_confirm.h"
#include "update/update_status.h"

class QWidget;

namespace quorvex {

// The account's status from its user record alone, for when no lines'
// describer is plugged in: the remaining time against `nowSeconds`, the block
// reason's title and the traffic flag.
AccountStatusView fallbackAccountStatus(const UserInfo& user, qint64 nowSeconds);

// Who opens the block dialog (the panel's placements are AccountBlockDialogEntry).
enum class AccountBlockDialogOpener { authGate, startButton };

struct PurchaseChannel {
  PaymentConfirmSurface kind = PaymentConfirmSurface::inApp;
  QString sitePath;  // web
  bool operator==(const PurchaseChannel&) const = default;
};

enum class StatusCardActionKind { cs, web, upgrade, shop };
struct StatusCardAction {
  StatusCardActionKind kind = StatusCardActionKind::cs;
  QString label;
  QString path;          // web
  QList<qint64> planIds;  // upgrade
  QString category;       // shop
  bool operator==(const StatusCardAction&) const = default;
};

struct StatusCardNotice {
  QString title;
  QStringList lines;
  QList<StatusCardAction> actions;
  bool operator==(const StatusCardNotice&) const = default;
};

struct StatusCardState {
  bool attached = false;
  std::optional<PurchaseChannel> channel;  // none counts as in-app
  std::optional<StatusCardNotice> primary;
  QList<StatusCardNotice> extras;
  bool operator==(const StatusCardState&) const = default;
  PurchaseChannel purchaseChannel() const { return channel.value_or(PurchaseChannel{}); }
};

using WatchHandle = std::shared_ptr<void>;

struct AccountScreenPorts {
  // --- accounts ---
  std::function<std::optional<UserInfo>()> currentUser;
  std::function<std::optional<AccountBlockReason>()> currentBlockReason;
  std::function<bool()> signedIn;
  std::function<QCoro::Task<>()> logout;
  std::function<QCoro::Task<std::optional<QString>>()> lastLoginEmail;
  std::function<QList<QPair<QString, QString>>()> registerLinks;  // label, url
  // Calls back on every change of the user record, its block reason or the
  // sign-in state until the handle is dropped.
  std::function<WatchHandle(std::function<void()>)> watchAccount;
  // --- lines ---
  std::function<AccountStatusView(const UserInfo&)> describeStatus;
  // --- chained exit (default: none configured, nothing to wipe) ---
  std::function<QCoro::Task<bool>()> chainedExitConfigured;
  std::function<QCoro::Task<>(std::optional<QString> scopeKey)> wipeChainedExit;
  // --- updates (default: nothing to do) ---
  std::function<QCoro::Task<>()> manualUpdateCheck;
  // --- shop and status card (default: detached card, idle confirmation) ---
  std::function<StatusCardState()> statusCard;
  std::function<PaymentConfirmState()> paymentConfirm;
  std::function<void(QString origin)> startPaymentConfirm;
  std::function<bool()> accountRefreshBusy;
  std::function<void()> refreshStatusCard;
  std::function<WatchHandle(std::function<void()>)> watchStatusCard;
  std::function<WatchHandle(std::function<void()>)> watchPaymentConfirm;
  // A view that hosts the confirm button, until the handle is dropped (the
  // account is watched only while one is attached).
  std::function<WatchHandle()> attachPaymentConfirm;
  std::function<void()> markSentToWeb;
  // Posts a shop intent (plan ids or a category) and shows the shop.
  std::function<void(QList<qint64> planIds, QString category)> openShop;
  std::function<void(QWidget* context)> openChat;
  // The authentication gate's saved context, used when the opener is gone.
  std::function<QWidget*()> rootContext;
  // Opens the service's web site with a path; the result picks the guidance.
  std::function<QCoro::Task<OpenUrlResult>(QString url)> openSite;
  std::function<QString()> webHost;
  // --- navigation: a page pushed beside the one it comes from ---
  std::function<void(QWidget* from, QWidget* page)> pushPage;
  // --- the application ---
  std::function<QCoro::Task<>()> handleExit;
  std::function<QString()> appVersion;
  std::function<QString()> buildNumber;
  QV_PORTS(currentUser, currentBlockReason, signedIn, logout, lastLoginEmail, registerLinks, watchAccount,
           describeStatus, chainedExitConfigured, wipeChainedExit, manualUpdateCheck, statusCard, paymentConfirm,
           startPaymentConfirm, accountRefreshBusy, refreshStatusCard, watchStatusCard, watchPaymentConfirm,
           attachPaymentConfirm, markSentToWeb, openShop, openChat, rootContext, openSite, webHost, pushPage,
           handleExit, appVersion, buildNumber)
};

// The lines' describer when one is plugged in, else the status from the
// user record alone (`fallbackAccountStatus` at the app clock's time).
std::function<AccountStatusView(const UserInfo&)> statusDescriber(const AccountScreenPorts& ports);

// The context's ports as the composition installed them; screens copy them
// when built.
class AccountScreenServices {
 public:
  void install(AccountScreenPorts ports) { ports_ = std::move(ports); }
  const AccountScreenPorts& ports() const { return ports_; }

 private:
  AccountScreenPorts ports_;
};
AccountScreenPorts accountScreenPorts();

// Names for log lines.
QString blockReasonName(AccountBlockReason reason);
QString entryName(AccountBlockDialogOpener entry);
QString actionTypeName(StatusCardActionKind kind);

}  // namespace quorvex

#include "root/client_root_parts.h"

namespace quorvex::client_root_parts {

// The core restart the TUN authorization asks for; its outcome is the
// start-up's to show.
QCoro::Task<void> restartCoreForTun(std::optional<StartupAttemptLease> hint, bool start) {
  co_await restartCoreWithTakeover(std::move(hint), start);
}

QString siteUrlFor(AppContext* context, const QString& path) {
  ApiEndpointSettings& endpoints = context->service<ApiEndpointSettings>();
  return endpoints.urlFor(endpoints.webDomain(), path);
}

// The status card as the tray menu shows it: its title while it is shown,
// and where a purchase goes.
StartupFailureReason startupFailureOf(RecoveryFailureKind kind) {
  switch (kind) {
    case RecoveryFailureKind::coreDisconnected: return StartupFailureReason::coreDisconnected;
    case RecoveryFailureKind::retryFailed: return StartupFailureReason::retryFailed;
    case RecoveryFailureKind::startupIpcTimeout: return StartupFailureReason::startupIpcTimeout;
    case RecoveryFailureKind::helperSlotNotSafelyFree: return StartupFailureReason::helperSlotNotSafelyFree;
  }
  return StartupFailureReason::coreDisconnected;
}

TrayStatusView trayStatusOf(const StatusCardView& card) {
  TrayStatusView view;
  if (card.active && card.primary && card.primary->title && !card.primary->title->isEmpty())
    view.statusText = card.primary->title;
  switch (purchaseEntry(card)) {
    case PurchaseEntry::inAppShop: view.purchaseRule.kind = TrayPurchaseRuleKind::inApp; break;
    case PurchaseEntry::webPage:
      view.purchaseRule.kind = TrayPurchaseRuleKind::web;
      view.purchaseRule.path = card.path.value_or(QString());
      break;
    case PurchaseEntry::none: view.purchaseRule.kind = TrayPurchaseRuleKind::none; break;
  }
  return view;
}

QCoro::Task<> refreshOnResume(AccountRefresh* refresh) {
  auto refreshing = refresh->refresh(AccountRefreshSource::appResume);
  co_await std::move(refreshing);
}

QCoro::Task<> clearSubscriptionsOf(SubscriptionService* subscriptions) {
  auto clearing = subscriptions->clear();
  co_await std::move(clearing);
}

QCoro::Task<> switchScope(AccountScopeSwitch* scopes, QString email, std::optional<QString> last,
                          bool ownerUnknown) {
  auto switching = scopes->switchAccountScope(std::move(email), std::move(last), ownerUnknown);
  co_await std::move(switching);
}

QCoro::Task<> writeTourVersion(PreferencesStore* prefs, qint64 version) {
  auto writing = prefs->setInt(QStringLiteral("client_onboarding_version"), version);
  co_await std::move(writing);
}

QCoro::Task<> runTray(TrayAction action, std::shared_ptr<TrayActionDeps> deps) {
  auto running = runTrayAction(std::move(action), std::move(deps));
  co_await std::move(running);
}

}  // namespace quorvex::client_root_parts

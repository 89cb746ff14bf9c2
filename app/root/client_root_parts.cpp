#include "root/client_root_parts.h"

namespace quorvex::client_root_parts {

// The core restart the TUN authorization asks for; its outcome is the
// start-up's to show.
QCoro::Task<void> restartCoreForTun(std::optional<StartupAttemptLease> hint, bool start) {
  co_await restartCoreWithTakeover(std::move(hint), start);
}

QCoro::Task<> stopThroughStartup(StartupSequence* sequence) {
  if (!sequence) co_return;
  auto stopping = sequence->shutdown();
  co_await std::move(stopping);
}

QCoro::Task<bool> saveSettings(std::weak_ptr<AppController> weak) {
  auto controller = weak.lock();
  if (!controller) co_return false;
  auto saving = saveConfig(controller->state().readConfigState());
  co_return co_await std::move(saving);
}

QCoro::Task<> rememberSupportDir(std::shared_ptr<std::optional<QString>> into) {
  try {
    auto locating = AppPaths::instance().supportDirPath();
    *into = co_await std::move(locating);
  } catch (...) {
    appLog(QStringLiteral("[root] support folder unknown: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<> alignAutostart(Autostart* autostart, std::weak_ptr<AppController> weak) {
  auto controller = weak.lock();
  if (!autostart || !controller) co_return;
  auto syncing = syncAutostart(autostart, controller->state().appSettingProvider.value().autoLaunch);
  co_await std::move(syncing);
}

QCoro::Task<> runStart(StartGate* gate, std::weak_ptr<AppController> weak, bool start) {
  if (!weak.lock()) co_return;
  try {
    auto changing = updateStatusOf(gate, std::move(weak), start);
    const StartRequestOutcome outcome = co_await std::move(changing);
    appLog(QStringLiteral("[root] updateStatus(%1): %2")
               .arg(start ? QStringLiteral("true") : QStringLiteral("false"), memberName(outcome)));
  } catch (...) {
    appLog(QStringLiteral("[root] updateStatus(%1) failed: %2")
               .arg(start ? QStringLiteral("true") : QStringLiteral("false"),
                    describeException(std::current_exception())),
           LogLevel::warning);
  }
}

QCoro::Task<> flushPosition(WindowPositionCoordinator* positions, bool forExit) {
  if (!positions) co_return;
  if (forExit) {
    auto flushing = positions->flushForExit();
    co_await std::move(flushing);
  } else {
    auto flushing = positions->flushForHide();
    co_await std::move(flushing);
  }
}

QCoro::Task<StartRequestOutcome> updateStatusOf(StartGate* gate, std::weak_ptr<AppController> weak,
                                                bool start) {
  if (!start) {
    auto stopping = stopOf(std::move(weak));
    co_return co_await std::move(stopping);
  }
  auto controller = weak.lock();
  if (!controller) co_return StartRequestOutcome::notReady;
  auto starting = gate->start(std::move(controller), {});
  co_return co_await std::move(starting);
}

QCoro::Task<StartRequestOutcome> stopOf(std::weak_ptr<AppController> weak) {
  auto controller = weak.lock();
  if (!controller) co_return StartRequestOutcome::stopRequested;
  auto stopping = controller->stop();
  co_return co_await std::move(stopping);
}

// The core's own resident memory as text, "" while the core link is down.
QCoro::Task<QString> coreMemoryText(AppContext* context) {
  if (context->service<CoreStatusProvider>().status.value() != CoreStatus::connected) co_return QString();
  CoreInvokeOptions options;
  options.timeout = std::chrono::seconds(10);
  auto asking = invokeCoreAction(context->service<CoreLauncher>().connectionPtr(), CoreAction::getMemory,
                                 nullptr, std::move(options));
  const std::optional<CoreAnswer> answer = co_await std::move(asking);
  const Json data = answerData(answer);
  if (data.is_string()) co_return QString::fromStdString(data.get<std::string>());
  if (data.is_number()) co_return QString::number(data.get<qint64>());
  co_return QString();
}

QCoro::Task<> forceCoreGc(AppContext* context) {
  if (context->service<CoreStatusProvider>().status.value() != CoreStatus::connected) co_return;
  CoreInvokeOptions options;
  options.timeout = std::chrono::seconds(10);
  auto asking = invokeCoreAction(context->service<CoreLauncher>().connectionPtr(), CoreAction::forceGc,
                                 nullptr, std::move(options));
  co_await std::move(asking);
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

QCoro::Task<std::optional<QString>> refreshUser(AccountRefresh* refresh) {
  auto refreshing = refresh->refresh(AccountRefreshSource::manualButton);
  const AccountRefreshResult r = co_await std::move(refreshing);
  if (r.ok || r.skipped || r.quiet) co_return std::nullopt;
  if (!r.message.isEmpty()) co_return r.message;
  co_return localizedMessage(QStringLiteral("Could not refresh the account. Try again later."),
                             QStringLiteral("accountRefreshFailed"));
}

QCoro::Task<> stopQuietly(std::weak_ptr<AppController> weak) {
  auto stopping = stopOf(std::move(weak));
  co_await std::move(stopping);
}

QCoro::Task<> clearSubscriptionsOf(SubscriptionService* subscriptions) {
  auto clearing = subscriptions->clear();
  co_await std::move(clearing);
}

// The subscription revision the last session stored, read from the
// preferences themselves: the revision coordinator may not have started yet.
QCoro::Task<std::optional<QString>> storedRevisionText(AppContext* context) {
  PreferencesStore& prefs = context->service<PreferencesStore>();
  try {
    auto opening = prefs.open();
    co_await std::move(opening);
  } catch (...) {
    co_return std::nullopt;
  }
  const std::optional<qint64> revision = prefs.getInt(QStringLiteral("client_subscription_revision"));
  if (!revision) co_return std::nullopt;
  co_return QString::number(*revision);
}

QCoro::Task<> switchScope(AccountScopeSwitch* scopes, QString email, std::optional<QString> last,
                          bool ownerUnknown) {
  auto switching = scopes->switchAccountScope(std::move(email), std::move(last), ownerUnknown);
  co_await std::move(switching);
}

QCoro::Task<> runTour(OnboardingTour* tour, QPointer<QWidget> window) {
  if (!tour) co_return;
  auto touring = tour->runTourSingleFlight(std::move(window));
  co_await std::move(touring);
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

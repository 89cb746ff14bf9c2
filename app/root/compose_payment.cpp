#include "root/compose_payment.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>

#include "account/account_refresh.h"
#include "account/auth_service.h"
#include "foundation/app_context.h"
#include "foundation/port_audit.h"
#include "profiles/revision_coordinator.h"
#include "foundation/async/clock.h"
#include "screens/account/account_block_dialog.h"
#include "screens/account/account_status_panel.h"
#include "screens/home/account/account_improved_host.h"
#include "models/enums/screen_enums.h"
#include "screens/home/status_card/status_card_controller.h"
#include "screens/shop/payment_page.h"
#include "shop/payment_confirm.h"
#include "shop/shop_flows.h"
#include "foundation/logging/app_log.h"
#include "shop/shop_intent_bus.h"
#include "state/app_lifecycle.h"

namespace quorvex {

PaymentJoins::~PaymentJoins() = default;

namespace {

QCoro::Task<AccountRefreshResult> refreshForConfirm(AccountRefresh* refresh) {
  auto refreshing = refresh->refresh(AccountRefreshSource::manualButton);
  co_return co_await std::move(refreshing);
}

// The account screens' form of the dashboard's status card.
StatusCardAction actionOf(const StatusAction& action) {
  StatusCardAction out;
  out.label = actionLabel(action);
  if (const auto* shop = std::get_if<ShopAction>(&action)) {
    out.kind = StatusCardActionKind::shop;
    out.category = shop->category;
  } else if (const auto* up = std::get_if<UpgradeAction>(&action)) {
    out.kind = StatusCardActionKind::upgrade;
    out.planIds = up->shopIds;
  } else if (const auto* web = std::get_if<WebAction>(&action)) {
    out.kind = StatusCardActionKind::web;
    out.path = web->path;
  }
  return out;
}

StatusCardNotice noticeOf(const StatusNotice& n) {
  StatusCardNotice out;
  out.title = n.title.value_or(QString());
  out.lines = n.lines;
  for (const StatusAction& a : n.actions) out.actions << actionOf(a);
  return out;
}

StatusCardState cardStateOf(const StatusCardView& view) {
  StatusCardState out;
  out.attached = view.active;
  if (view.mode) {
    PurchaseChannel channel;
    switch (*view.mode) {
      case PurchaseMode::inApp: channel.kind = PaymentConfirmSurface::inApp; break;
      case PurchaseMode::none: channel.kind = PaymentConfirmSurface::none; break;
      case PurchaseMode::web:
        channel.kind = PaymentConfirmSurface::web;
        channel.sitePath = view.path.value_or(QString());
        break;
    }
    out.channel = channel;
  }
  if (view.active && view.primary) out.primary = noticeOf(*view.primary);
  if (view.active)
    for (const StatusNotice& n : view.notices) out.extras << noticeOf(n);
  return out;
}

// A consumer's detach waits a turn: a view rebuilt in place attaches its new
// panel before the old one goes, so the running check is not stopped.
WatchHandle consumerOf(QPointer<PaymentConfirmController> confirm) {
  if (!confirm) return {};
  confirm->attachConsumer();
  return std::shared_ptr<void>(nullptr, [confirm](void*) {
    QTimer::singleShot(0, [confirm] {
      if (confirm) confirm->detachConsumer();
    });
  });
}

WatchHandle watchConfirm(PaymentConfirmController* confirm, std::function<void()> onChange) {
  auto connection = std::make_shared<QMetaObject::Connection>(
      QObject::connect(confirm, &PaymentConfirmController::stateChanged, std::move(onChange)));
  return std::shared_ptr<void>(nullptr, [connection](void*) { QObject::disconnect(*connection); });
}

WatchHandle watchCards(StatusCardController* cards, std::function<void()> onChange) {
  if (!cards) return {};
  auto connection = std::make_shared<QMetaObject::Connection>(
      QObject::connect(cards, &StatusCardController::viewChanged, std::move(onChange)));
  return std::shared_ptr<void>(nullptr, [connection](void*) { QObject::disconnect(*connection); });
}

// The checkout opens in the browser, and only as an https address.
QCoro::Task<bool> launchCheckout(QString url) {
  const QUrl parsed(url);
  if (parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty()) {
    appLog(QStringLiteral("[ShopService] checkout launch refused: not an https address %1").arg(loggableUrl(url)));
    co_return false;
  }
  bool opened = false;
  try {
    opened = QDesktopServices::openUrl(parsed);
  } catch (...) {
    opened = false;
  }
  appLog(QStringLiteral("[ShopService] checkout launch %1 → %2")
             .arg(loggableUrl(url), opened ? QStringLiteral("opened") : QStringLiteral("failed")));
  co_return opened;
}

}  // namespace

void fillPaymentViews(AppContext& context, ShopPageViews& views) {
  // Filled by composePayment, which must have run: an empty copy would leave
  // the page without its foreground watch.
  PaymentPagePorts ports = context.require<PaymentPageServices>().ports;
  ShopFlows* flows = &context.service<ShopFlows>();
  ports.watch = [flows](QString tradeno, std::function<void(OrderStatus)> onStatus, std::function<bool()> listening) {
    return flows->watchOrderFulfilment(std::move(tradeno), std::move(onStatus), std::move(listening));
  };
  ports.checkOnce = [flows](QString tradeno) { return flows->checkOrderOnce(std::move(tradeno)); };
  if (!ports.launch) ports.launch = [](QString url) { return launchCheckout(std::move(url)); };
  ports.copyToClipboard = [](QString text) { QGuiApplication::clipboard()->setText(text); };
  context.require<PortAudit>().check(QStringLiteral("PaymentPagePorts"), ports);
  views.paymentPage = [ports](QWidget* page, OrderPrepareResult order) {
    return showPaymentPage(QPointer<QWidget>(page), std::move(order), ports);
  };
}

void openAccountBlockDialog(AppContext& context, QWidget* opener, AccountBlockDialogOpener entry) {
  const auto reason = context.service<AuthService>().blockNotice();
  if (!reason || !opener) return;
  auto showing = showAccountBlockDialog(QPointer<QWidget>(opener), *reason, entry);
  Q_UNUSED(showing);
}

void joinAccountScreenShop(AppContext& context, AccountScreenPorts& account, AccountRefresh* refresh,
                           StatusCardController* cards, std::function<void()> showShop) {
  PaymentConfirmController* confirm = &context.require<PaymentConfirmController>();
  QPointer<PaymentConfirmController> weakConfirm(confirm);
  account.paymentConfirm = [confirm] { return confirm->state(); };
  account.startPaymentConfirm = [confirm](QString origin) { confirm->startOrJoin(origin); };
  account.watchPaymentConfirm = [confirm](std::function<void()> onChange) {
    return watchConfirm(confirm, std::move(onChange));
  };
  account.attachPaymentConfirm = [weakConfirm] { return consumerOf(weakConfirm); };
  account.accountRefreshBusy = [refresh] { return refresh->busy(); };
  account.statusCard = [cards] { return cards ? cardStateOf(cards->view()) : StatusCardState{}; };
  account.refreshStatusCard = [cards] {
    if (cards) cards->onUserAction(StatusCardTrigger::manualRefresh);
  };
  account.watchStatusCard = [cards](std::function<void()> onChange) { return watchCards(cards, std::move(onChange)); };
  account.markSentToWeb = [cards] {
    if (cards) cards->markOpenedWeb();
  };
  ShopIntentBus* bus = &context.service<ShopIntentBus>();
  account.openShop = [bus, showShop](QList<qint64> planIds, QString category) {
    ShopIntentAction action;
    action.kind = planIds.isEmpty() ? ShopIntentAction::Kind::shop : ShopIntentAction::Kind::upgrade;
    action.planIds = planIds;
    action.category = category;
    bus->postShopIntentForAction(action);
    if (showShop) showShop();
  };
}

std::unique_ptr<PaymentJoins> composePayment(AppContext& context, PaymentJoinInputs in, HomePorts& home,
                                             AccountImprovedPorts& improvement) {
  auto joins = std::make_unique<PaymentJoins>();
  AuthService* auth = &context.service<AuthService>();
  AccountRefresh* refresh = in.refresh;
  PaymentConfirmPorts ports;
  ports.refreshAccount = [refresh] { return refreshForConfirm(refresh); };
  ports.viewShowsBlock = [](const UserInfo& user) {
    return statusDescriber(accountScreenPorts())(user).blockKind != AccountDisplayIssue::none;
  };
  ports.lastRefreshAt = [refresh] { return refresh->lastSuccessAt(); };
  SubscriptionRevisionCoordinator* coordinator = &context.service<SubscriptionRevisionCoordinator>();
  ports.watchAccountStatus = [coordinator](std::function<void()> changed) -> std::shared_ptr<void> {
    return coordinator->accountStatus.listen([changed](const QString&, const QString&) { changed(); });
  };
  context.require<PortAudit>().check(QStringLiteral("PaymentConfirmPorts"), ports);
  PaymentConfirmController* confirm = &context.install<PaymentConfirmController>(
      std::make_unique<PaymentConfirmController>(*auth, appClock(), std::move(ports)));

  // The check follows the foreground.
  if (in.lifecycle) {
    confirm->onLifecycle(in.lifecycle->state());
    joins->holds.push_back(in.lifecycle->listen([confirm](AppLifecycleState s) { confirm->onLifecycle(s); }));
  }

  // --- the dashboard ---
  HomeSources* sources = in.sources;
  if (sources) {
    QObject::connect(confirm, &PaymentConfirmController::stateChanged, sources, [sources, confirm] {
      sources->setPaymentChecking(confirm->state().phase == PaymentConfirmStatus::checking);
      sources->setPaymentConfirmUpdated(confirm->state().phase == PaymentConfirmStatus::updated);
    });
    sources->setAccountRefreshBusy(refresh->busy());
    joins->notifiers.push_back(refresh->bindableBusy().addNotifier([sources, refresh] {
      sources->setAccountRefreshBusy(refresh->busy());
    }));
  }
  AppContext* ctx = &context;
  auto dialogHost = in.dialogHost;
  home.showAccountBlockDialog = [ctx, dialogHost](AccountBlockReason, QString) {
    openAccountBlockDialog(*ctx, dialogHost ? dialogHost() : nullptr, AccountBlockDialogOpener::startButton);
  };
  auto hasProfile = in.hasProfile;
  home.accountStatusPanel = [hasProfile](std::optional<AccountBlockReason> reason, AccountBlockDialogEntry placement,
                                         bool feedback) -> QWidget* {
    // The account card carries the panel only beside a profile; the
    // placeholder stands where there is none.
    if (placement == AccountBlockDialogEntry::accountCard && hasProfile && !hasProfile()) return nullptr;
    return new AccountStatusPanel(accountScreenPorts(), reason, placement, feedback);
  };

  // Payment pages check their order again on the way back to the front.
  PaymentPageServices& pages = context.install<PaymentPageServices>(std::make_unique<PaymentPageServices>());
  if (AppLifecycleHandler* lifecycle = in.lifecycle)
    pages.ports.watchForeground = [lifecycle](std::function<void(bool)> onChange) {
      return lifecycle->listen([onChange](AppLifecycleState s) { onChange(s == AppLifecycleState::resumed); });
    };

  // A renewed token lets a fetch dropped for lack of one run again.
  StatusCardController* cards = in.cards;
  QPointer<StatusCardController> weakCards(cards);
  auth->onTokenRenewed([weakCards] {
    if (weakCards) weakCards->onTokenRenewed();
  });

  // The status card follows the foreground too.
  if (in.lifecycle && cards)
    joins->holds.push_back(in.lifecycle->listen([cards](AppLifecycleState s) {
      cards->setForeground(s == AppLifecycleState::resumed);
    }));

  // --- the improvement notice ---
  AppLifecycleHandler* lifecycle = in.lifecycle;
  improvement.authenticated = [auth] { return auth->authState() == AuthState::authenticated && auth->currentUser(); };
  improvement.appResumed = [lifecycle] { return !lifecycle || lifecycle->state() == AppLifecycleState::resumed; };
  improvement.coverReason = in.coverReason;
  improvement.paymentIdle = [confirm] { return confirm->state().phase == PaymentConfirmStatus::idle; };
  auto hostOf = in.improvementHost;
  if (lifecycle)
    joins->holds.push_back(lifecycle->listen([hostOf](AppLifecycleState s) {
      if (s != AppLifecycleState::resumed || !hostOf) return;
      if (AccountImprovedHost* host = hostOf()) host->onResumed();
    }));
  QObject::connect(confirm, &PaymentConfirmController::stateChanged, confirm, [hostOf, confirm, lifecycle] {
    if (confirm->state().phase != PaymentConfirmStatus::checking || !hostOf) return;
    if (lifecycle && lifecycle->state() != AppLifecycleState::resumed) return;
    if (AccountImprovedHost* host = hostOf()) host->onPaymentChecking();
  });
  return joins;
}

}  // namespace quorvex

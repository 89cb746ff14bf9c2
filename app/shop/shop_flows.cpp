/*
 * Runs the shop's purchases: standard plans, upgrades, split payments, custom team plans and added
 * seats. A flow takes one turn per page, checks the purchase rule, posts to the service and shows
 * the answer through the host; a paid one ends in an account sync. Work that resumes after a wait
 * uses a weak pointer to the core and host.mounted() to learn whether it may go on. Checkout
 * orders are remembered in preferences, while a custom plan paid by balance is recorded in the
 * pending-purchase store before it is sent. The recovery check settles what either of them left
 * open.
 */
#include "shop/shop_flows.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>
#include <cmath>

#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "shop/shop_texts.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

const QString kV1 = QStringLiteral("/client-api/v1");
// Thirty minutes. checkPendingOrderOnce clears an older stored order without asking the service;
// one exactly 1,800,000 ms old is still asked about.
constexpr qint64 kPendingOrderMaxAgeMs = 1'800'000;

// These four preferences together hold one stored order. Reading starts at the order number, so
// without it the other three have no effect.
const char* kOrderTradeno = "pending_order_tradeno";
const char* kOrderCreatedAt = "pending_order_created_at";
const char* kOrderSite = "pending_order_site";
const char* kOrderUid = "pending_order_uid";

// A missing member, a null and a non-string all come back as an empty string, so callers need only
// one isEmpty() test before they use the value.
QString textOf(const Json& o, const char* key) {
  if (!o.is_object()) return {};
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Takes only JSON numbers and cuts fractions towards zero: 1250.9 gives 1250 and -1.5 gives -1,
// while the string "12" gives the fallback.
qint64 wholeOf(const Json& o, const char* key, qint64 fallback = 0) {
  if (!o.is_object()) return fallback;
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return fallback;
  return it->is_number_integer() ? it->get<qint64>() : static_cast<qint64>(std::trunc(it->get<double>()));
}

// The fallback stands in for an absent member only. A member that is present with the wrong type,
// null included, is returned as it is, so callers still check the type.
Json memberOr(const Json& o, const char* key, Json fallback) {
  if (!o.is_object()) return fallback;
  const auto it = o.find(key);
  return it == o.end() ? fallback : *it;
}

// Only a JSON true counts. The number 1 and the string "true" do not, which keeps a loosely typed
// answer from being read as a confirmation.
bool isTrue(const Json& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key] == Json(true);
}

// Decides whether a refused balance purchase may lose its local record. The code alone is not
// enough: the answer must also carry terminal_persisted, otherwise the outcome stays open and the
// record is kept for the recovery check.
bool isDefinitiveFailure(const ShopCallResult& r) {
  return (r.code == 1013 || r.code == 1006) && isTrue(r.data, "terminal_persisted");
}

std::string utf8(const QString& s) { return s.toStdString(); }

// Takes the ports by value, so the coroutine frame holds its own copy of the function while the
// host is being probed. No port and no known host give the same answer, none.
QCoro::Task<std::optional<QString>> webHostOf(ShopFlowPorts ports) {
  if (!ports.webHost) co_return std::nullopt;
  auto asking = ports.webHost();
  co_return co_await std::move(asking);
}

// Request bodies are built outside the coroutines: brace-initialised JSON
// inside a coroutine body trips the compiler.
Json orderBody(qint64 shopId, const QString& payType, const QString& coupon) {
  return Json{{"shop_id", shopId}, {"pay_type", utf8(payType)}, {"coupon", utf8(coupon)}};
}
Json balanceBody(qint64 shopId, const QString& coupon) { return Json{{"shop_id", shopId}, {"coupon", utf8(coupon)}}; }
Json seatBody(qint64 shopId, const QString& coupon, const QString& token, qint64 fen) {
  return Json{{"shop_id", shopId}, {"coupon", utf8(coupon)}, {"transition_token", utf8(token)}, {"expected_amount_fen", fen}};
}
Json seatOrderBody(qint64 shopId, const QString& payType, const QString& coupon, const QString& token, qint64 fen) {
  return Json{{"shop_id", shopId},
              {"pay_type", utf8(payType)},
              {"coupon", utf8(coupon)},
              {"transition_token", utf8(token)},
              {"expected_amount_fen", fen}};
}
// Adds the key beside the four purchase fields. It is not among the values purchaseRequestHash
// covers, so the hash describes what is bought and the key which attempt it was.
Json withKey(Json body, const QString& key) {
  body["idempotency_key"] = utf8(key);
  return body;
}
// pay_type is left out when it is empty, which is how confirmSeatUpgrade sends a payment from the
// balance.
Json upgradeBody(qint64 seats, qint64 fen, const QString& payType) {
  Json body{{"seats", seats}, {"expected_amount_fen", fen}};
  if (!payType.isEmpty()) body["pay_type"] = utf8(payType);
  return body;
}
Json upgradeOrderBody(const QString& key, const QString& payType, const QString& coupon, std::optional<qint64> quotedFen) {
  Json body{{"target_key", utf8(key)}, {"pay_type", utf8(payType)}, {"coupon", utf8(coupon)}};
  // The service takes this amount in yuan: 12345 fen goes out as 123.45. Without a quote the
  // member is absent, not 0, which would read as a price of nothing.
  if (quotedFen) body["quoted_amount"] = double(*quotedFen) / 100.0;
  return body;
}
Json couponBody(const QString& coupon, qint64 shopId) { return Json{{"coupon", utf8(coupon)}, {"shop_id", shopId}}; }
// Zero or a negative count sends an empty object, so the preview request then names no seat count
// at all.
Json seatsBody(qint64 seats) { return seats > 0 ? Json{{"seats", seats}} : Json::object(); }

}  // namespace

ShopFlowHost::~ShopFlowHost() = default;

// Drops the query, the fragment and the user info before an address reaches the log, as these
// parts can carry payment tokens. Scheme, host and path remain, enough to see which page was
// opened.
QString loggableUrl(const QString& url) {
  QUrl u(url);
  if (!u.isValid()) return QStringLiteral("<invalid>");
  return u.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// The order number is appended to a request path as it is, in queryOrderStatus. With 1 to 64
// letters, digits, underscores or hyphens, no slash, dot or question mark can turn it into another
// path.
bool isSafeTradeno(const QString& tradeno) {
  static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  return shape.match(tradeno).hasMatch();
}

// Builds the checkout address from the probed host and the path in the service's answer. An empty
// result stands for every refusal, and the callers then treat the whole order as unusable and open
// no payment page.
QString checkoutUrlFor(const Json& answer, const QString& webHost, const ApiEndpointSettings& endpoints) {
  QString path = textOf(answer, "checkout_path");
  if (path.isEmpty() || webHost.isEmpty() || webHost.startsWith(QLatin1String("PLACEHOLDER"))) return {};
  // A path such as "pay/7" becomes "/pay/7" before it is joined to the host.
  if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
  const QString text = endpoints.urlFor(webHost, path);
  // Strict parsing makes a malformed address invalid; the tolerant default would repair it, and
  // the text returned below would then differ from what was checked.
  const QUrl url(text, QUrl::StrictMode);
  // The path must not carry the address anywhere else ("//evil", "@host").
  const QUrl host(endpoints.urlFor(webHost, QString()));
  // The finished address is compared with one built from the host alone, so the test sees what the
  // joining really produced. Another scheme, host or port, or any user info, gives the empty
  // result.
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host() != host.host() ||
      url.port() != host.port() || !url.userInfo().isEmpty())
    return {};
  return text;
}

// Only the lifetime of this object matters, its member is not read. ShopFlows holds the shared
// pointer and running coroutines hold weak ones, which expire when the service is destroyed.
struct ShopFlows::Core {
  int alive = 0;
};

ShopFlows::ShopFlows(AppContext& context)
    : core_(std::make_shared<Core>()),
      api_(&context.service<ApiClient>()),
      endpoints_(&context.service<ApiEndpointSettings>()),
      shop_(&context.service<ShopData>()),
      store_(&context.service<PendingPurchaseStore>()),
      intents_(&context.service<PurchaseIntentService>()),
      prefs_(&context.service<PreferencesStore>()),
      clock_(&context.service<ClockService>().clock()) {}

ShopFlows::~ShopFlows() = default;

// Lets one purchase at a time run for a page. Null means that one is already running, and the
// flows then end without a message, so a double click cannot send two orders. The entry is freed
// when the returned Turn is destroyed, on whichever path the flow leaves.
std::unique_ptr<ShopFlows::Turn> ShopFlows::takeTurn(ShopFlowHost* host) {
  if (busy_.contains(host)) return nullptr;
  busy_.insert(host);
  return std::unique_ptr<Turn>(new Turn{this, core_, host});
}

// A suspended flow can outlive the service; busy_ is then gone as well and must not be touched.
ShopFlows::Turn::~Turn() {
  if (!alive.expired()) flows->busy_.remove(page);
}

// For a balance payment whose answer was lost. It blocks further balance payments in
// buyWithBalance and confirmSeatUpgrade while a forced account refresh runs in the background; the
// caller does not wait for it.
void ShopFlows::holdBalanceUntilRefreshed(ShopFlowHost& host) {
  host.message(shopText("shopResultUnknown"), 8);
  balanceUnknown_ = true;
  // A lambda coroutine reads its captures from the closure, not from its own frame. This closure
  // is gone when the function returns, so what the coroutine needs is passed as parameters, which
  // the frame copies.
  auto settle = [](std::weak_ptr<Core> alive, ShopFlows* self) -> QCoro::Task<> {
    try {
      if (self->ports_.refreshAfterPurchase) {
        auto refreshing = self->ports_.refreshAfterPurchase();
        co_await std::move(refreshing);
      }
    } catch (...) {
      appLog(QStringLiteral("[ShopService] account refresh after an unknown outcome failed: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
    // Reached after a refresh that threw too, so a failing refresh does not leave the balance
    // blocked for the rest of the run.
    if (!alive.expired()) self->balanceUnknown_ = false;
  };
  SharedTask<>::start(settle(core_, this));
}

// Tells a flow that the sign-in it began under is no longer the active one, so that nothing is
// sent or stored for another account. Callers take the generation once at their start and pass it
// here after their waits. Without the generationActive port the answer is true, and the flow ends.
bool ShopFlows::flowAborted(quint64 generation, const QString& label, const char* tag) {
  if (ports_.generationActive && ports_.generationActive(generation)) return false;
  // Wrapped so that the text is compared; == on two plain char pointers would compare addresses.
  if (QByteArrayView(tag) == "[PendingPurchase]")
    appLog(QStringLiteral("[PendingPurchase] auth session changed mid-recovery (%1) — aborting, records kept").arg(label));
  else
    appLog(QStringLiteral("%1 auth session changed mid-flow (%2) — aborting").arg(QString::fromLatin1(tag), label));
  return true;
}

// Asked again close to each payment request, since the rule can change while a dialog is open.
// Only an answer of none refuses; without the port the rule counts as inApp. With quiet set, the
// caller tells the user in its own way.
bool ShopFlows::purchaseRuleAllows(ShopFlowHost* host, const QString& label, bool quiet) {
  const PaymentConfirmSurface surface = ports_.purchaseSurface ? ports_.purchaseSurface() : PaymentConfirmSurface::inApp;
  if (surface != PaymentConfirmSurface::none) return true;
  appLog(QStringLiteral("[status-card] %1 confirm refused: the purchase rule is none now").arg(label));
  if (!quiet && host && host->mounted()) host->message(shopText("shopRuleRefused"), 4);
  return false;
}

// --- purchase sync ---

QCoro::Task<> ShopFlows::completeSplitOrder(std::shared_ptr<ShopFlowHost> host, QString planName, MemberPage members) {
  // Marked before anything can end the flow: with no host there is neither sync nor dialog, yet
  // the shop data still counts as out of date.
  shop_->markStale();
  if (!host) co_return;
  std::weak_ptr<Core> alive = core_;
  auto syncing = syncAfterPurchase(host.get());
  const bool synced = co_await std::move(syncing);
  if (alive.expired() || !host->mounted()) co_return;
  ShopDialog result = purchaseSuccessDialog(planName, synced, false);
  // The plan type is read only after a successful sync, since before it the account could still
  // show the old plan. For an "ES" plan the success dialog gains a button that leads to the
  // members page.
  const bool esTeam = synced && members.open && members.planType && members.planType() == QLatin1String("ES");
  if (esTeam) result = withMemberManagement(std::move(result));
  auto showing = host->dialog(std::move(result));
  const std::optional<QString> answer = co_await std::move(showing);
  if (esTeam && answer == QLatin1String(kManageMembersButton)) members.open();
}

// Refreshes the account behind a blocking progress and answers whether it synced within 60 s. The
// refresh and a timer race for one Completer, and the first to settle it decides. False does not
// undo the purchase: callers still show their success, marked as not yet synced.
QCoro::Task<bool> ShopFlows::syncAfterPurchase(ShopFlowHost* hostPtr) {
  ShopFlowHost& host = *hostPtr;
  if (!host.mounted()) co_return false;
  struct Wait {
    Completer<bool> done;
    void settle(bool synced, const char* via) {
      if (done.complete(synced))
        appLog(QStringLiteral("[PurchaseSync] settled synced=%1 via=%2")
                   .arg(synced ? QStringLiteral("true") : QStringLiteral("false"), QString::fromLatin1(via)));
    }
  };
  // Shared between the refresh, the timer and this coroutine, because the refresh may still be
  // running when the time-out has let the others go.
  auto wait = std::make_shared<Wait>();
  // Gets the ports by value and captures nothing, so after a time-out it can finish without this
  // frame and without the service.
  auto refresh = [](std::shared_ptr<Wait> wait, ShopFlowPorts ports) -> QCoro::Task<> {
    bool synced = false;
    try {
      if (ports.refreshAfterPurchase) {
        auto refreshing = ports.refreshAfterPurchase();
        synced = co_await std::move(refreshing);
      }
    } catch (...) {
      appLog(QStringLiteral("[PurchaseSync] refresh threw: ") + describeException(std::current_exception()));
      wait->settle(false, "refresh");
      co_return;
    }
    // Settled before the status card is told, so an error in that notification cannot hold back or
    // change the result.
    wait->settle(synced, "refresh");
    // Told even after a time-out: the status card then shows the new plan.
    if (synced && ports.purchaseSynced) {
      try {
        ports.purchaseSynced();
      } catch (...) {
        appLog(QStringLiteral("[PurchaseSync] status card notify failed: ") +
               describeException(std::current_exception()));
      }
    }
  };
  SharedTask<>::start(refresh(wait, ports_));
  // Settles with false after 60 s. A later result of the refresh no longer changes the answer, but
  // can still update the status card.
  auto timer = clock_->startSingleShot(60s, [wait] { wait->settle(false, "timeout"); });
  host.showSyncProgress();
  auto awaited1 = wait->done.task();
  const bool synced = co_await std::move(awaited1);
  timer.reset();
  // Its own progress, never whatever dialog is topmost now.
  if (host.mounted()) host.closeSyncProgress();
  co_return synced;
}

// --- standard plans ---

QCoro::Task<> ShopFlows::savePendingOrder(QString tradeno, quint64 generation) {
  // Read before the first write, so that the number stored at the end is the one that belonged to
  // the generation checked below, even if the account changes between two writes.
  const qint64 uid = ports_.cachedUserId ? ports_.cachedUserId() : 0;
  if (!ports_.generationActive || !ports_.generationActive(generation)) {
    appLog(QStringLiteral("[ShopService] pending-order save skipped: auth boundary crossed"));
    co_return;
  }
  // A write's answer can come while the service goes (the closing store
  // answers its waiters): nothing of it may be touched then.
  std::weak_ptr<Core> alive = core_;
  // The writes run one after another. If the first one into empty slots is also the last, the
  // order has a number but no time, and checkPendingOrderOnce clears it at its next look.
  auto awaited2 = prefs_->setString(QString::fromLatin1(kOrderTradeno), tradeno);
  co_await std::move(awaited2);
  if (alive.expired()) co_return;
  auto awaited3 = prefs_->setInt(QString::fromLatin1(kOrderCreatedAt), clock_->nowMs());
  co_await std::move(awaited3);
  if (alive.expired()) co_return;
  auto awaited4 = prefs_->setString(QString::fromLatin1(kOrderSite), kPendingPurchaseSite);
  co_await std::move(awaited4);
  if (alive.expired()) co_return;
  auto awaited5 = prefs_->setInt(QString::fromLatin1(kOrderUid), uid);
  co_await std::move(awaited5);
}

// Removes the order number first. If the service goes after that step, the remaining three values
// are orphans that pendingOrderTradeno does not see, and the next saved order overwrites them.
QCoro::Task<> ShopFlows::clearPendingOrder() {
  static const QStringList keys = {QString::fromLatin1(kOrderTradeno), QString::fromLatin1(kOrderCreatedAt),
                                   QString::fromLatin1(kOrderSite), QString::fromLatin1(kOrderUid)};
  std::weak_ptr<Core> alive = core_;
  for (const QString& key : keys) {
    auto removing = prefs_->remove(key);
    co_await std::move(removing);
    if (alive.expired()) co_return;
  }
}

// Guards a newer order: if order A is settled after order B was stored, the numbers differ and B's
// record stays.
QCoro::Task<> ShopFlows::clearPendingOrderIf(QString tradeno) {
  if (pendingOrderTradeno() != tradeno) co_return;
  auto clearing = clearPendingOrder();
  co_await std::move(clearing);
}

// An empty stored number counts as none, so callers need not tell a blank slot from a missing one.
std::optional<QString> ShopFlows::pendingOrderTradeno() const {
  const auto t = prefs_->getString(QString::fromLatin1(kOrderTradeno));
  if (!t || t->isEmpty()) return std::nullopt;
  return t;
}

// Creates a checkout order and stores it before the caller opens the payment page, so an
// interrupted payment can be looked up later. A refusal carries the service's message; an answer
// that cannot be used carries none, and buyWithCheckout falls back to its general text.
QCoro::Task<OrderPrepareResult> ShopFlows::prepareOrder(qint64 shopId, QString payType, QString coupon) {
  // Taken before the request: if the user signs out while it is under way, savePendingOrder sees
  // the old generation and stores nothing under the next account.
  const quint64 generation = ports_.authGeneration ? ports_.authGeneration() : 0;
  auto awaited6 = shopPost(
      *api_, kV1 + QStringLiteral("/shop/prepare-order"),
      orderBody(shopId, payType, coupon));
  ShopCallResult r = co_await std::move(awaited6);
  OrderPrepareResult out;
  if (!r.ok()) {
    out.message = r.message;
    co_return out;
  }
  out.tradeno = textOf(r.data, "tradeno");
  // The amount comes in yuan here. A missing or non-numeric one becomes 0, which differs from any
  // confirmed price above 0 and so makes buyWithCheckout ask the user.
  const Json amount = memberOr(r.data, "amount", Json(0));
  out.amountFen = amount.is_number() ? yuanToFen(amount.get<double>()) : 0;
  out.planName = textOf(r.data, "plan_name");
  const ApiEndpointSettings* endpoints = endpoints_;
  auto asking = webHostOf(ports_);
  const std::optional<QString> host = co_await std::move(asking);
  out.checkoutUrl = checkoutUrlFor(r.data, host.value_or(QString()), *endpoints);
  // Without a usable order number there is nothing to pay or to check.
  out.ok = isSafeTradeno(out.tradeno) && !out.checkoutUrl.isEmpty();
  if (!out.ok) {
    appLog(QStringLiteral("[ShopService] prepare-order answer unusable (tradeno %1, checkout %2)")
               .arg(QString::fromLatin1(out.tradeno.isEmpty() ? "missing" : "given"),
                    loggableUrl(out.checkoutUrl)));
    out.message.clear();
    co_return out;
  }
  auto awaited7 = savePendingOrder(out.tradeno, generation);
  co_await std::move(awaited7);
  co_return out;
}

// The first upsell rule for this plan with recommended plans, or none.
static std::optional<QList<qint64>> midTierFor(const UpsellConfig& upsell, const CatalogPlan& plan) {
  // Rules are tried in their given order and both traffic bounds are inclusive. With trigger_class
  // 2 and bounds 100 to 300, a class 2 plan of 300 GB matches and one of 301 GB does not. A rule
  // without a class gets -1.
  for (const Json& rule : upsell.rules) {
    if (!rule.is_object()) continue;
    const qint64 trigger = wholeOf(rule, "trigger_class", -1);
    const qint64 low = wholeOf(rule, "trigger_bw_min", 0);
    const qint64 high = wholeOf(rule, "trigger_bw_max", 99999);
    if (trigger != plan.userClass || plan.transferGb < low || plan.transferGb > high) continue;
    QList<qint64> recommended;
    const Json list = memberOr(rule, "recommended", Json::array());
    if (list.is_array())
      for (const Json& id : list)
        if (id.is_number_integer()) recommended << id.get<qint64>();
    // A matching rule whose list holds no whole numbers does not end the search; a later rule may
    // still supply the recommendations.
    if (!recommended.isEmpty()) return recommended;
  }
  return std::nullopt;
}

static Json shopIdBody(qint64 shopId) { return Json{{"shop_id", shopId}}; }

// Shows the advice that applies to a plan and answers the id to buy, which may be another plan
// than the one asked for, or none when the user backed out or the page went. A plan that the
// catalogue does not know goes through without advice.
QCoro::Task<std::optional<qint64>> ShopFlows::adviseBeforeBuying(ShopFlowHost* hostPtr, qint64 planId) {
  ShopFlowHost& host = *hostPtr;
  std::weak_ptr<Core> alive = core_;
  // A copy, because the shop state can be replaced while a dialog is open. The plan pointers and
  // the upsell reference below point into this copy and stay valid across the waits.
  const std::optional<ShopCatalog> catalog = shop_->state.value().catalog;
  const CatalogPlan* found = catalog ? catalog->findPlan(planId) : nullptr;
  if (!found) co_return planId;
  CatalogPlan plan = *found;
  const UpsellConfig& upsell = catalog->upsell;
  if (plan.planType == QLatin1String("P") && upsell.enabled && upsell.qualified) {
    std::optional<ShopDialog> advice;
    // The downgrade warning comes before the suggestion, and at most one of them is shown. With an
    // account of class 3, a plan of class 2 warns; one of class 3 goes on to the upsell rules. A
    // class or duration of 0 counts as unknown and gives no warning.
    if (upsell.downgradeWarn && upsell.userClass > 0 && plan.durationDays > 0 && plan.userClass > 0 &&
        plan.userClass < upsell.userClass) {
      advice = adviceDialog(ShopDialogKind::downgradeWarning, upsell, plan, {});
    } else if (const auto recommended = midTierFor(upsell, plan)) {
      QList<CatalogPlan> choices;
      // Recommended ids that the catalogue does not hold are left out; if none remain, no dialog
      // opens.
      for (qint64 id : *recommended)
        if (const CatalogPlan* other = catalog->findPlan(id)) choices << *other;
      if (!choices.isEmpty()) advice = adviceDialog(ShopDialogKind::midTierSuggestion, upsell, plan, choices);
    }
    if (advice) {
      auto asking = host.dialog(*advice);
      const std::optional<QString> choice = co_await std::move(asking);
      if (alive.expired() || !host.mounted()) co_return std::nullopt;
      if (!choice || *choice == QLatin1String("cancel")) co_return std::nullopt;
      if (choice->startsWith(QLatin1String("switch:"))) {
        // Seven is the length of "switch:", so "switch:42" gives 42. The traffic check below then
        // runs for the plan switched to, not for the first choice.
        const qint64 other = choice->mid(7).toLongLong();
        if (const CatalogPlan* chosen = catalog->findPlan(other)) plan = *chosen;
      }
    }
  }
  if (plan.planType == QLatin1String("P")) {
    // A warning that cannot be had in time is no reason to hold the purchase.
    struct Warn {
      Completer<ShopCallResult> done;
    };
    // Shared with the request and the timer, since after the 5 s the request may still answer when
    // this coroutine has moved on.
    auto warn = std::make_shared<Warn>();
    auto ask = [](std::shared_ptr<Warn> warn, ApiClient* api, qint64 shopId) -> QCoro::Task<> {
      auto asking = shopPost(*api, QStringLiteral("/client-api/v1/shop/check-traffic-warn"), shopIdBody(shopId));
      ShopCallResult r = co_await std::move(asking);
      warn->done.complete(std::move(r));
    };
    SharedTask<>::start(ask(warn, api_, plan.id));
    // The empty result has no show_warn, so a time-out reads as no warning and the purchase goes
    // on.
    auto timer = clock_->startSingleShot(std::chrono::seconds(5), [warn] { warn->done.complete(ShopCallResult{}); });
    auto waiting = warn->done.task();
    const ShopCallResult r = co_await std::move(waiting);
    timer.reset();
    if (alive.expired() || !host.mounted()) co_return std::nullopt;
    if (r.ok() && isTrue(r.data, "show_warn")) {
      const Json usage = memberOr(r.data, "display_usage_gb", Json(0));
      auto asking = host.dialog(trafficWarningDialog(plan, usage.is_number() ? usage.get<double>() : 0.0,
                                                     wholeOf(r.data, "target_bandwidth_gb"),
                                                     wholeOf(r.data, "estimated_days", 30)));
      const std::optional<QString> choice = co_await std::move(asking);
      // Only "proceed" continues; a dismissed dialog gives none and stops the purchase like a
      // refusal.
      if (alive.expired() || !host.mounted() || choice != QStringLiteral("proceed")) co_return std::nullopt;
    }
  }
  co_return plan.id;
}

// Asks the service for the price with a coupon and checks the answer before it counts. The result
// stays not ok for a blank coupon, a refusal, a missing price or numbers that do not add up; a
// refusal brings the service's message with it.
QCoro::Task<ShopFlows::CouponCheck> ShopFlows::checkCoupon(QString coupon, qint64 shopId) {
  CouponCheck out;
  const QString trimmed = coupon.trimmed();
  if (trimmed.isEmpty()) co_return out;
  auto checking = shopPost(*api_, kV1 + QStringLiteral("/shop/coupon-check"), couponBody(trimmed, shopId));
  const ShopCallResult r = co_await std::move(checking);
  out.message = r.message;
  // The price is required even when the call succeeded: without it there is no amount to show, and
  // a default of 0 would look like a free plan.
  const Json finalPrice = memberOr(r.data, "final_price", Json());
  if (!r.ok() || !finalPrice.is_number()) {
    if (r.ok()) appLog(QStringLiteral("[ShopService] coupon answer without final_price — invalid check"));
    co_return out;
  }
  out.finalPriceFen = yuanToFen(finalPrice.get<double>());
  const Json percent = memberOr(r.data, "discount_percent", Json(0));
  out.discountPercent = percent.is_number() ? static_cast<qint64>(std::trunc(percent.get<double>())) : 0;
  // A price below nothing or above the plan's, or more than all of it off,
  // is no discount the service can have meant: the plan's price stays.
  const ShopDataState& data = shop_->state.value();
  const CatalogPlan* plan = data.catalog ? data.catalog->findPlan(shopId) : nullptr;
  // For a plan of 19900 fen, a final price of 19900 is accepted and 19901 is refused. If the plan
  // is not in the loaded catalogue the upper bound cannot be checked, and only the sign and the
  // percentage are.
  if (out.finalPriceFen < 0 || (plan && out.finalPriceFen > plan->priceFen) || out.discountPercent < 0 ||
      out.discountPercent > 100) {
    appLog(QStringLiteral("[ShopService] coupon answer does not add up (final=%1 percent=%2 price=%3) — invalid check")
               .arg(formatYuan(out.finalPriceFen))
               .arg(out.discountPercent)
               .arg(plan ? formatYuan(plan->priceFen) : QStringLiteral("unknown")));
    out.message.clear();
    out.finalPriceFen = 0;
    out.discountPercent = 0;
    co_return out;
  }
  out.ok = true;
  co_return out;
}

// A failed call, an unusable order number and an answer without a status all give the default,
// pending_payment. A lost connection therefore reads as not settled yet, and the polling goes on.
QCoro::Task<OrderStatus> ShopFlows::queryOrderStatus(QString tradeno) {
  if (!isSafeTradeno(tradeno)) co_return OrderStatus{};
  auto awaited8 = shopGet(*api_, kV1 + QStringLiteral("/shop/order-status/") + tradeno);
  ShopCallResult r = co_await std::move(awaited8);
  OrderStatus s;
  if (r.ok()) {
    const QString status = textOf(r.data, "status");
    if (!status.isEmpty()) s.status = status;
    s.planName = textOf(r.data, "plan_name");
  }
  co_return s;
}

// Polls an order until it is fulfilled, has failed to be fulfilled, or two minutes are over.
// "timeout" is also the answer when the listener or the service is gone. It leaves the stored
// order in place, so that checkPendingOrderOnce can look again.
QCoro::Task<OrderStatus> ShopFlows::watchOrderFulfilment(QString tradeno, std::function<void(OrderStatus)> onStatus,
                                                         std::function<bool()> listening) {
  std::weak_ptr<Core> alive = core_;
  // Measured on the monotonic clock, so a change of the system time neither cuts the polling short
  // nor prolongs it.
  const qint64 deadline = clock_->monotonicMs() + 120'000;
  qint64 interval = 2000;
  qint64 elapsed = 0;
  // Tested after each wait and before any member is used. The order matters: the service's own
  // life is checked first, then whether someone still listens.
  const auto gone = [&] { return alive.expired() || (listening && !listening()); };
  while (clock_->monotonicMs() < deadline) {
    auto awaited9 = clock_->sleep(std::chrono::milliseconds(interval));
    co_await std::move(awaited9);
    if (gone()) co_return OrderStatus{QStringLiteral("timeout"), {}};
    auto awaited10 = queryOrderStatus(tradeno);
    OrderStatus s = co_await std::move(awaited10);
    if (gone()) co_return OrderStatus{QStringLiteral("timeout"), {}};
    if (onStatus) onStatus(s);
    if (s.status == QLatin1String("fulfilled") || s.status == QLatin1String("fulfill_failed")) {
      auto awaited11 = clearPendingOrderIf(tradeno);
      co_await std::move(awaited11);
      co_return s;
    }
    // Counts only the seconds slept. After fifteen waits of 2 s it reaches 30 and the interval
    // grows to 5 s; if the answers took no time, eighteen more would fill the 120 s, 33 queries in
    // all.
    elapsed += interval / 1000;
    if (elapsed >= 30) interval = 5000;
  }
  co_return OrderStatus{QStringLiteral("timeout"), {}};
}

// The single-shot form of the polling, with the same rule for clearing. If the service goes during
// the query, the status is still returned, but the stored order is left alone.
QCoro::Task<OrderStatus> ShopFlows::checkOrderOnce(QString tradeno) {
  std::weak_ptr<Core> alive = core_;
  auto asking = queryOrderStatus(tradeno);
  OrderStatus s = co_await std::move(asking);
  if (alive.expired()) co_return s;
  if (s.status == QLatin1String("fulfilled") || s.status == QLatin1String("fulfill_failed")) {
    auto clearing = clearPendingOrderIf(tradeno);
    co_await std::move(clearing);
  }
  co_return s;
}

// Looks up the order that an earlier run or page left behind. None means there was nothing to ask
// about: no order, one of another account, or one too old.
QCoro::Task<std::optional<OrderStatus>> ShopFlows::checkPendingOrderOnce() {
  const auto tradeno = pendingOrderTradeno();
  if (!tradeno) co_return std::nullopt;
  const auto site = prefs_->getString(QString::fromLatin1(kOrderSite));
  const auto uid = prefs_->getInt(QString::fromLatin1(kOrderUid));
  // An order without both site and user is let through, as there is nothing to compare. If either
  // exists, both must match; an order of user 7 is ignored while user 8 is signed in and kept for
  // user 7.
  if (site || uid) {
    const qint64 current = ports_.cachedUserId ? ports_.cachedUserId() : 0;
    if (site.value_or(QString()) != kPendingPurchaseSite || uid.value_or(-1) != current) {
      appLog(QStringLiteral("[ShopService] pending-order identity mismatch — ignoring (kept)"));
      co_return std::nullopt;
    }
  }
  const auto createdAt = prefs_->getInt(QString::fromLatin1(kOrderCreatedAt));
  // Without its time the order's age is unknown: it would stay for ever.
  if (!createdAt || clock_->nowMs() - *createdAt > kPendingOrderMaxAgeMs) {
    auto awaited12 = clearPendingOrder();
    co_await std::move(awaited12);
    co_return std::nullopt;
  }
  auto awaited13 = queryOrderStatus(*tradeno);
  OrderStatus s = co_await std::move(awaited13);
  if (s.status == QLatin1String("fulfilled") || s.status == QLatin1String("fulfill_failed")) {
    auto clearing = clearPendingOrder();
    co_await std::move(clearing);
  }
  co_return s;
}

// Marks the shop data before the sync, so the mark is set even if the refresh fails or the page
// closes meanwhile. The success dialog follows in both cases and is told whether the sync worked.
QCoro::Task<> ShopFlows::completeStandard(ShopFlowHost* hostPtr, QString planName, bool upgrade) {
  ShopFlowHost& host = *hostPtr;
  shop_->markStale();
  auto awaited14 = syncAfterPurchase(&host);
  const bool synced = co_await std::move(awaited14);
  if (!host.mounted()) co_return;
  auto awaited15 = host.dialog(purchaseSuccessDialog(planName, synced, upgrade));
  co_await std::move(awaited15);
}

// Buys a standard plan through the checkout page. confirmedFen is the price the user has agreed
// to; when it is given and the order comes back with another amount, the payment page opens only
// after a second consent.
QCoro::Task<> ShopFlows::buyWithCheckout(ShopFlowHost* hostPtr, qint64 shopId, QString payType, QString coupon,
                                         std::optional<qint64> confirmedFen) {
  ShopFlowHost& host = *hostPtr;
  const std::unique_ptr<Turn> turn = takeTurn(&host);
  if (!turn) co_return;
  std::weak_ptr<Core> alive = core_;
  if (!purchaseRuleAllows(&host, QStringLiteral("checkout purchase"))) co_return;
  host.message(shopText("shopCreatingOrder"), 10);
  auto awaited16 = prepareOrder(shopId, payType, coupon);
  const OrderPrepareResult order = co_await std::move(awaited16);
  if (alive.expired() || !host.mounted()) co_return;
  host.hideMessage();
  if (!order.ok) {
    host.message(order.message.isEmpty() ? shopText("shopCreateOrderFailed") : order.message, 4);
    co_return;
  }
  if (confirmedFen && order.amountFen != *confirmedFen) {
    // The user agreed to one amount; paying another needs their word.
    appLog(QStringLiteral("[ShopService] order amount %1 differs from the confirmed %2 — asking")
               .arg(formatYuan(order.amountFen), formatYuan(*confirmedFen)));
    auto asking = host.dialog(orderAmountChangedDialog(order.amountFen, *confirmedFen));
    const std::optional<QString> choice = co_await std::move(asking);
    // Leaving here keeps the order that prepareOrder has already stored, so a later check can
    // still find it.
    if (alive.expired() || !host.mounted() || choice != QStringLiteral("accept")) co_return;
  }
  auto paying = payStandardOrder(&host, order, false);
  co_await std::move(paying);
}

// Pays at once from the account balance, without a local record or a key. That is why an unknown
// outcome is not retried here: a second request could not be told from a second purchase.
QCoro::Task<> ShopFlows::buyWithBalance(ShopFlowHost* hostPtr, qint64 shopId, QString coupon) {
  ShopFlowHost& host = *hostPtr;
  const std::unique_ptr<Turn> turn = takeTurn(&host);
  if (!turn) co_return;
  // An earlier balance payment is still unclear. No request is sent until the account refresh has
  // ended.
  if (balanceUnknown_) {
    host.message(shopText("shopResultUnknown"), 8);
    co_return;
  }
  std::weak_ptr<Core> alive = core_;
  if (!purchaseRuleAllows(&host, QStringLiteral("balance purchase"))) co_return;
  host.message(shopText("shopPayingWithBalance"), 10);
  auto awaited21 = shopPost(*api_, kV1 + QStringLiteral("/shop/purchase"),
                                       balanceBody(shopId, coupon));
  ShopCallResult r = co_await std::move(awaited21);
  if (alive.expired() || !host.mounted()) co_return;
  host.hideMessage();
  if (r.ok()) {
    auto awaited22 = completeStandard(&host, textOf(r.data, "plan_name"), false);
    co_await std::move(awaited22);
    co_return;
  }
  // This code stands for a call whose outcome is unknown, unlike a refusal. It is handled before
  // the general message, which would invite the user to pay again.
  if (r.code == -1) {
    // The charge may have gone through: no second one until the account
    // says what happened.
    appLog(QStringLiteral("[ShopService] balance purchase outcome unknown shop_id=%1").arg(shopId));
    holdBalanceUntilRefreshed(host);
    co_return;
  }
  const bool needPay = isTrue(r.data, "need_pay");
  host.message(!r.message.isEmpty() ? r.message : shopText(needPay ? "shopBalanceShort" : "shopPurchaseFailed"), 4);
}

// The common end of checkout purchases and upgrades. It needs an order that was found usable, and
// it runs inside the caller's turn. If the user leaves the payment page without a status, it ends
// quietly and the stored order stays.
QCoro::Task<> ShopFlows::payStandardOrder(ShopFlowHost* hostPtr, OrderPrepareResult order, bool upgrade) {
  ShopFlowHost& host = *hostPtr;
  std::weak_ptr<Core> alive = core_;
  appLog(QStringLiteral("[ShopService] checkout opened %1").arg(loggableUrl(order.checkoutUrl)));
  auto paying = host.paymentPage(order);
  const std::optional<OrderStatus> result = co_await std::move(paying);
  if (alive.expired() || !host.mounted() || !result) co_return;
  // Only these two states settle the order. With any other the record is kept, because the payment
  // may still arrive after the page has closed.
  if (result->status == QLatin1String("fulfilled") || result->status == QLatin1String("fulfill_failed")) {
    auto clearing = clearPendingOrderIf(order.tradeno);
    co_await std::move(clearing);
    if (alive.expired() || !host.mounted()) co_return;
  }
  if (result->status == QLatin1String("fulfilled")) {
    auto completing = completeStandard(&host, result->planName.isEmpty() ? order.planName : result->planName, upgrade);
    co_await std::move(completing);
  } else if (result->status == QLatin1String("fulfill_failed")) {
    auto showing = host.dialog(fulfilFailedDialog());
    co_await std::move(showing);
  } else {
    appLog(QStringLiteral("%1 payment polling indeterminate status=%2 tradeno=%3")
               .arg(QString::fromLatin1(upgrade ? "[Upgrade]" : "[Purchase]"), result->status, order.tradeno));
    auto showing = host.dialog(pendingResultDialog());
    co_await std::move(showing);
  }
}

// Orders an upgrade at the quoted price and lets the user confirm a changed one. At most two
// orders are asked for, so a price that keeps moving ends in a message and not in an endless
// series of dialogs.
QCoro::Task<> ShopFlows::buyUpgrade(ShopFlowHost* hostPtr, QString targetKey, QString payType, QString coupon,
                                    std::optional<qint64> quotedAmountFen) {
  ShopFlowHost& host = *hostPtr;
  const std::unique_ptr<Turn> turn = takeTurn(&host);
  if (!turn) co_return;
  std::weak_ptr<Core> alive = core_;
  const quint64 generation = ports_.authGeneration ? ports_.authGeneration() : 0;
  for (int retry = 0;; ++retry) {
    // Inside the loop, because the new-price dialog may have stayed open long enough for the rule
    // to change.
    if (!purchaseRuleAllows(&host, QStringLiteral("upgrade"))) co_return;
    host.message(shopText("shopCreatingUpgrade"), 10);
    auto preparing = shopPost(*api_, kV1 + QStringLiteral("/shop/prepare-upgrade"),
                              upgradeOrderBody(targetKey, payType, coupon, quotedAmountFen));
    const ShopCallResult r = co_await std::move(preparing);
    if (alive.expired() || !host.mounted()) co_return;
    host.hideMessage();
    if (r.ok()) {
      OrderPrepareResult order;
      order.tradeno = textOf(r.data, "tradeno");
      const Json amount = memberOr(r.data, "amount", Json(0));
      order.amountFen = amount.is_number() ? yuanToFen(amount.get<double>()) : 0;
      order.planName = textOf(r.data, "plan_name");
      const ApiEndpointSettings* endpoints = endpoints_;
  auto asking = webHostOf(ports_);
      const std::optional<QString> web = co_await std::move(asking);
      if (alive.expired() || !host.mounted()) co_return;
      order.checkoutUrl = checkoutUrlFor(r.data, web.value_or(QString()), *endpoints);
      order.ok = isSafeTradeno(order.tradeno) && !order.checkoutUrl.isEmpty();
      if (!order.ok) {
        host.message(shopText("shopCreateUpgradeFailed"), 4);
        co_return;
      }
      // Stored before the payment page opens, as with a standard plan, so that a payment cut short
      // can be checked later.
      auto saving = savePendingOrder(order.tradeno, generation);
      co_await std::move(saving);
      auto paying = payStandardOrder(&host, order, true);
      co_await std::move(paying);
      co_return;
    }
    // QUOTE_CHANGED without a numeric actual_amount falls through to the general failure, since
    // there is no new price to offer.
    const Json server = memberOr(r.data, "actual_amount", Json());
    if (textOf(r.data, "code") == QLatin1String("QUOTE_CHANGED") && server.is_number()) {
      const qint64 serverFen = yuanToFen(server.get<double>());
      appLog(QStringLiteral("[Upgrade] quote_changed quoted=%1 server=%2 key=%3 retry=%4")
                 .arg(quotedAmountFen ? formatYuan(*quotedAmountFen) : QStringLiteral("none"), formatYuan(serverFen),
                      targetKey)
                 .arg(retry));
      if (retry >= 1) {
        appLog(QStringLiteral("[Upgrade] quote_changed exceeded max retries=1 key=") + targetKey);
        host.message(shopText("shopPriceKeepsChanging"), 4);
        co_return;
      }
      auto asking = host.dialog(newPriceDialog(serverFen, quotedAmountFen));
      const std::optional<QString> choice = co_await std::move(asking);
      if (alive.expired() || !host.mounted() || choice != QStringLiteral("accept")) co_return;
      // The next request carries the amount just accepted. With a quote of 5000 fen and a server
      // price of 5200, "accept" sends 52.00; if that is refused as changed too, retry is 1 and the
      // flow stops.
      quotedAmountFen = serverFen;
      continue;
    }
    appLog(QStringLiteral("[Upgrade] prepareUpgradeOrder failed key=%1 reason=%2").arg(targetKey, r.message));
    host.message(r.message.isEmpty() ? shopText("shopCreateUpgradeFailed") : r.message, 4);
    co_return;
  }
}

// Explains the split first, creates the intent only after "start", then opens its page. It stores
// no pending order: the intent lives with the service, and the intent service is refreshed
// afterwards.
QCoro::Task<> ShopFlows::buySplit(ShopFlowHost* hostPtr, qint64 shopId, QString payType, QString coupon) {
  ShopFlowHost& host = *hostPtr;
  const std::unique_ptr<Turn> turn = takeTurn(&host);
  if (!turn) co_return;
  std::weak_ptr<Core> alive = core_;
  // This reference is used only up to the first wait; the state behind it may be replaced while
  // the dialog is open.
  const ShopDataState& data = shop_->state.value();
  const CatalogPlan* plan = data.catalog ? data.catalog->findPlan(shopId) : nullptr;
  const qint64 amount = plan ? plan->priceFen : 0;
  ShopDialog confirm = shopSplitExplainDialog(amount);
  confirm.kind = ShopDialogKind::splitConfirm;
  auto awaited23 = host.dialog(confirm);
  const std::optional<QString> choice = co_await std::move(awaited23);
  if (alive.expired() || !host.mounted() || choice != QStringLiteral("start")) co_return;
  if (!purchaseRuleAllows(&host, QStringLiteral("split purchase"))) co_return;
  host.message(shopText("shopCreatingSplit"), 8);
  auto awaited24 = shopPost(
      *api_, kV1 + QStringLiteral("/shop/prepare-split"),
      orderBody(shopId, payType, coupon));
  ShopCallResult r = co_await std::move(awaited24);
  if (alive.expired() || !host.mounted()) co_return;
  host.hideMessage();
  const qint64 intentId = r.ok() ? readPurchaseIntent(r.data).intentId : 0;
  // A failed call sets the id to 0, so one test covers a refusal and an answer without a usable
  // intent.
  if (intentId < 1) {
    host.message(shopText("shopSplitFailed"), 4);
    co_return;
  }
  auto awaited25 = host.splitPage(intentId);
  co_await std::move(awaited25);
  // Only the service's life counts here, not the page's: the pending intent is refreshed even if
  // the page closed together with the split page.
  if (alive.expired()) co_return;
  auto awaited26 = intents_->refreshPendingIntent();
  co_await std::move(awaited26);
}

// --- custom team plans ---

QCoro::Task<> ShopFlows::startSeatPurchase(ShopFlowHost* hostPtr, CustomPlanQuote quote) {
  // Leads a custom plan from the quote to one of three payment lanes. The order of the steps
  // matters: an unresolved purchase and an open split are ruled out first, then come the consents,
  // and the sign-in and the rule are checked last, after the user has spent time in the dialogs.
  ShopFlowHost& host = *hostPtr;
  const std::unique_ptr<Turn> turn = takeTurn(&host);
  if (!turn) co_return;
  std::weak_ptr<Core> alive = core_;
  const quint64 generation = ports_.authGeneration ? ports_.authGeneration() : 0;
  const qint64 uid = ports_.cachedUserId ? ports_.cachedUserId() : 0;
  MarkerLookup slot = store_->lookupOwnMarker(uid);
  // An unreadable marker cannot show that nothing is open, so no purchase starts.
  if (slot.state == MarkerLookupState::corrupt) {
    host.message(shopText("shopRecordCorrupt"), 4);
    co_return;
  }
  // The slot is read again after the recovery check, and only an absent marker lets the purchase
  // go on. If another check is already running, runRecoveryCheck returns at once, the marker is
  // still there, and the user is told so.
  if (slot.state == MarkerLookupState::found) {
    auto awaited27 = runRecoveryCheck(&host);
    co_await std::move(awaited27);
    if (alive.expired() || !host.mounted()) co_return;
    if (store_->lookupOwnMarker(uid).state != MarkerLookupState::absent) {
      host.message(shopText("shopUnresolvedPurchase"), 4);
      co_return;
    }
  }
  auto awaited28 = intents_->fetchPendingIntent();
  const PurchaseIntentService::Probe probe = co_await std::move(awaited28);
  if (alive.expired() || !host.mounted()) co_return;
  // A failed lookup is not taken as no split: one could be open, and a second purchase beside it
  // would overlap.
  if (probe.status == PendingIntentProbeStatus::failed) {
    host.message(shopText("shopSplitLookupFailed"), 4);
    co_return;
  }
  if (probe.intent && probe.intent->status == QLatin1String("pending")) {
    host.message(shopText("shopSplitOpen"), 4);
    co_return;
  }
  // This kind of change forfeits days of the running plan, so it needs a consent of its own before
  // the payment sheet.
  if (quote.transitionType == SeatTransition::upsizeOverride) {
    auto asking = host.dialog(upsizeConfirmDialog(quote.noticeMessage, quote.forfeitedDays));
    const std::optional<QString> confirmed = co_await std::move(asking);
    if (alive.expired() || !host.mounted() || confirmed != QStringLiteral("confirm")) co_return;
  }
  // The checks and the dialog took time: an offer that ran out is not sold.
  if (host.quoteExpired()) {
    host.message(shopText("shopQuoteExpired"), 4);
    host.refetchQuote();
    co_return;
  }
  auto awaited29 = host.confirmSheet(quote);
  const std::optional<SeatSelection> selection = co_await std::move(awaited29);
  if (alive.expired() || !host.mounted() || !selection) co_return;
  // The sheet can stay open for long. If the account changed meanwhile, the quote and the choice
  // belong to the former one, and nothing is paid.
  if (flowAborted(generation, QStringLiteral("after-confirm-sheet"))) co_return;
  if (!purchaseRuleAllows(&host, QStringLiteral("seat purchase"))) co_return;
  switch (selection->lane) {
    case SeatPaymentLane::balance: {
      auto paying = seatBalance(&host, quote, *selection, generation);
      co_await std::move(paying);
      break;
    }
    case SeatPaymentLane::direct: {
      auto paying = seatDirect(&host, quote, *selection, generation);
      co_await std::move(paying);
      break;
    }
    case SeatPaymentLane::split: {
      auto paying = seatSplit(&host, quote, *selection, generation);
      co_await std::move(paying);
      break;
    }
    case SeatPaymentLane::none: break;
  }
}

QCoro::Task<> ShopFlows::completeSeat(ShopFlowHost* hostPtr, QString planName) {
  ShopFlowHost& host = *hostPtr;
  shop_->markStale();
  auto awaited30 = syncAfterPurchase(&host);
  const bool synced = co_await std::move(awaited30);
  if (!host.mounted()) co_return;
  auto awaited31 = host.dialog(purchaseSuccessDialog(planName, synced, false));
  co_await std::move(awaited31);
}

// Pays from the balance in a way that survives a lost answer: make a key, save the record and its
// marker, send, and clear them only on a definite result. Wherever it leaves between save and
// clear, the marker stays, and the next purchase or visit to the shop goes through the recovery
// check.
QCoro::Task<> ShopFlows::seatBalance(ShopFlowHost* hostPtr, CustomPlanQuote quote, SeatSelection selection,
                                     quint64 generation) {
  ShopFlowHost& host = *hostPtr;
  std::weak_ptr<Core> alive = core_;
  const qint64 uid = ports_.cachedUserId ? ports_.cachedUserId() : 0;
  // The marker is kept in the slot of the user, so without a user id there is no place for it and
  // nothing may be sent.
  if (uid <= 0) {
    appLog(QStringLiteral("[SeatPurchase] E4 blocked: cached user id unavailable"));
    host.message(shopText("shopUserNotLoaded"), 8);
    co_return;
  }
  const std::optional<QString> key = newIdempotencyKey();
  if (!key) {
    host.message(shopText("shopSaveIoError"), 8);
    co_return;
  }
  if (flowAborted(generation, QStringLiteral("before-pending-save"))) co_return;
  PendingCustomPurchase record;
  // The record holds everything needed to send the same request again. The amount and the coupon
  // are the ones chosen on the sheet, while the plan and the transition token come from the quote.
  record.userId = uid;
  record.idemKey = *key;
  record.shopId = quote.shopId;
  record.coupon = selection.coupon;
  record.transitionToken = quote.transitionToken;
  record.expectedAmountFen = selection.expectedAmountFen;
  record.requestHash =
      purchaseRequestHash(record.shopId, record.coupon, record.transitionToken, record.expectedAmountFen);
  record.createdAtMs = clock_->nowMs();
  // This wait must end before the request leaves. If the client closed after sending but before
  // saving, no trace of the payment would remain.
  auto awaited32 = store_->save(record);
  const PendingSaveOutcome saved = co_await std::move(awaited32);
  if (alive.expired() || !host.mounted()) co_return;
  switch (saved) {
    case PendingSaveOutcome::ok: break;
    case PendingSaveOutcome::existingPending: host.message(shopText("shopSaveExisting"), 4); co_return;
    case PendingSaveOutcome::storageCorrupt: host.message(shopText("shopRecordCorrupt"), 4); co_return;
    case PendingSaveOutcome::ioError: host.message(shopText("shopSaveIoError"), 4); co_return;
  }
  // The rule may have changed while the record was written. Nothing has been sent yet, but the
  // records are left for the recovery check to settle rather than removed here.
  if (!purchaseRuleAllows(&host, QStringLiteral("seat balance purchase"))) {
    appLog(QStringLiteral("[SeatPurchase] E4 not sent: purchase rule is none now — records kept for the recovery "
                          "check idem=") +
           shortKey(*key));
    co_return;
  }
  host.message(shopText("shopPayingWithBalance"), 8);
  if (flowAborted(generation, QStringLiteral("before-E4-send"))) co_return;
  // Built from the record, not from the selection, so what is sent is what was hashed and what a
  // later resubmit will send.
  const Json body = withKey(
      seatBody(record.shopId, record.coupon, record.transitionToken, record.expectedAmountFen), *key);
  const QString path = kV1 + QStringLiteral("/shop/custom-plan/purchase");
  auto awaited33 = shopPost(*api_, path, body);
  ShopCallResult r = co_await std::move(awaited33);
  // On code 1009 the same body with the same key is sent again after 2 s, at most twice, so three
  // requests in all. The unchanged key marks them as one purchase. Page, sign-in and rule are
  // checked again before each repeat.
  for (int retries = 0; r.code == 1009 && retries < 2;) {
    if (alive.expired() || !host.mounted()) co_return;
    auto awaited34 = clock_->sleep(2s);
    co_await std::move(awaited34);
    if (alive.expired() || !host.mounted()) co_return;
    if (flowAborted(generation, QStringLiteral("retry-loop"))) co_return;
    if (!purchaseRuleAllows(&host, QStringLiteral("seat balance retry"), true)) {
      host.hideMessage();
      host.message(shopText("shopSeatUnconfirmed"), 4);
      co_return;
    }
    ++retries;
    auto awaited35 = shopPost(*api_, path, body);
    r = co_await std::move(awaited35);
  }
  if (alive.expired() || !host.mounted()) co_return;
  host.hideMessage();
  // Even a successful answer is not used once the account has changed. The marker stays in its
  // user's slot, where a later recovery check can find the purchase done.
  if (flowAborted(generation, QStringLiteral("after-E4"))) co_return;
  if (r.ok()) {
    // Cleared before the sync and the dialog, as these can take long or be cut off; the purchase
    // is settled already and must not be offered for recovery.
    auto awaited36 = store_->clearResolved(*key);
    co_await std::move(awaited36);
    if (alive.expired() || !host.mounted()) co_return;
    const QString name = textOf(r.data, "plan_name");
    auto awaited37 = completeSeat(&host, name.isEmpty() ? quote.name : name);
    co_await std::move(awaited37);
  } else if (r.code == 1009) {
    // Still being processed after the repeats: the records stay, and the recovery check asks for
    // the result later.
    host.message(shopText("shopSeatProcessing"), 8);
  } else if (r.code == -1) {
    appLog(QStringLiteral("[SeatPurchase] E4 transport-unknown, keeping recovery records idem=") + shortKey(*key));
    host.message(shopText("shopSeatUnknown"), 4);
  } else if (isDefinitiveFailure(r)) {
    // The service has recorded the refusal as final, so this key can no longer lead to a charge
    // and a new purchase may start.
    auto awaited38 = store_->clearResolved(*key);
    co_await std::move(awaited38);
    if (alive.expired() || !host.mounted()) co_return;
    if (r.code == 1013) {
      auto awaited39 = host.dialog(quoteUpdatedDialog(r.message));
      co_await std::move(awaited39);
    } else {
      const bool needPay = isTrue(r.data, "need_pay");
      host.message(!r.message.isEmpty() ? r.message : shopText(needPay ? "shopSeatBalanceShort" : "shopPurchaseFailedRetry"),
                   4);
    }
  } else {
    // A refusal that is not confirmed as final is handled like an unknown outcome: the records are
    // kept.
    appLog(QStringLiteral("[SeatPurchase] E4 non-definitive failure code=%1, keeping recovery records idem=%2")
               .arg(r.code)
               .arg(shortKey(*key)));
    host.message(shopText("shopSeatUnconfirmed"), 4);
  }
}

// Creates a checkout order for the custom plan. No pending-purchase record is needed, because the
// money is paid on the checkout page and the order number is enough to look the payment up later.
QCoro::Task<> ShopFlows::seatDirect(ShopFlowHost* hostPtr, CustomPlanQuote quote, SeatSelection selection,
                                    quint64 generation) {
  ShopFlowHost& host = *hostPtr;
  std::weak_ptr<Core> alive = core_;
  if (flowAborted(generation, QStringLiteral("before-E5"))) co_return;
  host.message(shopText("shopCreatingOrder"), 8);
  auto awaited40 = shopPost(*api_, kV1 + QStringLiteral("/shop/custom-plan/prepare-order"),
                                       seatOrderBody(quote.shopId, selection.payType, selection.coupon,
                                                     quote.transitionToken, selection.expectedAmountFen));
  ShopCallResult r = co_await std::move(awaited40);
  if (alive.expired() || !host.mounted()) co_return;
  host.hideMessage();
  if (flowAborted(generation, QStringLiteral("after-E5"))) co_return;
  if (!r.ok()) {
    // This code opens the dialog about an updated quote instead of a passing message, since the
    // price on the page no longer holds.
    if (r.code == 1013) {
      auto awaited41 = host.dialog(quoteUpdatedDialog(r.message));
      co_await std::move(awaited41);
    } else {
      host.message(r.message.isEmpty() ? shopText("shopCreateOrderFailedRetry") : r.message, 4);
    }
    co_return;
  }
  const QString tradeno = textOf(r.data, "tradeno");
  const ApiEndpointSettings* endpoints = endpoints_;
  auto asking = webHostOf(ports_);
  const std::optional<QString> web = co_await std::move(asking);
  if (alive.expired() || !host.mounted()) co_return;
  OrderPrepareResult order;
  order.checkoutUrl = checkoutUrlFor(r.data, web.value_or(QString()), *endpoints);
  order.tradeno = tradeno;
  // This answer gives the amount in fen already, unlike the yuan amount of prepareOrder, so it is
  // not converted.
  order.amountFen = wholeOf(r.data, "amount_fen");
  order.planName = textOf(r.data, "plan_name").isEmpty() ? quote.name : textOf(r.data, "plan_name");
  order.ok = !order.checkoutUrl.isEmpty() && isSafeTradeno(tradeno);
  if (!order.ok) {
    host.message(shopText("shopCreateOrderFailedRetry"), 4);
    co_return;
  }
  auto awaited42 = savePendingOrder(tradeno, generation);
  co_await std::move(awaited42);
  auto awaited43 = host.paymentPage(order);
  const std::optional<OrderStatus> result = co_await std::move(awaited43);
  if (alive.expired() || !host.mounted() || !result) co_return;
  if (flowAborted(generation, QStringLiteral("payment-return"))) co_return;
  if (result->status == QLatin1String("fulfilled")) {
    auto awaited44 = completeSeat(&host, order.planName);
    co_await std::move(awaited44);
  } else if (result->status == QLatin1String("fulfill_failed")) {
    host.message(shopText("shopFulfilFailed"), 8);
  } else {
    // The payment may still arrive. The user is told of the delay, and this flow does not clear
    // the stored order.
    appLog(QStringLiteral("[SeatPurchase] direct pay indeterminate status=") + result->status);
    host.message(shopText("shopPaymentDelayed"), 8);
  }
}

// Pays in several parts through a purchase intent. The explanation comes first and creates
// nothing; only "start" leads to the request, after the sign-in and the rule have been checked
// again.
QCoro::Task<> ShopFlows::seatSplit(ShopFlowHost* hostPtr, CustomPlanQuote quote, SeatSelection selection,
                                   quint64 generation) {
  ShopFlowHost& host = *hostPtr;
  std::weak_ptr<Core> alive = core_;
  // The limit shown comes from the price table. With no table, or a limit of 0 or less in it, the
  // built-in one is used, so the dialog does not divide the amount by nothing.
  const qint64 limit = shop_->state.value().seatPriceTable ? shop_->state.value().seatPriceTable->splitThresholdFen
                                                            : kSinglePaymentLimitFen;
  auto awaited45 =
      host.dialog(splitExplainDialog(selection.expectedAmountFen, limit > 0 ? limit : kSinglePaymentLimitFen));
  const std::optional<QString> choice = co_await std::move(awaited45);
  if (alive.expired() || !host.mounted() || choice != QStringLiteral("start")) co_return;
  if (flowAborted(generation, QStringLiteral("before-E6"))) co_return;
  if (!purchaseRuleAllows(&host, QStringLiteral("seat split purchase"))) co_return;
  host.message(shopText("shopCreatingSplit"), 8);
  auto awaited46 = shopPost(*api_, kV1 + QStringLiteral("/shop/custom-plan/prepare-split"),
                                       seatOrderBody(quote.shopId, selection.payType, selection.coupon,
                                                     quote.transitionToken, selection.expectedAmountFen));
  ShopCallResult r = co_await std::move(awaited46);
  if (alive.expired() || !host.mounted()) co_return;
  host.hideMessage();
  if (flowAborted(generation, QStringLiteral("after-E6"))) co_return;
  if (r.ok() && r.data.is_object()) {
    const qint64 id = readPurchaseIntent(r.data).intentId;
    if (id <= 0) {
      host.message(shopText("shopSplitFailed"), 4);
      co_return;
    }
    auto awaited47 = host.splitPage(id);
    co_await std::move(awaited47);
    if (alive.expired() || !host.mounted()) co_return;
    auto awaited48 = intents_->refreshPendingIntent();
    co_await std::move(awaited48);
  } else if (r.code == 1013) {
    auto awaited49 = host.dialog(quoteUpdatedDialog(r.message));
    co_await std::move(awaited49);
  } else if (textOf(r.data, "next_action") == QLatin1String("continue_or_contact_support")) {
    // The service reports a split that is already open. Its id tells the dialog whether there is
    // one to view, and "view" opens that split instead of a new one.
    const qint64 open = r.data.is_object() ? readPurchaseIntent(r.data).intentId : 0;
    auto asking = host.dialog(pendingSplitDialog(r.message, open > 0));
    const std::optional<QString> answer = co_await std::move(asking);
    if (alive.expired() || !host.mounted() || answer != QLatin1String("view")) co_return;
    auto opening = host.splitPage(open);
    co_await std::move(opening);
  } else {
    host.message(r.message.isEmpty() ? shopText("shopSplitFailedRetry") : r.message, 4);
  }
}

// --- recovery ---

QCoro::Task<> ShopFlows::cancelPendingPurchase(ShopFlowHost* hostPtr, QString idemKey, quint64 generation, bool notify) {
  // Asks the service to close a key for good, so that the local records can go without the risk
  // that the purchase still happens. notify is false where the user has just declined in a dialog
  // and needs no further message.
  ShopFlowHost& host = *hostPtr;
  std::weak_ptr<Core> alive = core_;
  if (flowAborted(generation, QStringLiteral("before-E8"), "[PendingPurchase]")) co_return;
  auto awaited50 = shopPost(*api_, kV1 + QStringLiteral("/shop/custom-plan/purchase-cancel/") + idemKey, Json::object());
  ShopCallResult r = co_await std::move(awaited50);
  if (alive.expired() || !host.mounted()) co_return;
  if (flowAborted(generation, QStringLiteral("after-E8"), "[PendingPurchase]")) co_return;
  const QString status = textOf(r.data, "status");
  // Only a confirmed "cancelled" removes the records. Clearing them on a failed call would unblock
  // new purchases while the old one could still be charged.
  if (r.ok() && status == QLatin1String("cancelled")) {
    auto awaited51 = store_->clearResolved(idemKey);
    co_await std::move(awaited51);
    if (notify && !alive.expired() && host.mounted()) host.message(shopText("shopRecoveryCancelled"), 4);
  } else if (r.ok() && status == QLatin1String("done")) {
    // The purchase went through before the cancel. With the records kept, the next recovery check
    // reads "done", marks the shop data stale and tells the user.
    appLog(QStringLiteral("[PendingPurchase] cancel found DONE — keeping records idem=") + shortKey(idemKey));
  } else {
    appLog(QStringLiteral("[PendingPurchase] cancel fence not placed (code=%1 status=%2) — keeping records idem=%3")
               .arg(r.code)
               .arg(status, shortKey(idemKey)));
  }
}

// The split lookup ends before the recovery begins, so the two do not run side by side for one
// visit.
QCoro::Task<> ShopFlows::afterShopVisible(ShopFlowHost* hostPtr) {
  std::weak_ptr<Core> alive = core_;
  auto probing = intents_->fetchPendingIntent();
  co_await std::move(probing);
  if (alive.expired() || !hostPtr->mounted()) co_return;
  auto recovering = runRecoveryCheck(hostPtr);
  co_await std::move(recovering);
}

// Refreshes the account when the shop comes into view, makes sure the shop data gets loaded at
// least once, then runs the checks for open purchases. The shared pointer keeps the host alive
// over the waits, while the steps below get only a plain pointer.
QCoro::Task<> ShopFlows::refreshOnShopVisible(std::shared_ptr<ShopFlowHost> host, AccountRefresh* refresh) {
  if (!host || !host->mounted()) co_return;
  std::weak_ptr<Core> alive = core_;
  const quint64 generation = ports_.authGeneration ? ports_.authGeneration() : 0;
  const qint64 startedMs = clock_->monotonicMs();
  bool skipped = false;
  if (refresh) {
    auto refreshing = refresh->refresh(AccountRefreshSource::shopVisible, false, false, true);
    const AccountRefreshResult result = co_await std::move(refreshing);
    if (alive.expired()) co_return;
    skipped = result.skipped;
  }
  const ShopDataState& state = shop_->state.value();
  const bool current = !ports_.generationActive || ports_.generationActive(generation);
  // The direct load is for a shop that was never loaded: no catalogue, no error and no load under
  // way. An earlier error is left as it is, so a failing service is not asked twice on each visit.
  if (host->mounted() && current && !state.catalog && !state.errorMessage && !state.loading) {
    if (refresh)
      appLog(QStringLiteral("[Shop] visible refresh left the shop never-loaded (skipped=%1, waited=%2 ms); loading directly")
                 .arg(skipped ? QStringLiteral("true") : QStringLiteral("false"))
                 .arg(clock_->monotonicMs() - startedMs));
    auto loading = shop_->refresh(false);
    co_await std::move(loading);
    if (alive.expired()) co_return;
  }
  if (!host->mounted()) co_return;
  auto checking = afterShopVisible(host.get());
  co_await std::move(checking);
}

// Both flags describe the former account. recovering_ is left alone: a check that is still running
// clears it through its own guard, and clearing it here would let a second one start beside it.
void ShopFlows::resetForAccount() {
  storedOrderChecked_ = false;
  balanceUnknown_ = false;
}

// Settles a custom plan purchase whose marker is still in the user's slot. The service's status
// for the key decides: done, closed and cancelled clear the records, processing waits, and an
// unknown or stale key is either sent again with the user's consent or cancelled. A status it does
// not know changes nothing.
QCoro::Task<> ShopFlows::runRecoveryCheck(ShopFlowHost* hostPtr) {
  ShopFlowHost& host = *hostPtr;
  if (recovering_) co_return;
  recovering_ = true;
  std::weak_ptr<Core> alive = core_;
  ShopFlows* self = this;
  // Runs on every way out, exceptions included; a flag left set would keep all later checks from
  // running.
  auto done = qScopeGuard([self, alive] {
    if (!alive.expired()) self->recovering_ = false;
  });
  const quint64 generation = ports_.authGeneration ? ports_.authGeneration() : 0;
  // A checkout that a crash interrupted is looked at once per run.
  if (!storedOrderChecked_) {
    // Set before the wait, so the stored order is not asked about again even if the lookup fails.
    // resetForAccount allows it once more for the next account.
    storedOrderChecked_ = true;
    auto awaited52 = checkPendingOrderOnce();
    const std::optional<OrderStatus> order = co_await std::move(awaited52);
    if (alive.expired()) co_return;
    if (order && order->status == QLatin1String("fulfilled")) shop_->markStale();
  }
  const qint64 uid = ports_.cachedUserId ? ports_.cachedUserId() : 0;
  if (uid <= 0) co_return;
  const MarkerLookup slot = store_->lookupOwnMarker(uid);
  if (slot.state == MarkerLookupState::corrupt) {
    if (host.mounted()) host.message(shopText("shopRecoveryCorrupt"), 4);
    co_return;
  }
  if (slot.state == MarkerLookupState::absent) co_return;
  const PendingPurchaseMarker marker = *slot.marker;
  // The key comes from the marker, not from the record, because the record can be missing after a
  // sign-out.
  const QString key = marker.idemKey;
  auto awaited53 = shopGet(*api_, kV1 + QStringLiteral("/shop/custom-plan/purchase-status/") + key);
  ShopCallResult r = co_await std::move(awaited53);
  if (alive.expired() || !host.mounted()) co_return;
  if (flowAborted(generation, QStringLiteral("after-E7"), "[PendingPurchase]")) co_return;
  // The service could not be reached, so nothing was learned; the records stay for the next check,
  // without a message.
  if (r.code == -1) co_return;
  const QString status = textOf(r.data, "status");
  appLog(QStringLiteral("[PendingPurchase] recovery idem=%1 status=%2").arg(shortKey(key), status));
  if (status == QLatin1String("done")) {
    const Json response = memberOr(r.data, "response", Json::object());
    const QString plan = textOf(response, "plan_name");
    // The success is certain now, so the marker goes first and the dialog afterwards; a page
    // closed in between then loses only the dialog.
    auto awaited54 = store_->clearResolved(key);
    co_await std::move(awaited54);
    shop_->markStale();
    if (!alive.expired() && host.mounted()) {
      auto showing = host.dialog(recoveryDoneDialog(plan));
      co_await std::move(showing);
    }
    co_return;
  }
  if (status == QLatin1String("processing")) {
    host.message(shopText("shopRecoveryProcessing"), 4);
    co_return;
  }
  // A cancel that the service took but whose answer was lost reads
  // "cancelled": left in place, it would block every later purchase.
  if (status == QLatin1String("closed") || status == QLatin1String("cancelled")) {
    auto awaited55 = store_->clearResolved(key);
    co_await std::move(awaited55);
    if (!alive.expired() && host.mounted()) host.message(shopText("shopRecoveryClosed"), 4);
    co_return;
  }
  const bool stale = status == QLatin1String("stale");
  // A stale key may be sent again only if the service says so outright. Otherwise it is cancelled,
  // which also frees the slot.
  const bool retrySame = stale && isTrue(r.data, "can_retry_same_key");
  if (stale && !retrySame) {
    auto awaited56 = cancelPendingPurchase(&host, key, generation, true);
    co_await std::move(awaited56);
    co_return;
  }
  if (status != QLatin1String("not_found") && !retrySame) co_return;

  std::optional<PendingCustomPurchase> record = store_->load(uid);
  // The record must belong to this very marker. If key or hash differ, it describes another
  // purchase, and sending it under this key would buy something the marker does not stand for.
  if (record && (record->idemKey != marker.idemKey || record->requestHash != marker.requestHash)) {
    appLog(QStringLiteral("[PendingPurchase] sensitive/marker mismatch (%1 vs %2) — treating as absent")
               .arg(shortKey(record->idemKey), shortKey(marker.idemKey)));
    record.reset();
  } else if (record && record->requestHash != purchaseRequestHash(record->shopId, record->coupon,
                                                                  record->transitionToken,
                                                                  record->expectedAmountFen)) {
    appLog(QStringLiteral("[PendingPurchase] sensitive body/hash integrity FAILED idem=%1 — treating as absent")
               .arg(shortKey(key)));
    record.reset();
  }
  if (!host.mounted()) co_return;
  // The hash in the marker cannot be turned back into a request, so without a usable record the
  // only way to settle the key is to cancel it.
  if (!record) {
    auto awaited57 = cancelPendingPurchase(&host, key, generation, true);
    co_await std::move(awaited57);
    co_return;
  }
  auto awaited58 = host.dialog(resumeDialog(record->expectedAmountFen));
  const std::optional<QString> choice = co_await std::move(awaited58);
  if (alive.expired() || !host.mounted()) co_return;
  if (flowAborted(generation, QStringLiteral("after-resume-dialog"), "[PendingPurchase]")) co_return;
  // Anything but "resubmit" cancels, and so does a dismissed dialog. Otherwise the marker would
  // stay and the next purchase would be held up by the same question.
  if (choice != QStringLiteral("resubmit")) {
    auto awaited59 = cancelPendingPurchase(&host, key, generation, false);
    co_await std::move(awaited59);
    co_return;
  }
  // Asked quietly, as the dialog below explains the refusal. The marker is kept, so the user can
  // be asked again once the rule allows purchases.
  if (!stale && !purchaseRuleAllows(&host, QStringLiteral("pending resubmit"), true)) {
    auto awaited60 = host.dialog(ruleRefusedDialog());
    co_await std::move(awaited60);
    co_return;
  }
  // The old key goes out with the old fields. If the first request did arrive after all, the
  // service can recognise this one as the same purchase.
  auto awaited61 = shopPost(*api_, kV1 + QStringLiteral("/shop/custom-plan/purchase"),
                                           withKey(seatBody(record->shopId, record->coupon,
                                                            record->transitionToken, record->expectedAmountFen),
                                                   key));
  ShopCallResult again = co_await std::move(awaited61);
  if (alive.expired() || !host.mounted()) co_return;
  if (flowAborted(generation, QStringLiteral("after-resume-E4"), "[PendingPurchase]")) co_return;
  if (again.ok()) {
    // The outcomes are treated as in seatBalance: records go on success or a final refusal and
    // stay on everything else. The difference is that code 1009 is not repeated here; the next
    // check asks for the status instead.
    auto awaited62 = store_->clearResolved(key);
    co_await std::move(awaited62);
    shop_->markStale();
    if (alive.expired() || !host.mounted()) co_return;
    const QString plan = textOf(again.data, "plan_name");
    auto awaited63 = syncAfterPurchase(&host);
    const bool synced = co_await std::move(awaited63);
    if (!alive.expired() && host.mounted()) {
      auto showing = host.dialog(purchaseSuccessDialog(plan, synced, false));
      co_await std::move(showing);
    }
  } else if (again.code == 1009) {
    host.message(shopText("shopResumeProcessing"), 4);
  } else if (again.code == -1) {
    appLog(QStringLiteral("[PendingPurchase] resume transport-unknown, keeping records idem=") + shortKey(key));
    host.message(shopText("shopResumeUnknown"), 4);
  } else if (isDefinitiveFailure(again)) {
    auto awaited64 = store_->clearResolved(key);
    co_await std::move(awaited64);
    if (!alive.expired() && host.mounted())
      host.message(again.message.isEmpty() ? shopText("shopResumeConditionsChanged") : again.message, 4);
  } else {
    appLog(QStringLiteral("[PendingPurchase] resume non-definitive failure code=%1, keeping records idem=%2")
               .arg(again.code)
               .arg(shortKey(key)));
    host.message(shopText("shopResumeUnconfirmed"), 4);
  }
}

// --- seats upgrade ---

QCoro::Task<ShopCallResult> ShopFlows::fetchUpgradePreview(qint64 targetSeats) {
  // Hands over the whole result, for a caller that needs the code or message of a refusal;
  // previewUpgrade reduces the same call to a preview or none.
  return shopPost(*api_, kV1 + QStringLiteral("/shop/custom-plan/upgrade-preview"), seatsBody(targetSeats));
}

QCoro::Task<std::optional<SeatUpgradePreview>> ShopFlows::previewUpgrade(qint64 targetSeats) {
  auto awaited65 = fetchUpgradePreview(targetSeats);
  ShopCallResult r = co_await std::move(awaited65);
  if (!r.ok()) co_return std::nullopt;
  co_return readSeatUpgradePreview(r.data);
}

// Pays for added seats and tells the sheet what to do next: stays after a refusal or an unfinished
// payment, priceChanged when a fresh offer is needed, and closes once the seats are paid or the
// split has been handed to its own page.
QCoro::Task<SeatUpgradeOutcome> ShopFlows::confirmSeatUpgrade(ShopFlowHost* hostPtr, SeatUpgradePreview shown,
                                                        QString payType) {
  ShopFlowHost& host = *hostPtr;
  const std::unique_ptr<Turn> turn = takeTurn(&host);
  if (!turn) co_return SeatUpgradeOutcome::stays;
  std::weak_ptr<Core> alive = core_;
  const quint64 generation = ports_.authGeneration ? ports_.authGeneration() : 0;
  // The order of the tests matters: members may be read only once the service is known to stand.
  // The lambda refers to locals of this coroutine and is called only inside it.
  auto current = [&] { return !alive.expired() && host.mounted() && ports_.authGeneration && ports_.authGeneration() == generation; };
  // What is paid is the offer the sheet shows: a changed price goes back to
  // the sheet as a fresh offer for the user to confirm, never paid unseen.
  const SeatPaymentLane lane = resolvePaymentRoute(shown.paymentOptions, payType);
  if (lane == SeatPaymentLane::none) {
    host.message(shopText("shopPayModeUnavailable"), 4);
    co_return SeatUpgradeOutcome::stays;
  }
  if (!purchaseRuleAllows(&host, QStringLiteral("es upgrade"))) co_return SeatUpgradeOutcome::stays;
  // An earlier balance payment is unclear. Only the balance lane is stopped; a checkout or a split
  // does not touch the balance.
  if (lane == SeatPaymentLane::balance && balanceUnknown_) {
    host.message(shopText("shopResultUnknown"), 8);
    co_return SeatUpgradeOutcome::stays;
  }
  // The seats and the price come from the offer shown, not from a new preview, so the service can
  // refuse if its price has moved.
  const Json body = upgradeBody(shown.targetSeats, shown.topupFen, lane == SeatPaymentLane::balance ? QString() : payType);
  QString path = kV1 + QStringLiteral("/shop/custom-plan/upgrade-purchase");
  if (lane != SeatPaymentLane::balance) {
    path = kV1 + QString::fromLatin1(lane == SeatPaymentLane::split ? "/shop/custom-plan/upgrade-prepare-split"
                                                                    : "/shop/custom-plan/upgrade-prepare-order");
  }
  auto awaited67 = shopPost(*api_, path, body);
  ShopCallResult r = co_await std::move(awaited67);
  if (!current()) co_return SeatUpgradeOutcome::stays;
  if (r.code == 1013) {
    host.message(r.message.isEmpty() ? shopText("shopSeatPriceUpdated") : r.message, 4);
    co_return SeatUpgradeOutcome::priceChanged;
  }
  if (!r.ok()) {
    // Checked before the general message: a lost answer may hide a payment that went through, so
    // the balance is held until the refresh has ended.
    if (lane == SeatPaymentLane::balance && r.code == -1) {
      holdBalanceUntilRefreshed(host);
      co_return SeatUpgradeOutcome::stays;
    }
    host.message(!r.message.isEmpty() ? r.message
                                      : shopText(lane == SeatPaymentLane::balance ? "shopUpgradeFailed" : "shopOrderFailed"),
                 4);
    co_return SeatUpgradeOutcome::stays;
  }
  if (lane == SeatPaymentLane::split) {
    const qint64 id = readPurchaseIntent(r.data.is_object() ? r.data : Json::object()).intentId;
    if (id <= 0) {
      host.message(shopText("shopOrderFailed"), 4);
      co_return SeatUpgradeOutcome::stays;
    }
    auto awaited68 = host.splitPage(id);
    co_await std::move(awaited68);
    // The split page reports no result when it closes, so nothing is announced as paid here; the
    // sheet just closes.
    co_return SeatUpgradeOutcome::closes;
  }
  if (lane == SeatPaymentLane::direct) {
    const ApiEndpointSettings* endpoints = endpoints_;
    auto asking = webHostOf(ports_);
    const std::optional<QString> web = co_await std::move(asking);
    if (!current()) co_return SeatUpgradeOutcome::stays;
    OrderPrepareResult order;
    order.checkoutUrl = checkoutUrlFor(r.data, web.value_or(QString()), *endpoints);
    order.tradeno = textOf(r.data, "tradeno");
    // Without an amount in the answer, the price the user confirmed is shown on the payment page.
    order.amountFen = wholeOf(r.data, "amount_fen", shown.topupFen);
    order.planName = shopText("shopSeatPlanName").arg(shown.targetSeats);
    order.ok = !order.checkoutUrl.isEmpty() && isSafeTradeno(order.tradeno);
    if (!order.ok) {
      host.message(shopText("shopCreateOrderFailedRetry"), 4);
      co_return SeatUpgradeOutcome::stays;
    }
    auto awaited69 = savePendingOrder(order.tradeno, generation);
    co_await std::move(awaited69);
    auto awaited70 = host.paymentPage(order);
    const std::optional<OrderStatus> result = co_await std::move(awaited70);
    if (!current() || !result) co_return SeatUpgradeOutcome::stays;
    if (result->status == QLatin1String("fulfill_failed")) {
      host.message(shopText("shopFulfilFailed"), 8);
      co_return SeatUpgradeOutcome::stays;
    }
    // Whatever is not fulfilled counts as delayed: the seats are not announced, and the sheet
    // stays open.
    if (result->status != QLatin1String("fulfilled")) {
      host.message(shopText("shopPaymentDelayed"), 8);
      co_return SeatUpgradeOutcome::stays;
    }
  }
  // Reached by the balance lane straight after the accepted request and by the direct lane after a
  // fulfilled order; the split lane has returned before.
  shop_->markStale();
  auto awaited71 = syncAfterPurchase(&host);
  const bool synced = co_await std::move(awaited71);
  if (alive.expired() || !host.mounted()) co_return SeatUpgradeOutcome::closes;
  // When the sync failed, the text differs and stays 10 s instead of 4, as the user will not see
  // the new seats yet.
  host.message(shopText(synced ? "shopSeatsAdded" : "shopSeatsAddedNotSynced"), synced ? 4 : 10);
  co_return SeatUpgradeOutcome::closes;
}

QCoro::Task<std::optional<QString>> probedWebHost(ShopFlows* flows) {
  if (!flows->ports().webHost) co_return std::nullopt;
  auto asking = flows->ports().webHost();
  co_return co_await std::move(asking);
}

// Opens the "/user" page on the probed host. Without a way to open addresses the host is not even
// asked for, and with no host known nothing opens.
QCoro::Task<> openMemberPage(ShopFlows* flows, const ApiEndpointSettings* settings) {
  if (!flows->ports().openUrl) co_return;
  auto asking = probedWebHost(flows);
  const std::optional<QString> host = co_await std::move(asking);
  if (host && !host->isEmpty()) flows->ports().openUrl(settings->urlFor(*host, QStringLiteral("/user")));
}

}  // namespace quorvex

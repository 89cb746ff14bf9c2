#include "shop/shop_services.h"

#include "shop/shop_flows.h"

#include "api/api_client.h"
#include "api/api_endpoint_settings.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "foundation/async/failure.h"
#include "l10n/localized_message.h"
#include "state/state_container.h"

namespace quorvex {
namespace {

constexpr qint64 kCatalogFreshMs = 60'000;
constexpr qint64 kSeatConfigCooldownMs = 600'000;

QString networkFailureText() {
  return localizedMessage(QStringLiteral("Network error, please try again later"), QStringLiteral("shopNetworkFailure"));
}

ShopCallResult fromEnvelope(const ApiEnvelope& e) { return ShopCallResult{e.code, e.message, e.data}; }

template <class Call>
QCoro::Task<ShopCallResult> guarded(QString path, Call call) {
  try {
    auto awaited1 = call();
    ApiEnvelope e = co_await std::move(awaited1);
    co_return fromEnvelope(e);
  } catch (...) {
    appLog(QStringLiteral("[ShopService] %1 failed: %2").arg(path, describeException(std::current_exception())));
    co_return ShopCallResult{-1, networkFailureText(), Json()};
  }
}

}  // namespace

QCoro::Task<ShopCallResult> shopGet(ApiClient& api, QString path) {
  ApiClient* client = &api;
  return guarded(path, [client, path] { return client->get(path); });
}

QCoro::Task<ShopCallResult> shopPost(ApiClient& api, QString path, Json body) {
  ApiClient* client = &api;
  return guarded(path, [client, path, body = std::move(body)] {
    return client->post(path, body, std::nullopt, {}, true, QStringLiteral("shop"));
  });
}

QCoro::Task<ShopCallResult> checkCustomPlanCoupon(ApiClient& api, QString coupon, qint64 shopId) {
  return shopPost(api, QStringLiteral("/client-api/v1/shop/custom-plan/coupon-check"),
                  Json{{"shop_id", shopId}, {"coupon", coupon}});
}

// --- purchase intents ---

PurchaseIntentService::PurchaseIntentService(AppContext& context)
    : api_(&context.service<ApiClient>()) {}
PurchaseIntentService::PurchaseIntentService(ApiClient& api) : api_(&api) {}
PurchaseIntentService::~PurchaseIntentService() = default;

void PurchaseIntentService::resetForAuthBoundary() {
  ++authEpoch;
  pendingIntent.set(std::nullopt);
  blockedIntent.set(std::nullopt);
}

void PurchaseIntentService::setBlocked(const PurchaseIntent& intent) {
  blockedIntent.set(intent);
  ++blockedEpoch;
  if (pendingIntent.value() && pendingIntent.value()->intentId == intent.intentId) pendingIntent.set(std::nullopt);
}

void PurchaseIntentService::applyBlockedIntentField(const Json& data, int blockedEpochAtStart) {
  if (!data.is_object() || !data.contains("blocked_intent")) return;
  const Json& field = data["blocked_intent"];
  if (field.is_null()) {
    if (blockedEpoch == blockedEpochAtStart)
      blockedIntent.set(std::nullopt);
    else
      appLog(QStringLiteral("[PurchaseIntent] 迟到的 blocked_intent:null，忽略"));
    return;
  }
  if (field.is_object()) {
    const PurchaseIntent intent = readPurchaseIntent(field);
    if (intent.isBlocked && intent.intentId > 0) {
      setBlocked(intent);
    } else {
      appLog(QStringLiteral("[PurchaseIntent] blocked_intent 自相矛盾 (id=%1 isBlocked=%2)，保持原值")
                 .arg(intent.intentId)
                 .arg(intent.isBlocked ? QStringLiteral("true") : QStringLiteral("false")));
    }
    return;
  }
  appLog(QStringLiteral("[PurchaseIntent] blocked_intent 类型异常，保持原值"));
}

QCoro::Task<PurchaseIntentService::Probe> PurchaseIntentService::probe() {
  std::weak_ptr<int> alive = alive_;
  const int epoch = authEpoch;
  const int blocked = blockedEpoch;
  auto awaited2 = shopGet(*api_, QStringLiteral("/client-api/v1/shop/pending-intent"));
  ShopCallResult r = co_await std::move(awaited2);
  if (alive.expired()) co_return Probe{};
  if (epoch != authEpoch) {
    appLog(QStringLiteral("[PurchaseIntent] auth boundary crossed — discard probe"));
    co_return Probe{};
  }
  if (!r.ok() || !r.data.is_object()) co_return Probe{};
  applyBlockedIntentField(r.data, blocked);
  const auto intent = r.data.find("intent");
  if (r.data.value("has_pending", Json()) != Json(true) || intent == r.data.end() || !intent->is_object()) {
    pendingIntent.set(std::nullopt);
    co_return Probe{PendingIntentProbeStatus::noPending, std::nullopt};
  }
  const PurchaseIntent parsed = readPurchaseIntent(*intent);
  if (blockedIntent.value() && blockedIntent.value()->intentId == parsed.intentId) {
    appLog(QStringLiteral("[PurchaseIntent] 迟到的 pending 快照与已知 blocked 冲突，忽略"));
    co_return Probe{PendingIntentProbeStatus::noPending, std::nullopt};
  }
  pendingIntent.set(parsed);
  co_return Probe{PendingIntentProbeStatus::pending, parsed};
}

SharedTask<PurchaseIntentService::Probe> PurchaseIntentService::fetchPendingIntent() {
  return probe_.run([this]() -> QCoro::Task<Probe> {
    auto guardedProbe = [](PurchaseIntentService* self) -> QCoro::Task<Probe> {
      try {
        auto awaited3 = self->probe();
        co_return co_await std::move(awaited3);
      } catch (...) {
        appLog(QStringLiteral("[PurchaseIntent] probe uncaught: ") + describeException(std::current_exception()));
        co_return Probe{};
      }
    };
    return guardedProbe(this);
  });
}

QCoro::Task<std::optional<PurchaseIntent>> PurchaseIntentService::refreshPendingIntent() {
  std::weak_ptr<int> alive = alive_;
  auto awaited4 = fetchPendingIntent();
  const Probe p = co_await std::move(awaited4);
  if (alive.expired()) co_return std::nullopt;
  if (p.status == PendingIntentProbeStatus::failed) co_return pendingIntent.value();
  co_return p.intent;
}

QCoro::Task<std::optional<PurchaseIntent>> PurchaseIntentService::fetchIntentStatus(qint64 intentId) {
  std::weak_ptr<int> alive = alive_;
  const int epoch = authEpoch;
  auto awaited5 = shopGet(*api_, QStringLiteral("/client-api/v1/shop/intent-status/%1").arg(intentId));
  ShopCallResult r = co_await std::move(awaited5);
  if (alive.expired() || !r.ok() || !r.data.is_object()) co_return std::nullopt;
  const PurchaseIntent intent = readPurchaseIntent(r.data);
  if (epoch != authEpoch) {
    appLog(QStringLiteral("[PurchaseIntent] auth boundary crossed — discard status"));
    co_return std::nullopt;
  }
  if (intent.isBlocked) {
    setBlocked(intent);
    co_return intent;
  }
  const auto& blocked = blockedIntent.value();
  if (blocked && blocked->intentId == intent.intentId) {
    if (intent.status == QLatin1String("pending")) {
      appLog(QStringLiteral("[PurchaseIntent] 迟到的 pending 与已知 blocked 冲突，忽略"));
      co_return *blocked;
    }
    blockedIntent.set(std::nullopt);
  }
  if (intent.status == QLatin1String("pending"))
    pendingIntent.set(intent);
  else if (pendingIntent.value() && pendingIntent.value()->intentId == intent.intentId)
    pendingIntent.set(std::nullopt);
  co_return intent;
}

QCoro::Task<PurchaseIntentService::NextChunk> PurchaseIntentService::requestNextChunk(qint64 intentId,
                                                                                     QString webHost) {
  std::weak_ptr<int> alive = alive_;
  const int epoch = authEpoch;
  const ApiEndpointSettings* endpoints = &api_->context().service<ApiEndpointSettings>();
  auto awaited = shopPost(*api_, QStringLiteral("/client-api/v1/shop/intent-next-chunk/%1").arg(intentId),
                          Json::object());
  ShopCallResult r = co_await std::move(awaited);
  if (alive.expired() || epoch != authEpoch) co_return NextChunk{};
  // The intent an answer carries is read first, a refusal's too: it says
  // whether the order is blocked, paid off or closed.
  std::optional<PurchaseIntent> carriedIntent;
  if (r.data.is_object()) {
    const auto carried = r.data.find("intent");
    if (carried != r.data.end() && carried->is_object()) carriedIntent = readPurchaseIntent(*carried);
  }
  if (carriedIntent && carriedIntent->isBlocked) {
    setBlocked(*carriedIntent);
    co_return NextChunk{false, r.message, {}, carriedIntent};
  }
  if (carriedIntent && carriedIntent->status != QLatin1String("pending")) {
    if (pendingIntent.value() && pendingIntent.value()->intentId == carriedIntent->intentId)
      pendingIntent.set(std::nullopt);
    co_return NextChunk{false, r.message, {}, carriedIntent};
  }
  if (!r.ok() || !r.data.is_object()) {
    ++rechecksStarted;
    recheckIntentAfterFailure(intentId);
    co_return NextChunk{false, r.message, {}, carriedIntent};
  }
  const auto& blocked = blockedIntent.value();
  if (blocked && blocked->intentId == intentId) {
    appLog(QStringLiteral("[PurchaseIntent] nextChunk 返回 pending 但本地已知 blocked，拒绝发放收银台"));
    co_return NextChunk{false, {}, {}, *blocked};
  }
  co_return NextChunk{true, {}, checkoutUrlFor(r.data, webHost, *endpoints), std::nullopt};
}

QCoro::Task<> PurchaseIntentService::recheckIntentAfterFailure(qint64 intentId) {
  // Started without an awaiter: nothing may escape it.
  try {
    auto checking = fetchIntentStatus(intentId);
    const std::optional<PurchaseIntent> intent = co_await std::move(checking);
    Q_UNUSED(intent);  // a blocked answer was published by the status read
  } catch (...) {
    appLog(QStringLiteral("[PurchaseIntent] post-failure status recheck failed: ") +
           describeException(std::current_exception()));
  }
}

QCoro::Task<PurchaseIntentService::Cancel> PurchaseIntentService::cancelIntent(qint64 intentId) {
  std::weak_ptr<int> alive = alive_;
  auto awaited = shopPost(*api_, QStringLiteral("/client-api/v1/shop/intent-cancel/%1").arg(intentId), Json::object());
  ShopCallResult r = co_await std::move(awaited);
  if (alive.expired()) co_return Cancel{};
  if (!r.ok()) co_return Cancel{false, r.message};
  if (pendingIntent.value() && pendingIntent.value()->intentId == intentId) pendingIntent.set(std::nullopt);
  co_return Cancel{true, {}};
}

// --- seat price table ---

CustomPlanService::CustomPlanService(AppContext& context)
    : api_(&context.service<ApiClient>()), clock_(&context.service<ClockService>().clock()) {}

QCoro::Task<std::optional<SeatPriceTable>> CustomPlanService::fetchSeatConfig() {
  if (lastSeatConfigFailureMs && clock_->monotonicMs() - *lastSeatConfigFailureMs < kSeatConfigCooldownMs)
    co_return std::nullopt;
  try {
    auto awaited6 = api_->get(QStringLiteral("/client-api/v1/shop/custom-plan/config"));
    ApiEnvelope e = co_await std::move(awaited6);
    if (e.ok() && e.data.is_object()) {
      lastSeatConfigFailureMs.reset();
      SeatPriceTable table = readSeatPriceTable(e.data);
      if (!isSeatPriceTableUsable(table)) co_return std::nullopt;
      co_return table;
    }
    appLog(QStringLiteral("[EnterpriseSeat] config unavailable code=%1").arg(e.code));
  } catch (...) {
    appLog(QStringLiteral("[EnterpriseSeat] config fetch failed: ") + describeException(std::current_exception()));
  }
  lastSeatConfigFailureMs = clock_->monotonicMs();
  co_return std::nullopt;
}

// --- shop data ---

ShopData::ShopData(AppContext& context)
    : api_(&context.service<ApiClient>()),
      seats_(&context.service<CustomPlanService>()),
      clock_(&context.service<ClockService>().clock()) {}
ShopData::ShopData(ApiClient& api, CustomPlanService& seats, Clock& clock)
    : api_(&api), seats_(&seats), clock_(&clock) {}
ShopData::~ShopData() = default;

SharedTask<std::optional<ShopCatalog>> ShopData::refresh(bool force) {
  if (running_.isRunning()) return running_;
  const ShopDataState& s = state.value();
  if (!force && !stale && s.catalog && s.fetchedAt &&
      s.fetchedAt->msecsTo(clock_->now()) < kCatalogFreshMs)
    return SharedTask<std::optional<ShopCatalog>>::ready(s.catalog);
  auto pass = [](ShopData* self) -> QCoro::Task<std::optional<ShopCatalog>> {
    std::optional<ShopCatalog> result;
    try {
      auto awaited7 = self->refreshPass();
      result = co_await std::move(awaited7);
    } catch (...) {
      appLog(QStringLiteral("[ShopData] refresh threw: ") + describeException(std::current_exception()));
    }
    co_return result;
  };
  running_ = SharedTask<std::optional<ShopCatalog>>::start(pass(this));
  return running_;
}

QCoro::Task<std::optional<ShopCatalog>> ShopData::refreshPass() {
  std::weak_ptr<int> alive = alive_;
  const int g = plansGeneration;
  {
    ShopDataState next = state.value();
    next.upgradeInfoStatus = UpgradeInfoStatus::notStarted;
    next.upgradeInfo.reset();
    next.errorMessage.reset();
    next.loading = true;
    state.set(std::move(next));
  }
  std::optional<ShopCatalog> catalog;
  try {
    auto awaited8 = api_->get(QStringLiteral("/client-api/v1/shop/plans"));
    ApiEnvelope e = co_await std::move(awaited8);
    if (alive.expired()) co_return std::nullopt;
    if (e.ok() && e.data.is_object()) {
      try {
        catalog = readShopCatalog(e.data);
      } catch (const JsonReadError& error) {
        // A catalogue that does not read is one the service did not give.
        appLog(QStringLiteral("[ShopData] plans unreadable at %1: %2").arg(error.path(), error.message()));
      }
    }
  } catch (...) {
    if (alive.expired()) co_return std::nullopt;
    appLog(QStringLiteral("[ShopData] refresh failed: ") + describeException(std::current_exception()));
    if (plansGeneration == g) {
      ShopDataState next = state.value();
      next.errorMessage = localizedMessage(QStringLiteral("Network error, please check the connection"),
                                           QStringLiteral("shopNetworkError"));
      next.loading = false;
      state.set(std::move(next));
    }
    co_return std::nullopt;
  }
  if (plansGeneration != g) co_return std::nullopt;
  if (!catalog) {
    appLog(QStringLiteral("[ShopData] fetchPlans returned null"));
    ShopDataState next = state.value();
    next.errorMessage = localizedMessage(QStringLiteral("Loading failed, please retry"), QStringLiteral("shopLoadFailed"));
    next.loading = false;
    state.set(std::move(next));
    stale = false;
    co_return std::nullopt;
  }
  ShopDataState next;
  next.catalog = catalog;
  next.upgradeInfo = state.value().upgradeInfo;
  next.seatPriceTable = state.value().seatPriceTable;
  next.seatPriceTableLoading = true;
  next.upgradeInfoStatus = UpgradeInfoStatus::inFlight;
  next.fetchedAt = clock_->now();
  state.set(std::move(next));
  stale = false;
  const int s = ++seatConfigGeneration;
  startUpgradeInfoLeg(false);
  SharedTask<>::start(seatConfigLeg(s));
  co_return catalog;
}

void ShopData::startUpgradeInfoLeg(bool markInFlight) {
  const int t = ++upgradeInfoGeneration;
  pendingUpgradeInfoToken = t;
  if (markInFlight) {
    ShopDataState next = state.value();
    next.upgradeInfoStatus = UpgradeInfoStatus::inFlight;
    state.set(std::move(next));
  }
  SharedTask<>::start(upgradeInfoLeg(t));
}

QCoro::Task<> ShopData::upgradeInfoLeg(int token) {
  std::weak_ptr<int> alive = alive_;
  std::optional<UpgradeInfo> info;
  try {
    auto awaited9 = api_->get(QStringLiteral("/client-api/v1/shop/upgrade-info"));
    ApiEnvelope e = co_await std::move(awaited9);
    if (e.ok() && e.data.is_object()) info = readUpgradeInfo(e.data);
  } catch (...) {
    if (alive.expired()) co_return;
    appLog(QStringLiteral("[ShopData] fetchUpgradeInfo failed, fallback to null. err=") +
           describeException(std::current_exception()));
  }
  if (alive.expired()) co_return;
  if (pendingUpgradeInfoToken == token) pendingUpgradeInfoToken.reset();
  if (upgradeInfoGeneration != token) co_return;
  ShopDataState next = state.value();
  next.upgradeInfo = info;
  next.upgradeInfoStatus = info ? UpgradeInfoStatus::succeeded : UpgradeInfoStatus::failed;
  state.set(std::move(next));
}

QCoro::Task<> ShopData::seatConfigLeg(int token) {
  std::weak_ptr<int> alive = alive_;
  std::optional<SeatPriceTable> table;
  try {
    auto awaited10 = seats_->fetchSeatConfig();
    table = co_await std::move(awaited10);
  } catch (...) {
    if (alive.expired()) co_return;
    appLog(QStringLiteral("[ShopData] fetchSeatConfig failed, fallback to null. err=") +
           describeException(std::current_exception()));
  }
  if (alive.expired() || seatConfigGeneration != token) co_return;
  ShopDataState next = state.value();
  next.seatPriceTable = table;
  next.seatPriceTableLoading = false;
  state.set(std::move(next));
}

bool ShopData::resetUpgradeInfoFailure() {
  if (state.value().upgradeInfoStatus != UpgradeInfoStatus::failed) return false;
  appLog(QStringLiteral("[ShopData] earlier upgrade-info failure set back to not-started for a new upgrade-only view"));
  ShopDataState next = state.value();
  next.upgradeInfoStatus = UpgradeInfoStatus::notStarted;
  state.set(std::move(next));
  return true;
}

void ShopData::reset() {
  ++plansGeneration;
  ++upgradeInfoGeneration;
  ++seatConfigGeneration;
  pendingUpgradeInfoToken.reset();
  running_ = {};
  stale = true;
  state.set(ShopDataState{});
}

bool isShopPageVisible(bool isShopTab, bool routeIsCurrent, const StateContainer& state) {
  if (!isShopTab) return routeIsCurrent;
  return routeIsCurrent && state.currentPageLabelProvider.value() == PageLabel::shop;
}

QCoro::Task<> probePendingIntentAtStart(PurchaseIntentService* intents, bool signedIn) {
  if (!signedIn) co_return;
  auto probing = intents->fetchPendingIntent();
  const PurchaseIntentService::Probe probe = co_await std::move(probing);
  appLog(QStringLiteral("[PurchaseIntent] start-up probe: %1").arg(enumText(probe.status).section(QLatin1Char('.'), -1)));
}

}  // namespace quorvex

/*
 * Holds at most one shop request between the place that posts it and the shop that takes it.
 * Posting numbers the request, notes the clock's monotonic time and replaces whatever was still
 * waiting. Taking empties the slot first and only then judges age, account and generation, so a
 * refused request is gone as well. Both signal pendingChanged once the slot has its new state.
 */
#include "shop/shop_intent_bus.h"

#include <QStringList>

#include "account/auth_service.h"
#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

namespace {

// A missing list logs as null and an empty one as [], which keeps "no filter" apart from "a filter
// without ids" in the log.
QString listText(const std::optional<QList<qint64>>& ids) {
  if (!ids) return QStringLiteral("null");
  QStringList parts;
  for (qint64 id : *ids) parts << QString::number(id);
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

ShopIntentBus::ShopIntentBus(AppContext& context)
    : ShopIntentBus(&context.service<AuthService>(), &context.service<ClockService>().clock()) {}

ShopIntentBus::ShopIntentBus(AuthService* auth, Clock* clock)
    : auth_(auth), clock_(clock), startedMs_(clock->monotonicMs()) {}

ShopIntentRequest ShopIntentBus::postShopIntent(qint64 accountId, quint64 generation,
                                                std::optional<QList<qint64>> upgradeOnlyPlanIds,
                                                std::optional<QString> category) {
  ShopIntentRequest request;
  request.seq = ++lastSeq_;
  request.category = std::move(category);
  request.upgradeOnlyPlanIds = std::move(upgradeOnlyPlanIds);
  request.accountId = accountId;
  request.generation = generation;
  appLog(QStringLiteral("[shop-intent] request seq=%1 category=%2 upgradeOnly=%3")
             .arg(request.seq)
             .arg(request.category.value_or(QStringLiteral("null")), listText(request.upgradeOnlyPlanIds)));
  // Counted from the bus's own start, which take() subtracts as well: posted at 5000 and taken at
  // 66000 gives an age of 61000 ms, over the limit of 60000.
  postedAtMs_ = clock_->monotonicMs() - startedMs_;
  pending_ = request;
  emit pendingChanged();
  // The local copy, since a directly connected slot may already have taken pending_ during the
  // signal.
  return request;
}

void ShopIntentBus::postDefaultShopIntent() {
  const std::optional<UserInfo>& user = auth_->currentUser();
  if (!user) return;
  postShopIntent(user->id, auth_->currentGeneration(), std::nullopt, std::nullopt);
}

bool ShopIntentBus::postShopIntentForAction(const ShopIntentAction& action) {
  const std::optional<UserInfo>& user = auth_->currentUser();
  if (!user) return false;
  switch (action.kind) {
    case ShopIntentAction::Kind::upgrade:
      postShopIntent(user->id, auth_->currentGeneration(), action.planIds, std::nullopt);
      return true;
    case ShopIntentAction::Kind::shop:
      postShopIntent(user->id, auth_->currentGeneration(), std::nullopt, action.category);
      return true;
    case ShopIntentAction::Kind::cs:
    case ShopIntentAction::Kind::web:
      return false;
  }
  return false;
}

std::optional<ShopIntentRequest> ShopIntentBus::take(qint64 accountId, quint64 generation) {
  if (!pending_) return std::nullopt;
  // Copied before the reset below destroys it.
  const ShopIntentRequest request = *pending_;
  const qint64 postedAt = postedAtMs_.value_or(0);
  pending_.reset();
  postedAtMs_.reset();
  emit pendingChanged();
  const qint64 age = clock_->monotonicMs() - startedMs_ - postedAt;
  // An age of exactly 60000 ms still counts as fresh.
  if (age > kShopIntentFreshMs) {
    appLog(QStringLiteral("[shop-intent] dropped seq=%1: expired (%2 ms)").arg(request.seq).arg(age));
    return std::nullopt;
  }
  if (request.accountId != accountId || request.generation != generation) {
    appLog(QStringLiteral("[shop-intent] dropped seq=%1: account/generation mismatch").arg(request.seq));
    return std::nullopt;
  }
  return request;
}

}  // namespace quorvex

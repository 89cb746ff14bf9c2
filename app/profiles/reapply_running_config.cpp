/*
 * Rebuilds and applies the managed profile, and folds the returned text, the observation reported
 * through a callback and a possible exception into one message for the page, or none.
 */
#include "profiles/reapply_running_config.h"

#include <memory>

#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "profiles/subscription_service.h"

namespace quorvex {

QCoro::Task<std::optional<QString>> reapplyRunningConfig(SubscriptionService* subscriptions) {
  struct Seen {
    bool reported = false;
    ApplyObservation last = ApplyObservation::notObserved;
  };
  // Held by shared pointer because the callback keeps its own reference, so a report that comes
  // after this coroutine has ended still writes to valid memory.
  auto seen = std::make_shared<Seen>();
  try {
    auto reapplying = subscriptions->reapplyManagedProfile([seen](ApplyObservation outcome, const QString&) {
      seen->reported = true;
      seen->last = outcome;
    });
    const std::optional<QString> answer = co_await std::move(reapplying);
    if (!answer) {
      // No report at all counts as success, which covers an apply that is only queued. With
      // several reports the last one decides.
      if (!seen->reported || seen->last == ApplyObservation::applied) co_return std::nullopt;
      if (seen->last == ApplyObservation::notApplied)
        co_return localizedMessage(QStringLiteral("The configuration was saved but could not be applied to the core"),
                                   QStringLiteral("chainReapplyNotApplied"));
      co_return localizedMessage(QStringLiteral("The configuration was saved; whether it was applied is not confirmed yet"),
                                 QStringLiteral("chainReapplyUnconfirmed"));
    }
    // This answer is a marker for code, not text for the page, so it is replaced; other answers
    // pass through unchanged.
    if (*answer == QLatin1String(kNoRawCache))
      co_return localizedMessage(QStringLiteral("The local copy is missing; click the sync icon on the Proxies page, it takes effect after the sync"),
                                 QStringLiteral("chainReapplyNoRawCache"));
    co_return answer;
  } catch (...) {
    const QString error = describeException(std::current_exception());
    appLog(QStringLiteral("[proxy-chain] ") + QString::fromUtf8("本地重新应用失败: ") + error, LogLevel::warning);
    co_return localizedMessage(QStringLiteral("Applying locally failed: {x}"), QStringLiteral("chainReapplyFailed"),
                               {error});
  }
}

}  // namespace quorvex

#include "traffic/traffic_snapshot.h"

#include <QDateTime>

#include "foundation/async/budget.h"
#include "foundation/async/failure.h"
#include "foundation/json/enum_desc.h"
#include "foundation/logging/app_log.h"
#include "traffic/traffic_sampler.h"
#include "traffic/traffic_summary.h"

namespace quorvex {

std::optional<qint64> trafficSummaryBudget(qint64 otherBytes) {
  const qint64 left = kTrafficSnapshotBudget - otherBytes;
  if (left < kTrafficSummaryFloor) return std::nullopt;
  return std::min(kTrafficSummaryCap, left);
}

QCoro::Task<Json> writeTrafficSampleSnapshot(std::shared_ptr<TrafficSampler> sampler, Json snapshot, Json report,
                                             std::optional<qint64> accountId, quint64 generation,
                                             TrafficSnapshotAccount now) {
  Json section = Json::object();
  section["v"] = 1;
  try {
    auto changed = [&] {
      const std::optional<qint64> current = now.account();
      return now.generation() != generation || !current || !accountId || *current != *accountId;
    };
    if (changed() || !sampler) {
      section["summary_omitted"] = "account-changed";
      co_return section;
    }
    auto hydrating = withBudget(sampler->hydrateForView(), kTrafficSnapshotHydrateWait, {});
    const BudgetResult<void> hydrated = co_await std::move(hydrating);
    section["enabled"] = sampler->isEnabled();
    section["running"] = sampler->isStarted() && sampler->tickPending();
    section["hydrate_state"] = memberName(sampler->hydrateState()).toStdString();
    if (hydrated.timedOut()) {
      section["summary_omitted"] = "timeout";
      co_return section;
    }
    if (changed()) {
      section["summary_omitted"] = "account-changed";
      co_return section;
    }
    if (const std::optional<TrafficHistory> history = sampler->history()) {
      section["days_count"] = history->days.size();
      section["collection_started_at"] =
          QDateTime::fromMSecsSinceEpoch(history->collectionStartMs).toString(Qt::ISODate).toStdString();
      Json others = Json::object();
      others["s"] = std::move(snapshot);
      others["d"] = std::move(report);
      if (const std::optional<qint64> budget = trafficSummaryBudget(compactJsonBytes(others)))
        section["summary"] = buildTrafficSummary(*history, *budget);
      else
        section["summary_omitted"] = "budget";
    }
    co_return section;
  } catch (...) {
    const QString error = describeException(std::current_exception());
    appLog(QStringLiteral("[upload-bundle snapshot] traffic_sample fields failed: ") + error, LogLevel::warning);
    Json failed = Json::object();
    failed["v"] = 1;
    failed["error"] = error.toStdString();
    co_return failed;
  }
}

}  // namespace quorvex

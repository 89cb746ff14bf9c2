#pragma once
// The "traffic_sample" section of a diagnostic upload's snapshot: whether
// sampling is on and running, the history's load state and, while the
// account is the one the upload was built for, the summary within what the
// rest of the upload leaves of 200 KiB.
//
//   Json section = co_await writeTrafficSampleSnapshot(sampler, snapshot, report, account, generation, now);
//   snapshot["traffic_sample"] = section;
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/json/json.h"

namespace quorvex {

class TrafficSampler;

inline constexpr qint64 kTrafficSnapshotBudget = 204'800;
inline constexpr qint64 kTrafficSummaryCap = 163'840;
inline constexpr qint64 kTrafficSummaryFloor = 8'192;
inline constexpr std::chrono::milliseconds kTrafficSnapshotHydrateWait{2000};

// Who is signed in now, asked before and after the wait.
struct TrafficSnapshotAccount {
  std::function<quint64()> generation;
  std::function<std::optional<qint64>()> account;
};

// The section to store under "traffic_sample"; {"v": 1, "error": …} when
// building it failed. Never throws.
QCoro::Task<Json> writeTrafficSampleSnapshot(std::shared_ptr<TrafficSampler> sampler, Json snapshot, Json report,
                                             std::optional<qint64> accountId, quint64 generation,
                                             TrafficSnapshotAccount now);

// The summary's budget for the rest of the upload taking `otherBytes`;
// none below the floor ("budget").
std::optional<qint64> trafficSummaryBudget(qint64 otherBytes);

}  // namespace quorvex

#pragma once
// The service double's failover policy for the composed failover cases: the
// Hong Kong line (101) fails over to the Japanese one (102), probed at the
// double's own test address, one verify probe, one good answer to go back.
#include <optional>

#include "dev_service.h"

namespace quorvex::test {

inline DevService::json failoverBetweenTheTwoLines(const DevService& service, int revertInitialSec,
                                                   std::optional<int> probeIntervalSec = std::nullopt) {
  DevService::json global = {{"enabled", true},
                             {"region_failover_enabled", true},
                             {"probe_urls", DevService::json::array({service.testUrl().toStdString()})},
                             {"probe_timeout_ms", 1500},
                             {"verify_burst_count", 1},
                             {"verify_burst_timeout_ms", 1500},
                             {"revert_initial_sec", revertInitialSec},
                             {"revert_consec_ok", 1}};
  if (probeIntervalSec) global["probe_interval_sec"] = *probeIntervalSec;
  const DevService::json line = {{"fallback_candidates", DevService::json::array({{{"line_id", 102}, {"priority", 1}}})}};
  return {{"global", global}, {"by_line_id", {{"101", line}}}};
}

}  // namespace quorvex::test

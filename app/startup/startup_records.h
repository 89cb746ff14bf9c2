#pragma once
// The small records that start-up passes between the coordinator, the
// runner and the start gate.
#include <QString>
#include <chrono>
#include <optional>

#include "config_build/apply_records.h"
#include "config_build/core_config_error.h"
#include "core/core_launch.h"
#include "models/enums/core_enums.h"
#include "models/enums/startup_enums.h"

namespace quorvex {

// What happened to the configuration in one start-up attempt.
struct StartupConfigFact {
  StartupConfigDisposition kind = StartupConfigDisposition::indeterminate;
  QString detail;
  int gen = 0;  // authentication generation

  // "StartupConfigFact(<kind>, gen=<gen>[, <detail>])"
  QString text() const;
  bool operator==(const StartupConfigFact&) const = default;
};

// What start-up reads from an apply's receipt.
StartupConfigFact factOfReceipt(const ConfigApplyReceipt& receipt);
bool isReceiptApplied(const ConfigApplyReceipt& receipt);

struct CoordinatorState {
  enum class Kind { idle, starting, ready, failed };
  Kind kind = Kind::idle;
  int attempt = 0;                                 // starting
  std::chrono::milliseconds elapsed{0};            // ready
  std::optional<StartupConfigFact> configFact;     // ready
  StartupFailureReason reason = StartupFailureReason::startupIpcTimeout;  // failed
  std::optional<CoreLaunchFailure> launchFailure;  // failed
  std::optional<CoreConfigError> configError;      // failed: the configuration the core refused

  static CoordinatorState idle() { return {}; }
  static CoordinatorState starting(int attempt);
  static CoordinatorState ready(std::chrono::milliseconds elapsed,
                                std::optional<StartupConfigFact> fact);
  static CoordinatorState failed(StartupFailureReason reason,
                                 std::optional<CoreLaunchFailure> launchFailure = std::nullopt);
  bool isReady() const { return kind == Kind::ready; }
  bool isFailed() const { return kind == Kind::failed; }
  // "Idle", "Starting", "Ready" or "Failed".
  QString typeName() const;
  QString text() const;
  bool operator==(const CoordinatorState&) const = default;
};

struct RunnerResult {
  bool ok = false;
  std::optional<StartupConfigFact> configFact;
};

}  // namespace quorvex

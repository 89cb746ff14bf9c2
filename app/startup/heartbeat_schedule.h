#pragma once
// When the service heartbeat runs once a session stands: the first tick
// 10 to 59 s after start, then every 270 to 329 s (570 to 629 s before the
// controller attached). The request itself and what its answer changes
// belong to the account service; this is only the timing.
#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/clock.h"
#include "foundation/json/json.h"
#include "foundation/port_audit.h"
#include "models/enums/startup_enums.h"

namespace quorvex {

class HeartbeatSchedule {
 public:
  struct Ports {
    // The stored subscription revision; may throw.
    std::function<QCoro::Task<std::optional<QString>>()> readStoredRevision;
    // Sends one heartbeat; not awaited.
    std::function<void()> sendHeartbeat;
    // The application controller has attached.
    std::function<bool()> attached;
    // A whole number from lo to hi, both included.
    std::function<int(int lo, int hi)> random;
    QV_PORTS(readStoredRevision, sendHeartbeat, attached, random)
  };

  HeartbeatSchedule(Clock& clock, Ports ports);
  ~HeartbeatSchedule();

  // Idempotent.
  void start();
  void stop();
  bool started() const;
  int generation() const;
  std::optional<QString> knownRevision() const;
  // The delay of the armed tick (none when no tick is armed).
  std::optional<std::chrono::milliseconds> armedDelay() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct ConfigDebtInputs {
  bool accountRoundActive = false;
  bool coreConnected = false;
  bool coreInitialized = false;  // the start-up coordinator is Ready
  std::optional<qint64> cooldownUntilMs;
  bool refreshing = false;
  std::optional<qint64> committedAtMs;
  qint64 nowMs = 0;
  std::optional<qint64> debtSinceMs;
  bool started = false;
};

ConfigDebtDecision decideConfigDebt(const ConfigDebtInputs& in);

// The value's text when its trimmed form is not empty.
std::optional<QString> textOrNone(const Json& value);
// true/false, non-zero numbers, "1"/"true"/"0"/"false" (any case, trimmed).
std::optional<bool> lenientBool(const Json& value);

}  // namespace quorvex

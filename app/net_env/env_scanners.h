#pragma once
// The two background scans of what on this machine can break the
// connection: the environment guards (`EnvBlockerScanner`, every 60 s) and
// the proxy-conflict classification (`ProxyConflictScanner`, every 30 s
// while the core is connected). The environment scan also runs when the
// core's status changes, the conflict scan when the core comes up; both on return to the foreground (at most once a minute) and when
// asked; a request while a scan runs joins it. Each scan writes one log
// line; identical periodic results are folded into a heartbeat line every
// 30 minutes. Both publish into the state: the visible findings and the
// current conflict result.
//
//   scanner.start(&state);               // boot scan, then the timers
//   co_await scanner.scan("manual");     // joins a running one
//   scanner.dispose();
#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/shared_task.h"
#include "models/conflict_result.h"
#include "models/enums/tun_proxy_enums.h"
#include "foundation/port_audit.h"
#include "net_env/env_blocker.h"
#include "state/log_gate.h"

namespace quorvex {

class AppContext;
class Clock;
class ResidualProxyProbe;
class ResumeSteps;
class StateContainer;
class Timer;

class EnvBlockerScanner {
 public:
  static constexpr std::chrono::milliseconds kPeriod{60000};
  static constexpr std::chrono::milliseconds kResumeQuiet{60000};

  struct Ports {
    // The guards of one scan, in their fixed order.
    std::function<EnvBlockerChecks()> checks;
    // Whether the proxy is meant to run: the user's latched start intent,
    // else whether it runs. Empty: the state's start flag.
    std::function<std::optional<bool>()> started;
    QV_PORTS(checks, started)
  };
  using InstalledByComposition = void;

  EnvBlockerScanner(AppContext& context, Ports ports);
  EnvBlockerScanner(Clock* clock, Ports ports);
  ~EnvBlockerScanner();
  EnvBlockerScanner(const EnvBlockerScanner&) = delete;
  EnvBlockerScanner& operator=(const EnvBlockerScanner&) = delete;

  // Clears the dismissed findings; subscribes and arms the timer once;
  // then a "boot" scan.
  void start(StateContainer* state);
  // Single flight: a call while a scan runs waits for that one.
  SharedTask<> scan(QString reason);
  SharedTask<> scanManually() { return scan(QStringLiteral("manual")); }
  // Nothing when the last scan ended less than a minute ago.
  void resumeScan();
  // The visible findings: warnings and worse that were not dismissed (the
  // missing-core finding stays all the same).
  void publish(const QList<EnvBlockerResult>& findings);
  // The user dismissed a finding: hidden until the next start.
  void dismiss(const QString& id);
  // Subscription and timer gone, the log gate forgotten, no state.
  void dispose();

  const QList<EnvBlockerResult>& lastFindings() const;
  bool timerArmed() const;

 private:
  struct Shared;
  static QCoro::Task<> runScan(std::shared_ptr<Shared> shared, QString reason);
  std::shared_ptr<Shared> shared_;
};

class ProxyConflictScanner {
 public:
  static constexpr std::chrono::milliseconds kPeriod{30000};
  static constexpr std::chrono::milliseconds kResumeQuiet{60000};

  struct Ports {
    // The classification probes; may throw (the result is then unknown).
    // They keep no memo on this desktop, so a new core forgets nothing.
    std::function<QCoro::Task<ConflictResult>()> classify;
    QV_PORTS(classify)
  };
  using InstalledByComposition = void;

  ProxyConflictScanner(AppContext& context, Ports ports);
  ProxyConflictScanner(Clock* clock, Ports ports);
  ~ProxyConflictScanner();
  ProxyConflictScanner(const ProxyConflictScanner&) = delete;
  ProxyConflictScanner& operator=(const ProxyConflictScanner&) = delete;

  // Subscribes to the core status once (a
  // classification when the core comes up, the 30 s timer while connected).
  void start(StateContainer* state);
  // Single flight; the reasons of other callers are "dashboard" and
  // "recovery-diagnosis".
  SharedTask<ConflictResult> classify(QString reason);
  // A classification that reads the desktop after this call: one under way
  // began before it (and may have read the setting before the change the
  // caller knows of), so a fresh one follows it. Callers asking meanwhile
  // share that fresh one.
  SharedTask<ConflictResult> rescan(QString reason);
  void resumeScan();
  void dispose();

  // The last published result (unknown before the first).
  ConflictResult current() const;
  bool timerArmed() const;

 private:
  struct Shared;
  static QCoro::Task<ConflictResult> runClassify(std::shared_ptr<Shared> shared, QString reason);
  std::shared_ptr<Shared> shared_;
};

// Both scanners' returns to the foreground, at their places.
void addScannerResumes(ResumeSteps& steps, EnvBlockerScanner& blockers, ProxyConflictScanner& conflicts);

// The dashboard's clean of a residual desktop proxy; the conflict state then
// follows a fresh classification.
QCoro::Task<ResidualCleanOutcome> cleanResidualAndReclassify(ResidualProxyProbe* residual,
                                                             ProxyConflictScanner* scanner);

}  // namespace quorvex

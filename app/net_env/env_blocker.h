#pragma once
// The environment guards: each looks at one thing on the machine that keeps
// the client from working (another proxy client, a changed core, an
// enterprise VPN) and answers with nothing or a finding with its severity.
// `runAll` runs the applicable ones at once over one shared context and
// orders their answers; the diagnosis run and the periodic scans both use it.
//
//   auto context = std::make_shared<EnvBlockerContext>(getters);
//   QList<EnvBlockerResult> found = co_await runAll(checks, context);
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/shared_task.h"
#include "models/diagnostic_report.h"
#include "models/enums/settings_enums.h"
#include "models/enums/tun_proxy_enums.h"
#include "tun_proxy/proxy_conflicts.h"

namespace quorvex {

// What every guard of one scan shares. The getters read the state when
// asked and may give nothing; the slow facts are computed once per scan,
// failure included.
class EnvBlockerContext {
 public:
  struct Getters {
    std::function<std::optional<ConflictState>()> conflict;
    std::function<std::optional<CoreStatus>()> coreStatus;
    // The user's start intent, else whether the proxy runs.
    std::function<std::optional<bool>()> started;
  };
  // `enumeration`: a result already at hand (the diagnosis run's); none
  // starts `enumerate` on first use.
  EnvBlockerContext(Getters getters, std::optional<SharedTask<ProcessNames>> enumeration = std::nullopt,
                    std::function<QCoro::Task<ProcessNames>()> enumerate = {});

  std::optional<ConflictState> conflict() const;
  std::optional<CoreStatus> coreStatus() const;
  std::optional<bool> started() const;

  SharedTask<ProcessNames> processEnumeration();
  QCoro::Task<QStringList> processNames();
  // Security products: none are detected on this desktop.
  QCoro::Task<QStringList> securityProducts();
  // Other proxy clients among the process names.
  QCoro::Task<QStringList> rivalProxyApps();

 private:
  Getters getters_;
  std::optional<SharedTask<ProcessNames>> enumeration_;
  std::function<QCoro::Task<ProcessNames>()> enumerate_;
};

class EnvBlockerCheck {
 public:
  virtual ~EnvBlockerCheck() = default;
  virtual QString id() const = 0;
  // Smaller first among answers of one severity.
  virtual int priority() const = 0;
  virtual bool isApplicable() { return true; }
  virtual QCoro::Task<std::optional<EnvBlockerResult>> run(std::shared_ptr<EnvBlockerContext> context) = 0;
};

using EnvBlockerChecks = QList<std::shared_ptr<EnvBlockerCheck>>;

// Runs the applicable guards at once; a guard that throws (its applicability
// or its run) gives nothing and is logged at most once per 30 minutes.
// The answers, most severe first, then by the guard's priority, then by
// identifier.
QCoro::Task<QList<EnvBlockerResult>> runAll(EnvBlockerChecks checks, std::shared_ptr<EnvBlockerContext> context);

// The priorities of `checks`, for ordering answers elsewhere.
QList<FindingPriority> blockerPriorities(const EnvBlockerChecks& checks);

}  // namespace quorvex

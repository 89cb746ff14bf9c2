#pragma once
// What starts with a signed-in session, once per sign-in, fast start or
// offline start: each subsystem adds its step at its place, and the steps
// run in that fixed order. An awaited step is waited for before the next
// place runs; a failing step is logged and the next one runs. A place no
// subsystem has taken yet is logged once as not built.
//
//   steps.add(SessionStartStep::heartbeat, "heartbeat.start", [&] { beat.start(); });
//   steps.addAwaited(SessionStartStep::failoverBoot, "failover.boot", [&] { return boot(); });
//   co_await steps.run();
#include <qcoro/qcorotask.h>

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "foundation/json/enum_desc.h"
#include "foundation/placed_list.h"

namespace quorvex {

// The order of the steps; several steps at one place run in the order added.
QV_ENUM(SessionStartStep, startup, heartbeat, updateRefresh, lanQuota, messages, failoverBoot);

class SessionStartSteps {
 public:
  using InstalledByComposition = void;
  void add(SessionStartStep place, QString name, std::function<void()> step);
  void addAwaited(SessionStartStep place, QString name, std::function<QCoro::Task<>()> step);

  // The steps' names in the order they run.
  QStringList steps() const;
  // Runs every step once, in order. Never throws.
  QCoro::Task<> run();

 private:
  PlacedList<SessionStartStep, std::function<QCoro::Task<>()>> entries_;
  QSet<int> toldNotBuilt_;
};

}  // namespace quorvex

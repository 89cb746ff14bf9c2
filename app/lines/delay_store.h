#pragma once
// "[delay-source]": the one store of measured line delays. A positive delay
// is kept shaped by the line's region (a stable per-name offset, a floor and
// a softened cap), 0 marks a test that is running, a negative value is kept
// as the core gave it. Passive reports never overwrite a line that a manual
// probe holds, nor store a failure.
//
//   DelayStore store(state.delayDataSourceProvider, clock);
//   store.record(Delay{"HK-01", url, 120}, DelaySource::passive);
//
// Writes land in the shared table at the end of the event-loop turn, all
// of one turn in one store: a group of thousands of lines costs one copy of
// the table, not one per result. `delayOf` already reads them.
#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

#include "core/core_proxies.h"
#include "models/core_params.h"
#include "models/enums/service_enums.h"
#include "state/state_holder.h"

namespace quorvex {

class Clock;

// The region a line name speaks of ("香港", "日本", ...); a city names its
// country. An entry replica ("_e<n>_<label>") is read by its label.
std::optional<QString> regionOf(const QString& name);

// The displayed delay for a measured one (above 0): 0.55 of it with a
// stable offset of -2..2 per name, at least the region's floor (20 without
// a row), above the region's cap only by 0.3 of the excess.
int shapeDelay(int milliseconds, const QString& name);

// The line key of a delay: test URL, "|" and proxy name.
inline QString delayLineKey(const QString& url, const QString& name) { return url + QLatin1Char('|') + name; }

// The lines a manual probe is measuring: 30 s while probes run, 3 s after
// the last one ended.
class DelayProbeHolds {
 public:
  explicit DelayProbeHolds(Clock& clock) : clock_(&clock) {}
  void beginHold(const QString& url, const QString& name);
  void endHold(const QString& url, const QString& name);
  bool isHeld(const QString& url, const QString& name);
  qsizetype size() const { return holdUntil_.size(); }

 private:
  Clock* clock_;
  QHash<QString, qint64> holdUntil_;
  QHash<QString, int> running_;
};

class DelayStore {
 public:
  using InstalledByComposition = void;

  DelayStore(StateHolder<DelayTable>& table, Clock& clock);
  ~DelayStore();
  DelayStore(const DelayStore&) = delete;
  DelayStore& operator=(const DelayStore&) = delete;

  // True when stored or already equal; false when the rule ignored it. A
  // result without a value is a failed test (-1).
  bool record(const Delay& result, DelaySource source);
  // What the store holds for the pair, written or still to be published.
  std::optional<int> delayOf(const QString& url, const QString& name) const;
  // Publishes what this turn wrote (also done at the end of the turn).
  void flush();

  DelayProbeHolds holds;

 private:
  StateHolder<DelayTable>* table_;
  DelayTable pending_;
  QObject turn_;
  bool flushQueued_ = false;
};

}  // namespace quorvex

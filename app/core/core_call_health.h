#pragma once
// The outcome of the newest core calls and whether the link looks degraded
// (at least three failures among the last five).
#include <QObject>
#include <QString>
#include <deque>

#include "core/core_action.h"

namespace quorvex {

struct CoreCallResult {
  QString action;
  bool success = false;
  bool operator==(const CoreCallResult&) const = default;
};

class CoreCallHealthTracker : public QObject {
  Q_OBJECT

 public:
  static constexpr int kKept = 20;

  void recordSuccess(CoreAction action) { record(action, true); }
  void recordFailure(CoreAction action) { record(action, false); }

  // A new core session starts with a clean record.
  void reset();

  const std::deque<CoreCallResult>& results() const { return results_; }
  bool isDegraded() const { return degraded_; }

 signals:
  void degradedChanged(bool degraded);

 private:
  void record(CoreAction action, bool success);

  std::deque<CoreCallResult> results_;
  bool degraded_ = false;
};

}  // namespace quorvex

#pragma once
// The wait after a paid purchase while the new plan's line configuration is
// applied: a title, a fixed explanation, a bar that fills over 60 s and the
// seconds left. It sits in a dialog that neither a press outside nor Escape
// closes; the purchase sync closes it.
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "foundation/async/clock.h"
#include "ui_common/dialogs/dialog_route.h"

class QLabel;
class QProgressBar;

namespace quorvex {

class DialogRoute;

struct ApplyProgressReading {
  // None at the very start (the bar then runs without a value).
  std::optional<double> fraction;
  QString label;
  bool operator==(const ApplyProgressReading&) const = default;
};
// The reading `elapsedUs` after the sync began (negative when the clock
// moved back).
ApplyProgressReading applyProgressAt(qint64 elapsedUs);

class PlanApplyProgressView : public QWidget {
  Q_OBJECT
 public:
  PlanApplyProgressView(Clock& clock, qint64 startUs, QWidget* parent = nullptr);
  ~PlanApplyProgressView() override;
  // The sync has settled: the ticks no longer redraw.
  void settle();
  void refresh();
  QLabel* remaining() const { return remaining_; }
  QProgressBar* bar() const { return bar_; }

 private:
  Clock* clock_;
  qint64 startUs_;
  bool settled_ = false;
  QLabel* remaining_;
  QProgressBar* bar_;
  std::unique_ptr<Timer> tick_;
};

// The progress dialogs of the pages, one per page at a time.
class ApplyProgressDialogs {
 public:
  explicit ApplyProgressDialogs(Clock& clock) : clock_(&clock) {}
  void show(QWidget* page);
  void close(QWidget* page);
  DialogRoute* routeOf(QWidget* page) const { return routes_.value(page); }

 private:
  Clock* clock_;
  QHash<QWidget*, QPointer<DialogRoute>> routes_;
};

}  // namespace quorvex

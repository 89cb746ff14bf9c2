#pragma once
// The notice of local rules an apply left out because their target does not
// exist in the profile: the card at the top of the proxies page and the
// details dialog, over the holder the apply fills (state/skipped_rules_holder.h).
// A notice belongs to the apply that made it; once a newer apply, another
// sign-in or another profile takes over, the card shows nothing and an open
// dialog says it has changed.
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "state/skipped_rules_holder.h"

class QLabel;

namespace quorvex {

class StateContainer;

// Shows nothing unless the held notice is current; otherwise the warning
// card with "View" and the dismiss button.
class SkippedRulesNoticeCard : public QWidget {
  Q_OBJECT
 public:
  SkippedRulesNoticeCard(SkippedRulesNoticeHolder& holder, StateContainer& state, QWidget* parent = nullptr);
  bool showsNotice() const { return shown_ != nullptr; }
  QString titleText() const;
  void view();
  void dismiss();

 private:
  void rebuild();

  SkippedRulesNoticeHolder& holder_;
  StateContainer& state_;
  SkippedNoticePtr shown_;
  QWidget* card_ = nullptr;
  QLabel* title_ = nullptr;
  std::shared_ptr<void> profileWatch_;
};

// The details of `notice`, or the expired form when it is no longer current;
// rebuilt while it stays open.
QCoro::Task<> showSkippedRulesDetails(SkippedRulesNoticeHolder* holder, StateContainer* state,
                                      SkippedNoticePtr notice, QPointer<QWidget> context);

// The details text: "<line>\n本次目标：<target>" per rule, joined by blank lines.
QString skippedRulesDetailsText(const SkippedLocalRulesNotice& notice);

}  // namespace quorvex

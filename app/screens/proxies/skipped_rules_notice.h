#pragma once
// The notice of local rules an apply left out because their target does not
// exist in the profile: one current notice at a time, the card at the top
// of the proxies page, and the details dialog. A notice belongs to the apply
// that made it; once a newer apply, another sign-in or another profile takes
// over, the card shows nothing and an open dialog says it has changed.
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "config_build/apply_host.h"
#include "config_build/rule_lines.h"

class QLabel;

namespace quorvex {

class StateContainer;

struct SkippedLocalRulesNotice {
  std::vector<OmittedLocalRule> rules;  // never empty
  qint64 authOwner = 0;
  qint64 profileId = 0;
};

using SkippedNoticePtr = std::shared_ptr<const SkippedLocalRulesNotice>;

// The published notice as the screens keep it: the target of each line read
// the way the core reads it. None for no lines or no profile.
SkippedNoticePtr skippedNoticeFrom(const std::optional<OmittedRulesNotice>& published);

class SkippedRulesNoticeHolder : public QObject {
  Q_OBJECT
 public:
  SkippedNoticePtr current() const { return current_; }
  // Each applied configuration sets it: a notice, or none.
  void set(SkippedNoticePtr notice);
  void publish(const std::optional<OmittedRulesNotice>& published) { set(skippedNoticeFrom(published)); }
  // Clears the holder when `notice` is the very one it holds.
  bool dismissNotice(const SkippedNoticePtr& notice);
  // The same notice object as the held one, its sign-in still in force and
  // its profile the current one.
  bool isNoticeCurrent(const SkippedNoticePtr& notice, std::optional<qint64> currentProfileId) const;
  // Whether a sign-in generation is still in force; without one every
  // generation is.
  void setAuthGenerationCheck(std::function<bool(qint64)> check) { authCurrent_ = std::move(check); }

 signals:
  void changed();

 private:
  SkippedNoticePtr current_;
  std::function<bool(qint64)> authCurrent_;
};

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

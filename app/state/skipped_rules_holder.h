#pragma once
// The notice of local rules the last applied configuration left out because
// their target does not exist in the profile. One notice at a time: every
// applied configuration replaces it (a notice, or none when nothing was left
// out), dismissing clears it. Screens read it; the apply pipeline writes it.
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "config_build/apply_records.h"
#include "config_build/rule_lines.h"

namespace quorvex {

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

}  // namespace quorvex

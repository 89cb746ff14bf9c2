#include "state/skipped_rules_holder.h"

namespace quorvex {

SkippedNoticePtr skippedNoticeFrom(const std::optional<OmittedRulesNotice>& published) {
  if (!published || published->lines.empty() || !published->profileId) return nullptr;
  auto notice = std::make_shared<SkippedLocalRulesNotice>();
  for (const std::string& line : published->lines)
    notice->rules.push_back(OmittedLocalRule{line, locateRuleTarget(line).target.value_or(std::string())});
  notice->authOwner = published->authOwner;
  notice->profileId = *published->profileId;
  return notice;
}

void SkippedRulesNoticeHolder::set(SkippedNoticePtr notice) {
  if (notice == current_) return;
  current_ = std::move(notice);
  emit changed();
}

bool SkippedRulesNoticeHolder::dismissNotice(const SkippedNoticePtr& notice) {
  if (!notice || notice != current_) return false;
  set(nullptr);
  return true;
}

bool SkippedRulesNoticeHolder::isNoticeCurrent(const SkippedNoticePtr& notice,
                                               std::optional<qint64> currentProfileId) const {
  if (!notice || notice != current_) return false;
  if (authCurrent_ && !authCurrent_(notice->authOwner)) return false;
  return currentProfileId && *currentProfileId == notice->profileId;
}

}  // namespace quorvex

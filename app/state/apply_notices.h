#pragma once
// How a configuration apply is reported to the user, and the guard that
// offers each version's update dialog once per run.
#include <QString>
#include <exception>
#include <optional>

#include "models/enums/core_enums.h"

namespace quorvex {

// The user text of a failed apply.
QString applyFailureText(const std::exception_ptr& error);
// Applied and not observed both count as applied.
bool isObservationApplied(ApplyObservation observation);

// "1.2.3" for a build below 1, else "1.2.3+45".
QString updateOfferKey(const QString& version, int buildNumber);
bool isSkippedOffer(const std::optional<QString>& skippedKey, const QString& version,
                    int buildNumber);

class UpdateDialogGuard {
 public:
  // True when this version's dialog may be shown now: not while it is
  // claimed (until released); a code of 0 or less always.
  bool claimUpdateDialog(int versionCode);
  // The dialog of this version closed; another version's claim stays.
  void releaseUpdateDialog(int versionCode);
  std::optional<int> claimed() const { return lastClaimed_; }

 private:
  std::optional<int> lastClaimed_;
};

}  // namespace quorvex

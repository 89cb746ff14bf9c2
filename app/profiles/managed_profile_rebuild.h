#pragma once
// What a changed setting asks of the managed profile: a rebuild from the raw
// copy of the last answer, else a download. SubscriptionService implements
// it; a page that changes such a setting holds it.
#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "config_build/apply_records.h"

namespace quorvex {

class ManagedProfileRebuild {
 public:
  virtual ~ManagedProfileRebuild() = default;
  // None on success; else the text to show, or "__NO_RAW_CACHE__" when there
  // is no usable raw copy. The observer hears the apply's observation.
  virtual QCoro::Task<std::optional<QString>> reapplyManagedProfile(ApplyObserver observer = {}) = 0;
  // A full download of the managed profile: its error text, none on success.
  virtual QCoro::Task<std::optional<QString>> fetchSubscriptionError() = 0;
};

}  // namespace quorvex

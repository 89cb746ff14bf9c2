#pragma once
// The managed profile rebuilt from its raw copy and applied, with one text
// for the page when something went wrong: the rebuild's own text, the
// missing raw copy, or an apply the core did not confirm.
#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

namespace quorvex {

class SubscriptionService;

// None when rebuilt and applied (or queued behind a running apply). Never
// throws.
QCoro::Task<std::optional<QString>> reapplyRunningConfig(SubscriptionService* subscriptions);

}  // namespace quorvex

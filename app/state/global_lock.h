#pragma once
// The profile-owner lock as the state's callers use it: the body runs as
// the one owner of profile writes (at once when the caller already holds
// it), and a body that holds the lane for more than 30 s is reported while
// it still runs. Nothing times the body out.
//
//   co_await runUnderGlobalLock("fetch-commit#update", parentToken,
//       [=](const OwnerToken* token) -> QCoro::Task<> { ... });
#include <qcoro/qcorotask.h>

#include <QString>
#include <chrono>
#include <memory>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/vault/profile_owner_lock.h"

namespace quorvex {

inline constexpr std::chrono::milliseconds kOwnerWatchdog{30'000};

namespace global_lock_detail {
// Reports a long hold while the body runs; stopped when it ends.
std::unique_ptr<Timer> startWatchdog(const QString& label, Clock& clock);
}  // namespace global_lock_detail

template <class F>
auto runUnderGlobalLock(QString label, const OwnerToken* parent, F body) {
  auto& owner = AppContext::current().service<ProfileOwnerLock>();
  Clock* clock = &appClock();
  return owner.runAsProfileOwner(
      label, parent, [label, clock, body = std::move(body)](const OwnerToken* token) mutable {
        auto watchdog = std::make_shared<std::unique_ptr<Timer>>(
            global_lock_detail::startWatchdog(label, *clock));
        auto work = body(token);
        using Task = decltype(work);
        return [](Task running, std::shared_ptr<std::unique_ptr<Timer>> dog) -> Task {
          struct Stop {
            std::shared_ptr<std::unique_ptr<Timer>> dog;
            ~Stop() { dog->reset(); }
          } stop{std::move(dog)};
          co_return co_await std::move(running);
        }(std::move(work), std::move(watchdog));
      });
}

}  // namespace quorvex

#pragma once
// The one process-wide profile owner lock: every change of a profile's files
// (saves, raw saves, deletes, sidecar backfills) runs under it in arrival
// order, so two of them never overlap. A call made from inside passes the
// holder's token and runs at once.
//
//   auto& owner = AppContext::current().service<ProfileOwnerLock>();
//   auto job = owner.runAsProfileOwner("save#42", nullptr,
//       [=](const OwnerToken* token) -> QCoro::Task<> { ... });
//   co_await std::move(job);
//
// A wait of more than 1 s and a hold of more than 30 s are logged.
#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>

#include "foundation/async/owner_lock.h"

namespace quorvex {

class AppContext;

class ProfileOwnerLock {
 public:
  static constexpr qint64 kSlowWaitMs = 1000;
  static constexpr qint64 kLongHoldMs = 30000;

  ProfileOwnerLock();
  explicit ProfileOwnerLock(AppContext&) : ProfileOwnerLock() {}

  // fn takes `const OwnerToken*` (or nothing) and returns a QCoro::Task; its
  // failure goes to the caller after the lock is released.
  template <class F>
  auto runAsProfileOwner(QString label, const OwnerToken* parent, F fn) {
    return lock_->run(std::move(label), parent, std::move(fn));
  }

  AsyncOwnerLock& lock() { return *lock_; }

 private:
  static void noteAcquired(const QString& label, const AsyncOwnerLock::Guard& guard);
  static void noteReleased(const QString& label, const AsyncOwnerLock::Guard& guard);

  std::shared_ptr<AsyncOwnerLock> lock_;
};

}  // namespace quorvex

#include "core/core_start_tracker.h"

#include "foundation/logging/app_log.h"

namespace quorvex {
namespace {

QCoro::Task<> driveLaunch(QCoro::Task<QString> launch, Completer<QString> first) {
  try {
    first.complete(co_await std::move(launch));
  } catch (...) {
    first.fail(std::current_exception());
  }
}

QCoro::Task<> driveAbandon(SharedTask<void> abandoned, Completer<QString> first) {
  try {
    co_await abandoned;
  } catch (...) {
    co_return;  // never abandoned: the launch decides
  }
  first.failWith(StartAbandoned());
}

}  // namespace

CoreStartTracker::Pending CoreStartTracker::beginPendingStart() {
  const int id = nextId_++;
  pending_.emplace(Slot{id, Completer<void>()});
  return Pending{id, pending_->abandon.task()};
}

void CoreStartTracker::endPendingStart(int id) {
  if (pending_ && pending_->id == id) pending_.reset();
}

bool CoreStartTracker::abandonPendingStart() {
  if (!pending_) return false;
  Completer<void> abandon = pending_->abandon;
  const int id = pending_->id;
  pending_.reset();
  appLog(QStringLiteral("[core-start] pending start #%1 abandoned: no longer awaited").arg(id));
  abandon.complete();
  return true;
}

QCoro::Task<QString> launchUnlessAbandoned(QCoro::Task<QString> launch, SharedTask<void> abandoned) {
  Completer<QString> first;
  SharedTask<QString> result = first.task();
  driveLaunch(std::move(launch), first);
  driveAbandon(std::move(abandoned), first);
  co_return co_await result;
}

}  // namespace quorvex

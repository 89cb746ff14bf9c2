#include "foundation/recovery/recovery_notices.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "foundation/app_context.h"

namespace quorvex {
namespace {

const QString kAccessControlPath = QStringLiteral("vpnProps.accessControlProps");

bool onOwnerThread() {
  auto* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

}  // namespace

bool recoveryPathCovers(const QString& path, const QString& target) {
  if (path.isEmpty() || path == target) return true;
  return target.size() > path.size() && target.startsWith(path) && target.at(path.size()) == u'.';
}

void RecoveryNoticeBoard::mergeNotices(const QList<RecoveryNotice>& notices) {
  if (notices.isEmpty()) return;
  RecoveryNoticeState next = state_;
  for (const RecoveryNotice& notice : notices) {
    next.paths.insert(notice.path);
    if (notice.notifyUser) next.notifyUser = true;
    // Paths below the access-control record do not count: only the whole
    // record or an ancestor of it was reset.
    if (recoveryPathCovers(notice.path, kAccessControlPath)) next.touchesAccessControl = true;
  }
  next.revision = state_.revision + 1;
  state_ = std::move(next);
  emit stateChanged(state_);
}

void RecoveryNoticeBoard::dismiss() {
  if (state_.dismissed) return;
  state_.dismissed = true;
  emit stateChanged(state_);
}

bool RecoveryNoticeCollector::collect(const QList<RecoveryNotice>& notices) {
  if (!pending_) return false;
  pending_->append(notices);
  return true;
}

std::optional<QList<RecoveryNotice>> RecoveryNoticeCollector::begin() {
  auto previous = std::move(pending_);
  pending_.emplace();
  return previous;
}

QList<RecoveryNotice> RecoveryNoticeCollector::end(std::optional<QList<RecoveryNotice>> previous) {
  QList<RecoveryNotice> collected = pending_ ? std::move(*pending_) : QList<RecoveryNotice>();
  pending_ = std::move(previous);
  return collected;
}

const QList<RecoveryNotice>& RecoveryNoticeCollector::pending() const {
  static const QList<RecoveryNotice> kNone;
  return pending_ ? *pending_ : kNone;
}

void publishRecoveryNotices(const QList<RecoveryNotice>& notices) {
  if (notices.isEmpty() || !AppContext::hasCurrent()) return;
  if (!onOwnerThread()) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [notices] { publishRecoveryNotices(notices); },
        Qt::QueuedConnection);
    return;
  }
  AppContext& context = AppContext::current();
  if (context.service<RecoveryNoticeCollector>().collect(notices)) return;
  context.service<RecoveryNoticeBoard>().mergeNotices(notices);
}

void reportSettingsRecovery(const QString& path, bool notifyUser) {
  publishRecoveryNotices({RecoveryNotice{path, notifyUser}});
}

namespace recovery_detail {

ScopeGuard::ScopeGuard() {
  if (!AppContext::hasCurrent()) return;
  collector_ = &AppContext::current().service<RecoveryNoticeCollector>();
  previous_ = collector_->begin();
}

ScopeGuard::~ScopeGuard() {
  if (!collector_) return;
  const bool nested = previous_.has_value();
  QList<RecoveryNotice> collected = collector_->end(std::move(previous_));
  if (collected.isEmpty()) return;
  if (nested)
    collector_->collect(collected);
  else if (AppContext::hasCurrent())
    AppContext::current().service<RecoveryNoticeBoard>().mergeNotices(collected);
}

const QList<RecoveryNotice>& ScopeGuard::pending() const {
  static const QList<RecoveryNotice> kNone;
  return collector_ ? collector_->pending() : kNone;
}

}  // namespace recovery_detail
}  // namespace quorvex

/*
 * Keeps one boolean preference saying that a credential purge is still owed, and finishes that
 * purge on request. mark sets the flag, drop removes it, and completePending clears tokens,
 * account state and hooked subscriptions before it lets the flag go. A failed attempt leaves the
 * flag in place, so the next call repeats the steps from the first.
 */
#include "account/purge_marker.h"

#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

using auth_detail::u8;

namespace {
const QString kPurgePending = QStringLiteral("client_account_purge_pending");
}  // namespace

// The static coroutine gets its own copy of the peers, so a suspended task does not read this
// object.
QCoro::Task<> PurgeMarker::mark() { return markOn(peers_); }
QCoro::Task<> PurgeMarker::drop() { return dropOn(peers_); }
QCoro::Task<bool> PurgeMarker::completePending() { return completeOn(peers_); }

// Opening the store and removing the flag lie outside the try: a failure there reaches the caller
// as an exception, not as false.
QCoro::Task<bool> PurgeMarker::completeOn(AuthPeers peers) {
  auto open = peers.openPrefs();
  co_await std::move(open);
  if (peers.prefs().getBool(kPurgePending) != true) co_return true;
  appLog(u8("[auth] 上次登出未能确认清除登录凭据 —— 启动时先补完清理,再做任何恢复"), LogLevel::warning);
  bool cleared = false;
  try {
    auto clear = peers.storage().clearTokens();
    cleared = co_await std::move(clear);
    auto clearAll = peers.storage().clearAccountState(true);
    co_await std::move(clearAll);
    if (peers.hooks->clearSubscriptions) {
      auto subs = peers.hooks->clearSubscriptions();
      co_await std::move(subs);
    }
  } catch (...) {
    appLog("[auth] pending purge step failed: " + describeException(std::current_exception()),
           LogLevel::warning);
    // Tokens may already be cleared when a later step throws; the reset keeps the flag.
    cleared = false;
  }
  if (!cleared) {
    appLog("[auth] pending purge still incomplete; the stored session is not restored", LogLevel::error);
    co_return false;
  }
  auto remove = peers.prefs().remove(kPurgePending);
  co_await std::move(remove);
  appLog("[auth] pending purge completed");
  co_return true;
}

QCoro::Task<> PurgeMarker::dropOn(AuthPeers peers) {
  try {
    if (!peers.prefs().containsKey(kPurgePending)) co_return;
    auto remove = peers.prefs().remove(kPurgePending);
    co_await std::move(remove);
  } catch (...) {
    appLog("[auth] purge-pending marker could not be removed: " + describeException(std::current_exception()),
           LogLevel::warning);
  }
}

QCoro::Task<> PurgeMarker::markOn(AuthPeers peers) {
  try {
    auto open = peers.openPrefs();
    co_await std::move(open);
    auto mark = peers.prefs().setBool(kPurgePending, true);
    // A false result joins the exception path, so both are logged and neither reaches the caller.
    if (!co_await std::move(mark)) throw std::runtime_error("prefs flush returned false");
  } catch (...) {
    appLog("[auth] purge-pending marker could not be written: " + describeException(std::current_exception()),
           LogLevel::error);
  }
}

}  // namespace quorvex

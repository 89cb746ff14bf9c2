/*
 * Keeps two settings of the core's configuration in line with what the application wants. One
 * function closes the stored external controller for a signed-in user. The other, a coroutine,
 * runs the system DNS switch: confirm, write the preference, rebuild the configuration, fetch the
 * subscription if no raw copy exists, then report. A returned error text and a thrown exception
 * both lead to rollBackPreference, which writes the old value back. The page is shared with its
 * owner, and its shown flag is read again after awaits, since it may close in between.
 */
#include "apply/security_policy.h"

#include <cstdio>

#include "account/auth_service.h"
#include "config_build/build_preferences.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "state/app_controller.h"

namespace quorvex {

using std::chrono::milliseconds;

namespace {

constexpr milliseconds kMessageDuration{4000};

QString boolText(bool b) {
  return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Writes the old value back; false (logged) when that failed.
QCoro::Task<bool> rollBackPreference(std::function<QCoro::Task<bool>(bool)> write, bool old,
                                     bool enable) {
  bool ok = false;
  try {
    auto writing = write(old);
    ok = co_await std::move(writing);
    // Throwing here sends a refused write through the same handler and log line as a write that
    // threw.
    if (!ok) throw std::runtime_error("preference not written");
  } catch (...) {
    appLog(QStringLiteral("[user-action] system_dns_rescue rollback failed old=%1 new=%2 err=%3")
               .arg(boolText(old), boolText(enable), describeException(std::current_exception())),
           LogLevel::warning);
    ok = false;
  }
  co_return ok;
}

}  // namespace

void enforceExternalControllerClosed(const AuthService& auth, AppController& controller) {
  try {
    if (auth.authState() != AuthState::authenticated) return;
    ClashConfig patch = controller.state().patchClashConfigProvider.value();
    // An already closed controller is left alone, so the provider is not set again with the same
    // content.
    if (patch.externalController == ExternalControllerStatus::close) return;
    patch.externalController = ExternalControllerStatus::close;
    controller.state().patchClashConfigProvider.set(std::move(patch));
  } catch (...) {
    std::fprintf(stderr, "[SecurityPolicy] Failed to enforce externalController=close: %s\n",
                 qPrintable(describeException(std::current_exception())));
  }
}

QCoro::Task<> runSystemDnsSwitch(std::shared_ptr<SystemDnsSwitchPage> page, bool enable) {
  if (page->busy) co_return;
  // Turning the rescue on needs a confirmation, turning it off does not. A declined dialog leaves
  // the page and the preference untouched.
  if (enable) {
    auto confirming = page->confirm();
    if (!co_await std::move(confirming)) co_return;
  }
  // The page may bring its own writer; an empty one falls back to the global preference. The
  // rollback captures this same callable, so both writes reach the same place.
  auto write = page->writeStripDnsRescue
                   ? page->writeStripDnsRescue
                   : std::function<QCoro::Task<bool>(bool)>([](bool v) -> QCoro::Task<bool> {
                       auto writing = writeStripDnsRescue(v);
                       co_return co_await std::move(writing);
                     });
  // An unknown value counts as off, so a rollback from it writes false.
  const bool old = page->value.value_or(false);
  page->busy = true;
  // Held by shared pointer because the observer is handed to other code and may be copied; the
  // slot then lives as long as the last copy.
  auto observed = std::make_shared<std::optional<ApplyObservation>>();
  ApplyObserver observer = [observed](ApplyObservation o, const QString&) { *observed = o; };
  auto rollBack = [write, old, enable](const QString&) {
    return rollBackPreference(write, old, enable);
  };
  // A coroutine cannot co_await inside a catch handler, so the exception is kept here and the
  // rollback runs after the try block.
  std::exception_ptr failure;
  try {
    auto writing = write(enable);
    co_await std::move(writing);
    if (page->shown) page->value = enable;
    auto rebuilding = page->rebuildFromRawCopy(observer);
    std::optional<QString> result = co_await std::move(rebuilding);
    // The marker means there was nothing to rebuild from, so it is not an error to show. The
    // result of the refetch replaces it. An empty result, meaning success, never equals the
    // marker.
    if (result == QStringLiteral("__NO_RAW_CACHE__")) {
      auto refetching = page->refetchSubscription(observer);
      result = co_await std::move(refetching);
    }
    // True when no error came back but the observer heard something other than applied. If the
    // observer was never called this is false: the log says not-reported and the page gets the
    // ordinary on or off text.
    const bool unconfirmed = !result && *observed && **observed != ApplyObservation::applied;
    if (!page->shown) co_return;
    if (!result) {
      appLog(QStringLiteral("[user-action] system_dns_rescue %1→%2 apply=%3")
                 .arg(boolText(old), boolText(enable),
                      *observed ? memberName(**observed) : QStringLiteral("not-reported")));
      QString text;
      if (unconfirmed && **observed == ApplyObservation::notApplied)
        text = localizedMessage(QStringLiteral("The setting was saved but could not be applied to the core. Please try again later, or restart the client for it to take effect."), QStringLiteral("configDnsSavedNotApplied"));
      else if (unconfirmed)
        text = localizedMessage(QStringLiteral("The setting was saved; whether it took effect is unconfirmed. If it did not, please restart the client."), QStringLiteral("configDnsSavedUnconfirmed"));
      else if (enable)
        text = localizedMessage(QStringLiteral("Switched to the system DNS. Remember to turn it off after you leave the restricted network, to get DNS pollution protection back."), QStringLiteral("configSystemDnsOn"));
      else
        text = localizedMessage(QStringLiteral("System DNS mode is off; the full DNS configuration is back."), QStringLiteral("configSystemDnsOff"));
      page->showMessage(text, kMessageDuration);
    } else {
      appLog(QStringLiteral("[user-action] system_dns_rescue apply failed old=%1 new=%2 err=%3")
                 .arg(boolText(old), boolText(enable), *result),
             LogLevel::warning);
      auto rollingBack = rollBack(*result);
      const bool rolledBack = co_await std::move(rollingBack);
      if (page->shown) {
        page->value = old;
        page->showMessage(
            rolledBack
                ? localizedMessage(QStringLiteral("Applying failed; the previous state was restored: "), QStringLiteral("configApplyFailedRestored")) + *result
                : localizedMessage(QStringLiteral("Applying failed, and restoring the previous state may not have worked; please reopen this page to check the switch: "), QStringLiteral("configApplyFailedMaybeNotRestored")) +
                      *result,
            kMessageDuration);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString error = describeException(failure);
    appLog(QStringLiteral("[user-action] system_dns_rescue apply threw old=%1 new=%2 err=%3")
               .arg(boolText(old), boolText(enable), error),
           LogLevel::warning);
    std::exception_ptr second;
    try {
      auto rollingBack = rollBack(error);
      const bool rolledBack = co_await std::move(rollingBack);
      if (page->shown) {
        page->value = old;
        page->showMessage(
            rolledBack
                ? localizedMessage(QStringLiteral("The action failed; the previous state was restored: "), QStringLiteral("configActionFailedRestored")) + error
                : localizedMessage(QStringLiteral("The action failed, and restoring the previous state may not have worked; please reopen this page to check the switch: "), QStringLiteral("configActionFailedMaybeNotRestored")) +
                      error,
            kMessageDuration);
      }
    } catch (...) {
      second = std::current_exception();
    }
    // The rollback step itself threw, for example from showMessage. The busy flag must be cleared
    // before the rethrow, or a page still shown would refuse every later switch at the check on
    // entry.
    if (second) {
      if (page->shown) page->busy = false;
      std::rethrow_exception(second);
    }
  }
  if (page->shown) page->busy = false;
}

}  // namespace quorvex

/*
 * Turns the results and errors of a configuration apply into the values that callers, observers
 * and the user see. The functions here share no state. Receipts are rendered as text or reduced to
 * an observation, local rules are compiled into plain lines with their errors, and a caught
 * exception is mapped to a notice with a retry flag. The failure mapping depends on the order of
 * its checks, because the first match decides the notice.
 */
#include "config_build/apply_records.h"

#include <algorithm>

#include "config_build/core_config_error.h"
#include "config_build/handoff_files.h"
#include "core/core_calls.h"
#include "core/core_launch.h"
#include "foundation/files/managed_temp.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "secure_storage/time_ordered_id.h"
#include "secure_storage/vault/profile_store_errors.h"

namespace quorvex {

QString ConfigApplyReceipt::text() const {
  // The first arg call fills %1 and %2 together; the two chained calls then fill the lowest
  // markers left, %3 and %4, so their order matters. Profile 7, authGen 2 and seq 5 give
  // "profile=7, authGen=2, seq=5".
  QString out = QStringLiteral("ConfigApplyReceipt(%1, profile=%2, authGen=%3, seq=%4")
                    .arg(memberName(outcome),
                         profileId ? QString::number(*profileId) : QStringLiteral("null"))
                    .arg(authGen)
                    .arg(seq);
  // Appended rather than passed through arg, so a percent sign in the reason cannot be taken for a
  // marker. A reason that is set but empty still prints ", reason=".
  if (reason) out += QStringLiteral(", reason=") + *reason;
  return out + u')';
}

// A superseded apply counts as applied here, so an observer cannot tell it from a direct handoff.
ApplyObservation observationOf(const ConfigApplyReceipt& receipt) {
  switch (receipt.outcome) {
    case ConfigApplyOutcome::appliedHandoff:
    case ConfigApplyOutcome::appliedLegacy:
    case ConfigApplyOutcome::superseded:
      return ApplyObservation::applied;
    case ConfigApplyOutcome::indeterminate:
      return ApplyObservation::indeterminate;
    case ConfigApplyOutcome::notApplied:
      break;
  }
  return ApplyObservation::notApplied;
}

std::optional<OmittedRulesNotice> omittedRulesNoticeOf(std::vector<std::string> lines,
                                                       qint64 authOwner,
                                                       std::optional<qint64> profileId) {
  if (lines.empty()) return std::nullopt;
  return OmittedRulesNotice{std::move(lines), authOwner, profileId};
}

LocalRulesLines compileLocalRules(const LocalRulesInput& input, bool hasMatchTarget) {
  LocalRulesLines out;
  // Absent rules give no lines, no errors and anyStoredError false, the same as an empty list
  // would for that flag.
  if (!input.rules) return out;
  const UserRuleCompilation compiled =
      compileUserRules(*input.rules, hasMatchTarget, [] { return nextTimeOrderedId(); });
  out.errors = compiled.errors;
  // Read from the input rules, not from this compilation, so an error stored earlier is reported
  // even when errors comes back empty.
  out.anyStoredError = std::any_of(input.rules->begin(), input.rules->end(),
                                   [](const UserRule& r) { return r.lastError.has_value(); });
  for (const Rule& entry : compiled.entries) out.lines.push_back(entry.value.toStdString());
  return out;
}

bool isTransientConfigIo(const std::exception_ptr& error) {
  return failedWith<ManagedTempWriteTimeout>(error) ||
         failedWith<LegacyPlaintextIoBusyException>(error);
}

bool isTimeout(const std::exception_ptr& error) {
  return failedWith<CoreTimeoutError>(error) || failedWith<VaultPreflightNotReadyException>(error);
}

// A lost owner is silent in every mode, and outerAll silences everything. With outerTimeoutOnly a
// CoreTimeoutError returns the default silent notice; with inner it goes on to the timeout text
// with retry true.
ApplyFailureNotice classifyApplyFailure(const std::exception_ptr& error, NoticeMode mode) {
  if (failedWith<HandoffOwnerLostException>(error) || mode == NoticeMode::outerAll) return {};
  if (mode == NoticeMode::outerTimeoutOnly && isTimeout(error)) return {};
  try {
    // Rethrown to reach isDns() on the typed exception. The pointer must not be null here, since
    // rethrowing a null exception_ptr is undefined.
    std::rethrow_exception(error);
  } catch (const CoreConfigRejectedException& e) {
    // A DNS rejection returns nothing here and goes on to the checks below; if none matches, it
    // gets the general notice with retry true instead of the advice to check local rules.
    if (!e.isDns())
      return {
          ApplyNoticeVoice::speak,
          localizedMessage(QStringLiteral("The configuration could not be loaded; please look at the full error and contact support. If it comes from a local rule, check your rules first."), QStringLiteral("configLoadRejected")),
          false};
  } catch (...) {
    // Not a rejection: the checks below classify it.
  }
  if (isTransientConfigIo(error))
    return {ApplyNoticeVoice::speak, localizedMessage(QStringLiteral("The line configuration cannot be prepared right now, please try again later"), QStringLiteral("uiPreparationFailed")), true};
  if (failedWith<HandoffNoUsableSourceException>(error))
    return {ApplyNoticeVoice::speak,
            localizedMessage(QStringLiteral("No usable line configuration right now; refresh the lines or sign in again"), QStringLiteral("configNoUsableSource")), false};
  if (failedWith<HandoffStagingTimeoutException>(error))
    return {ApplyNoticeVoice::speak, localizedMessage(QStringLiteral("The line configuration was not ready this time; please try again later"), QStringLiteral("configStagingTimedOut")), true};
  if (isTimeout(error))
    return {ApplyNoticeVoice::speak, localizedMessage(QStringLiteral("Applying the line configuration timed out; please try again later"), QStringLiteral("configApplyTimedOut")), true};
  return {ApplyNoticeVoice::speak, localizedMessage(QStringLiteral("The line configuration could not be applied. Please try again later"), QStringLiteral("homeStartConfigNotApplied")), true};
}

void reportApplyObservation(const ApplyObserver& observer, ApplyObservation observation,
                            const QString& reason) {
  // Calling an empty std::function would throw, so a missing observer returns early.
  if (!observer) return;
  try {
    observer(observation, reason);
  } catch (...) {
    // Building the log text can throw too, hence the inner try. Inside it, current_exception() is
    // still the observer's failure.
    try {
      appLog(QStringLiteral("[apply-observe] 观测回调抛错(已吞,绝不冒充 apply 失败): "
                            "observation=%1 reason=%2 %3")
                 .arg(memberName(observation), reason, describeException(std::current_exception())),
             LogLevel::warning);
    } catch (...) {
      // The logger itself failed: there is nowhere left to tell.
    }
  }
}

QString ApplyFailureNotice::toText() const {
  // All three values go in through one arg call, so a marker such as %1 inside the notice text
  // stays as it is.
  return QStringLiteral("ApplyFailureNotice(%1, retry=%2, \"%3\")")
      .arg(enumText(kind), retry ? QStringLiteral("true") : QStringLiteral("false"), text);
}

}  // namespace quorvex

/*
 * Turns the outcome of a configuration apply into user text and decides whether an update may be
 * offered. Skipped offers are matched by a key of version and build, while the dialog guard
 * remembers a single claimed version code.
 */
#include "state/apply_notices.h"

#include <QDebug>

#include "core/core_launch.h"
#include "foundation/async/budget.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "l10n/localized_message.h"

namespace quorvex {

QString applyFailureText(const std::exception_ptr& error) {
  try {
    // Rethrowing lets the handlers choose the text by type; a null error throws nothing and gets
    // the general frame.
    if (error) std::rethrow_exception(error);
  } catch (const ProfileWriteOwnerLostException&) {
    return localizedMessage(QStringLiteral("The session changed"),
                            QStringLiteral("profileSessionSwitched"));
  } catch (const SecureProfileValidationUnavailableException&) {
    return localizedMessage(
        QStringLiteral("The secure configuration check is unavailable right now; the previous "
                       "configuration was kept, please try again later"),
        QStringLiteral("profileSecureCheckUnavailable"));
  } catch (const CoreTimeoutError&) {
    return localizedMessage(
        QStringLiteral("The configuration is loading slowly; click \"Retry\" below in a moment"),
        QStringLiteral("applySlowRetryBelow"));
  } catch (...) {
    // Any other failure: its own text in the general frame below.
  }
  // The failure's own text follows as it is; only the frame is translated.
  return localizedMessage(QStringLiteral("Applying the configuration failed: {x}"),
                          QStringLiteral("applyFailed"), {describeException(error)});
}

bool isObservationApplied(ApplyObservation observation) {
  return observation == ApplyObservation::applied || observation == ApplyObservation::notObserved;
}

QString updateOfferKey(const QString& version, int buildNumber) {
  if (buildNumber < 1) return version;
  return version + u'+' + QString::number(buildNumber);
}

bool isSkippedOffer(const std::optional<QString>& skippedKey, const QString& version,
                    int buildNumber) {
  // Skipping "1.2.3+45" does not skip "1.2.3+46", and with no stored key nothing is skipped.
  return skippedKey && *skippedKey == updateOfferKey(version, buildNumber);
}

bool UpdateDialogGuard::claimUpdateDialog(int versionCode) {
  // Such codes are never recorded, so they neither block nor replace a claim.
  if (versionCode <= 0) return true;
  if (lastClaimed_ == versionCode) {
    qDebug().noquote()
        << QStringLiteral("[controller] dialog dedup: v%1 already being shown").arg(versionCode);
    return false;
  }
  // There is one slot: claiming 12 while 11 is held replaces it, and 11 can then be claimed again.
  lastClaimed_ = versionCode;
  return true;
}

void UpdateDialogGuard::releaseUpdateDialog(int versionCode) {
  // A late release of 11 must not free the claim 12 has taken since.
  if (lastClaimed_ == versionCode) lastClaimed_.reset();
}

}  // namespace quorvex

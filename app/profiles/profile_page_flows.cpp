/*
 * Links the user's file chooser and the refresh actions to the functions that import, export and
 * download profiles. An import runs from the chooser to ProfileImports, which reports its own
 * refusals and failures; an export runs the other way, from the stored text to the chooser. Errors
 * of an export or of a stored profile's refresh are thrown to the caller, whereas the managed
 * refresh turns its result into a sentence. The objects passed as plain pointers are used after
 * suspensions and must live until the flow ends.
 */
#include "profiles/profile_page_flows.h"

#include <QImage>
#include <stdexcept>

#include "l10n/localized_message.h"
#include "platform/file_chooser.h"
#include "profiles/profile_http.h"
#include "profiles/profile_imports.h"
#include "profiles/profile_store_ops.h"
#include "profiles/subscription_service.h"

namespace quorvex {

QCoro::Task<void> importChosenProfileFile(FileChooser* chooser, ProfileImports* imports) {
  auto picking = chooser->pickFile(true, kMaxProfileBodyBytes);
  const std::optional<PickedFile> picked = co_await std::move(picking);
  if (!picked) co_return;
  // A pick without content is passed on as empty bytes, for which importProfileFromFile stores
  // nothing.
  auto importing = imports->importProfileFromFile(picked->name, picked->content.value_or(QByteArray()));
  co_await std::move(importing);
}

QCoro::Task<void> importChosenQrImage(FileChooser* chooser, ProfileImports* imports) {
  auto picking = chooser->pickFile(true, kMaxQrImageBytes);
  const std::optional<PickedFile> picked = co_await std::move(picking);
  if (!picked) co_return;
  // Bytes that are no readable image give a null QImage, which the import answers with its "must
  // be a url" notice.
  auto importing = imports->importProfileFromQrImage(QImage::fromData(picked->content.value_or(QByteArray())));
  co_await std::move(importing);
}

QCoro::Task<void> exportProfileToChosenFile(FileChooser* chooser, qint64 profileId, QString proposedName) {
  auto reading = exportProfileBytes(profileId);
  const std::optional<QByteArray> bytes = co_await std::move(reading);
  if (!bytes) throw std::runtime_error(localizedMessage(QStringLiteral("The profile has no stored file"),
                                                        QStringLiteral("profileFileMissing"))
                                           .toStdString());
  auto saving = chooser->saveFile(std::move(proposedName), *bytes);
  co_await std::move(saving);
}

QCoro::Task<void> refreshStoredProfile(ProfileList* list, Profile profile) {
  auto updating = updateProfileFromUrl(std::move(profile));
  Profile fresh = co_await std::move(updating);
  // A failed download throws before this point and leaves the list untouched.
  if (list) co_await list->upsertProfileAndPersist(std::move(fresh));
}

QCoro::Task<QString> refreshManagedProfile(SubscriptionService* subscriptions) {
  auto fetching = subscriptions->fetchSubscription();
  const SubscriptionFetchResult result = co_await std::move(fetching);
  co_return managedRefreshText(result);
}

QString managedRefreshText(const SubscriptionFetchResult& result) {
  // The error decides first; the observation is looked at only when there is none.
  if (result.error)
    return localizedMessage("Refresh failed: {x}", "profileRefreshFailedWith", {*result.error});
  switch (result.observation) {
    case ApplyObservation::applied: return localizedMessage("Configuration updated", "profileConfigUpdated");
    case ApplyObservation::notApplied:
      return localizedMessage(
          "The configuration was downloaded but could not be applied this time; please try again later",
          "profileConfigNotApplied");
    // Neither value tells whether the configuration took effect, so both leave the switch for the
    // pending sentence below.
    case ApplyObservation::indeterminate:
    case ApplyObservation::notObserved: break;
  }
  return localizedMessage("The configuration was saved; whether it took effect is still being confirmed",
                          "profileSavedApplyPending");
}

}  // namespace quorvex

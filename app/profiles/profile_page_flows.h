#pragma once
// The profiles page's flows: importing a chosen profile file or QR image,
// exporting a stored profile's text through the user's file chooser, and
// the refreshes of a profile with what the page tells of them.
#include <qcoro/qcorotask.h>

#include <QString>

#include "models/profile.h"

namespace quorvex {

class FileChooser;
class ProfileImports;
class ProfileList;
class SubscriptionService;
struct SubscriptionFetchResult;

// A QR image is a photo or a screenshot, never near this size.
inline constexpr qint64 kMaxQrImageBytes = 16LL * 1024 * 1024;

// A cancelled choice imports nothing; a file is bounded like a download.
QCoro::Task<void> importChosenProfileFile(FileChooser* chooser, ProfileImports* imports);
QCoro::Task<void> importChosenQrImage(FileChooser* chooser, ProfileImports* imports);
// Offers the stored text under `proposedName`; throws when the profile has
// no stored file (nothing is asked then).
QCoro::Task<void> exportProfileToChosenFile(FileChooser* chooser, qint64 profileId, QString proposedName);
// Downloads the profile again and, with a list, stores it there.
QCoro::Task<void> refreshStoredProfile(ProfileList* list, Profile profile);
// Fetches the managed profile again; the sentence that tells how it went.
QCoro::Task<QString> refreshManagedProfile(SubscriptionService* subscriptions);
QString managedRefreshText(const SubscriptionFetchResult& result);

}  // namespace quorvex

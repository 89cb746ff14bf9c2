/*
 * Removes a deleted profile's sidecars by running the general managed-folder sweep with a name
 * filter.
 */
#include "secure_storage/vault/vault_persistent.h"

#include <QFileInfo>

namespace quorvex {

QCoro::Task<ManagedTempSweepStats> sweepProfileSidecars(QString profilesFolder, qint64 profileId) {
  using std::chrono::milliseconds;
  auto sweep = sweepManagedFolder(
      std::move(profilesFolder),
      QStringLiteral("profile sidecar cleanup profileId=%1").arg(profileId), milliseconds(0),
      milliseconds(1500),
      [profileId](const QString& path) {
        // Matches on the bare file name and the id, so sidecars of other profiles in the same
        // folder stay.
        return isProfileSidecarName(QFileInfo(path).fileName(), profileId);
      },
      QStringLiteral("[vault-persistent]"), milliseconds(250));
  co_return co_await std::move(sweep);
}

}  // namespace quorvex

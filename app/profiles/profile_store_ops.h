#pragma once
// The files of a profile and the operations on them: whether its encrypted
// file exists, the core's check of a configuration file, the download of a
// URL profile and the validated copy of its text, and the profile list kept
// in the state holders and the database.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/profile.h"
#include "profiles/profile_http.h"

namespace quorvex {

class AppDatabase;
class StateContainer;
struct SubscriptionPorts;

QCoro::Task<bool> profileBinFileExists(qint64 id);
// Whether the profile has a configuration file a read can use: its
// encrypted file, the backup a read restores it from, or a plaintext copy
// still to be sealed.
QCoro::Task<bool> profileConfigFileExists(qint64 id);
// "<profiles>/providers/<id>".
QString profileProvidersPath(const QString& profilesFolder, qint64 id);

// The core's verdict on a configuration file: empty when valid. A silent
// core throws CoreTimeoutError after 10 s.
QCoro::Task<QString> validateConfigFile(QString path);

// The user agent of profile downloads: the override's global-ua when set.
struct ProfileDownloadPorts {
  std::function<std::optional<QString>()> globalUserAgent;
};
ProfileDownloadPorts& profileDownloadPorts();

QCoro::Task<UrlResponse> getFileResponseForUrl(QString url);
// Checks the bytes with the core and only then copies them onto
// "<id>.yaml"; a rejected configuration leaves the file as it was and the
// core's text is the error. Answers the profile with a new update time.
QCoro::Task<Profile> writeValidatedProfileFile(Profile profile, QByteArray bytes);
// The one YAML reader's verdict on profile text, on a worker: none when it
// reads as a configuration map, else the reader's message (with its line).
QCoro::Task<std::optional<QString>> profileTextReadError(QByteArray bytes);
// Download, label (own label, else the served file name, else the id),
// usage from "subscription-userinfo", then the validated copy.
QCoro::Task<Profile> updateProfileFromUrl(Profile profile);

// The profile list in the state holders and its rows.
class ProfileList {
 public:
  ProfileList(StateContainer& state, AppDatabase& db,
              std::function<QCoro::Task<void>()> stopProxy = {});

  // Upserts (label made unique), writes the row, and makes it current when
  // nothing is current.
  QCoro::Task<void> saveProfileAndSelectIfNone(Profile profile);
  QCoro::Task<void> upsertProfileAndPersist(Profile profile);
  // Removes the profile (row deleted without waiting), its "<id>.yaml",
  // its encrypted files and its provider folder, and moves the selection.
  QCoro::Task<void> deleteProfile(qint64 id);
  std::optional<Profile> currentProfile() const;

  // Hands these operations to the subscription service.
  void connect(SubscriptionPorts& ports);

 private:
  StateContainer& state_;
  AppDatabase& db_;
  std::function<QCoro::Task<void>()> stopProxy_;
  // Resumed work checks it: the list (and the state it writes) may be gone
  // when a file delete or a core call comes back.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Stores the given profiles, each with its new order, in one batch.
QCoro::Task<void> writeProfileOrders(AppDatabase* db, QList<Profile> changed);

}  // namespace quorvex

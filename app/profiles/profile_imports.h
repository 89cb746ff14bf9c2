#pragma once
// The ways a signed-out user brings in a profile by hand (an install-config
// link, a typed or copied URL, a file, a QR code), the actions on one
// profile of the list, its file information, the automatic update at
// start, and the two actions of a provider (update, side-load). While an
// account is signed in the service manages the line configuration and
// every manual import is refused before it reaches the network.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "models/core_params.h"
#include "models/profile.h"
#include "foundation/port_audit.h"

namespace quorvex {

class AppContext;
class Clock;
class Timer;

// The notices for a signed-in user who tries to import or delete a managed configuration.
QString manualImportRefusedText();
QString managedDeleteRefusedText();

// What the imports need of the screens and the account.
struct ProfileImportPorts {
  std::function<bool()> isSignedIn;
  std::function<std::optional<qint64>()> managedProfileId;
  // A short message for the user (a toast or the page's message bar).
  std::function<void(QString text)> showMessage;
  // A failure shown in a dialog with its title (a localized key).
  std::function<void(QString titleKey, QString text)> showError;
  // Closes open routes and shows the profiles page.
  std::function<void()> showProfilesPage;
  std::function<void(bool loading)> setLoading;
  std::function<QCoro::Task<void>(Profile)> saveProfileAndSelectIfNone;
  std::function<QCoro::Task<void>(qint64 id)> deleteProfile;
  QV_PORTS(isSignedIn, managedProfileId, showMessage, showError, showProfilesPage, setLoading, saveProfileAndSelectIfNone, deleteProfile)
};

// "scheme://install-config?url=..." (host or path "install-config"): the
// address to install, or none.
std::optional<QString> installConfigUrl(const QUrl& link);
// A link as the log may show it: no user information, query or fragment;
// the address of an install-config link in the same form after it.
QString redactedAppLink(const QUrl& link);

// Listens for the links handed to the client; each install-config link
// whose address is http or https goes to the callback (a page can fire such
// links at will, so nothing else is taken from them).
class AppLinkListener {
 public:
  explicit AppLinkListener(AppContext& context);
  ~AppLinkListener();
  AppLinkListener(const AppLinkListener&) = delete;
  AppLinkListener& operator=(const AppLinkListener&) = delete;

  // Ends the current subscription, if any, and starts a new one.
  void initAppLinksListen(std::function<void(QString url)> onInstallConfig);

 private:
  AppContext& context_;
  std::optional<int> subscription_;
};

// The URL dialog's check: none when acceptable, else the localized key of
// the refusal ("emptyTip" or "urlTip").
std::optional<QString> checkImportUrlInput(const QString& text);
// The text of the first QR code in the image, or none.
std::optional<QString> decodeQrImage(const QImage& image);

// Profiles whose automatic update is due at start, in list order.
QList<Profile> dueProfiles(const QList<Profile>& profiles, const QDateTime& now, bool signedIn,
                           std::optional<qint64> managedId);

struct ProfileFileInfo {
  qint64 size = 0;
  QDateTime lastModified;
};
// The stored file's size and time: the sealed file, or a plaintext copy
// still to be sealed. Nothing when the profile has neither; never creates one.
QCoro::Task<std::optional<ProfileFileInfo>> loadProfileFileInfo(qint64 id);
// The profile's text, opened from the vault (or a plaintext copy still to
// be sealed); none when the profile has no stored text. Nothing is created
// and no plaintext file is left behind.
QCoro::Task<std::optional<QByteArray>> readStoredProfileText(qint64 id);
// The text for an export, as readStoredProfileText.
QCoro::Task<std::optional<QByteArray>> exportProfileBytes(qint64 id);

class ProfileImports {
 public:
  explicit ProfileImports(AppContext& context);
  ProfileImportPorts& ports() { return ports_; }

  // An install-config link is never taken: signed in, the service manages
  // the lines and the link is ignored; signed out, the sign-in page covers
  // the window and a stored profile would be one no view shows, so the user
  // is told the manual-import message. Nothing is fetched or stored.
  void handleInstallConfigLink(const QString& url);
  // The stored profile, or none when refused or failed (the user was told).
  QCoro::Task<std::optional<Profile>> addProfileFromUrl(QString url);
  QCoro::Task<std::optional<Profile>> importProfileFromFile(QString fileName, QByteArray content);
  // Clipboard text that holds a profile address.
  QCoro::Task<std::optional<Profile>> importProfileFromClipboard(QString text);
  QCoro::Task<std::optional<Profile>> importProfileFromQrImage(QImage image);
  // False when refused (the managed profile) or failed.
  QCoro::Task<bool> deleteProfileAction(qint64 id);
  // Puts the profile's address on the clipboard; false when it has none.
  bool copyProfileLinkAction(const Profile& profile);
  // Updates each due profile in turn; a failure is logged and the next follows.
  QCoro::Task<void> autoUpdateDueProfiles(QList<Profile> profiles);

 private:
  bool refusedWhileSignedIn();
  AppContext& context_;
  ProfileImportPorts ports_;
};

// The automatic update of due profiles while the client runs: one shot
// 20 minutes after it is armed, armed again after each run.
inline constexpr std::chrono::minutes kProfileAutoUpdatePeriod{20};

class ProfileUpdateTimer {
 public:
  ProfileUpdateTimer(Clock& clock, std::function<QCoro::Task<void>()> run);
  ~ProfileUpdateTimer();
  void arm();
  bool armed() const;

 private:
  std::unique_ptr<Timer> timer_;
  std::function<QCoro::Task<void>()> run_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A provider path reported by the core, accepted only inside the profile's
// own provider folder ("<profiles>/providers/<id>"); none otherwise.
std::optional<QString> confinedProviderPath(const QString& profilesFolder, qint64 profileId,
                                            const QString& reported);
// The core's update of an HTTP provider; its error text ("" when none).
QCoro::Task<QString> updateExternalProvider(QString name);
// Writes the content to the provider's confined path, then hands it to the
// core; the core's error text ("" when none). Throws when the path is
// outside the profile's provider folder or the text is not UTF-8.
QCoro::Task<QString> sideLoadProvider(ExternalProvider provider, qint64 profileId, QByteArray content);

}  // namespace quorvex

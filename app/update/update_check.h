#pragma once
// The update check: asks the service whether a newer build exists, reads
// its answer into one bounded `UpdateInfo` and reports one of four
// outcomes. A "no update" while a higher build is known locally (the
// service's replicas lag) is reported as a non-authoritative demote, so the
// callers keep the red dot.
//
//   UpdateController& updates = context.service<UpdateController>();
//   updates.setRequest([api](bool latest) { return api->get(...); });
//   const UpdateCheckOutcome outcome = co_await updates.checkForUpdateOutcome();
#include <qcoro/qcorotask.h>

#include <QProperty>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "api/api_envelope.h"
#include "api/api_hosts.h"
#include "foundation/async/shared_task.h"
#include "foundation/json/json.h"
#include "models/enums/service_enums.h"
#include "state/apply_notices.h"
#include "foundation/port_audit.h"

namespace quorvex {

class UpdateStateStore;
class UpdateRevocationRegistry;
class UpdateStatus;
class PostUpdateNoticeController;

struct ArchDownload {
  QString url;
  QString sha256;
  QStringList mirrors;
  bool operator==(const ArchDownload&) const = default;
};

// The service's offer, bounded: texts are cut to their limits, addresses
// that are not http(s) are dropped.
struct UpdateInfo {
  QString version;
  qint64 version_code = 0;
  QString update_type = QStringLiteral("recommended");
  QString changelog;
  QString url;
  QStringList mirrors;
  qint64 file_size = 0;
  QString sha256;
  QString fallback_page;
  QString portableUrl;
  QString portableSha256;
  qint64 portableFileSize = 0;
  std::map<QString, ArchDownload> arch_downloads;
  bool operator==(const UpdateInfo&) const = default;
};

class UpdateCheckException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads an offer; a body that is not an object, a version name that does
// not parse, a code below 1 or an unknown update type throws.
UpdateInfo parseUpdateInfo(const Json& data);

// -1, 0 or 1 by major, minor, patch, then the build after "+"; a component
// that is not a decimal number throws UpdateCheckException.
int compareVersionNames(const QString& a, const QString& b);

// "critical" 3, "urgent" 2, "normal" 1, anything else 0 (case-blind).
int urgencyRank(const QString& urgency);
// "urgent" and "critical" stay, everything else reads "normal".
QString normaliseUrgency(const QString& urgency);

// Only http and https addresses reach the browser.
bool isWebAddress(const QString& address);
// The address without its query, fragment and user information, for logs.
QString redactedAddress(const QString& address);

struct InstallerAddress {
  RecoveryUrlSource source = RecoveryUrlSource::none;
  QString url;
  bool operator==(const InstallerAddress&) const = default;
};
InstallerAddress pickInstallerUrl(const UpdateInfo& info, const std::optional<ArchDownload>& arch,
                                  bool preferPortable);
// This machine's entry of the offer's per-architecture downloads, if any.
std::optional<ArchDownload> resolveArchDownload(const UpdateInfo& info);

QV_ENUM(UpdateCheckKind, updateAvailable, noUpdate, nonAuthoritativeDemote, updateCheckFailed);

struct UpdateCheckOutcome {
  UpdateCheckKind kind = UpdateCheckKind::noUpdate;
  std::optional<UpdateInfo> info;  // with updateAvailable
  QString error;                   // with updateCheckFailed
};

// The download side as this build has it: the package goes through the
// browser, so the state stays idle and no version is active.
struct UpdateService {
  UpdateDownloadState state = UpdateDownloadState::idle;
  qint64 activeVersionCode = 0;
  qint64 invalidatedVersionCode = 0;
  // Logs the skip: there is nothing to pre-download for.
  void startBackgroundDownload(const UpdateInfo& info) const;
};

// The one update object of the process: the check, its single flight, the
// latest confirmed build and the fallback page's opener.
// What the controller is joined to when it is made: the support site
// ("https://" + the web domain) and the user's notices of the recovery's
// installer link, and the notice whose marker a revoked build's cleanup
// removes (none: no marker is kept).
struct UpdateControllerJoins {
  std::function<QString()> supportUrl;
  std::function<void(QString)> notice;
  PostUpdateNoticeController* postUpdateNotice = nullptr;
  QV_PORTS(supportUrl, notice)
};

class UpdateController {
 public:
  using InstalledByComposition = void;
  using Request = std::function<QCoro::Task<ApiEnvelope>(bool includeLatest)>;
  using Launcher = std::function<QCoro::Task<bool>(QString address)>;

  UpdateController(std::shared_ptr<UpdateStateStore> store, UpdateRevocationRegistry* registry,
                   UpdateControllerJoins joins = {});

  // The service request; without one every check fails.
  void setRequest(Request request) { request_ = std::move(request); }
  // Opens an address in the browser; without one nothing opens.
  void setLauncher(Launcher launcher) { launcher_ = std::move(launcher); }
  // The hosts an address from the answer may open on (the service's web
  // hosts and the build's download hosts); without them none opens.
  void setLinkHosts(std::function<LinkHosts()> hosts) { linkHosts_ = std::move(hosts); }
  // An address from the answer that may reach the browser: https on one of
  // the link hosts (isServiceHostLink).
  bool isOpenableAddress(const QString& address) const;
  // The running build; default: the application's version.
  void setRunningBuild(std::function<QString()> version, std::function<QString()> build);

  // Concurrent callers share one request and one outcome. Never throws.
  QCoro::Task<UpdateCheckOutcome> checkForUpdateOutcome();
  // The latest published build, whatever runs. Never throws.
  QCoro::Task<std::optional<UpdateInfo>> fetchLatestInfo();
  // Opens the best installer address of the latest build in the browser,
  // the support site when there is none or it is not openable; a failure
  // is told to the user.
  QCoro::Task<> recoveryOpenLatestInstaller();
  // Opens the offer's download page when it is openable (isOpenableAddress)
  // and the build is not revoked; false otherwise, a refused page logged.
  QCoro::Task<bool> openFallbackPage(UpdateInfo info);

  // Joins the registry: hints of revoked builds are not stored, and each
  // newly revoked build is cleaned and the badge re-read.
  void attachRevocations(UpdateStatus* status);
  // The cleanup rows for one revoked build; the answer names each row's result.
  QCoro::Task<QString> applyRevocation(qint64 versionCode);
  // The entry's check: what was found is kept as the pending hint and
  // shown on the dot; the outcome goes back to the screen, which tells it.
  // Never throws.
  QCoro::Task<UpdateCheckOutcome> manualCheck();

  // Raised whenever the download state or a version's revocation changes;
  // the update dialog follows it.
  QBindable<int> bindableChanges() { return &changes_; }
  void notifyChanged() { changes_.setValue(changes_.value() + 1); }

  // The dialog guard: false while this version's dialog is shown (logged
  // once per refusal); a code of 0 or less always passes.
  bool markDialogShowing(qint64 versionCode) { return dialogs_.claimUpdateDialog(int(versionCode)); }
  // The dialog of this version closed.
  void releaseDialog(qint64 versionCode) { dialogs_.releaseUpdateDialog(int(versionCode)); }
  std::optional<int> dialogShowingVersionCode() const { return dialogs_.claimed(); }
  // Opens the update dialog for an offer the hints or the start-up check
  // found, with the notice that it was opened from the offer kept in this
  // process rather than a fresh answer; filled by the screens. Without it
  // an offer stays on the badge.
  std::function<void(UpdateInfo info, bool openedFromCache)> showUpdateDialog;
  // What the start-up checks wait for first: the account's and the
  // service's configuration refreshes. A throw ends the check.
  std::function<QCoro::Task<>()> refreshesBeforeCheck;
  // The last offer a hint's check accepted in this process; a revoked
  // build's is dropped.
  std::optional<UpdateInfo> cachedUpdateInfo;
  // Whether the window is shown; without one it counts as shown.
  std::function<bool()> windowVisible;
  // Hands an offer to the user: this build downloads nothing; a silent,
  // skipped or already shown offer, or a hidden window, opens no dialog.
  DispatchOutcome dispatchOffer(const UpdateInfo& info, bool openedFromCache = false);
  // The offer's skip key ("2.4.1+241", "2.4.1" for a code below 1).
  static QString offerKey(const UpdateInfo& info) { return updateOfferKey(info.version, int(info.version_code)); }
  bool isSkipped(const UpdateInfo& info) const { return !skippedVersionTag.isEmpty() && skippedVersionTag == offerKey(info); }
  bool isRevoked(qint64 versionCode) const { return revoked(versionCode, QStringLiteral("in-memory")); }

  // `revokeVersion`: this build downloads nothing, so only a stored
  // snapshot of that version is cleared.
  QCoro::Task<QString> revokeVersion(qint64 versionCode);
  // The badge from the stored hint and the download state, revoked builds
  // left out; published only when it changes.
  QCoro::Task<> reloadBadge();
  QCoro::Task<> keepCheckOutcome(UpdateCheckOutcome outcome);

  // The start-up step: a stored download snapshot is dropped (this build
  // keeps none), the stored revocations are read and every tombstone's
  // cleanup runs again.
  QCoro::Task<> startupStep();
  // The start-up check, after the refreshes and then 30 s plus
  // `random(0, 149)` s.
  QCoro::Task<> autoCheckUpdate(std::function<int(int lo, int hi)> random);
  // A hint stored by an earlier run or while the window was hidden: cleared
  // once this build has reached it; with the window shown, offered again
  // from the offer kept in this process, else after a fresh check. A
  // required update is not shown here. Never throws.
  QCoro::Task<> consumePendingUpdateHintIfAny();

  qint64 latestConfirmedVersionCode() const { return latestConfirmed_; }
  QString skippedVersionTag;
  UpdateService& service() { return service_; }
  const std::shared_ptr<UpdateStateStore>& store() const { return store_; }
  UpdateRevocationRegistry* registry() const { return registry_; }
  bool checkInFlight() const { return flight_.isRunning(); }

 private:
  QCoro::Task<UpdateCheckOutcome> checkOutcome();
  QCoro::Task<UpdateCheckOutcome> rawCheck();
  QCoro::Task<bool> hasHigherKnownVersionThan(qint64 build);
  QCoro::Task<bool> awaitRefreshes(QString failureLine);
  bool revoked(qint64 versionCode, const QString& gate) const;
  qint64 runningBuildNumber() const;

  std::shared_ptr<UpdateStateStore> store_;
  UpdateRevocationRegistry* registry_;
  UpdateStatus* status_ = nullptr;
  PostUpdateNoticeController* notice_ = nullptr;
  std::function<QString()> supportUrl_;
  std::function<void(QString)> notice_text_;
  Request request_;
  Launcher launcher_;
  std::function<LinkHosts()> linkHosts_;
  std::function<QString()> runningVersion_;
  std::function<QString()> runningBuild_;
  UpdateService service_;
  SingleFlight<UpdateCheckOutcome> flight_;
  qint64 latestConfirmed_ = 0;
  QProperty<int> changes_{0};
  UpdateDialogGuard dialogs_;
  // Delayed work looks here before touching the controller.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
 public:
  QV_PORTS(supportUrl_, notice_text_, showUpdateDialog, refreshesBeforeCheck, windowVisible, runningVersion_,
           runningBuild_, linkHosts_)
};

}  // namespace quorvex

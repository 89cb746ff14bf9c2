#pragma once
// The managed profile: the service delivers the node list as one profile,
// and this service fetches it, restructures it, commits it to the encrypted
// profile store as profile write owner and hands it to the apply dispatch.
// Everything that can outlive a sign-out is tied to a session generation,
// so a late fetch never writes into the next account's session.
//
//   auto& subs = AppContext::current().service<SubscriptionService>();
//   SubscriptionFetchResult r = co_await subs.fetchSubscription();
//   if (r.confirmed()) ...
//
// A caller that already holds the service's answer (the sign-in flow's
// first configuration fetch) commits it without a second request:
//
//   auto committing = subs.commitFetchedConfig(yamlText, data["subscription_info"], revision);
//   SubscriptionFetchResult r = co_await std::move(committing);
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api_envelope.h"
#include "config_build/apply_records.h"
#include "foundation/async/owner_lock.h"
#include "foundation/async/shared_task.h"
#include "foundation/json/enum_desc.h"
#include "foundation/json/json.h"
#include "models/enums/core_enums.h"
#include "models/enums/settings_enums.h"
#include "models/profile.h"
#include "proxy_chain/profile_restructure.h"
#include "proxy_chain/proxy_chain_injector.h"
#include "foundation/port_audit.h"
#include "profiles/managed_profile_rebuild.h"

namespace quorvex {

class AppContext;

QV_MODULE_ENUM(CommitOutcomeKind, committed, stale, ledgerStorageAbort);

// "The app is starting slowly; close it and open it again", in the current language.
QString startupSlowText();
// The text shown for a failed reapply (logged with the failure).
QString reapplyFailureText(const std::exception_ptr& error);

struct SubscriptionFetchResult {
  std::optional<QString> error;
  int code = 0;
  QString message;
  std::optional<QStringList> appliedEntryIps;
  std::optional<qint64> revision;
  bool joined = false;
  ApplyObservation observation = ApplyObservation::notApplied;
  // The core was not ready in time: the gate offers to relaunch the app.
  bool slowStart = false;

  bool confirmed() const { return !error && observation == ApplyObservation::applied; }
  bool downloadedNotApplied() const {
    return !error && observation == ApplyObservation::notApplied;
  }
  static SubscriptionFetchResult failure(QString text, int code = -1);
  static SubscriptionFetchResult slowStartFailure();
  bool operator==(const SubscriptionFetchResult&) const = default;
};

// What the service needs of the floors above it and of the running client.
// Unset hooks: no chain injection, nothing to rename, the readiness gate
// passes, and the apply goes through the configuration build's dispatch.
struct SubscriptionPorts {
  // GET "/client-api/v1/subscription/clash-config"; unset uses the API client.
  std::function<QCoro::Task<ApiEnvelope>()> getConfig;
  // The start-up coordinator and the core link.
  std::function<bool()> isInitialised;
  std::function<CoreStatus()> coreStatus;
  std::function<QString()> coordinatorState;
  std::function<QCoro::Task<bool>(QString reason)> restartStartup;
  // The apply dispatch with the fetch's switches (from a fetch, outer
  // time-out only, only when the controller is attached); it reports what
  // it saw. The apply sits above this service: the composition joins these.
  using Observe = std::function<void(ApplyObservation, QString reason)>;
  std::function<QCoro::Task<void>(QString cid, Observe observe)> applyDispatch;
  std::function<QCoro::Task<ChainInjectionOutcome>(
      std::string yaml, RestructureResult restructured,
      ProxyChainInjector::StoredConfigCheck hasUsableStoredConfig)>
      injectChain;
  // The reapply's apply of the stored profile (outer time-out only, only
  // when the controller is attached).
  std::function<QCoro::Task<void>(QString cid, ApplyObserver observe)> reapplyDispatch;
  // Makes the stored profile current without applying it.
  std::function<QCoro::Task<void>()> selectStoredProfile;
  std::function<qint64()> authGeneration;
  // The profile list (state and database).
  std::function<QCoro::Task<void>(Profile)> saveProfileAndSelectIfNone;
  std::function<QCoro::Task<void>(qint64 id)> deleteProfile;
  std::function<std::optional<Profile>()> currentProfile;
  QV_PORTS(getConfig, isInitialised, coreStatus, coordinatorState, restartStartup, applyDispatch, injectChain, reapplyDispatch, selectStoredProfile, authGeneration, saveProfileAndSelectIfNone, deleteProfile, currentProfile)
};

struct CommitOutcome {
  CommitOutcomeKind kind = CommitOutcomeKind::stale;
  qint64 id = 0;
};

// What other subsystems follow of a change of the managed configuration
// (a fetch or a reapply): the proxies its restructuring renamed, and that
// what was measured on the old one no longer counts. Each listener has a
// name and runs in the order added; the composition adds them.
class ConfigChangeListeners {
 public:
  using Renames = FlatMap<std::string, std::string>;
  void addRenames(QString name, std::function<void(const Renames&)> listener);
  void addReplaced(QString name, std::function<void()> listener);
  // The composition that added them is taken down.
  void clear() {
    renames_.clear();
    replaced_.clear();
  }
  // The listeners' names, renames first, in the order they run.
  QStringList names() const;
  // Each listener in turn; a failing one goes to `failed` and the next runs.
  void renamed(const Renames& renames, const std::function<void(std::exception_ptr)>& failed) const;
  void replaced(const std::function<void(std::exception_ptr)>& failed) const;

 private:
  std::vector<std::pair<QString, std::function<void(const Renames&)>>> renames_;
  std::vector<std::pair<QString, std::function<void()>>> replaced_;
};

class SubscriptionService : public ManagedProfileRebuild {
 public:
  explicit SubscriptionService(AppContext& context);
  ~SubscriptionService();
  SubscriptionService(const SubscriptionService&) = delete;
  SubscriptionService& operator=(const SubscriptionService&) = delete;

  SubscriptionPorts& ports() { return ports_; }
  ConfigChangeListeners& changeListeners() { return changeListeners_; }

  // Single flight: a second caller joins the running fetch. Never throws
  // for ordinary failures.
  QCoro::Task<SubscriptionFetchResult> fetchSubscription();
  QCoro::Task<std::optional<QString>> fetchSubscriptionError() override;
  // The service's answer already in hand (configuration text, the
  // "subscription_info" value, the meta's revision): the same restructure,
  // commit and apply as a fetch, in the session that is current now.
  QCoro::Task<SubscriptionFetchResult> commitFetchedConfig(QString yaml, Json subscriptionInfo,
                                                           std::optional<qint64> revision = {});

  // After sign-in: makes the stored managed profile current, and fetches
  // only when its last good refresh is a day old or there is none.
  QCoro::Task<void> refreshIfNeeded();
  // Rebuilds the managed profile from the raw copy of the last answer (DNS
  // rescue, entry pool, restructure, chained exit), stores it and applies
  // it. None on success; else the text to show, or kNoRawCache when there
  // is no usable raw copy (the caller fetches instead). One rebuild per
  // profile runs at a time; a second caller joins it.
  QCoro::Task<std::optional<QString>> reapplyManagedProfile(ApplyObserver observer = {}) override;

  void invalidateSession();
  bool isStaleGeneration(qint64 generation) const;
  qint64 generation() const { return generation_; }
  QCoro::Task<void> loadState();

  // At sign-out and an expired sign-in, after invalidateSession. Never throws.
  QCoro::Task<void> clear();
  // Undoes one written profile (file, row, pointer). Never throws.
  QCoro::Task<void> rollbackWritten(qint64 id);

  std::optional<qint64> profileId() const { return profileId_; }
  std::optional<QDateTime> lastRefresh() const { return lastRefresh_; }
  std::optional<QDateTime> lastDownloadCommit() const { return lastDownloadCommit_; }
  bool stateLoaded() const { return stateLoaded_; }
  bool fetchInFlight() const { return inFlight_.has_value(); }

  // The group selection a new managed profile starts with.
  OrderedMap<QString, QString> buildDefaultSelectedMap(const RestructureResult& transform) const;

  // Preference helpers; a write that does not reach the file throws.
  QCoro::Task<void> saveProfileId(qint64 id);
  QCoro::Task<bool> removeProfileIdIfEquals(qint64 id);
  // The rollback's key step: drops the stored id while it is still `id`.
  QCoro::Task<void> forgetProfileIdIfOurs(qint64 id);
  QCoro::Task<void> saveEntryServerIps(QStringList ips);
  QStringList loadEntryServerIps() const;
  QCoro::Task<void> saveAppliedEntryServerIps(QStringList ips);
  QCoro::Task<void> clearAppliedEntryServerIps();

  // One fetch's captured inputs, shared by its steps.
  struct Fetch;

 private:
  friend QCoro::Task<SubscriptionFetchResult> runFetch(SubscriptionService* self,
                                                       std::optional<ApiEnvelope> given);
  friend QCoro::Task<SubscriptionFetchResult> runAfterDownload(SubscriptionService* self,
                                                               std::shared_ptr<Fetch> f);
  friend QCoro::Task<CommitOutcome> commitFetched(SubscriptionService* self,
                                                  std::shared_ptr<Fetch> f,
                                                  const OwnerToken* owner);
  friend QCoro::Task<qint64> createProfile(SubscriptionService* self, std::shared_ptr<Fetch> f,
                                           const OwnerToken* owner);
  friend QCoro::Task<std::optional<QString>> reapplyBody(SubscriptionService* self, QString tag,
                                                        qint64 generation, qint64 id,
                                                        const OwnerToken* owner);
  friend QCoro::Task<qint64> updateManagedProfile(SubscriptionService* self,
                                                  std::shared_ptr<Fetch> f, qint64 id,
                                                  const OwnerToken* owner);

  AppContext& context_;
  SubscriptionPorts ports_;
  ConfigChangeListeners changeListeners_;
  std::optional<qint64> profileId_;
  std::optional<QDateTime> lastRefresh_;
  std::optional<QDateTime> lastDownloadCommit_;
  // What the last fetch of this session wrote and whether the core took it:
  // an answer that would write the same again changes nothing.
  struct CommittedAnswer {
    qint64 generation = 0;
    qint64 profileId = 0;
    QByteArray digest;
    QString file;  // the written file's size and time of change
    bool applied = false;
  };
  std::optional<CommittedAnswer> lastCommitted_;
  bool stateLoaded_ = false;
  qint64 generation_ = 0;
  std::optional<SharedTask<SubscriptionFetchResult>> inFlight_;
  quint64 inFlightSeq_ = 0;
  std::map<qint64, SingleFlight<std::optional<QString>>> reapplies_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The reapply's answer when the managed profile has no usable raw copy.
inline constexpr char kNoRawCache[] = "__NO_RAW_CACHE__";

// "https://host/path" for a log line: no user information, query or fragment.
QString redactedUrl(const QString& url);

}  // namespace quorvex

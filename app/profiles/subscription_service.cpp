/*
 * Downloads the managed subscription, rewrites its configuration, stores it beside a raw copy and
 * asks for it to be applied; a reapply repeats the rewrite from that raw copy without a download.
 * A fetch passes one shared Fetch record through runFetch, runAfterDownload and, under the profile
 * owner lock, commitFetched. A reapply runs reapplyBody under the same lock. Both note the session
 * generation at the start and compare it after suspensions, so work begun before invalidateSession
 * stops at its next check. The applied entry baseline is cleared before a profile is written and
 * saved again afterwards.
 */
#include "profiles/subscription_service.h"
#include "api/api_hosts.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include "api/api_client.h"
#include "api/random_id.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/async/worker.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "platform/preferences_store.h"
#include "profiles/selection_migration.h"
#include "profiles/subscription_headers.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/crypto/installation_identity.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/profile_owner_lock.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "secure_storage/time_ordered_id.h"
#include "state/apply_notices.h"
#include "foundation/job_heap.h"
#include "config_build/subscription_steps.h"

namespace quorvex {

namespace {

const QString kProfileIdKey = QStringLiteral("client_profile_id");
const QString kLastRefreshKey = QStringLiteral("client_last_config_refresh");
const QString kEntryIpsKey = QStringLiteral("client_entry_server_ips");
const QString kAppliedEntryIpsKey = QStringLiteral("client_entry_server_ips_applied");
const QString kDefaultRegionKey = QStringLiteral("client_default_region");
const QString kStripDnsKey = QStringLiteral("client_strip_dns_rescue");
QString sessionSwitchedText() { return localizedMessage(QStringLiteral("The session changed"), QStringLiteral("profileSessionSwitched")); }

// The reader's own words name the limit the text went past.
QString refusedConfigText(const std::string& limit) {
  return localizedMessage(QStringLiteral("The configuration was not used because it is too large or too deeply nested to read safely: %1"),
                          QStringLiteral("profileConfigRefused"))
      .arg(QString::fromStdString(limit));
}
// Longest wait for isInitialised after a restart that reported success. With a poll every 50 ms
// that is about 600 polls.
constexpr auto kInitWait = std::chrono::seconds(30);
// 86,400,000 ms. refreshIfNeeded does not download again while the last refresh is younger than
// this and the profile's file exists.
constexpr qint64 kRefreshAgeMs = 24LL * 60 * 60 * 1000;
constexpr auto kInitPoll = std::chrono::milliseconds(50);

QString newFetchCorrelationId() { return randomHexId(); }

QString newReapplyTag() { return QStringLiteral("R-") + randomHexId(); }

QString errorText(const std::exception_ptr& error) { return describeException(error); }

void warn(const QString& line) { appLog(line, LogLevel::warning); }

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Raised when a preferences write reports false, so a failed flush reaches the callers' catch
// blocks like any other error instead of passing as a success.
class StateError : public std::logic_error {
 public:
  explicit StateError(const QString& message) : std::logic_error(message.toStdString()) {}
};

// Reading, cleaning and writing a subscription again takes tens of
// milliseconds for a large one, and its tree is freed with it: on a worker,
// not on the caller's (the interface) thread.
QCoro::Task<RestructureResult> restructureOnWorker(
    std::shared_ptr<const std::string> text, std::optional<std::vector<std::string>> entry) {
  // The closure owns the text and the entry list, so the worker does not depend on the caller's
  // frame.
  auto restructuring = runOnWorker([text = std::move(text), entry = std::move(entry)] {
    return runAsJob([&] { return restructureSafely(*text, entry); });
  });
  co_return co_await std::move(restructuring);
}

// The system-only DNS rescue reads and writes the whole text as well.
QCoro::Task<std::string> rescueDnsOnWorker(std::string text) {
  auto rescuing =
      runOnWorker([text = std::move(text)] {
        return runAsJob([&] { return applySystemDnsRescue(text, true); });
      });
  co_return co_await std::move(rescuing);
}

}  // namespace

// The state of one fetch. It is held by shared_ptr because the commit closure and the hashing
// worker use it as well as the coroutine that made it. The generation is set once at the start,
// and the fetch's stale checks compare against it.
struct SubscriptionService::Fetch {
  qint64 generation = 0;
  QString cid;
  QElapsedTimer watch;
  std::optional<qint64> revision;
  Json subscriptionInfo;
  // The answer as received, before the DNS rescue and the restructuring. It is stored as the raw
  // copy, so a reapply can run those steps again with the settings and entry addresses of that
  // moment.
  QByteArray rawBytes;
  // The text after restructuring and chain injection; this is what is saved as the profile.
  QByteArray finalBytes;
  RestructureResult transform;
  QStringList pool;
  QString kind;
  // Set exactly when kind is "update". commitFetched dereferences it on that path without a test,
  // so the two must be assigned together.
  std::optional<qint64> existingId;
  QStringList baseline;
};

// Everything the commit would write: the configuration, the raw answer,
// the usage figures and the entry baseline.
QByteArray answerDigest(const SubscriptionService::Fetch& f) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const QByteArray& part : {f.finalBytes, f.rawBytes, QByteArray::fromStdString(f.subscriptionInfo.dump()),
                                 f.baseline.join(QLatin1Char(',')).toUtf8()}) {
    // Each part is preceded by its length, so bytes cannot move from one part to the next
    // unnoticed: "ab" and "c" hash as 2:ab1:c, "a" and "bc" as 1:a2:bc.
    hash.addData(QByteArray::number(part.size()) + ':');
    hash.addData(part);
  }
  return hash.result();
}

// The written files (the configuration and the raw copy a rebuild reads):
// their sizes and times of change; empty when either is gone.
QString writtenFileOf(const QString& folder, qint64 id) {
  const QFileInfo bin(profileBinPath(folder, id));
  const QFileInfo raw(profileRawBinPath(folder, id));
  // The empty text never counts as a match: the unchanged-answer test in runAfterDownload refuses
  // it first, so two missing files do not compare as equal.
  if (!bin.exists() || !raw.exists()) return {};
  return QStringLiteral("%1:%2|%3:%4")
      .arg(bin.size())
      .arg(bin.lastModified().toMSecsSinceEpoch())
      .arg(raw.size())
      .arg(raw.lastModified().toMSecsSinceEpoch());
}

QString startupSlowText() {
  return localizedMessage(QStringLiteral("The app is starting slowly; close it and open it again"),
                          QStringLiteral("startupSlowReopen"));
}

// The flag lets a caller tell a slow start from other failures without comparing localized text.
SubscriptionFetchResult SubscriptionFetchResult::slowStartFailure() {
  SubscriptionFetchResult r = failure(startupSlowText());
  r.slowStart = true;
  return r;
}

// The error is set even when the text is empty. runFetch relies on that for an answer with code 0
// but no data, which callers must still see as a failure.
SubscriptionFetchResult SubscriptionFetchResult::failure(QString text, int code) {
  SubscriptionFetchResult r;
  r.error = text;
  r.message = text;
  r.code = code;
  r.observation = ApplyObservation::notApplied;
  return r;
}

// Removes user info, query and fragment; scheme, host, port and path remain. Text without a host,
// such as a bare word, is replaced by the placeholder and not echoed.
QString redactedUrl(const QString& url) {
  const QUrl parsed(url);
  if (!parsed.isValid() || parsed.host().isEmpty()) return QStringLiteral("<url>");
  return parsed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

SubscriptionService::SubscriptionService(AppContext& context) : context_(context) {}

// Tells a fetchSubscription that is still suspended that the members are gone; it holds its own
// copy of the alive_ pointer.
SubscriptionService::~SubscriptionService() { *alive_ = false; }

// Running work is not cancelled; raising the generation makes it stale at its next check. Dropping
// inFlight_ makes the next fetchSubscription start a run of its own instead of joining one from
// the old session. The profile id and the loaded state stay as they are; clear() resets those.
void SubscriptionService::invalidateSession() {
  ++generation_;
  inFlight_.reset();
  lastDownloadCommit_.reset();
  appLog(QStringLiteral("[subscription] session gen bumped → %1").arg(generation_));
}

// Logs each mismatch. Where only the comparison is wanted, as in guardFor, generation() is
// compared directly.
bool SubscriptionService::isStaleGeneration(qint64 generation) const {
  if (generation == generation_) return false;
  warn(QStringLiteral("[subscription] generation mismatch (my=%1, current=%2) — discarding "
                      "stale background fetch")
           .arg(generation)
           .arg(generation_));
  return true;
}

// Reads the stored profile id and refresh time once; later calls return at once until clear()
// resets stateLoaded_.
QCoro::Task<void> SubscriptionService::loadState() {
  if (stateLoaded_) co_return;
  const qint64 g = generation_;
  auto& prefs = context_.service<PreferencesStore>();
  auto opening = prefs.open();
  co_await std::move(opening);
  const std::optional<qint64> id = prefs.getInt(kProfileIdKey);
  const std::optional<qint64> refreshed = prefs.getInt(kLastRefreshKey);
  // The session may change while the preferences are being opened. The members are assigned only
  // after this check and with no suspension in between, so an old account's id cannot come back
  // after clear(). stateLoaded_ stays false, and a later call reads again.
  if (g != generation_) {
    warn(QStringLiteral("[subscription] _loadState stale (myGen=%1 current=%2); session "
                        "invalidated during disk read — discarding stale profileId write-back to "
                        "avoid resurrecting old account")
             .arg(g)
             .arg(generation_));
    co_return;
  }
  profileId_ = id;
  lastRefresh_ = refreshed ? std::optional(QDateTime::fromMSecsSinceEpoch(*refreshed))
                           : std::nullopt;
  stateLoaded_ = true;
}

// ---- preferences --------------------------------------------------------

QCoro::Task<void> SubscriptionService::saveProfileId(qint64 id) {
  // A flush that reports false throws. createProfile catches this and goes on with the id in
  // memory.
  auto& prefs = context_.service<PreferencesStore>();
  auto writing = prefs.setInt(kProfileIdKey, id);
  if (!co_await std::move(writing))
    throw StateError(QStringLiteral("saveProfileId(%1) failed: prefs flush returned false").arg(id));
}

// Compares before removing, because by the time a rollback runs a new session may have stored its
// own id under the same key. False means that the key is absent or holds another id; a failed
// flush throws instead.
QCoro::Task<bool> SubscriptionService::removeProfileIdIfEquals(qint64 id) {
  auto& prefs = context_.service<PreferencesStore>();
  auto opening = prefs.open();
  co_await std::move(opening);
  if (prefs.getInt(kProfileIdKey) != id) co_return false;
  auto removing = prefs.remove(kProfileIdKey);
  if (!co_await std::move(removing))
    throw StateError(
        QStringLiteral("removeProfileIdIfEquals(%1) failed: prefs flush returned false").arg(id));
  co_return true;
}

QCoro::Task<void> SubscriptionService::saveEntryServerIps(QStringList ips) {
  auto& prefs = context_.service<PreferencesStore>();
  auto writing = prefs.setStringList(kEntryIpsKey, ips);
  if (!co_await std::move(writing))
    throw StateError(QStringLiteral("saveEntryServerIps(%1 ips) failed: prefs flush returned false")
                         .arg(ips.size()));
}

// A missing key and an empty list look the same to the caller: both mean that the restructuring
// gets no entry addresses.
QStringList SubscriptionService::loadEntryServerIps() const {
  QStringList ips = context_.service<PreferencesStore>().getStringList(kEntryIpsKey).value_or(QStringList());
  // An earlier version stored whatever the service sent.
  ips.removeIf([](const QString& ip) { return !isEntryServerAddress(ip); });
  return ips;
}

// Records the entry addresses that the stored configuration was built with. A missing key stands
// for "unknown" and differs from a stored empty list, which says that none were used.
QCoro::Task<void> SubscriptionService::saveAppliedEntryServerIps(QStringList ips) {
  auto& prefs = context_.service<PreferencesStore>();
  auto writing = prefs.setStringList(kAppliedEntryIpsKey, ips);
  if (!co_await std::move(writing))
    throw StateError(
        QStringLiteral("saveAppliedEntryServerIps(%1 ips) failed: prefs flush returned false")
            .arg(ips.size()));
}

// The write-ahead half of the baseline. It throws when the flush reports false, so that a caller
// can stop before it touches the profile.
QCoro::Task<void> SubscriptionService::clearAppliedEntryServerIps() {
  auto& prefs = context_.service<PreferencesStore>();
  auto removing = prefs.remove(kAppliedEntryIpsKey);
  if (!co_await std::move(removing))
    throw StateError(QStringLiteral("clearAppliedEntryServerIps failed: prefs flush returned false"));
}

// Gives a new profile its first choices from the preferred region. If the region's label is R, a
// group G lists R, and R has the members n1 and n2, the result is {G: R, R: n1}. It is empty when
// no region is stored or no group carries the label.
OrderedMap<QString, QString> SubscriptionService::buildDefaultSelectedMap(
    const RestructureResult& transform) const {
  OrderedMap<QString, QString> out;
  const auto region = context_.service<PreferencesStore>().getString(kDefaultRegionKey);
  if (transform.groupMembers.empty() || !region || region->isEmpty()) return out;
  const std::string name = regionLabel(region->toStdString());
  const auto regionGroup = transform.groupMembers.find(name);
  if (regionGroup == transform.groupMembers.end()) return out;
  for (const auto& [group, members] : transform.groupMembers) {
    if (group == name) continue;
    if (std::find(members.begin(), members.end(), name) == members.end()) continue;
    out.insert(QString::fromStdString(group), QString::fromStdString(name));
    // Only the first group that lists the region, in the order of groupMembers, is pointed at it;
    // further groups get no preset choice.
    break;
  }
  // front() needs a member, so an empty region group gets no choice of its own.
  if (!regionGroup->second.empty())
    out.insert(QString::fromStdString(name), QString::fromStdString(regionGroup->second.front()));
  return out;
}

// ---- fetch ----------------------------------------------------------------

QCoro::Task<SubscriptionFetchResult> SubscriptionService::fetchSubscription() {
  // Callers of this method share one run: whoever arrives while inFlight_ is set awaits the same
  // task and causes no second download. Its copy of the result is marked as joined, or as not
  // applied if the run failed.
  if (inFlight_) {
    appLog(QStringLiteral("[subscription] fetch coalesced — joining in-flight future"));
    // The handle is copied before the await because inFlight_ may be reset while this caller is
    // suspended.
    SharedTask<SubscriptionFetchResult> running = *inFlight_;
    SubscriptionFetchResult r = co_await running;
    if (r.error)
      r.observation = ApplyObservation::notApplied;
    else
      r.joined = true;
    co_return r;
  }
  // The number tells this run from a later one. If run 1 is still going when the session changes
  // and run 2 starts, the counter is 2; when run 1 ends, 1 differs from 2 and the handle of run 2
  // is left alone.
  const quint64 seq = ++inFlightSeq_;
  auto started = runFetch(this, std::nullopt);
  SharedTask<SubscriptionFetchResult> shared = SharedTask<SubscriptionFetchResult>::start(
      std::move(started));
  inFlight_ = shared;
  // Copied before the await, since the service may be destroyed during it. Afterwards *alive has
  // to be tested before any member is read.
  std::shared_ptr<bool> alive = alive_;
  SubscriptionFetchResult r = co_await shared;
  if (*alive && inFlightSeq_ == seq) inFlight_.reset();
  // A large answer's download, decode and rewrite leave their heap free in
  // the allocator's arenas: hand it back as the apply does.
  job_heap::handBackFreedMemory();
  co_return r;
}

QCoro::Task<std::optional<QString>> SubscriptionService::fetchSubscriptionError() {
  auto fetching = fetchSubscription();
  const SubscriptionFetchResult r = co_await std::move(fetching);
  // None does not prove that the configuration is in use: a fetch that stored it without seeing it
  // applied also carries no error.
  co_return r.error;
}

// Wraps a configuration obtained elsewhere in an answer envelope, so it takes the same path as a
// download and skips only the request. It neither joins nor sets inFlight_ and can therefore
// overlap a fetch; both commit through runAsProfileOwner.
QCoro::Task<SubscriptionFetchResult> SubscriptionService::commitFetchedConfig(
    QString yaml, Json subscriptionInfo, std::optional<qint64> revision) {
  ApiEnvelope given;
  given.code = 0;
  given.data = Json::object();
  given.data["config"] = yaml.toStdString();
  given.data["subscription_info"] = std::move(subscriptionInfo);
  if (revision) {
    ApiMeta meta;
    meta.subscriptionRevision = revision;
    given.meta = meta;
  }
  auto running = runFetch(this, std::move(given));
  co_return co_await std::move(running);
}

// Turns an answer, given or downloaded, into a Fetch and hands it to runAfterDownload. Refusals by
// the service and unusable data are returned as failure results, before any stored file has been
// touched.
QCoro::Task<SubscriptionFetchResult> runFetch(SubscriptionService* self,
                                              std::optional<ApiEnvelope> given) {
  auto f = std::make_shared<SubscriptionService::Fetch>();
  // Noted before the first await, so a session change during the download shows up in the check
  // that follows it.
  f->generation = self->generation_;
  f->cid = newFetchCorrelationId();
  f->watch.start();
  const SubscriptionPorts& ports = self->ports_;
  const auto coordState = [&] {
    return ports.coordinatorState ? ports.coordinatorState() : QStringLiteral("unknown");
  };
  // Ports that are not set count as ready: initialised and connected. A service without these
  // hooks therefore passes the readiness gate further down.
  const auto isInit = [&] { return !ports.isInitialised || ports.isInitialised(); };
  const auto status = [&] { return ports.coreStatus ? ports.coreStatus() : CoreStatus::connected; };
  appLog(QStringLiteral("[fetch cid=%1] start").arg(f->cid));
  appLog(QStringLiteral("[diag fetch-start cid=%1] coord=%2 isInit=%3 coreStatus=%4 platform=linux")
             .arg(f->cid, coordState(), boolText(isInit()), memberName(status())));

  ApiEnvelope envelope;
  if (given) {
    envelope = std::move(*given);
  } else {
    QElapsedTimer http;
    http.start();
    if (ports.getConfig) {
      auto getting = ports.getConfig();
      envelope = co_await std::move(getting);
    } else {
      auto getting = self->context_.service<ApiClient>().get(
          QStringLiteral("/client-api/v1/subscription/clash-config"));
      envelope = co_await std::move(getting);
    }
    appLog(QStringLiteral("[fetch cid=%1] http_get end in %2ms success=%3 code=%4")
               .arg(f->cid)
               .arg(http.elapsed())
               .arg(boolText(envelope.code == 0))
               .arg(envelope.code));
  }
  if (envelope.code != 0)
    co_return SubscriptionFetchResult::failure(envelope.message, envelope.code);
  // A success without data is a failure too: nothing can be committed.
  if (envelope.data.is_null())
    co_return SubscriptionFetchResult::failure(QString(), 0);
  if (self->isStaleGeneration(f->generation))
    co_return SubscriptionFetchResult::failure(sessionSwitchedText());
  // A value that is not an object, a missing "config", one that is not a string and an empty one
  // all end the same way here.
  const auto configIt = envelope.data.is_object() ? envelope.data.find("config") : envelope.data.end();
  if (!envelope.data.is_object() || configIt == envelope.data.end() || !configIt->is_string() ||
      configIt->get<std::string>().empty())
    co_return SubscriptionFetchResult::failure(localizedMessage(QStringLiteral("The configuration is empty"), QStringLiteral("profileConfigEmpty")));
  std::string text = configIt->get<std::string>();
  // Without this field the usage stays a null value. readUsageFromJson gives none for that, and an
  // updated profile keeps the usage it had.
  if (envelope.data.contains("subscription_info"))
    f->subscriptionInfo = envelope.data["subscription_info"];
  if (envelope.meta) f->revision = envelope.meta->subscriptionRevision;
  f->rawBytes = QByteArray::fromStdString(text);
  auto runRest = runAfterDownload(self, f);
  co_return co_await std::move(runRest);
}

// Rescues the DNS block if asked, restructures, injects the chain, waits for the core, commits
// under the owner lock, applies, and then moves the time stamps. A stale session found before the
// commit just returns; one found between commit and apply rolls the written profile back.
// Exceptions end in the handler at the bottom and become failure results.
QCoro::Task<SubscriptionFetchResult> runAfterDownload(SubscriptionService* self,
                                                      std::shared_ptr<SubscriptionService::Fetch> f) {
  const SubscriptionPorts& ports = self->ports_;
  const QString cid = f->cid;
  const auto isInit = [&] { return !ports.isInitialised || ports.isInitialised(); };
  const auto status = [&] { return ports.coreStatus ? ports.coreStatus() : CoreStatus::connected; };
  const auto coordState = [&] {
    return ports.coordinatorState ? ports.coordinatorState() : QStringLiteral("unknown");
  };
  const auto stale = [&] { return self->isStaleGeneration(f->generation); };
  std::exception_ptr failure;
  try {
    auto& prefs = self->context_.service<PreferencesStore>();
    std::string text = f->rawBytes.toStdString();
    bool stripDns = false;
    try {
      stripDns = prefs.getBool(kStripDnsKey).value_or(false);
    } catch (...) {
      // An unreadable switch keeps the DNS block: the safer default.
    }
    if (stripDns) {
      auto rescuing = rescueDnsOnWorker(std::move(text));
      text = co_await std::move(rescuing);
    }

    // The stored profile id decides below between creating and updating, so it must be loaded
    // before that choice is made.
    auto loading = self->loadState();
    co_await std::move(loading);
    f->pool = self->loadEntryServerIps();
    QElapsedTimer step;
    step.start();
    // An empty pool is passed as no list at all, not as an empty list.
    std::optional<std::vector<std::string>> pool;
    if (!f->pool.isEmpty()) {
      pool.emplace();
      for (const QString& ip : f->pool) pool->push_back(ip.toStdString());
    }
    const auto shared = std::make_shared<const std::string>(std::move(text));
    auto restructuring = restructureOnWorker(shared, std::move(pool));
    f->transform = co_await std::move(restructuring);
    // A refused text ends the fetch here, and the stored profile stays as it is.
    if (f->transform.refusal)
      co_return SubscriptionFetchResult::failure(refusedConfigText(*f->transform.refusal));
    // An empty yaml means that the text goes on as it was handed to the restructuring, which is
    // after the DNS rescue.
    std::string transformed = f->transform.yaml.empty() ? *shared : f->transform.yaml;
    appLog(QStringLiteral("[fetch cid=%1] transform end in %2ms groups=%3")
               .arg(cid)
               .arg(step.elapsed())
               .arg(f->transform.groupMembers.size()));
    appLog(QStringLiteral("[entry-wrapper] fallback groups=%1 entry_ips=%2 (entry=fetch cid=%3)")
               .arg(f->transform.fallbackGroups.size())
               .arg(f->pool.size())
               .arg(cid));

    if (ports.injectChain) {
      SubscriptionService* service = self;
      // Lets the injector ask whether a usable configuration is already stored. The probe runs
      // only if it asks; without a managed profile the answer is false, and with one it is true
      // unless the store reports absentOrCorrupt.
      ProxyChainInjector::StoredConfigCheck usable = [service]() -> QCoro::Task<bool> {
        if (!service->profileId_) co_return false;
        auto probing =
            service->context_.service<SecureProfileStore>().probeProfileReadability(*service->profileId_);
        co_return co_await std::move(probing) != ProfileReadability::absentOrCorrupt;
      };
      auto injecting = ports.injectChain(transformed, f->transform, usable);
      ChainInjectionOutcome injected = co_await std::move(injecting);
      if (injected.message) co_return SubscriptionFetchResult::failure(*injected.message);
      // Text and restructuring result are replaced together. The renames and the selection
      // migration below read the result and have to match the text that is saved.
      transformed = injected.yaml;
      f->transform = injected.restructured;
    }
    if (stale()) co_return SubscriptionFetchResult::failure(sessionSwitchedText());
    // Tells listeners that keep data by proxy name about the new names. A listener that throws is
    // logged and does not end the fetch.
    if (!f->transform.renames.empty())
      self->changeListeners_.renamed(f->transform.renames, [&](std::exception_ptr error) {
        warn(QStringLiteral("[fetch cid=%1] applyProxyRename failed (failover sidecar may miss "
                            "renamed proxies): %2")
                 .arg(cid, errorText(error)));
      });
    f->finalBytes = QByteArray::fromStdString(transformed);

    if (self->profileId_) {
      // The stored id may point to a profile whose file is gone. Dropping it turns this fetch into
      // a create with a new id instead of an update of something missing.
      const qint64 checked = *self->profileId_;
      auto locating = profilesFolderPath();
      const QString folder = co_await std::move(locating);
      const bool exists = QFileInfo::exists(profileBinPath(folder, checked));
      if (stale()) co_return SubscriptionFetchResult::failure(sessionSwitchedText());
      // Locating the folder suspends, so the id is reset only if it is still the one that was
      // checked.
      if (!exists && self->profileId_ == checked) self->profileId_.reset();
    }

    if (stale()) co_return SubscriptionFetchResult::failure(sessionSwitchedText());
    // Saving validates the configuration, which needs a core that is up, so a core that is not
    // ready is restarted once first. Without a restart port, ok stays false and the fetch ends as
    // a slow start.
    if (!isInit() || status() != CoreStatus::connected) {
      appLog(QStringLiteral("[fetch cid=%1] readiness gate: isInit=%2 coreStatus=%3 — invoking "
                            "appController.restartStartup before validateConfig")
                 .arg(cid, boolText(isInit()), memberName(status())));
      QElapsedTimer restart;
      restart.start();
      bool ok = false;
      if (ports.restartStartup) {
        auto restarting = ports.restartStartup(QStringLiteral("subscription-fetch-gate"));
        ok = co_await std::move(restarting);
      }
      appLog(QStringLiteral("[fetch cid=%1] restartStartup ok=%2 after %3ms; isInit=%4 coreStatus=%5")
                 .arg(cid, boolText(ok))
                 .arg(restart.elapsed())
                 .arg(boolText(isInit()), memberName(status())));
      if (!ok) {
        warn(QStringLiteral("[fetch cid=%1] restartStartup returned false; abort fetch immediately "
                            "(no 30s polling fallback)")
                 .arg(cid));
        co_return SubscriptionFetchResult::slowStartFailure();
      }
    }
    if (!isInit()) {
      appLog(QStringLiteral("[fetch cid=%1] waiting for controller._init to complete (IPC gate "
                            "before validateConfig — restartStartup returned ok but _init not yet "
                            "flagged, polling as fallback)")
                 .arg(cid));
      QElapsedTimer waited;
      waited.start();
      Clock& clock = self->context_.service<ClockService>().clock();
      // The deadline lies 30,000 ms past the current monotonic reading, so a change of the wall
      // clock neither shortens nor stretches the wait.
      const qint64 deadline = clock.monotonicMs() + kInitWait.count() * 1000;
      while (!isInit() && clock.monotonicMs() < deadline) {
        auto pausing = clock.sleep(kInitPoll);
        co_await std::move(pausing);
      }
      if (!isInit()) {
        warn(QStringLiteral("[fetch cid=%1] init wait timeout @30s; abort fetch (controller._init "
                            "may still be stuck; user should restart app)")
                 .arg(cid));
        co_return SubscriptionFetchResult::slowStartFailure();
      }
      appLog(QStringLiteral("[fetch cid=%1] init ready after %2ms; proceeding to validateConfig + "
                            "apply")
                 .arg(cid)
                 .arg(waited.elapsed()));
      if (stale()) co_return SubscriptionFetchResult::failure(sessionSwitchedText());
    }
    // Being initialised is not enough: the connection may still be missing after the restart or
    // may have dropped during the wait.
    if (status() != CoreStatus::connected) {
      warn(QStringLiteral("[fetch cid=%1] post-gate: coreStatus still %2 — abort fetch")
               .arg(cid, memberName(status())));
      co_return SubscriptionFetchResult::slowStartFailure();
    }

    if (stale()) co_return SubscriptionFetchResult::failure(sessionSwitchedText());
    // Read after the last check of this stretch, and kind is derived from the same value with no
    // await in between, so the two always agree.
    f->existingId = self->profileId_;
    f->kind = f->existingId ? QStringLiteral("update") : QStringLiteral("create");
    appLog(QStringLiteral("[diag pre-validate cid=%1 kind=%2] coord=%3 isInit=%4 coreStatus=%5 "
                          "platform=linux")
               .arg(cid, f->kind, coordState(), boolText(isInit()), memberName(status())));
    // A degraded run went on with the original text, without the pool. An empty list is recorded,
    // so the pool is not taken as applied and a later round tries again.
    f->baseline = f->transform.degraded ? QStringList() : f->pool;

    // The same answer as the last one this session wrote, still on disk and
    // taken by the core: nothing is written or applied again.
    // Hashing the 10-20 MB of a large answer took a whole frame or three:
    // on a worker, over the fetch's own bytes that nothing else touches now.
    auto digesting = runOnWorker([f] { return answerDigest(*f); });
    const QByteArray digest = co_await std::move(digesting);
    if (stale()) co_return SubscriptionFetchResult::failure(sessionSwitchedText());
    auto locatingFolder = profilesFolderPath();
    const QString folder = co_await std::move(locatingFolder);
    if (stale()) co_return SubscriptionFetchResult::failure(sessionSwitchedText());
    const auto& last = self->lastCommitted_;
    // The write is skipped only if the last one was seen as applied, belongs to this session and
    // this profile, has the same digest, and left files whose sizes and times still match. Files
    // rewritten since then fail the last test, and the answer is committed in full.
    if (f->existingId && last && last->applied && last->generation == f->generation &&
        last->profileId == *f->existingId && last->digest == digest &&
        !last->file.isEmpty() && last->file == writtenFileOf(folder, *f->existingId)) {
      appLog(QStringLiteral("[fetch cid=%1] answer unchanged since the last write of profile %2: not rewritten, "
                            "not applied again")
                 .arg(cid)
                 .arg(*f->existingId));
      const QDateTime now = self->context_.service<ClockService>().clock().now();
      // An unchanged answer still counts as a refresh. Without these stamps the profile would soon
      // look due again although it is current.
      self->lastDownloadCommit_ = now;
      self->lastRefresh_ = now;
      auto stamping = prefs.setInt(kLastRefreshKey, now.toMSecsSinceEpoch());
      co_await std::move(stamping);
      appLog(QStringLiteral("[fetch cid=%1] complete in %2ms success").arg(cid).arg(f->watch.elapsed()));
      SubscriptionFetchResult unchanged;
      unchanged.code = 0;
      if (!f->transform.degraded) unchanged.appliedEntryIps = f->pool;
      unchanged.revision = f->revision;
      unchanged.observation = ApplyObservation::applied;
      co_return unchanged;
    }

    QElapsedTimer writing;
    writing.start();
    auto& owner = self->context_.service<ProfileOwnerLock>();
    // The restructuring and the wait for the core are over by now, so neither holds the lock. The
    // token given to the callback is passed on to the store's save calls.
    auto committing = owner.runAsProfileOwner(
        QStringLiteral("fetch-commit#") + f->kind, nullptr,
        [self, f](const OwnerToken* token) { return commitFetched(self, f, token); });
    const CommitOutcome outcome = co_await std::move(committing);
    // Only an update can end this way; a create goes on when the baseline cannot be cleared.
    if (outcome.kind == CommitOutcomeKind::ledgerStorageAbort)
      co_return SubscriptionFetchResult::failure(
          localizedMessage(QStringLiteral("Local storage failed; the previous configuration was kept, please try again later"), QStringLiteral("profileLocalStorageFailed")));
    // Nothing to roll back: commitFetched answers stale only before a profile file is written.
    if (outcome.kind == CommitOutcomeKind::stale)
      co_return SubscriptionFetchResult::failure(sessionSwitchedText());
    appLog(QStringLiteral("[fetch cid=%1] write_profile(%2) end in %3ms id=%4 bytes=%5")
               .arg(cid, f->kind)
               .arg(writing.elapsed())
               .arg(outcome.id)
               .arg(f->finalBytes.size()));

    // Two checks around one notification. Pass 0 checks and then tells the listeners; pass 1 only
    // checks, because a listener could itself have changed the session. Either way a stale session
    // is rolled back before anything is applied.
    for (int check = 0; check < 2; ++check) {
      if (stale()) {
        auto rolling = self->rollbackWritten(outcome.id);
        co_await std::move(rolling);
        co_return SubscriptionFetchResult::failure(sessionSwitchedText());
      }
      if (check == 0)
        self->changeListeners_.replaced([&](std::exception_ptr error) {
          warn(QStringLiteral("[fetch] invalidateDelayTests failed (continue): ") + describeException(error));
        });
    }

    appLog(QStringLiteral("[diag pre-apply cid=%1] coord=%2 isInit=%3 coreStatus=%4 platform=linux")
               .arg(cid, coordState(), boolText(isInit()), memberName(status())));
    appLog(QStringLiteral("[fetch cid=%1] apply_dispatch start").arg(cid));
    // Shared with the observer, which the dispatch may keep longer than this frame lives. It stays
    // at notObserved if nothing is reported; if several reports come in, the last one read here
    // counts.
    auto observed = std::make_shared<std::pair<ApplyObservation, QString>>(
        ApplyObservation::notObserved, QStringLiteral("not-reported"));
    QElapsedTimer applying;
    applying.start();
    SubscriptionPorts::Observe observe = [observed](ApplyObservation o, QString reason) {
      *observed = {o, reason};
    };
    if (ports.applyDispatch) {
      auto dispatching = ports.applyDispatch(cid, observe);
      co_await std::move(dispatching);
    } else {
      appLog(QStringLiteral("[fetch cid=%1] no apply dispatch was joined").arg(cid),
             LogLevel::error);
    }
    appLog(QStringLiteral("[fetch cid=%1] apply_dispatch end in %2ms").arg(cid).arg(applying.elapsed()));

    if (stale()) co_return SubscriptionFetchResult::failure(sessionSwitchedText());
    // Recorded even when the apply was not seen to succeed. The false flag then keeps the next
    // fetch from taking the unchanged-answer shortcut, so the configuration is written and applied
    // again.
    self->lastCommitted_ = SubscriptionService::CommittedAnswer{f->generation, outcome.id, digest, writtenFileOf(folder, outcome.id),
                                           observed->first == ApplyObservation::applied};
    const QDateTime now = self->context_.service<ClockService>().clock().now();
    self->lastDownloadCommit_ = now;
    // lastDownloadCommit_ marks that a configuration was written, lastRefresh_ that it was also
    // applied. Leaving the second at its old value lets refreshIfNeeded fall due earlier.
    if (isObservationApplied(observed->first)) {
      self->lastRefresh_ = now;
      auto stamping = prefs.setInt(kLastRefreshKey, now.toMSecsSinceEpoch());
      co_await std::move(stamping);
    } else {
      warn(QStringLiteral("[fetch cid=%1] config_not_applied observation=%2 reason=%3 (.bin "
                          "已落盘;不推进成功时间戳,下轮 refreshIfNeeded 会重试)")
               .arg(cid, memberName(observed->first), observed->second));
    }
    appLog(QStringLiteral("[fetch cid=%1] complete in %2ms success").arg(cid).arg(f->watch.elapsed()));
    // Having entry addresses but no wrapper groups is a normal outcome: nothing in the
    // subscription needed wrapping. The pool still counts as applied, as otherwise the same answer
    // would be fetched over and over.
    if (!f->transform.degraded && !f->pool.isEmpty() && f->transform.fallbackGroups.empty())
      appLog(QStringLiteral("[entry-ips] 池非空但未生成 wrapper(订阅无 ssr 线 / 全被排除)——属正常"
                            "「无事可做」,照常推进基线避免永久重拉。pool=%1")
                 .arg(f->pool.size()));
    if (f->transform.degraded)
      warn(QStringLiteral("[entry-ips] transform **降级**(自身异常,已 fail-open 用原始 YAML),本次"
                          "不推进已应用基线 —— 待补跑保留,下轮重试。pool=%1")
               .arg(f->pool.size()));
    SubscriptionFetchResult r;
    r.code = 0;
    // Left unset after a degraded run, so the caller does not take the pool as being in use.
    if (!f->transform.degraded) r.appliedEntryIps = f->pool;
    r.revision = f->revision;
    r.observation = observed->first;
    co_return r;
  } catch (...) {
    failure = std::current_exception();
  }
  const QString text = errorText(failure);
  warn(QStringLiteral("[fetch cid=%1] complete in %2ms ERR %3").arg(cid).arg(f->watch.elapsed()).arg(text));
  // Type and text must both match, so an unrelated kind of error that happens to quote the word
  // gets the general text instead.
  if (errorIs<std::logic_error>(failure) && text.contains(QStringLiteral("CONFIG_SECRET")))
    co_return SubscriptionFetchResult::failure(localizedMessage(QStringLiteral("This client build is misconfigured; please contact support"), QStringLiteral("profileClientPackageBroken")));
  co_return SubscriptionFetchResult::failure(applyFailureText(failure));
}

// ---- commit -------------------------------------------------------------

QCoro::Task<CommitOutcome> commitFetched(SubscriptionService* self,
                                         std::shared_ptr<SubscriptionService::Fetch> f,
                                         const OwnerToken* owner) {
  // Clears the applied baseline, saves the profile, then saves the new baseline. If the process
  // ends in between, the baseline is missing and reads as unknown, instead of naming addresses the
  // stored file was not built with. A session change noticed after the save still answers
  // committed with the id, because the caller needs that id for its rollback.
  const QString cid = f->cid;
  // The session may have changed while this commit was queued for the lock. Leaving at once frees
  // the lock for the new session.
  if (self->isStaleGeneration(f->generation)) {
    warn(QStringLiteral("[fetch cid=%1] 取得提交车道时代次已变(排队期间切号/登出)——**一个字节都"
                        "不写**,立即让出车道给新会话")
             .arg(cid));
    co_return CommitOutcome{CommitOutcomeKind::stale, 0};
  }
  try {
    auto clearing = self->clearAppliedEntryServerIps();
    co_await std::move(clearing);
  } catch (...) {
    const bool hasLastGood = f->kind == QStringLiteral("update");
    warn(QStringLiteral("[entry-ips] fetch write-ahead 擦基线失败(prefs 写不动)has_last_good=%1 —— "
                        "%2: %3")
             .arg(boolText(hasLastGood),
                  hasLastGood ? QStringLiteral("**停止本次注入**,保留 last-good 配置(连接不受影响)")
                              : QStringLiteral("**继续**(首登无旧配置可退,中止=用户连不上)"),
                  errorText(std::current_exception())));
    // An update stops here and keeps the working configuration. A create goes on, because there is
    // no earlier configuration to fall back to and stopping would leave the user without any.
    if (hasLastGood) co_return CommitOutcome{CommitOutcomeKind::ledgerStorageAbort, 0};
  }
  // Clearing the baseline suspended as well; this is the last check here before a profile file is
  // written.
  if (self->isStaleGeneration(f->generation)) {
    warn(QStringLiteral("[fetch cid=%1] write-ahead 后代次已变 —— 仍未碰 .bin,立即让出车道").arg(cid));
    co_return CommitOutcome{CommitOutcomeKind::stale, 0};
  }
  qint64 id = 0;
  if (f->kind == QStringLiteral("create")) {
    auto creating = createProfile(self, f, owner);
    id = co_await std::move(creating);
  } else {
    auto updating = updateManagedProfile(self, f, *f->existingId, owner);
    id = co_await std::move(updating);
  }
  // The baseline is one preference key that is not tied to a profile, so a list written by an old
  // session would be read as the new session's.
  if (self->isStaleGeneration(f->generation)) {
    warn(QStringLiteral("[entry-ips] fetch 写终态基线前代次已变 —— 跳过,不污染新会话基线(此时 save "
                        "已经开始过,故走既有的定向 rollback,不返回 null)"));
  } else {
    try {
      auto saving = self->saveAppliedEntryServerIps(f->baseline);
      co_await std::move(saving);
    } catch (...) {
      // The key was cleared above and stays missing, which means "unknown" and leads to a rebuild
      // later. The profile itself is saved, so this is logged and not thrown.
      warn(QStringLiteral("[entry-ips] fetch 写终态基线失败 —— 基线停在「未知」,下一次带 meta 的响应会"
                          "自动重建配置(安全方向,非静默失败): %1")
               .arg(errorText(std::current_exception())));
    }
  }
  co_return CommitOutcome{CommitOutcomeKind::committed, id};
}

namespace {

// Handed to saveProfile so that the store can ask whether the writer's session is still the
// current one. It captures a plain pointer, so the service must outlive the save.
WriteOwner guardFor(SubscriptionService* self, qint64 generation) {
  return WriteOwner{[self, generation] { return self->generation() == generation; }};
}

}  // namespace

// Writes the configuration first, then the raw copy, then the profile record, and only then sets
// the id in memory and in the preferences, so no pointer names a profile whose file was not
// written. When the session turns stale on the way it still returns the id; the file exists by
// then and the caller needs the id to remove it.
QCoro::Task<qint64> createProfile(SubscriptionService* self,
                                  std::shared_ptr<SubscriptionService::Fetch> f,
                                  const OwnerToken* owner) {
  auto& store = self->context_.service<SecureProfileStore>();
  Profile profile;
  profile.id = nextTimeOrderedId();
  profile.label = QStringLiteral("Quorvex");
  profile.autoUpdate = false;
  profile.autoUpdateDuration = std::chrono::hours(24);
  profile.overwriteType = OverwriteType::standard;
  const qint64 id = profile.id;
  QElapsedTimer step;
  step.start();
  auto saving = store.saveProfile(id, f->finalBytes, f->cid, guardFor(self, f->generation), true,
                                  SaveValidationFallbackPolicy::compatibilityForCreateOrRepair, owner);
  co_await std::move(saving);
  appLog(QStringLiteral("[createProfile] save(.bin) end in %1ms id=%2 bytes=%3")
             .arg(step.elapsed())
             .arg(id)
             .arg(f->finalBytes.size()));
  step.restart();
  try {
    auto raw = store.saveProfileRaw(id, f->rawBytes, owner);
    co_await std::move(raw);
    appLog(QStringLiteral("[createProfile] saveRaw(.raw.bin) end in %1ms bytes=%2")
               .arg(step.elapsed())
               .arg(f->rawBytes.size()));
  } catch (...) {
    // The id is new, so no older raw copy can be left behind and a log entry is enough. With no
    // raw copy a reapply answers kNoRawCache.
    warn(QStringLiteral("[createProfile] saveRaw failed id=%1 (reapply 将回落网络刷新): %2")
             .arg(id)
             .arg(errorText(std::current_exception())));
  }
  step.restart();
  // Only a new profile gets preset choices; an update carries the user's own choices over instead.
  profile.selectedMap = self->buildDefaultSelectedMap(f->transform);
  appLog(QStringLiteral("[createProfile] buildDefaultSelectedMap end in %1ms entries=%2")
             .arg(step.elapsed())
             .arg(profile.selectedMap.size()));
  profile.lastUpdateDate = self->context_.service<ClockService>().clock().now();
  if (auto usage = readUsageFromJson(f->subscriptionInfo)) profile.subscriptionInfo = usage;
  if (self->isStaleGeneration(f->generation)) co_return id;
  step.restart();
  if (self->ports_.saveProfileAndSelectIfNone) {
    auto putting = self->ports_.saveProfileAndSelectIfNone(profile);
    co_await std::move(putting);
  }
  appLog(QStringLiteral("[createProfile] saveProfileAndSelectIfNone end in %1ms").arg(step.elapsed()));
  // Saving the record suspended. Setting profileId_ for an old session would give the new one a
  // profile that is about to be rolled back.
  if (self->isStaleGeneration(f->generation)) co_return id;
  self->profileId_ = id;
  step.restart();
  try {
    auto pointing = self->saveProfileId(id);
    co_await std::move(pointing);
    appLog(QStringLiteral("[createProfile] saveProfileId(prefs) end in %1ms").arg(step.elapsed()));
  } catch (...) {
    // Not fatal: this session works from profileId_ in memory. The next start finds no stored id
    // and downloads again.
    warn(QStringLiteral("[createProfile] saveProfileId FAILED id=%1 — 本次会话可用,但下次冷启动会读不到"
                        "订阅指针并触发重新拉取: %2")
             .arg(id)
             .arg(errorText(std::current_exception())));
  }
  co_return id;
}

// Replaces the files under the existing id, then moves the user's proxy choices and the profile's
// date and usage along. The id does not change, so the stored pointer needs no write. A failed
// save of the configuration throws before the raw copy or the record is touched.
QCoro::Task<qint64> updateManagedProfile(SubscriptionService* self,
                                         std::shared_ptr<SubscriptionService::Fetch> f, qint64 id,
                                         const OwnerToken* owner) {
  auto& store = self->context_.service<SecureProfileStore>();
  auto saving = store.saveProfile(id, f->finalBytes, f->cid, guardFor(self, f->generation), true,
                                  SaveValidationFallbackPolicy::preserveVerifiedEncryptedLastGood,
                                  owner);
  co_await std::move(saving);
  // Carries the failure out of the handler, since C++ does not allow co_await inside a catch
  // block.
  bool rawFailed = false;
  try {
    auto raw = store.saveProfileRaw(id, f->rawBytes, owner);
    co_await std::move(raw);
  } catch (...) {
    rawFailed = true;
    warn(QStringLiteral("[fetch cid=%1] saveRaw failed id=%2 — 废弃旧 raw 以免reapply 倒退回旧订阅: %3")
             .arg(f->cid)
             .arg(id)
             .arg(errorText(std::current_exception())));
  }
  // The raw copy still on disk may belong to the previous answer. A reapply would rebuild from it
  // and take the profile back to the old subscription, so it is deleted; with none, a reapply
  // reports that instead.
  if (rawFailed) {
    try {
      auto dropping = store.deleteProfileRaw(id, owner);
      co_await std::move(dropping);
    } catch (...) {
      warn(QStringLiteral("[fetch cid=%1] stale raw 废弃失败 id=%2 (下次 reapply 可能用到旧订阅): %3")
               .arg(f->cid)
               .arg(id)
               .arg(errorText(std::current_exception())));
    }
  }
  // The files are already written at this point. In a changed session only the record is left
  // alone, and the caller's own check does the rollback.
  if (self->generation() == f->generation) {
    const SubscriptionPorts& ports = self->ports_;
    SelectionMigrationPorts migration;
    migration.isStale = [self](qint64 g) { return self->isStaleGeneration(g); };
    migration.currentProfile = ports.currentProfile;
    migration.managedProfileId = [self] { return self->profileId(); };
    migration.saveProfile = ports.saveProfileAndSelectIfNone;
    if (migration.currentProfile && migration.saveProfile) {
      auto migrating = migrateSelectedMap(migration, f->transform, f->generation, id);
      co_await std::move(migrating);
      // Read again after the migration, which may have saved new choices. Writing back a copy
      // taken earlier would undo them.
      std::optional<Profile> current = ports.currentProfile();
      // The user may have another profile selected; its date and usage must not be changed by this
      // fetch.
      if (current && current->id == id) {
        current->lastUpdateDate = self->context_.service<ClockService>().clock().now();
        // An answer without a usage object leaves the earlier figures in place.
        if (auto usage = readUsageFromJson(f->subscriptionInfo)) current->subscriptionInfo = usage;
        auto putting = ports.saveProfileAndSelectIfNone(*current);
        co_await std::move(putting);
      }
    }
  }
  co_return id;
}

// ---- rollback and clear -------------------------------------------------

namespace {

// Runs one step of a rollback of profile `id`. A failure is logged and its
// step named in `failed` instead of thrown, so the steps after it still run.
QCoro::Task<void> runRollbackStep(QString step, qint64 id, std::function<QCoro::Task<void>()> run, QStringList* failed) {
  // The list behind `failed` must live until this step has been awaited; in rollbackWritten it is
  // a local that outlasts the steps.
  try {
    auto running = run();
    co_await std::move(running);
  } catch (...) {
    *failed << step;
    warn(QStringLiteral("[subscription] rollback step=%1 FAILED id=%2: %3")
             .arg(step)
             .arg(id)
             .arg(errorText(std::current_exception())));
  }
}

}  // namespace

// A key that holds another id is no failure of the rollback: it belongs to someone else by now, so
// it is left in place and logged as skipped.
QCoro::Task<void> SubscriptionService::forgetProfileIdIfOurs(qint64 id) {
  auto removing = removeProfileIdIfEquals(id);
  if (!co_await std::move(removing))
    warn(QStringLiteral("[subscription] rollback step=profile_id_key SKIPPED — disk key no longer "
                        "ours (ours=%1, memory=%2)")
             .arg(id)
             .arg(profileId_ ? QString::number(*profileId_) : QStringLiteral("null")));
}

// Undoes a write that turned out to belong to a past session: first the files, then the profile
// record, then the stored id. Each step runs even if the one before it failed, so a single error
// leaves as little as possible behind.
QCoro::Task<void> SubscriptionService::rollbackWritten(qint64 id) {
  QStringList failed;
  auto bin = runRollbackStep(
      QStringLiteral("bin"), id, [this, id] { return context_.service<SecureProfileStore>().deleteProfileFiles(id); },
      &failed);
  co_await std::move(bin);
  if (ports_.deleteProfile) {
    auto row = runRollbackStep(QStringLiteral("db_row"), id, [this, id] { return ports_.deleteProfile(id); }, &failed);
    co_await std::move(row);
  }
  auto key = runRollbackStep(QStringLiteral("profile_id_key"), id, [this, id] { return forgetProfileIdIfOurs(id); },
                             &failed);
  co_await std::move(key);
  // Only if it still names the profile that was removed; a new session may have loaded an id of
  // its own during the awaits above.
  if (profileId_ == id) profileId_.reset();
  // An empty list means that no step threw. It does not confirm that the record is gone, as its
  // deletion is only dispatched.
  if (!failed.isEmpty())
    warn(QStringLiteral("[subscription] rollback_partial (writtenId=%1, failed=%2) — 磁盘/DB 可能仍有残留")
             .arg(id)
             .arg(failed.join(u',')));
  else
    warn(QStringLiteral("[subscription] rollback_dispatched (writtenId=%1; DB 删除为 fire-and-forget,"
                        "未确认落盘)")
             .arg(id));
}

// Ends the session in memory first and deletes from disk afterwards. The members are reset before
// the first await, so other code that runs in between finds neither an old profile id nor loaded
// state. No disk error leaves this method; each is logged.
QCoro::Task<void> SubscriptionService::clear() {
  invalidateSession();
  // Compared with a second reading after the preferences are opened. Without the port both
  // readings are 0 and count as unchanged.
  const qint64 authGen = ports_.authGeneration ? ports_.authGeneration() : 0;
  const bool had = stateLoaded_;
  std::optional<qint64> id = profileId_;
  profileId_.reset();
  lastRefresh_.reset();
  stateLoaded_ = false;
  context_.service<InstallationIdentity>().clearCachedConfigKey();
  // Without a loaded state the id may be known only on disk, so it is looked up there. Otherwise
  // the files of a session that never called loadState would stay behind.
  if (!id) {
    try {
      auto& prefs = context_.service<PreferencesStore>();
      auto opening = prefs.open();
      co_await std::move(opening);
      const std::optional<qint64> stored = prefs.getInt(kProfileIdKey);
      const qint64 nowGen = ports_.authGeneration ? ports_.authGeneration() : 0;
      if (!stored) {
        appLog(QStringLiteral("[subscription] clear: 无内存 ticket,盘上也没有 managed id"
                              "(hadLoadedState=%1)—— 无需删除")
                   .arg(boolText(had)));
        co_return;
      }
      // Another account may have signed in while the preferences were being opened, and the stored
      // id could be its own. A leftover file is accepted in preference to deleting that account's
      // profile.
      if (nowGen != authGen) {
        warn(QStringLiteral("[subscription] clear: 补读到 managed id=%1,但代次已变(入口=%2,现=%3)"
                            "—— **不删**(这个 id 可能已属于新登录的账号)。宁可留孤儿,也绝不删别人的 profile")
                 .arg(*stored)
                 .arg(authGen)
                 .arg(nowGen));
        co_return;
      }
      appLog(QStringLiteral("[subscription] clear: 本会话无内存 ticket(hadLoadedState=%1),代次未变"
                            "(%2)→ 采纳盘上 managed id=%3 执行删除")
                 .arg(boolText(had))
                 .arg(authGen)
                 .arg(*stored));
      id = stored;
    } catch (...) {
      // With no certain id nothing is deleted; guessing could hit the wrong profile.
      warn(QStringLiteral("[subscription] clear: 补读 managed id 失败 —— **跳过物理删除**(留孤儿,不猜):%1")
               .arg(errorText(std::current_exception())));
      co_return;
    }
  }
  // Files and record are deleted in separate try blocks, so a failure with the files does not keep
  // the record from being removed.
  try {
    auto deleting = context_.service<SecureProfileStore>().deleteProfileFiles(*id);
    co_await std::move(deleting);
    appLog(QStringLiteral("[subscription] clear: 已删除 profile #%1 的 .bin").arg(*id));
  } catch (...) {
    warn(QStringLiteral("[subscription] clear: 删除 .bin 失败(id=%1)—— **密文仍留在盘上**,下次启动可能"
                        "被当成可用配置:%2")
             .arg(*id)
             .arg(errorText(std::current_exception())));
  }
  try {
    if (ports_.deleteProfile) {
      auto deleting = ports_.deleteProfile(*id);
      co_await std::move(deleting);
    }
  } catch (...) {
    warn(QStringLiteral("[subscription] clear: deleteProfile(DB/UI 侧)失败(id=%1)—— `.bin` 已删,残留的"
                        "是数据库行与选中态:%2")
             .arg(*id)
             .arg(errorText(std::current_exception())));
  }
}

// ---- refresh after sign-in and local reapply -------------------------------

QCoro::Task<void> SubscriptionService::refreshIfNeeded() {
  // Puts the stored profile to use first and downloads only if it is missing or due. With a last
  // refresh 23 hours ago it returns after the selection; with one 25 hours ago it selects and then
  // downloads.
  auto loading = loadState();
  co_await std::move(loading);
  if (lastRefresh_ && profileId_) {
    // Both values are copied because the members may be reset during the awaits below.
    const qint64 id = *profileId_;
    const QDateTime last = *lastRefresh_;
    auto locating = profilesFolderPath();
    const QString folder = co_await std::move(locating);
    if (QFileInfo::exists(profileBinPath(folder, id))) {
      // Selected before its age is looked at, so the user has a configuration even while a newer
      // one is loading or if that download fails.
      if (ports_.selectStoredProfile) {
        auto selecting = ports_.selectStoredProfile();
        co_await std::move(selecting);
      } else {
        appLog(QStringLiteral("[subscription] no stored-profile selection was joined"),
               LogLevel::error);
      }
      const QDateTime now = context_.service<ClockService>().clock().now();
      if (last.msecsTo(now) < kRefreshAgeMs) co_return;
    }
  }
  // The error is dropped here; this method reports nothing back to its caller.
  auto fetching = fetchSubscriptionError();
  co_await std::move(fetching);
}

// The first match wins, so the typed errors are tested before the text and the timeout. Only the
// last case shows the error's own words to the user; the others replace them with a fixed message
// and leave the details to the log.
QString reapplyFailureText(const std::exception_ptr& error) {
  const QString text = errorText(error);
  warn(QStringLiteral("[reapply] failed: ") + text);
  if (errorIs<ProfileWriteOwnerLostException>(error)) return sessionSwitchedText();
  if (errorIs<SecureProfileValidationUnavailableException>(error))
    return localizedMessage(
        QStringLiteral("The secure configuration check is unavailable right now; the previous "
                       "configuration was kept, please try again later"),
        QStringLiteral("profileSecureCheckUnavailable"));
  if (text.contains(QStringLiteral("CONFIG_SECRET")))
    return localizedMessage(
        QStringLiteral("This client build is misconfigured; please contact support"),
        QStringLiteral("profileClientPackageBroken"));
  if (isTimeout(error))
    return localizedMessage(QStringLiteral("The configuration is loading slowly; please try again later"),
                            QStringLiteral("profileReapplySlow"));
  return localizedMessage(QStringLiteral("Reapplying the configuration locally failed: "),
                          QStringLiteral("profileReapplyFailed")) +
         text;
}

namespace {

// The raw copy of the last answer, opened. None when it is missing or
// cannot be read; a damaged copy is handed to the store's quarantine so the
// next reapply does not trip over it again.
QCoro::Task<std::optional<QByteArray>> readRawCopy(AppContext* context, qint64 id) {
  auto locating = profilesFolderPath();
  const QString folder = co_await std::move(locating);
  const QString path = profileRawBinPath(folder, id);
  std::optional<QByteArray> sealed;
  try {
    auto read = context->service<ProfileFileReader>().function();
    auto reading = runOnWorker([read, path] { return read(path); });
    sealed = co_await std::move(reading);
  } catch (...) {
    warn(QStringLiteral("[reapply] raw copy unreadable id=%1: %2")
             .arg(id)
             .arg(errorText(std::current_exception())));
    co_return std::nullopt;
  }
  if (!sealed) co_return std::nullopt;
  // Names the kind of damage and carries it out of the handlers, because the quarantine has to be
  // awaited and a catch block cannot do that.
  QString damaged;
  try {
    auto keying = context->service<InstallationIdentity>().loadConfigEncryptionKey();
    const SecretBytes key = co_await std::move(keying);
    const SecretBytes plain = crypto::openAesGcm(*sealed, key);
    co_return plain.view().toByteArray();
  } catch (const CryptoAuthenticationError&) {
    // Only a failed authentication or a malformed file counts as damage. On any other error the
    // file is left where it is, since the cause may lie outside it.
    damaged = QStringLiteral("raw/decrypt#%1").arg(id);
  } catch (const CryptoFormatError&) {
    damaged = QStringLiteral("raw/format#%1").arg(id);
  } catch (...) {
    warn(QStringLiteral("[reapply] raw copy not opened id=%1: %2")
             .arg(id)
             .arg(errorText(std::current_exception())));
    co_return std::nullopt;
  }
  try {
    // The bytes that failed to open are passed along, so the store can compare them with the file
    // as it is now and spare a copy written in the meantime.
    auto quarantining =
        context->service<SecureProfileStore>().deleteCorruptBinIfUnchanged(path, sealed, damaged);
    co_await std::move(quarantining);
  } catch (...) {
    warn(QStringLiteral("[reapply] quarantine of %1 failed: %2")
             .arg(damaged, errorText(std::current_exception())));
  }
  co_return std::nullopt;
}

}  // namespace

// Rebuilds the profile from the raw copy under the owner lock. None means that it was written; any
// text is the reason it stopped. The steps follow those of a fetch, but the apply is left to
// reapplyManagedProfile once this has returned.
QCoro::Task<std::optional<QString>> reapplyBody(SubscriptionService* self, QString tag,
                                                qint64 generation, qint64 id,
                                                const OwnerToken* owner) {
  const SubscriptionPorts& ports = self->ports_;
  const auto stale = [self, generation] { return self->isStaleGeneration(generation); };
  auto reading = readRawCopy(&self->context_, id);
  const std::optional<QByteArray> raw = co_await std::move(reading);
  if (stale()) co_return sessionSwitchedText();
  // A fixed marker and not localized text, so a caller can recognise the case by comparing.
  if (!raw) co_return QString::fromLatin1(kNoRawCache);
  std::exception_ptr failure;
  try {
    // The decoding serves only as a check; the bytes themselves are used further on. Being
    // stateless, the decoder reports a character cut off at the end as an error instead of waiting
    // for more input.
    QStringDecoder strict(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = strict(*raw);
    Q_UNUSED(decoded);
    if (strict.hasError()) throw std::runtime_error("the raw copy is not valid UTF-8");
    std::string text = raw->toStdString();
    bool stripDns = false;
    try {
      stripDns = self->context_.service<PreferencesStore>().getBool(kStripDnsKey).value_or(false);
    } catch (...) {
      // An unreadable switch keeps the DNS block: the safer default.
    }
    if (stripDns) {
      auto rescuing = rescueDnsOnWorker(std::move(text));
      text = co_await std::move(rescuing);
    }
    // The addresses are those stored now, not those from the time of the download. This is how a
    // reapply brings new entry addresses into an old answer.
    const QStringList pool = self->loadEntryServerIps();
    std::optional<std::vector<std::string>> entry;
    if (!pool.isEmpty()) {
      entry.emplace();
      for (const QString& ip : pool) entry->push_back(ip.toStdString());
    }
    const auto shared = std::make_shared<const std::string>(std::move(text));
    auto restructuring = restructureOnWorker(shared, std::move(entry));
    RestructureResult transform = co_await std::move(restructuring);
    if (transform.refusal) co_return refusedConfigText(*transform.refusal);
    std::string transformed = transform.yaml.empty() ? *shared : transform.yaml;
    appLog(QStringLiteral("[entry-wrapper] fallback groups=%1 entry_ips=%2 (entry=reapply cid=%3)")
               .arg(transform.fallbackGroups.size())
               .arg(pool.size())
               .arg(tag));
    if (ports.injectChain) {
      // The raw copy was opened just now: a last good configuration exists.
      ProxyChainInjector::StoredConfigCheck sound = []() -> QCoro::Task<bool> { co_return true; };
      auto injecting = ports.injectChain(transformed, transform, sound);
      ChainInjectionOutcome injected = co_await std::move(injecting);
      // The injection suspended, and its message would belong to the old session, so the session
      // is checked before the message is returned.
      if (stale()) co_return sessionSwitchedText();
      if (injected.message) co_return *injected.message;
      transformed = injected.yaml;
      transform = injected.restructured;
    }
    if (!transform.renames.empty())
      self->changeListeners_.renamed(transform.renames, [&](std::exception_ptr error) {
        warn(QStringLiteral("[reapply cid=%1] applyProxyRename failed (failover sidecar may miss "
                            "renamed proxies): %2")
                 .arg(tag, errorText(error)));
      });
    const QByteArray bytes = QByteArray::fromStdString(transformed);

    // Write-ahead: without a cleared baseline nothing is written.
    bool baselineCleared = true;
    try {
      auto clearing = self->clearAppliedEntryServerIps();
      co_await std::move(clearing);
    } catch (...) {
      baselineCleared = false;
      warn(QStringLiteral("[entry-ips] reapply write-ahead 擦基线失败 —— **停止本次重应用**,保留 "
                          "last-good 配置(连接不受影响;不带可疑账本去改 .bin): %1")
               .arg(errorText(std::current_exception())));
    }
    // A reapply already has an earlier configuration, so it stops here, as an update in
    // commitFetched does. The apply is not reached either.
    if (!baselineCleared)
      co_return localizedMessage(
          QStringLiteral("Reapplying the configuration locally failed: the configuration baseline "
                         "could not be written"),
          QStringLiteral("profileReapplyBaselineFailed"));
    if (stale()) co_return sessionSwitchedText();

    auto& store = self->context_.service<SecureProfileStore>();
    auto saving = store.saveProfile(id, bytes, tag, guardFor(self, generation), true,
                                    SaveValidationFallbackPolicy::compatibilityForCreateOrRepair,
                                    owner);
    co_await std::move(saving);
    if (stale()) {
      // The session ended during the save. After clear() the id is no longer the managed one, and
      // the files just written would be left without an owner, so they are deleted. After a plain
      // invalidateSession the id still matches and the files stay with their profile.
      if (self->profileId_ != id) {
        try {
          auto deleting = store.deleteProfileFiles(id, owner);
          co_await std::move(deleting);
        } catch (...) {
          warn(QStringLiteral("[reapply cid=%1] orphan cleanup failed id=%2: %3")
                   .arg(tag)
                   .arg(id)
                   .arg(errorText(std::current_exception())));
        }
      }
      co_return sessionSwitchedText();
    }

    SelectionMigrationPorts migration;
    migration.isStale = [self](qint64 g) { return self->isStaleGeneration(g); };
    migration.currentProfile = ports.currentProfile;
    migration.managedProfileId = [self] { return self->profileId(); };
    migration.saveProfile = ports.saveProfileAndSelectIfNone;
    if (migration.currentProfile && migration.saveProfile) {
      // The rebuilt text may name nodes and groups differently from the last one; without this
      // step the user's stored choices could point to names that no longer exist.
      auto migrating = migrateSelectedMap(migration, transform, generation, id);
      co_await std::move(migrating);
      if (stale()) co_return sessionSwitchedText();
    }
    self->changeListeners_.replaced([&](std::exception_ptr error) {
      warn(QStringLiteral("[reapply cid=%1] DelayAutoManager.invalidateSession 失败(延迟测试簿记未复位,"
                          "不影响配置与连通性): %2")
               .arg(tag, errorText(error)));
    });
    try {
      // Saved last, when the new file is in place. After a degraded run the list is empty, so the
      // pool is not recorded as applied.
      auto baseline = self->saveAppliedEntryServerIps(transform.degraded ? QStringList() : pool);
      co_await std::move(baseline);
    } catch (...) {
      warn(QStringLiteral("[entry-ips] reapply 写终态基线失败 —— 基线停在「未知」,下一次带 meta 的响应会"
                          "自动重建配置(安全方向,非静默失败): %1")
               .arg(errorText(std::current_exception())));
    }
    co_return std::nullopt;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return reapplyFailureText(failure);
}

// Rebuilds the managed profile and then has it applied. The rebuild runs under the owner lock and
// is handed out as a shared task; the dispatch happens after it, outside the lock, with the tag
// and observer of the caller at hand.
QCoro::Task<std::optional<QString>> SubscriptionService::reapplyManagedProfile(
    ApplyObserver observer) {
  // Stands in for an empty observer, so the dispatch can call it without a test.
  if (!observer) observer = [](ApplyObservation, const QString&) {};
  const qint64 g = generation_;
  auto loading = loadState();
  co_await std::move(loading);
  // A session change makes loadState return with nothing set. Without this check the caller would
  // be told that there is no subscription.
  if (isStaleGeneration(g)) co_return sessionSwitchedText();
  if (!profileId_)
    co_return localizedMessage(QStringLiteral("No subscription yet; sign in and refresh first"),
                               QStringLiteral("profileReapplyNoSubscription"));
  const qint64 id = *profileId_;
  const QString tag = newReapplyTag();
  SubscriptionService* self = this;
  // The closure takes its values by copy, because the shared task may go on after the frame that
  // started it has ended.
  SharedTask<std::optional<QString>> running = reapplies_[id].run([self, tag, g, id] {
    auto& owner = self->context_.service<ProfileOwnerLock>();
    return owner.runAsProfileOwner(
        QStringLiteral("reapply#%1").arg(id), nullptr,
        [self, tag, g, id](const OwnerToken* token) { return reapplyBody(self, tag, g, id, token); });
  });
  const std::optional<QString> answer = co_await running;
  if (answer) co_return answer;
  // The rebuild is written, but applying it would push an old session's configuration into the new
  // one.
  if (isStaleGeneration(g)) co_return sessionSwitchedText();
  std::exception_ptr failure;
  try {
    if (ports_.reapplyDispatch) {
      auto dispatching = ports_.reapplyDispatch(tag, observer);
      co_await std::move(dispatching);
    } else {
      appLog(QStringLiteral("[reapply] no apply dispatch was joined"), LogLevel::error);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return reapplyFailureText(failure);
  // None says that the profile was rebuilt and the dispatch did not throw. What the core made of
  // it is told only to the observer.
  co_return std::nullopt;
}

// Listeners are kept in the order they are added and called in that order. The name serves only
// for names(); adding the same one twice gives two entries.
void ConfigChangeListeners::addRenames(QString name, std::function<void(const Renames&)> listener) {
  renames_.emplace_back(std::move(name), std::move(listener));
}

void ConfigChangeListeners::addReplaced(QString name, std::function<void()> listener) {
  replaced_.emplace_back(std::move(name), std::move(listener));
}

// Rename listeners come first, then those for replaced configurations; a name registered for both
// appears twice.
QStringList ConfigChangeListeners::names() const {
  QStringList out;
  for (const auto& [name, listener] : renames_) out << name;
  for (const auto& [name, listener] : replaced_) out << name;
  return out;
}

// Each listener has its own try block: an error goes to `failed` and the next listener still runs.
// `failed` must not throw, as an exception from it would leave the loop and skip the rest. The
// calls are made directly, so the caller waits for each listener to finish.
void ConfigChangeListeners::renamed(const Renames& renames,
                                    const std::function<void(std::exception_ptr)>& failed) const {
  for (const auto& [name, listener] : renames_) {
    try {
      listener(renames);
    } catch (...) {
      failed(std::current_exception());
    }
  }
}

// Isolates errors in the same way as renamed(). Both the fetch and the reapply call it after the
// new profile is saved and before it is applied, so a listener must not expect the core to run the
// new configuration yet.
void ConfigChangeListeners::replaced(const std::function<void(std::exception_ptr)>& failed) const {
  for (const auto& [name, listener] : replaced_) {
    try {
      listener();
    } catch (...) {
      failed(std::current_exception());
    }
  }
}

}  // namespace quorvex

/*
 * Binds the account, subscription, vault and start-up services to the port structs that the gate's
 * account flows run on. Free coroutines translate service results into the flows' own types, and
 * the session's methods wrap them, together with the screen's callbacks, into lambdas. The
 * presence check of the managed profile sits under selection, stored loading and two of the port
 * sets, so its side effect of forgetting a lost profile reaches all of them. The lambdas keep
 * plain pointers to the context and its services, which must outlive the ports, but hold the
 * controller weakly and cope with its absence.
 */
#include "startup/gate_session.h"

#include <algorithm>

#include "account/auth_service.h"
#include "api/api_client.h"
#include "api/domain_resolver.h"
#include "api/endpoint_service.h"
#include "foundation/app_context.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "profiles/profile_store_ops.h"
#include "profiles/subscription_service.h"
#include "secure_storage/vault/profile_owner_lock.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "startup/core_restart.h"
#include "startup/startup_coordinator.h"
#include "state/app_controller.h"
#include "tun_proxy/tun_device_migration.h"

namespace quorvex {

QCoro::Task<ConfigFetchOutcome> fetchManagedConfig(SubscriptionService* subscriptions) {
  auto fetching = subscriptions->fetchSubscription();
  const SubscriptionFetchResult r = co_await std::move(fetching);
  ConfigFetchOutcome out;
  out.error = r.error;
  out.code = r.code;
  out.detail = r.message;
  // Code and message are copied on success too, so this flag, true exactly when an error is set,
  // tells a caller whether they describe a failure.
  out.hasDetails = r.error.has_value();
  out.applyState = r.observation;
  out.slowStart = r.slowStart;
  co_return out;
}

QCoro::Task<SessionVerdict> storedSessionVerdict(AuthService* auth) {
  auto checking = auth->checkStoredSession();
  switch (co_await std::move(checking)) {
    case AuthInitResult::authenticated: co_return SessionVerdict::authenticated;
    case AuthInitResult::networkError: co_return SessionVerdict::networkError;
    case AuthInitResult::noTokens: co_return SessionVerdict::noTokens;
    case AuthInitResult::rejected: co_return SessionVerdict::rejected;
    case AuthInitResult::superseded: co_return SessionVerdict::superseded;
  }
  // Reached only by a value outside the listed results; it counts as having no stored session.
  co_return SessionVerdict::noTokens;
}

namespace {

// The managed profile's stored configuration is usable for a start: it
// decrypts and reads as a configuration.
QCoro::Task<bool> managedConfigUsable(AppContext* context, SubscriptionService* subscriptions) {
  // Without a managed profile id there is nothing to probe, so the answer is false and the vault
  // is not asked.
  const std::optional<qint64> id = subscriptions->profileId();
  if (!id) co_return false;
  auto probing = context->service<SecureProfileStore>().isStoredProfileReadable(id);
  co_return co_await std::move(probing);
}

CoreStartupPhase phaseOf(const CoordinatorState& s) {
  switch (s.kind) {
    case CoordinatorState::Kind::idle: return CoreStartupPhase::idle;
    case CoordinatorState::Kind::starting: return CoreStartupPhase::inProgress;
    case CoordinatorState::Kind::ready: return CoreStartupPhase::ready;
    case CoordinatorState::Kind::failed: return CoreStartupPhase::failed;
  }
  return CoreStartupPhase::idle;
}

// Hands the migration a reader and a writer for the device name. Each locks the controller anew
// when called, so a controller that goes away meanwhile yields an empty name on reading and makes
// writing do nothing.
QCoro::Task<> migrateTunDevice(AppContext* context, std::weak_ptr<AppController> weak) {
  auto migrating = migrateTunDeviceName(
      context,
      [weak] {
        auto c = weak.lock();
        return c ? c->state().patchClashConfigProvider.value().tun.device : QString();
      },
      [weak](QString device) {
        if (auto c = weak.lock())
          c->state().patchClashConfigProvider.update([device](ClashConfig config) {
            // The update works on a copy of the whole configuration and replaces just the device,
            // so the user's other settings carry over.
            config.tun.device = device;
            return config;
          });
      });
  co_await std::move(migrating);
}

// Who holds the profile owner lock, for the login-first hard-cap line.
QString ownerSnapshot(AppContext* context) {
  AsyncOwnerLock& lock = context->service<ProfileOwnerLock>().lock();
  return QStringLiteral("owner=%1 queued=%2 heldMs=%3")
      .arg(lock.isHeld() ? lock.holderLabel() : QStringLiteral("none"))
      .arg(lock.queued())
      .arg(lock.heldMs());
}

}  // namespace

// Checks in three steps: an id is known, the profile list holds it, and its file exists. With the
// controller gone the list cannot be read, and the file alone decides.
QCoro::Task<bool> managedProfileStored(std::weak_ptr<AppController> weak, SubscriptionService* subscriptions) {
  // The id is read from the loaded state, so the load has to finish before the id below is looked
  // at.
  if (!subscriptions->stateLoaded()) {
    auto loading = subscriptions->loadState();
    co_await std::move(loading);
  }
  const std::optional<qint64> id = subscriptions->profileId();
  if (!id) co_return false;
  // A database made afresh (its file was damaged) no longer holds the
  // managed profile: its file alone shows no lines, so the account fetches
  // it again as after a sign-in.
  if (auto controller = weak.lock()) {
    const QList<Profile> held = controller->state().profilesProvider.value();
    // With id 7 and a list of 3 and 5 the profile counts as lost, and an empty list counts the
    // same way. The profile list must therefore be filled before this runs, or a profile that is
    // really stored would be forgotten here.
    const bool inDatabase =
        std::any_of(held.begin(), held.end(), [&](const Profile& p) { return p.id == *id; });
    if (!inDatabase) {
      appLog(QStringLiteral("[auth-gate] managed profile %1 is not in the database (made afresh?); fetching it "
                            "again")
                 .arg(*id),
             LogLevel::warning);
      // Awaited before answering, so a caller that reacts to false with a new fetch does not
      // overlap with the rollback.
      auto forgetting = subscriptions->rollbackWritten(*id);
      co_await std::move(forgetting);
      co_return false;
    }
  }
  // This proves only that the file exists. Whether it can be read is a separate question, which
  // managedConfigUsable answers.
  auto checking = profileBinFileExists(*id);
  co_return co_await std::move(checking);
}

QCoro::Task<bool> selectManagedProfile(std::weak_ptr<AppController> weak, SubscriptionService* subscriptions,
                                       bool apply) {
  auto stored = managedProfileStored(weak, subscriptions);
  if (!co_await std::move(stored)) co_return false;
  // Locked only after the wait, because the controller may go away during it and a reference held
  // across the wait would keep it alive.
  auto controller = weak.lock();
  if (!controller) co_return false;
  const qint64 id = *subscriptions->profileId();
  if (controller->state().currentProfileIdProvider.value() != id)
    controller->state().currentProfileIdProvider.set(id);
  // Runs even when the id was already current, so asking again applies the profile again. The true
  // returned below speaks of the selection, not of how the apply ends.
  if (apply) controller->applyProfileDebounce(true);
  co_return true;
}

QCoro::Task<std::optional<bool>> loadStoredManagedProfile(std::weak_ptr<AppController> weak,
                                                          SubscriptionService* subscriptions) {
  auto stored = managedProfileStored(std::move(weak), subscriptions);
  if (!subscriptions->profileId()) co_return std::nullopt;
  co_return co_await std::move(stored);
}

QCoro::Task<StoredSubscriptionState> storedSubscription(SubscriptionService* subscriptions) {
  if (!subscriptions->stateLoaded()) {
    auto loading = subscriptions->loadState();
    co_await std::move(loading);
  }
  StoredSubscriptionState s;
  s.profileId = subscriptions->profileId();
  // Without an earlier refresh lastFetchMs keeps its initial value, so a profile id may be present
  // with no fetch time beside it.
  if (const auto last = subscriptions->lastRefresh()) s.lastFetchMs = last->toMSecsSinceEpoch();
  co_return s;
}

QCoro::Task<> rediscoverServiceHost(AppContext* context) {
  auto resolving = context->service<DomainResolver>().resolve(true);
  const std::optional<QString> host = co_await std::move(resolving);
  if (host) context->service<ApiClient>().setWorkingDomain(host);
}

GateSession::GateSession(AppContext& context, std::weak_ptr<AppController> controller, GateScreen screen)
    : context_(&context), controller_(std::move(controller)), screen_(std::move(screen)) {}

// Fills the ports of the fast start. The lambdas capture copies of the screen's functions and no
// pointer to this object, so the ports stay usable after the session object is gone.
GateSessionPorts GateSession::sessionPorts() const {
  AppContext* ctx = context_;
  SubscriptionService* subs = &ctx->service<SubscriptionService>();
  std::weak_ptr<AppController> ctrl = controller_;
  const GateScreen& screen = screen_;
  GateSessionPorts p;
  p.gateMounted = screen.mounted;
  p.hasStoredManagedConfig = [ctrl, subs] { return managedProfileStored(ctrl, subs); };
  p.storedConfigValid = [ctx, subs] { return managedConfigUsable(ctx, subs); };
  p.markPostLoginStep = [](QString step) { appLog(QStringLiteral("[post-login] step ") + step); };
  p.enterMainShell = screen.enterMainShell;
  p.showDisabled = [setPhase = screen.setPhase] { setPhase(AuthGatePhase::disabled); };
  p.refreshManagedConfigIfStale = [subs] { return subs->refreshIfNeeded(); };
  return p;
}

// Fills the ports of the post-login boot. Presence and selection both go through
// managedProfileStored, so either can forget a profile the database lost and thereby lead the boot
// to a fetch.
PostLoginPorts GateSession::postLoginPorts() const {
  SubscriptionService* subs = &context_->service<SubscriptionService>();
  std::weak_ptr<AppController> ctrl = controller_;
  const GateScreen& screen = screen_;
  PostLoginPorts p;
  p.gateShown = screen.shown;
  p.showConfigLoading = [setPhase = screen.setPhase] { setPhase(AuthGatePhase::configLoading); };
  p.showFirstRun = screen.openFirstRun;
  p.enterMainShell = screen.enterMainShell;
  p.hasStoredManagedProfile = [ctrl, subs] { return managedProfileStored(ctrl, subs); };
  p.ensureManagedProfileSelected = [ctrl, subs](bool apply) { return selectManagedProfile(ctrl, subs, apply); };
  p.loadStoredSubscription = [subs] { return storedSubscription(subs); };
  // Looks only for the file of the id it is given. Unlike hasStoredManagedProfile it does not
  // consult the profile list and forgets nothing.
  p.profileFileExists = [](qint64 id) { return profileBinFileExists(id); };
  p.fetchSubscription = [subs] { return fetchManagedConfig(subs); };
  p.startLoginFirst = screen.startLoginFirst;
  p.closeRoutesAboveFirst = screen.closeRoutesAboveFirst;
  return p;
}

LoginFirstPorts GateSession::loginFirstPorts() const {
  AppContext* ctx = context_;
  SubscriptionService* subs = &ctx->service<SubscriptionService>();
  std::weak_ptr<AppController> ctrl = controller_;
  LoginFirstPorts p;
  // The coordinator is asked at each call, so a flow that polls this port sees the phase move on
  // rather than the one at the time the ports were built.
  p.coordinatorPhase = [ctx] { return phaseOf(ctx->require<StartupCoordinator>().state()); };
  p.restartStartup = [](QString reason) { return restartStartup(std::move(reason)); };
  p.fetchSubscription = [subs] { return fetchManagedConfig(subs); };
  p.coreStatusText = [ctrl] {
    auto c = ctrl.lock();
    return c ? memberName(c->state().coreStatusProvider.value()) : QStringLiteral("unknown");
  };
  // More than one apply may be in flight, hence a count: 2 or 1 means applying, 0 means idle. A
  // controller that is gone counts as idle.
  p.isApplyingProfile = [ctrl] {
    auto c = ctrl.lock();
    return c && c->applyInFlight() > 0;
  };
  p.closeOnlyExit = screen_.exit;
  p.loginRetry = screen_.retryLoginFirst;
  p.profileOwnerSnapshot = [ctx] { return ownerSnapshot(ctx); };
  return p;
}

// Fills the ports of the first-run progress. The fetch is the same one the post-login and
// login-first ports use, so its errors arrive in the same form.
FirstRunPorts GateSession::firstRunPorts() const {
  SubscriptionService* subs = &context_->service<SubscriptionService>();
  FirstRunPorts p;
  p.fetchSubscription = [subs] { return fetchManagedConfig(subs); };
  p.progress = screen_.firstRunProgress;
  p.welcome = [setPhase = screen_.setPhase] { setPhase(AuthGatePhase::welcome); };
  p.failure = screen_.configLoadFailed;
  return p;
}

AuthGatePorts GateSession::gatePorts() const {
  AppContext* ctx = context_;
  AuthService* a = &ctx->service<AuthService>();
  SubscriptionService* subs = &ctx->service<SubscriptionService>();
  std::weak_ptr<AppController> ctrl = controller_;
  // A copy rather than this: the fast start and boot lambdas may run after the object that built
  // them is gone. They build their own ports from the copy only when the step runs.
  const GateSession session = *this;
  AuthGatePorts p;
  p.initApiClient = [ctx] { return ctx->service<ApiClient>().initialize(); };
  p.fastStartFromCachedAccount = [session] {
    return fastStartFromCachedAccount(session.context_, session.sessionPorts());
  };
  p.sessionVerdict = [a] { return storedSessionVerdict(a); };
  p.accountDisabled = [a] { return isAccountDisabled(*a); };
  p.authState = [a] { return a->authState(); };
  p.postLoginBoot = [session] { return runPostLoginBoot(session.context_, session.postLoginPorts()); };
  p.loadStoredSubscription = [ctrl, subs] { return loadStoredManagedProfile(ctrl, subs); };
  p.hasUsableApiBase = [ctx] { return ctx->service<ApiClient>().hasUsableWorkingDomain(); };
  p.probeWorkingDomain = [ctx] { return rediscoverServiceHost(ctx); };
  p.loadEndpointCatalog = [ctx] { return ctx->service<EndpointService>().init(); };
  p.initDownloadResolver = [ctx] { return ctx->service<DlEndpointResolver>().ensureLoaded(); };
  p.tunDeviceMigration = [ctx, ctrl] { return migrateTunDevice(ctx, ctrl); };
  return p;
}

void GateSession::markJustRegistered() const {
  // A failed write is ignored: the marker only picks the first screen.
  QCoro::Task<bool> write = context_->service<PreferencesStore>().setBool(QString::fromLatin1(kJustRegisteredKey), true);
  Q_UNUSED(write);
}

void GateSession::clearJustRegistered() const {
  auto& prefs = context_->service<PreferencesStore>();
  const QString key = QString::fromLatin1(kJustRegisteredKey);
  // A marker that is missing or false fails this comparison, so entering the shell without a fresh
  // registration touches no preference.
  if (prefs.getBool(key) == true) {
    QCoro::Task<bool> removal = prefs.remove(key);
    Q_UNUSED(removal);
  }
}

}  // namespace quorvex

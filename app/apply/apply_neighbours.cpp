#include "apply/apply_neighbours.h"

#include <QFile>

#include "account/auth_service.h"
#include "database/app_database.h"
#include "apply/apply_pipeline.h"
#include "foundation/app_context.h"
#include "foundation/app_version.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "profiles/profile_store_ops.h"
#include "profiles/subscription_service.h"
#include "profiles/user_rule_service.h"
#include "proxy_chain/internal_network_service.h"
#include "settings/account_scoped_keys.h"
#include "settings/controller_secret.h"
#include "state/app_controller.h"
#include "lines/line_selection_session.h"
#include "state/skipped_rules_holder.h"
#include "tun_proxy/tun_authorization.h"

namespace quorvex {

ApplyNeighbours::ApplyNeighbours(AppContext& context) : context_(context) {}

// ---- controller --------------------------------------------------------------

bool ApplyNeighbours::refuseAfterFailedAttach(const QString& what) const {
  auto c = controller();
  return c && c->refuseAfterFailedAttach(what);
}

bool ApplyNeighbours::isAttached() const {
  auto c = controller();
  return c && c->state().initProvider.value();
}

// ---- accounts ----------------------------------------------------------------

qint64 ApplyNeighbours::authGeneration() const {
  return static_cast<qint64>(context_.service<AuthService>().currentGeneration());
}

AuthState ApplyNeighbours::authState() const {
  return context_.service<AuthService>().authState();
}

// ---- subscription service ------------------------------------------------------

qint64 ApplyNeighbours::subscriptionSessionGeneration() const {
  return context_.service<SubscriptionService>().generation();
}

QCoro::Task<std::optional<QString>> ApplyNeighbours::fetchSubscription() const {
  return context_.service<SubscriptionService>().fetchSubscriptionError();
}

QCoro::Task<std::optional<qint64>> ApplyNeighbours::storedProfileId() const {
  SubscriptionService* subs = &context_.service<SubscriptionService>();
  PreferencesStore* prefs = &context_.service<PreferencesStore>();
  if (subs->profileId()) co_return subs->profileId();
  auto opening = prefs->open();
  co_await std::move(opening);
  co_return prefs->getInt(QStringLiteral("client_profile_id"));
}

QCoro::Task<std::optional<Profile>> ApplyNeighbours::ensureProfileFileReady(Profile profile) const {
  if (profile.url.isEmpty()) co_return std::nullopt;
  // A profile with its file is refreshed by the user or its update
  // interval, never by an apply.
  auto checking = profileConfigFileExists(profile.id);
  if (co_await std::move(checking)) co_return std::nullopt;
  try {
    auto updating = updateProfileFromUrl(profile);
    co_return co_await std::move(updating);
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[profiles] refetch of profile %1 failed: %2")
               .arg(profile.id)
               .arg(QString::fromUtf8(e.what())),
           LogLevel::warning);
    co_return std::nullopt;
  }
}

// ---- state holders -------------------------------------------------------------

std::optional<qint64> ApplyNeighbours::currentProfileId() const {
  auto c = controller();
  return c ? c->state().currentProfileIdProvider.value() : std::nullopt;
}

void ApplyNeighbours::setCurrentProfileId(std::optional<qint64> id) const {
  if (auto c = controller()) c->state().currentProfileIdProvider.set(id);
}

void ApplyNeighbours::setApplyPreparing(bool preparing) const {
  if (auto c = controller()) c->state().applyPreparingProvider.set(preparing);
}

std::optional<Profile> ApplyNeighbours::profile(qint64 id) const {
  auto c = controller();
  if (!c) return std::nullopt;
  for (const Profile& profile : c->state().profilesProvider.value())
    if (profile.id == id) return profile;
  return std::nullopt;
}

void ApplyNeighbours::storeProfile(Profile profile) const {
  auto c = controller();
  if (!c) return;
  QList<Profile> profiles = c->state().profilesProvider.value();
  bool replaced = false;
  for (Profile& entry : profiles)
    if (entry.id == profile.id) {
      entry = profile;
      replaced = true;
    }
  if (!replaced) profiles.append(profile);
  c->state().profilesProvider.set(std::move(profiles));
}

Config ApplyNeighbours::config() const {
  auto c = controller();
  return c ? c->state().readConfigState() : Config{};
}

bool ApplyNeighbours::realTunEnable() const {
  auto c = controller();
  return c && c->state().realTunEnableProvider.value();
}

QCoro::Task<ApplyInput> ApplyNeighbours::gatherInput(std::optional<qint64> profileId) const {
  ApplyInput input;
  input.profileId = profileId;
  input.config = config();
  // The core opens its listeners to the LAN only once the user agreed.
  if (auto c = controller(); !c || !c->state().lanShareAcknowledgedProvider.value())
    input.config.patchClashConfig.allowLan = false;
  input.realTunEnable = realTunEnable();
  input.authState = authState();
  // The user agent carries the version text of the build settings.
  input.clientVersion = applicationVersionNumber(QStringLiteral("0.0.0"));
  if (profileId) {
    // The rules the profile gets: its own added rules and the global ones,
    // less those it switched off, read on every apply (a page need not be
    // open for them to count).
    try {
      auto reading = context_.service<AppDatabase>().rulesAccessor().effectiveRulesForProfile(*profileId);
      const QList<Rule> effective = co_await std::move(reading);
      input.addedRules.assign(effective.cbegin(), effective.cend());
    } catch (...) {
      appLog(QStringLiteral("[apply] added rules not read, the shown ones are used: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
      if (auto c = controller()) {
        const auto added = c->state().profileAddedRulesProvider.member(*profileId).value();
        if (added.value) input.addedRules.assign(added.value->cbegin(), added.value->cend());
      }
    }
  }
  if (profileId) input.profile = profile(*profileId);
  // Override scripts are stored and shown, never run: the text only tells
  // whether a script profile changed.
  if (input.profile && input.profile->scriptId) {
    const SharedTask<QString> locating = AppPaths::instance().supportDirPath();
    const QString folder = co_await locating;
    QFile file(folder + QStringLiteral("/scripts/%1.js").arg(*input.profile->scriptId));
    if (file.open(QIODevice::ReadOnly)) input.scriptText = QString::fromUtf8(file.readAll());
  }
  // The service's copy: stored entries that may not become rules are gone.
  InternalNetworkService* networkService = &context_.service<InternalNetworkService>();
  auto loadingNetwork = networkService->ensureLoaded();
  co_await std::move(loadingNetwork);
  const InternalNetworkConfig network = networkService->current();
  if (!network.isEmpty()) input.internalNetwork = network.toInjectionLists();
  // Signed in, the controller stays closed whatever the overrides say, so
  // it gets no secret either.
  if (input.config.patchClashConfig.externalController == ExternalControllerStatus::open &&
      input.authState != AuthState::authenticated) {
    auto ensuring = context_.service<ControllerSecret>().ensure();
    const QString secret = co_await std::move(ensuring);
    input.controllerSecret = secret.toStdString();
  }
  co_return input;
}

QCoro::Task<LocalRulesInput> ApplyNeighbours::localRules() const {
  UserRuleService* rules = &context_.service<UserRuleService>();
  auto loading = rules->ensureLoaded();
  co_await std::move(loading);
  co_return rules->rulesForCore();
}

void ApplyNeighbours::settleLocalRules(const LocalRulesLines& compiled) const {
  context_.service<UserRuleService>().settleCompiled(compiled);
}

// ---- TUN -----------------------------------------------------------------------

QCoro::Task<bool> ApplyNeighbours::requestAdminForTun(bool enable, bool fromUpdate) const {
  TunAuthorizer* tun = tun_ ? tun_ : &context_.service<TunAuthorizationService>();
  auto asking = tun->requestAdminForTun(enable, fromUpdate, std::nullopt);
  const TunRequestResult result = co_await std::move(asking);
  if (!result.ok && !result.reason.isEmpty())
    appLog(QStringLiteral("[request-admin] TUN authorization refused the set-up: ") + result.reason,
           LogLevel::warning);
  co_return result.ok;
}

// ---- line selection ----------------------------------------------------------

SetupSelection ApplyNeighbours::selection(const QString& testUrl) const {
  SetupSelection selection;
  if (auto c = controller())
    if (const auto profile = c->derived().currentProfileProvider.value())
      for (const auto& [group, proxy] : profile->selectedMap)
        selection.selectedMap[group.toStdString()] = proxy.toStdString();
  selection.testUrl = testUrl;
  selection.floorSid = context_.service<LineSelectionSession>().sid();
  return selection;
}

qint64 ApplyNeighbours::nextSelectionSeq() const {
  return context_.service<LineSelectionSession>().nextSeq();
}

// ---- after an apply ------------------------------------------------------------

QCoro::Task<> ApplyNeighbours::updateGroups(CurrentCheck current) const {
  auto c = controller();
  if (!c) co_return;
  auto refreshing = c->updateGroups(std::move(current));
  co_await std::move(refreshing);
}

QCoro::Task<> ApplyNeighbours::updateProviders(CurrentCheck current) const {
  auto c = controller();
  if (!c) co_return;
  auto refreshing = c->refreshProviders(std::move(current));
  co_await std::move(refreshing);
}

void ApplyNeighbours::setGroupsLoading(bool loading) const {
  if (auto c = controller()) c->setLoadingFlag(loading);
}

void ApplyNeighbours::bumpCheckIp() const {
  if (auto c = controller()) c->state().checkIpNumProvider.increment();
}

void ApplyNeighbours::publishOmittedRules(std::optional<OmittedRulesNotice> notice) const {
  context_.service<SkippedRulesNoticeHolder>().publish(notice);
}

void ApplyNeighbours::showToast(const QString& text) const {
  auto c = controller();
  if (c && c->ports().showToast) c->ports().showToast(text);
}

void ApplyNeighbours::showNotice(const QString& text, bool retry) const {
  auto c = controller();
  if (!retry || !c || !c->ports().showRetryNotice) {
    showToast(text);
    return;
  }
  ApplyPipeline* pipeline = &context_.require<ApplyPipeline>();
  c->ports().showRetryNotice(text, [pipeline] {
    ApplyOptions options;
    options.force = true;
    options.silence = true;
    auto applying = pipeline->applyProfile(std::move(options));
    Q_UNUSED(applying);
  });
}

void ApplyNeighbours::pageLoadingBegin() const {
  if (auto c = controller()) c->busy().startLoading(LoadingTag::proxies);
}

void ApplyNeighbours::pageLoadingEnd() const {
  if (auto c = controller()) c->busy().finishLoading(LoadingTag::proxies);
}

void joinTunAuthorization(AppContext& context, const std::shared_ptr<AppController>& controller) {
  TunAuthorizationService& tun = context.service<TunAuthorizationService>();
  context.require<ApplyPipeline>().neighbours().useTunAuthorizer(&tun);
  std::weak_ptr<AppController> weak = controller;
  TunAuthorizationPorts& ports = tun.ports();
  ports.attachFailed = [weak] {
    auto c = weak.lock();
    return c && c->attachFailed();
  };
  ports.realTunEnabled = [weak] {
    auto c = weak.lock();
    return c && c->state().realTunEnableProvider.value();
  };
  ports.setRealTunEnabled = [weak](bool on) {
    if (auto c = weak.lock()) c->state().realTunEnableProvider.set(on);
  };
  ports.tunSwitch = [weak] {
    auto c = weak.lock();
    return c && c->state().patchClashConfigProvider.value().tun.enable;
  };
  ports.setTunSwitch = [weak](bool on) {
    auto c = weak.lock();
    if (!c) return;
    ClashConfig patch = c->state().patchClashConfigProvider.value();
    patch.tun.enable = on;
    c->state().patchClashConfigProvider.set(std::move(patch));
  };
  AuthService* auth = &context.service<AuthService>();
  ports.loggedOut = [auth] { return auth->authState() == AuthState::unauthenticated; };
  ports.sessionInvalidated = [auth] { return auth->isInvalidated(); };
  ports.authGeneration = [auth] { return static_cast<qint64>(auth->currentGeneration()); };
}

void joinHandoffOwner(AppContext& context) {
  AuthService* auth = &context.service<AuthService>();
  context.service<HandoffChannel>().setOwnerCheck([auth](qint64 authGen) {
    return authGen == static_cast<qint64>(auth->currentGeneration()) && !auth->isInvalidated();
  });
}

}  // namespace quorvex

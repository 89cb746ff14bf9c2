#include "profiles/profile_services.h"

#include "database/app_database.h"
#include "foundation/app_context.h"
#include "profiles/profile_imports.h"
#include "profiles/profile_store_ops.h"
#include "profiles/subscription_service.h"
#include "config_build/apply_pipeline.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "profiles/user_rule_service.h"
#include "state/app_controller.h"

namespace quorvex {

namespace {

struct ConnectedProfiles {
  std::unique_ptr<ProfileList> list;
};

}  // namespace

ProfileList* connectedProfileList(AppContext& context) {
  return context.service<ConnectedProfiles>().list.get();
}

void connectProfileServices(AppContext& context, std::shared_ptr<AppController> controller) {
  std::weak_ptr<AppController> weak = controller;
  StateContainer& state = controller->state();
  auto& slot = context.service<ConnectedProfiles>();
  slot.list = std::make_unique<ProfileList>(state, context.service<AppDatabase>(),
                                            [weak]() -> QCoro::Task<void> {
                                              if (auto c = weak.lock()) {
                                                auto stopping = c->updateStatus(false);
                                                co_await std::move(stopping);
                                              }
                                            });
  ProfileList* list = slot.list.get();

  auto& subs = context.service<SubscriptionService>();
  list->connect(subs.ports());
  StateContainer* holders = &state;
  subs.ports().coreStatus = [holders] { return holders->coreStatusProvider.value(); };

  auto& imports = context.service<ProfileImports>().ports();
  SubscriptionService* service = &subs;
  imports.managedProfileId = [service] { return service->profileId(); };
  imports.saveProfileAndSelectIfNone = [list](Profile p) { return list->saveProfileAndSelectIfNone(p); };
  imports.deleteProfile = [list](qint64 id) { return list->deleteProfile(id); };
  installProfileApplyHost(context);
}

void installProfileApplyHost(AppContext& context) {
  auto& pipeline = context.service<ApplyPipeline>();
  ApplyHost host = *pipeline.host();
  SubscriptionService* subs = &context.service<SubscriptionService>();
  UserRuleService* rules = &context.service<UserRuleService>();
  PreferencesStore* prefs = &context.service<PreferencesStore>();
  host.subscriptionSessionGeneration = [subs] { return subs->generation(); };
  host.fetchSubscription = [subs] { return subs->fetchSubscriptionError(); };
  host.storedProfileId = [subs, prefs]() -> QCoro::Task<std::optional<qint64>> {
    if (subs->profileId()) co_return subs->profileId();
    auto opening = prefs->open();
    co_await std::move(opening);
    co_return prefs->getInt(QStringLiteral("client_profile_id"));
  };
  host.compileLocalRules = [rules](bool hasMatchTarget) -> QCoro::Task<std::vector<std::string>> {
    auto loading = rules->ensureLoaded();
    co_await std::move(loading);
    std::vector<std::string> lines;
    // Proxy rules name the profile's final target; without one they stay out.
    for (const QString& line : rules->coreRuleLines(hasMatchTarget)) lines.push_back(line.toStdString());
    co_return lines;
  };
  host.ensureProfileFileReady = [](Profile profile) -> QCoro::Task<std::optional<Profile>> {
    if (profile.url.isEmpty()) co_return std::nullopt;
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
  };
  pipeline.setHost(std::move(host));
}

}  // namespace quorvex

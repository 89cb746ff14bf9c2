/*
 * Joins the profile services to the controller's state for as long as a controller is connected.
 * Connecting creates the ProfileList, keeps it in the context and points the ports of the
 * subscription and import services at it. Those ports hold plain pointers to the list and the
 * state, so disconnectProfileServices has to run before the controller goes away. In between,
 * other code reaches the list through connectedProfileList.
 */
#include "profiles/profile_services.h"

#include "database/app_database.h"
#include "foundation/app_context.h"
#include "profiles/profile_imports.h"
#include "profiles/profile_store_ops.h"
#include "profiles/subscription_service.h"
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

// Null before connecting and after disconnecting. The pointer is borrowed and ends with the
// connection, so it should be fetched anew rather than kept.
ProfileList* connectedProfileList(AppContext& context) {
  return context.service<ConnectedProfiles>().list.get();
}

// Without a connected list the profile is dropped and no error is raised.
QCoro::Task<> storeInConnectedProfileList(AppContext* context, Profile profile) {
  if (ProfileList* list = connectedProfileList(*context)) {
    QCoro::Task<> saving = list->upsertProfileAndPersist(std::move(profile));
    co_await std::move(saving);
  }
}

void connectProfileServices(AppContext& context, std::shared_ptr<AppController> controller) {
  // A shared pointer in the stop callback would keep the controller alive as long as the list. The
  // callback locks it for the length of the stop, and does nothing once the controller is gone.
  std::weak_ptr<AppController> weak = controller;
  StateContainer& state = controller->state();
  auto& slot = context.service<ConnectedProfiles>();
  slot.list = std::make_unique<ProfileList>(state, context.service<AppDatabase>(),
                                            [weak]() -> QCoro::Task<void> {
                                              if (auto c = weak.lock()) {
                                                auto stopping = c->stop();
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
  // Asked at each call, so a deletion is checked against the profile managed at that moment.
  imports.managedProfileId = [service] { return service->profileId(); };
  imports.saveProfileAndSelectIfNone = [list](Profile p) { return list->saveProfileAndSelectIfNone(p); };
  imports.deleteProfile = [list](qint64 id) { return list->deleteProfile(id); };
}

void disconnectProfileServices(AppContext& context) {
  if (!context.has<ConnectedProfiles>()) return;
  auto& slot = context.service<ConnectedProfiles>();
  // Makes a repeated disconnect do nothing.
  if (!slot.list) return;
  // Work of the services that outlives the controller (a sign-out still
  // clearing) finds no list and no state to write.
  auto& subs = context.service<SubscriptionService>().ports();
  subs.saveProfileAndSelectIfNone = {};
  subs.deleteProfile = {};
  // Set to a function that answers "none" rather than emptied, so it can still be called.
  subs.currentProfile = [] { return std::optional<Profile>(); };
  subs.coreStatus = {};
  auto& imports = context.service<ProfileImports>().ports();
  imports.saveProfileAndSelectIfNone = {};
  imports.deleteProfile = {};
  // Comes last, once the ports that were set to capture the list no longer do.
  slot.list.reset();
}

}  // namespace quorvex

#pragma once
// Connects the profile services to the running client: the subscription
// service, the manual imports and the profile list all work on the
// controller's state holders and the database.
//
//   controller->attach();
//   connectProfileServices(context, controller);   // after attach
//
// What belongs to floors above (the start-up coordinator's readiness and
// restart, the account's sign-in state and generation, the screens'
// messages) is left for their owners to set on the ports.
#include <qcoro/qcorotask.h>

#include <memory>

#include "models/profile.h"

namespace quorvex {

class AppContext;
class AppController;
class ProfileList;

// The profile list of the connected controller; none before the call.
ProfileList* connectedProfileList(AppContext& context);
// Stores the profile in the connected list; nothing before the call.
QCoro::Task<> storeInConnectedProfileList(AppContext* context, Profile profile);
void connectProfileServices(AppContext& context, std::shared_ptr<AppController> controller);
// Before the controller goes: the services' ports no longer reach the list
// or the controller's holders.
void disconnectProfileServices(AppContext& context);

}  // namespace quorvex

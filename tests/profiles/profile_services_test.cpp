/*
 * Sends a fetched configuration through the real subscription service, apply pipeline, controller
 * and database, and follows the profile until sign-out removes it. The controller is created and
 * attached first, then the profile services, the pipeline and the dispatch are connected to it.
 * Only after that is a configuration committed.
 */
#include "profiles/profile_services.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include "apply/apply_dispatch.h"
#include "apply/apply_neighbours.h"
#include "database/app_database.h"
#include "foundation/app_context.h"
#include "profiles/profile_store_ops.h"
#include "profiles/subscription_service.h"
#include "profiles_test_support.h"
#include "state/app_controller.h"
#include "support/controller_ports.h"
#include "support/proxy_ports.h"

namespace quorvex {
namespace {

using test::waitRethrow;

class ProfileServicesTest : public test::CoreHomeTest {};

TEST_F(ProfileServicesTest, AFetchedProfileLandsInTheControllersStateAndDatabase) {
  startCore();
  ControllerPorts ports;
  auto controller = AppController::create(home_.context(), initialAppState(Brightness::dark, 1), Config{}, test::standaloneControllerPorts(home_.context(), std::move(ports)));
  controller->attach();
  connectProfileServices(home_.context(), controller);
  // The apply above, joined as the client joins it.
  home_.context().install<ApplyPipeline>(std::make_unique<ApplyPipeline>(home_.context())).connectController(controller);
  joinSubscriptionDispatch(home_.context());
  joinHandoffOwner(home_.context());
  test::answerStandalone(home_.context().service<TunAuthorizationService>().ports());
  auto& subs = home_.context().service<SubscriptionService>();
  // Connected and initialised are set by hand, so the commit meets a controller that looks like a
  // running client.
  controller->state().coreStatusProvider.set(CoreStatus::connected);
  controller->state().initProvider.set(true);

  // The second argument is the usage information; its total of 100 must reappear on the stored
  // profile.
  const auto r = waitRethrow(subs.commitFetchedConfig(QString::fromUtf8(test::nodeConfig()),
                                                      Json{{"total", 100}}));
  ASSERT_FALSE(r.error) << r.error->toStdString();
  // Through the real apply pipeline into the development core.
  EXPECT_EQ(r.observation, ApplyObservation::applied);
  const QList<Profile> list = controller->state().profilesProvider.value();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(controller->state().currentProfileIdProvider.value(), list.front().id);
  EXPECT_EQ(list.front().subscriptionInfo->total, 100);
  // Read back through the database accessor, so a profile held only in the controller's state
  // would not pass.
  const QList<Profile> rows =
      waitRethrow(home_.context().service<AppDatabase>().profilesAccessor().profilesInOrder());
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.front().id, list.front().id);

  controller->detach();
  // Sign-out clears it from the state, the rows and the disk.
  waitRethrow(subs.clear());
  EXPECT_TRUE(controller->state().profilesProvider.value().isEmpty());
  // The list was copied before the clear, so the id is still at hand once the state is empty.
  EXPECT_FALSE(QFileInfo::exists(binPath(list.front().id)));
  EXPECT_FALSE(controller->state().currentProfileIdProvider.value().has_value());
}

}  // namespace
}  // namespace quorvex

// The notice of local rules an apply left out reaches its holder through the
// host the controller installs in the apply pipeline, and stays current only
// as the held object, under the sign-in it came from and for its profile.
#include <gtest/gtest.h>

#include "config_build/apply_records.h"
#include "state/app_controller.h"
#include "state/app_state.h"
#include "state/skipped_rules_holder.h"
#include "support/temp_home.h"
#include "support/controller_ports.h"

namespace quorvex::test {
namespace {

class SkippedNoticeWiring : public TempHomeTest {
 protected:
  void SetUp() override {
    ControllerPorts ports;
    ports.accountGeneration = [this] { return generation; };
    ports.session = [this] {
      SessionCheck check;
      check.invalidated = invalidated;
      return check;
    };
    controller = AppController::create(home_.context(), initialAppState(Brightness::light, 0), Config{}, test::standaloneControllerPorts(home_.context(), std::move(ports)));
    controller->attach();
  }
  void TearDown() override {
    if (controller) controller->detach();
  }
  // What the pipeline does once a configuration is applied.
  void applied(std::vector<std::string> lines, qint64 profile = 7) {
    holder.publish(omittedRulesNoticeOf(std::move(lines), generation, profile));
  }

  SkippedRulesNoticeHolder& holder = home_.context().service<SkippedRulesNoticeHolder>();
  qint64 generation = 3;
  bool invalidated = false;
  std::shared_ptr<AppController> controller;
};

TEST_F(SkippedNoticeWiring, AnAppliedConfigurationFillsTheHolderAndTheNextOneReplacesOrClearsIt) {
  int changes = 0;
  QObject::connect(&holder, &SkippedRulesNoticeHolder::changed, [&changes] { ++changes; });
  applied({"DOMAIN,a.test,Gone", "IP-CIDR,10.0.0.0/8,Lost,no-resolve"});
  const SkippedNoticePtr first = holder.current();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rules, (std::vector<OmittedLocalRule>{{"DOMAIN,a.test,Gone", "Gone"},
                                                         {"IP-CIDR,10.0.0.0/8,Lost,no-resolve", "Lost"}}));
  EXPECT_EQ(first->authOwner, 3);
  EXPECT_EQ(first->profileId, 7);
  EXPECT_EQ(changes, 1);

  // The same rules left out again are a new notice: the old one is over.
  applied({"DOMAIN,a.test,Gone", "IP-CIDR,10.0.0.0/8,Lost,no-resolve"});
  ASSERT_TRUE(holder.current());
  EXPECT_NE(holder.current(), first);
  EXPECT_FALSE(holder.isNoticeCurrent(first, 7));
  EXPECT_TRUE(holder.isNoticeCurrent(holder.current(), 7));

  applied({});
  EXPECT_FALSE(holder.current());
  EXPECT_EQ(changes, 3);
}

TEST_F(SkippedNoticeWiring, ANoticeIsCurrentOnlyUnderItsSignInAndForItsProfile) {
  applied({"MATCH,Gone"});
  const SkippedNoticePtr notice = holder.current();
  ASSERT_TRUE(notice);
  struct Case {
    const char* name;
    qint64 generation;
    bool invalidated;
    std::optional<qint64> profile;
    bool current;
  };
  const std::vector<Case> cases = {
      {"as applied", 3, false, 7, true},
      {"another profile", 3, false, 8, false},
      {"no profile", 3, false, std::nullopt, false},
      {"a newer sign-in", 4, false, 7, false},
      {"the sign-in invalidated", 3, true, 7, false},
  };
  for (const Case& c : cases) {
    generation = c.generation;
    invalidated = c.invalidated;
    EXPECT_EQ(holder.isNoticeCurrent(notice, c.profile), c.current) << c.name;
  }
  generation = 3;
  invalidated = false;
  // Without its controller no sign-in is known to be in force.
  controller->detach();
  controller.reset();
  EXPECT_FALSE(holder.isNoticeCurrent(notice, 7));
}

}  // namespace
}  // namespace quorvex::test

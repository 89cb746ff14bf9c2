// The lines' flows over a real controller state and preferences file: the
// user's choices stored in the current profile, the core's first choices
// adopted, the service's line maps bounded, and the failover meta owner
// storing what it must even for an answer of an ended session.
#include "lines/line_flows.h"

#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "lines/policy_refresh.h"
#include "lines/region_failover.h"
#include "platform/preferences_store.h"
#include "state/app_controller.h"
#include "support/controller_ports.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using Changes = QList<std::pair<QString, std::optional<QString>>>;
using Choices = QMap<QString, QString>;

// Holds a real controller in a temporary home. Tests put choices in with holdProfile, run a flow,
// and read the outcome back with held.
class LineFlowsTest : public TempHomeTest {
 protected:
  // clock_ is already bound when this body runs, because members are initialised before it, and
  // home_ belongs to the base class. The controller therefore runs on the same fake clock as the
  // managers in the tests.
  LineFlowsTest() {
    ControllerPorts ports;
    ports.clock = &clock_;
    controller_ = AppController::create(home_.context(), initialAppState(Brightness::dark, 1), Config{},
                                        standaloneControllerPorts(home_.context(), std::move(ports)));
  }
  // Makes a profile with these choices the sole one and the current one. Flows store into the
  // current profile, so both providers have to be set.
  void holdProfile(Choices choices) {
    Profile profile;
    profile.id = 7;
    profile.label = QStringLiteral("p");
    for (auto it = choices.begin(); it != choices.end(); ++it) profile.selectedMap.insert(it.key(), it.value());
    controller_->state().profilesProvider.set({profile});
    controller_->state().currentProfileIdProvider.set(qint64(7));
  }
  // Gives an empty map when there is no current profile, so that case looks the same as a profile
  // without choices. Copying into a QMap sorts by group, which makes comparisons independent of
  // the order of storing.
  Choices held() const {
    Choices out;
    const std::optional<Profile> profile = currentProfileOf(controller_->state());
    if (profile)
      for (const auto& [group, proxy] : profile->selectedMap) out.insert(group, proxy);
    return out;
  }
  // An absent now stands for a group for which the core reports no line. hidden is written only
  // when asked for and otherwise keeps the Group default.
  static Group selector(QString name, std::optional<QString> now, bool hidden = false,
                        GroupType type = GroupType::Selector) {
    Group group;
    group.name = std::move(name);
    group.type = type;
    group.now = std::move(now);
    if (hidden) group.hidden = true;
    return group;
  }

  FakeClock& clock_ = FakeClock::install(home_.context());
  std::shared_ptr<AppController> controller_;
};

// name becomes part of the test's name, so it may contain only letters, digits and underscores and
// must be unique in the table. In changes, a group without a line means that its choice is
// removed.
struct PersistCase {
  const char* name;
  Choices before;
  Changes changes;
  Choices after;
};

class SelectionPersistenceTest : public LineFlowsTest, public ::testing::WithParamInterface<PersistCase> {};

TEST_P(SelectionPersistenceTest, StoresTheChangesInTheCurrentProfile) {
  holdProfile(GetParam().before);
  waitRethrow(persistSelections(&home_.context(), controller_, GetParam().changes));
  EXPECT_EQ(held(), GetParam().after);
}

// Changes are merged into the stored choices: a group that is not mentioned keeps its line, as A
// does while B is dropped. Removing a group that was never stored is no error.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectionPersistenceTest,
    ::testing::Values(
        PersistCase{"a_new_line_replaces_the_old", {{"A", "a1"}}, {{"A", QString("a2")}}, {{"A", "a2"}}},
        PersistCase{"the_same_line_keeps_the_choice", {{"A", "a1"}}, {{"A", QString("a1")}}, {{"A", "a1"}}},
        PersistCase{"no_line_drops_the_group", {{"A", "a1"}, {"B", "b1"}}, {{"B", std::nullopt}}, {{"A", "a1"}}},
        PersistCase{"dropping_an_unknown_group_changes_nothing", {{"A", "a1"}}, {{"Z", std::nullopt}}, {{"A", "a1"}}},
        PersistCase{"several_groups_at_once", {}, {{"A", QString("a1")}, {"C", QString("c1")}}, {{"A", "a1"}, {"C", "c1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineFlowsTest, WithoutACurrentProfileNothingIsStored) {
  holdProfile({{"A", "a1"}});
  // The profile stays in the list and only the current id is cleared, so a store that picked any
  // profile it found would be noticed.
  controller_->state().currentProfileIdProvider.set(std::nullopt);
  waitRethrow(persistSelection(&home_.context(), controller_, QStringLiteral("A"), QStringLiteral("a2")));
  ASSERT_EQ(controller_->state().profilesProvider.value().size(), 1);
  // Read from the list directly, because held() gives nothing without a current profile.
  EXPECT_EQ(controller_->state().profilesProvider.value().first().selectedMap.value("A"), QStringLiteral("a1"));
}

TEST_F(LineFlowsTest, OnlyVisibleSelectorsWithoutAChoiceAdoptTheCoresLine) {
  // Of the five groups below only Fresh qualifies. Chosen already has the user's line, Hidden is
  // not visible, Auto is not a selector, and Empty has no line to adopt.
  holdProfile({{"Chosen", "mine"}});
  controller_->state().groupsProvider.set({selector("Chosen", QString("core")), selector("Fresh", QString("core-1")),
                                           selector("Hidden", QString("core-2"), true),
                                           selector("Auto", QString("core-3"), false, GroupType::URLTest),
                                           selector("Empty", std::nullopt)});
  RegionFailoverManager manager(clock_, {});
  // While an apply is prepared the groups may still be another profile's.
  controller_->state().applyPreparingProvider.set(true);
  adoptCoreChoices(&home_.context(), controller_, &manager);
  EXPECT_EQ(held(), (Choices{{"Chosen", "mine"}}));
  controller_->state().applyPreparingProvider.set(false);
  // The same call now takes effect, so the earlier one was held back by the flag and not by the
  // groups.
  adoptCoreChoices(&home_.context(), controller_, &manager);
  EXPECT_EQ(held(), (Choices{{"Chosen", "mine"}, {"Fresh", "core-1"}}));
}

TEST(BoundedLineMaps, KeepOnlyNamedEntriesAndKnownProtocols) {
  const QString longName(300, u'n');
  // An empty name or an id of 0 drops the entry, while a name of 300 characters is cut to 256 and
  // kept with its id.
  EXPECT_EQ(boundedLineMap({{"a", 1}, {"", 2}, {"b", 0}, {longName, 3}}),
            (std::vector<std::pair<QString, qint64>>{{"a", 1}, {longName.left(256), 3}}));
  // The protocol is trimmed before it is compared, so " vmess " is stored as "vmess"; "http" is
  // not among the accepted ones and its line is dropped.
  EXPECT_EQ(boundedProtocolMap({{"a", " vmess "}, {"b", "http"}, {"", "ss"}, {"c", "anytls"}}),
            (std::vector<std::pair<QString, QString>>{{"a", "vmess"}, {"c", "anytls"}}));
  std::vector<std::pair<QString, qint64>> many;
  // Ids start at 1 because an id of 0 would be dropped for another reason, and the cut from 2100
  // to 2000 must come from the size limit alone.
  for (int i = 0; i < 2100; ++i) many.emplace_back(QString::number(i), i + 1);
  EXPECT_EQ(boundedLineMap(many).size(), 2000u);
}

TEST(LineRecommendationInputs, TheSevereEventNamesTheLineMovedToOnlyWhenItIsAnother) {
  const QHash<QString, qint64> ids{{"HK 01", 11}};
  // The event lists the reason, the group, the failed line's id and name, and last the line the
  // group is on now. The id map is passed along unchanged.
  const PendingRecommendation moved = recommendationFor({"no_candidate", "G", 11, "HK 01", "JP 02"}, ids);
  EXPECT_EQ(moved.failedOverTo, std::optional<QString>("JP 02"));
  EXPECT_EQ(moved.lineProxy, "HK 01");
  EXPECT_EQ(moved.lineIdByProxy, ids);
  // A group still on the failed line, or one with an empty target, has not moved, so no other line
  // is named.
  EXPECT_EQ(recommendationFor({"hit_24h_cap", "G", 11, "HK 01", "HK 01"}, ids).failedOverTo, std::nullopt);
  EXPECT_EQ(recommendationFor({"hit_24h_cap", "G", 11, "HK 01", ""}, ids).failedOverTo, std::nullopt);
}

TEST(LineRecommendationInputs, TheFreshestDelayIsTheSmallestConfirmedMeasurement) {
  // For L the table holds 300, 120, 0 and 80. The 0 of u3 is a failure and u4 is turned down by
  // the filter, which leaves 120 as the smallest. The 50 belongs to M and must not leak in.
  const DelayTable table{{"u1", {{"L", 300}, {"M", 50}}}, {"u2", {{"L", 120}}}, {"u3", {{"L", 0}}}, {"u4", {{"L", 80}}}};
  // u4's measurement is no fresh success; u3's is a failure.
  const auto recent = [](const QString& url) { return url != QStringLiteral("u4"); };
  EXPECT_EQ(freshestDelayOf(table, "L", recent), std::optional<int>(120));
  // A line that was never measured and a line whose addresses are all turned down both give no
  // value, not 0.
  EXPECT_EQ(freshestDelayOf(table, "N", recent), std::nullopt);
  EXPECT_EQ(freshestDelayOf(table, "L", [](const QString&) { return false; }), std::nullopt);
}

TEST(LineRecommendationInputs, ASwitchAwayCountsUntilItsTimeAndOnlyForAKnownLine) {
  LineRecommendationState state;
  state.switchedAwayUntil.insert(11, 5000);
  const QString stored = writeLineRecommendationState(state);
  EXPECT_TRUE(switchedAwayRecently(stored, 11, 4999));
  EXPECT_FALSE(switchedAwayRecently(stored, 11, 5000));
  EXPECT_FALSE(switchedAwayRecently(stored, 12, 1000));
  EXPECT_FALSE(switchedAwayRecently(stored, 0, 1000));
  EXPECT_FALSE(switchedAwayRecently(QStringLiteral("not json"), 11, 1000));
}

// Adds the preferences and, on request, the services of the lines. Tests that leave out
// installLines show what happens while the lines are down.
class FailoverMetaTest : public LineFlowsTest {
 protected:
  void SetUp() override {
    prefs_ = &home_.context().service<PreferencesStore>();
    waitRethrow(prefs_->open());
  }
  // The raw pointer and the coordinator's reference are taken while the local pointer still owns
  // the manager. Moving the ownership into the context afterwards does not move the object, so
  // both stay valid; installing the manager first would leave nothing to dereference here.
  void installLines() {
    auto manager = std::make_unique<RegionFailoverManager>(clock_, RegionFailoverPorts{});
    manager_ = manager.get();
    home_.context().install<PolicyRefreshCoordinator>(
        std::make_unique<PolicyRefreshCoordinator>(*manager, clock_, *prefs_, PolicyRefreshPorts{}));
    home_.context().install<RegionFailoverManager>(std::move(manager));
  }
  // The entry with the empty name is there to be dropped: the manager is expected to end up with
  // HK 01 alone.
  static ApiMeta meta() {
    ApiMeta m;
    m.failoverKillSwitch = true;
    m.proxyToLineIdMap = std::vector<std::pair<QString, qint64>>{{"HK 01", 11}, {"", 12}};
    return m;
  }
  PreferencesStore* prefs_ = nullptr;
  RegionFailoverManager* manager_ = nullptr;
};

TEST_F(FailoverMetaTest, AnEndedSessionsAnswerIsStoredButNotTakenByTheManager) {
  installLines();
  ApiMetaAnswer answer;
  // The kill switch has to reach the preferences even so, while the manager's line map must stay
  // empty.
  answer.generationActive = false;
  waitRethrow(takeFailoverMeta(&home_.context(), meta(), answer));
  EXPECT_EQ(prefs_->getBool(policy_keys::killSwitch), std::optional<bool>(true));
  EXPECT_TRUE(manager_->lineIdByProxy().isEmpty());

  // The same meta is sent again with only this flag changed, so the flag alone decides whether the
  // manager takes it.
  answer.generationActive = true;
  waitRethrow(takeFailoverMeta(&home_.context(), meta(), answer));
  EXPECT_EQ(manager_->lineIdByProxy(), (QHash<QString, qint64>{{"HK 01", 11}}));
}

TEST_F(FailoverMetaTest, WithTheLinesTakenDownNothingIsStored) {
  // installLines is not called, and the missing stored value shows that the answer was skipped as
  // a whole, not stored as false.
  waitRethrow(takeFailoverMeta(&home_.context(), meta(), ApiMetaAnswer{}));
  EXPECT_EQ(prefs_->getBool(policy_keys::killSwitch), std::nullopt);
}

TEST_F(FailoverMetaTest, TheBootWaitsForASignedInUser) {
  installLines();
  bool latencyStarted = false;
  // Nobody is signed in here. The boot must still finish, with neither the manager nor the latency
  // callback started.
  waitRethrow(bootFailover(&home_.context(), [&latencyStarted] { latencyStarted = true; }));
  EXPECT_FALSE(manager_->started());
  EXPECT_FALSE(latencyStarted);
}


// The page's failover switch: stored first, and the manager takes it only
// from the stored value, so the next start shows what the manager ran.
TEST_F(LineFlowsTest, TheFailoverSwitchIsStoredBeforeTheManagerTakesIt) {
  RegionFailoverManager manager(clock_, {});
  PreferencesStore& prefs = home_.context().service<PreferencesStore>();
  // Both directions are run, so whatever the value was before, at least one pass has to change it.
  // The stored value and the manager's are compared after each.
  for (bool on : {false, true}) {
    EXPECT_TRUE(waitRethrow(saveFailoverUserToggle(&prefs, &manager, on)));
    EXPECT_EQ(prefs.getBool(policy_keys::userToggle), on);
    EXPECT_EQ(manager.userEnabled(), on);
  }
}

// Before the lines stand (or without a group and a line to go to) the
// diagnosis page's check says why, and its switch changes nothing.
TEST_F(LineFlowsTest, WithoutTheLinesTheCheckSaysWhyAndTheSwitchChangesNothing) {
  AppContext* context = &home_.context();
  // No line services are installed yet, so the answer must be the unavailable kind with a title
  // and a message that the page can show.
  const LineHealthResult none = waitRethrow(checkCurrentLine(context, {}, [] { return false; }));
  EXPECT_EQ(none.kind, LineHealthKind::unavailable);
  EXPECT_FALSE(none.title.isEmpty());
  EXPECT_FALSE(none.message.isEmpty());
  EXPECT_FALSE(waitRethrow(switchToSuggestedLine(context, QStringLiteral("Proxy"), 1, 2, QStringLiteral("JP-02"))));
  // With the coordinator in place, a refusal in the rows below can no longer come from its
  // absence; each row leaves out either the group or the line.
  context->install<LineSwitchCoordinator>(std::make_unique<LineSwitchCoordinator>(clock_, LineSwitchPorts{}));
  struct Case {
    const char* name;
    std::optional<QString> group;
    std::optional<QString> line;
  };
  const Case cases[] = {{"no group", std::nullopt, QStringLiteral("JP-02")},
                        {"no line", QStringLiteral("Proxy"), std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(waitRethrow(switchToSuggestedLine(context, c.group, 1, 2, c.line)));
    EXPECT_TRUE(held().isEmpty());
  }
}

}  // namespace
}  // namespace quorvex::test

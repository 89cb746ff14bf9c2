// The automatic delay test of the proxies page: 300 ms after the shown group
// settles, once for changes that come quicker, the first group in tab style
// and the profile's current group in list style.
#include "proxies_fixture.h"
#include "screens/proxies/proxies_page.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

class ProxiesAutoTestTest : public ScreenTest {
 protected:
  std::unique_ptr<ProxiesPage> makePage() {
    auto page = std::make_unique<ProxiesPage>(state, derived, ports, window.get(), clock);
    settle();
    return page;
  }
  void setStyle(ProxiesType type) {
    ProxiesStyleProps style = state.proxiesStyleSettingProvider.value();
    style.type = type;
    state.proxiesStyleSettingProvider.set(style);
    settle();
  }
  void setCurrentGroup(const QString& name) {
    QList<Profile> profiles = state.profilesProvider.value();
    profiles.first().currentGroupName = name;
    state.profilesProvider.set(profiles);
    settle();
  }
  QStringList tests;
  ProxiesPorts ports{
      .autoDelayTest = [this](QString group, QStringList nodes, QString) {
        tests << group + ":" + QString::number(nodes.size());
      },
  };
};

TEST_F(ProxiesAutoTestTest, GroupChangesWithinTheWaitStartOneTest) {
  state.groupsProvider.set({group("A", GroupType::Selector, 3), group("B", GroupType::Selector, 2)});
  auto page = makePage();
  clock->advance(299ms);
  EXPECT_TRUE(tests.isEmpty());
  // The first group changes twice before the wait is over.
  state.groupsProvider.set({group("B", GroupType::Selector, 2), group("A", GroupType::Selector, 3)});
  settle();
  clock->advance(200ms);
  state.groupsProvider.set({group("C", GroupType::Selector, 4), group("A", GroupType::Selector, 3)});
  settle();
  clock->advance(299ms);
  EXPECT_TRUE(tests.isEmpty());
  clock->advance(1ms);
  EXPECT_EQ(tests, QStringList{"C:4"});
  // A change of another group leaves the shown one alone.
  state.groupsProvider.set({group("C", GroupType::Selector, 4), group("D", GroupType::Selector, 1)});
  settle();
  clock->advance(1s);
  EXPECT_EQ(tests, QStringList{"C:4"});
}

TEST_F(ProxiesAutoTestTest, ListStyleFollowsTheProfilesCurrentGroup) {
  state.groupsProvider.set({group("A", GroupType::Selector, 3), group("B", GroupType::Selector, 2)});
  auto page = makePage();
  clock->advance(1s);
  ASSERT_EQ(tests, QStringList{"A:3"});
  tests.clear();

  setStyle(ProxiesType::list);
  clock->advance(1s);
  EXPECT_TRUE(tests.isEmpty());  // no current group in the profile yet
  setCurrentGroup("B");
  clock->advance(1s);
  EXPECT_EQ(tests, QStringList{"B:2"});
  // A current group the groups do not have starts nothing.
  setCurrentGroup("Gone");
  clock->advance(1s);
  EXPECT_EQ(tests, QStringList{"B:2"});
}

}  // namespace
}  // namespace quorvex::test

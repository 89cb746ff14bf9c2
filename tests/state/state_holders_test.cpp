// The change rules of the state holders, their seeding from AppState and the
// stored settings, keyed holders and delays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "state/state_container.h"
#include "state/state_test_support.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

TEST(StateHoldersTest, AStoreNotifiesOnlyWhenItsChangeRuleSaysSo) {
  StateContainer state;
  Notifications page(state.currentPageLabelProvider);
  state.currentPageLabelProvider.set(PageLabel::dashboard);  // the same label again
  state.currentPageLabelProvider.set(PageLabel::proxies);
  EXPECT_EQ(page.count, 1);

  Notifications settings(state.appSettingProvider);
  AppSettingProps props = state.appSettingProvider.value();
  state.appSettingProvider.set(props);  // equal field by field
  props.openLogs = true;
  state.appSettingProvider.set(props);
  EXPECT_EQ(settings.count, 1);

  // A plain list holder notifies on every store, even of an equal list.
  Notifications groups(state.groupsProvider);
  state.groupsProvider.set({});
  state.groupsProvider.set({});
  EXPECT_EQ(groups.count, 2);

  // Profiles compare element by element.
  Notifications profiles(state.profilesProvider);
  Profile profile;
  profile.id = 3;
  state.profilesProvider.set({profile});
  state.profilesProvider.set({profile});
  profile.label = QStringLiteral("renamed");
  state.profilesProvider.set({profile});
  EXPECT_EQ(profiles.count, 2);

  // Integers that may be none: none equals only none.
  Notifications id(state.currentProfileIdProvider);
  state.currentProfileIdProvider.set(std::nullopt);
  state.currentProfileIdProvider.set(0);
  state.currentProfileIdProvider.set(0);
  EXPECT_EQ(id.count, 1);
}

TEST(StateHoldersTest, NotANumberAlwaysNotifiesARealHolder) {
  StateContainer state;
  Notifications width(state.sideWidthProvider);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  state.sideWidthProvider.set(0.0);
  state.sideWidthProvider.set(nan);
  state.sideWidthProvider.set(nan);
  EXPECT_EQ(width.count, 2);
  EXPECT_TRUE(std::isnan(state.sideWidthProvider.value()));

  // Inside a record a NaN equals a NaN: no second notification.
  Notifications window(state.windowSettingProvider);
  WindowProps props;
  props.width = nan;
  state.windowSettingProvider.set(props);
  state.windowSettingProvider.set(props);
  EXPECT_EQ(window.count, 1);
}

TEST(StateHoldersTest, ListenersSeeThePreviousValueAndCanFireAtOnce) {
  StateContainer state;
  QList<std::pair<int, int>> seen;
  auto handle = state.sortNumProvider.listen(
      [&](const int& prev, const int& next) {
        seen.append({prev, next});
      },
      true);
  EXPECT_EQ(state.sortNumProvider.increment(), 0);
  EXPECT_EQ(state.sortNumProvider.increment(), 1);
  EXPECT_EQ(seen, (QList<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 2}}));
  handle.reset();
  state.sortNumProvider.increment();
  EXPECT_EQ(seen.size(), 3);

  // A transform answering none keeps the value.
  state.patchClashConfigProvider.updateOrKeep(
      [](const ClashConfig&) { return std::optional<ClashConfig>(); });
  state.patchClashConfigProvider.updateOrKeep([](ClashConfig c) {
    c.mixedPort = 7999;
    return std::optional<ClashConfig>(c);
  });
  EXPECT_EQ(state.patchClashConfigProvider.value().mixedPort, 7999);
}

// A watcher that throws while the groups change (the sign-out's clear, say)
// must not reach Qt's property machinery: the store goes through, every
// other watcher hears, and the holders derived from the groups keep
// following them afterwards.
TEST(StateHoldersTest, AThrowingWatcherOrComputationIsContainedAndTheRestStillFollows) {
  LogCapture logs;
  StateContainer state;
  DerivedHolder<int> count(QStringLiteral("count"), [&] { return int(state.groupsProvider.value().size()); });
  DerivedHolder<int> doubled(QStringLiteral("doubled"), [&] {
    if (count.value() == 3) throw std::runtime_error("three is refused");
    return count.value() * 2;
  });
  ListenHandle throwing = doubled.listen([](const int&, const int& next) {
    if (next == 0) throw std::runtime_error("gone view");
  });
  int heard = 0;
  ListenHandle after = state.groupsProvider.listen([&](const QList<Group>&, const QList<Group>&) { ++heard; });
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    QList<Group> groups(round == 3 ? 3 : 1);
    EXPECT_NO_THROW(state.groupsProvider.set(groups));
    EXPECT_EQ(count.value(), groups.size());
    // Three is refused: the last value (of the cleared groups) stays.
    EXPECT_EQ(doubled.value(), round == 3 ? 0 : 2);
    EXPECT_NO_THROW(state.groupsProvider.set({}));
    EXPECT_EQ(count.value(), 0);
    EXPECT_EQ(doubled.value(), 0);
  }
  EXPECT_EQ(heard, 8);
  EXPECT_TRUE(logs.contains("[state] a watcher of doubled threw (contained): gone view"));
  EXPECT_TRUE(logs.contains("[state] the computation of doubled threw (contained): three is refused"));
}

// A derived holder whose new value makes it read more holders than it ever
// read before, told of it through a holder it read beyond its first four:
// the toolkit moves its list of dependencies while the notification still
// walks it. Every count of extra reads still notifies once and follows.
TEST(StateHoldersTest, AComputationThatReadsMoreHoldersThanBeforeStillNotifies) {
  for (int extra : {0, 1, 2, 4, 12, 40}) {
    SCOPED_TRACE(extra);
    std::vector<std::unique_ptr<StateHolder<int>>> fixed;
    for (int i = 0; i < 4 + extra; ++i)
      fixed.push_back(std::make_unique<StateHolder<int>>(QStringLiteral("fixed"), 1));
    StateHolder<int> source(QStringLiteral("source"), 1);
    DerivedHolder<int> middle(QStringLiteral("middle"), [&] { return source.value() * 2; });
    DerivedHolder<int> sum(QStringLiteral("sum"), [&] {
      int out = 0;
      for (int i = 0; i < 4; ++i) out += fixed[i]->value();
      const int m = middle.value();
      // Only once the source is cleared are the other holders read.
      if (m == 0)
        for (std::size_t i = 4; i < fixed.size(); ++i) out += fixed[i]->value();
      return m * 1000 + out;
    });
    int heard = 0;
    ListenHandle watch = sum.listen([&](const int&, const int&) { ++heard; });
    ASSERT_EQ(sum.value(), 2004);
    source.set(0);
    EXPECT_EQ(sum.value(), 4 + extra);
    EXPECT_EQ(heard, 1);
    fixed.back()->set(2);
    EXPECT_EQ(sum.value(), 5 + extra);
    EXPECT_EQ(heard, 2);
  }
}

TEST(StateHoldersTest, StartUpValuesComeFromAppStateAndTheStoredSettings) {
  const AppState app = initialAppState(Brightness::light, 42);
  EXPECT_EQ(app.logs.cap(), 1000);
  EXPECT_EQ(app.requests.cap(), 1000);
  EXPECT_EQ(app.traffics.cap(), 30);
  EXPECT_EQ(app.coreStatus, CoreStatus::connecting);

  Config config;
  config.currentProfileId = 9;
  config.excludeSSIDs = {QStringLiteral("home")};
  config.patchClashConfig.mixedPort = 7999;
  StateContainer state(app, config);
  EXPECT_EQ(state.versionProvider.value(), 42);
  EXPECT_EQ(state.systemBrightnessProvider.value(), Brightness::light);
  EXPECT_EQ(state.coreStatusProvider.value(), CoreStatus::connecting);
  EXPECT_EQ(state.logsProvider.value(), app.logs);  // the very list object
  EXPECT_EQ(state.readConfigState(), config);

  // Made without start-up values, the holders take their own initial values.
  StateContainer own;
  EXPECT_EQ(own.coreStatusProvider.value(), CoreStatus::disconnected);
  EXPECT_EQ(own.requestsProvider.value().cap(), 2000);
  EXPECT_EQ(own.trafficsProvider.value().cap(), 600);
  EXPECT_EQ(own.logsProvider.value().cap(), 1000);
  EXPECT_EQ(own.readConfigState(), Config());
}

TEST(StateHoldersTest, AppStateComparesFieldsByValueAndBuffersByIdentity) {
  const AppState a = initialAppState(Brightness::dark, 1);
  AppState b = a;  // the same buffer objects
  EXPECT_TRUE(b == a);
  b.logs = a.logs.sharedCopy();  // other object, same entries
  EXPECT_FALSE(b == a);

  AppState c = a;
  AppState d = a;
  c.sideWidth = std::numeric_limits<double>::quiet_NaN();
  d.sideWidth = c.sideWidth;
  EXPECT_TRUE(c == d);
  d.delayMap[QStringLiteral("u")][QStringLiteral("p")] = 1;
  EXPECT_FALSE(c == d);
}

TEST(StateHoldersTest, KeyedHoldersAreOnePerKeyWithTheirOwnNames) {
  StateContainer state;
  auto& profiles = state.loadingProvider.member(LoadingTag::profiles);
  EXPECT_EQ(&profiles, &state.loadingProvider.member(LoadingTag::profiles));
  EXPECT_NE(&profiles, &state.loadingProvider.member(LoadingTag::proxies));
  EXPECT_EQ(profiles.name(), QStringLiteral("loadingProvider(LoadingTag.profiles)"));

  auto& provider = state.isUpdatingProvider.member(QStringLiteral("provider_7"));
  auto& profile = state.isUpdatingProvider.member(QStringLiteral("profile_7"));
  provider.set(true);
  EXPECT_FALSE(profile.value());
  EXPECT_EQ(state.profileAddedRulesProvider.member(3).name(),
            QStringLiteral("profileAddedRulesProvider(3)"));
  EXPECT_EQ(familyMemberName(QStringLiteral("getDelayProvider"),
                             std::make_tuple(QStringLiteral("HK"), std::optional<QString>())),
            QStringLiteral("getDelayProvider(HK, null)"));

  // A new set always notifies.
  Notifications selected(state.selectedItemsProvider.member(QStringLiteral("rules")));
  state.selectedItemsProvider.member(QStringLiteral("rules")).set({});
  EXPECT_EQ(selected.count, 1);
}

TEST(StateHoldersTest, DelaysAreStoredOnceAndPassiveFailuresNever) {
  StateContainer state;
  const QString url = QStringLiteral("https://t.example/generate_204");
  Notifications delays(state.delayDataSourceProvider);

  struct Case {
    std::optional<int> delay;
    DelaySource source;
    bool stored;
    int notifications;  // total after the case
  };
  const Case cases[] = {
      {120, DelaySource::manual, true, 1},
      {120, DelaySource::manual, true, 1},             // the same delay: nothing changes
      {std::nullopt, DelaySource::passive, false, 1},  // a passive failure is never stored
      {0, DelaySource::passive, false, 1},
      {std::nullopt, DelaySource::manual, true, 2},  // an active failure is
      {80, DelaySource::passive, true, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(state.setDelay(url, QStringLiteral("HK"), c.delay, c.source), c.stored);
    EXPECT_EQ(delays.count, c.notifications);
  }
  EXPECT_EQ(state.delayDataSourceProvider.value().value(url).value(QStringLiteral("HK")), 80);

  // Line selection may hold a fresher result back, or adjust the delay.
  DelayAdjustment adjustment{[](const QString&, const QString&) { return false; },
                             [](const QString&, int d) { return d + 1; }};
  state.setDelay(url, QStringLiteral("JP"), 50, DelaySource::manual, adjustment);
  EXPECT_EQ(state.delayDataSourceProvider.value().value(url).value(QStringLiteral("JP")), 51);
  adjustment.fresherPending = [](const QString&, const QString&) { return true; };
  EXPECT_FALSE(state.setDelay(url, QStringLiteral("JP"), 10, DelaySource::passive, adjustment));
}

TEST(StateHoldersTest, ALoadedProviderReplacesOnlyItsOwnEntry) {
  ExternalProvider a{QStringLiteral("a"), QStringLiteral("Proxy"), std::nullopt, 1,
                     std::nullopt,        QStringLiteral("HTTP"),  QDateTime()};
  ExternalProvider b = a;
  b.name = QStringLiteral("b");
  ExternalProvider loaded = b;
  loaded.count = 9;
  const auto replaced = replaceProviderByName({a, b}, loaded);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, (QList<ExternalProvider>{a, loaded}));
  ExternalProvider unknown = a;
  unknown.name = QStringLiteral("c");
  EXPECT_FALSE(replaceProviderByName({a, b}, unknown));
}

}  // namespace
}  // namespace quorvex::test

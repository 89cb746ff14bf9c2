// Derived holders: the rules they apply and that they recompute, and tell
// their watchers, only when what they read changes.
#include "state/derived_state.h"

#include <gtest/gtest.h>

#include <limits>

#include "state/group_rules.h"
#include "state/state_test_support.h"

namespace quorvex::test {
namespace {

// The type defaults to a plain proxy; the nested group test passes URLTest for the member that
// stands for group B.
Proxy node(const QString& name, const QString& type = QStringLiteral("Shadowsocks")) {
  return Proxy{name, type, std::nullopt};
}

// Leaving out `now` gives a group with no selection of its own. Fields not taken here, such as
// `hidden` and `testUrl`, keep their defaults until a test sets them on the result.
Group group(const QString& name, GroupType type, QList<Proxy> members,
            std::optional<QString> now = std::nullopt) {
  Group g;
  g.name = name;
  g.type = type;
  g.all = std::move(members);
  g.now = std::move(now);
  return g;
}

// Counters inside the compute functions tell a recomputation apart from a notification. The chain
// is patch to mode to isGlobal, and each link should pass on only a result that differs from its
// last one.
TEST(DerivedStateTest, AProjectionRecomputesItsReadersOnlyWhenTheFieldChanges) {
  StateHolder<ClashConfig> patch(QStringLiteral("patch"), ClashConfig{});
  int projections = 0;
  int readers = 0;
  DerivedHolder<Mode> mode(QStringLiteral("mode"), [&] {
    ++projections;
    return patch.value().mode;
  });
  DerivedHolder<bool> isGlobal(QStringLiteral("isGlobal"), [&] {
    ++readers;
    return mode.value() == Mode::global;
  });
  Notifications told(isGlobal);
  ClashConfig next = patch.value();
  next.mixedPort = 7999;  // another field
  patch.set(next);
  // Two projections are the first computation and the one after the port change. That second one
  // gives the same mode, so isGlobal stays at its single first run.
  EXPECT_EQ(projections, 2);
  EXPECT_EQ(readers, 1);
  next.mode = Mode::global;
  patch.set(next);
  // The projected mode now differs, so the reader runs a second time, and its answer goes from
  // false to true, which is the first thing the watcher hears.
  EXPECT_EQ(readers, 2);
  EXPECT_EQ(told.count, 1);
  next.mode = Mode::direct;  // true to false
  patch.set(next);
  EXPECT_EQ(readers, 3);
  EXPECT_EQ(told.count, 2);
  next.mode = Mode::rule;  // false again: recomputed, nobody told
  patch.set(next);
  // Moving from direct to rule changes the mode but leaves isGlobal false, so the count stays at
  // the two real flips, false to true and true to false.
  EXPECT_EQ(told.count, 2);
}

// Both selections read the same record through different fields, so one update can show that a
// watcher hears of its own field and not of its neighbour's.
TEST(DerivedStateTest, ASelectionOfOneFieldIgnoresTheRestOfTheRecord) {
  StateContainer state;
  auto mode = selectField(state.patchClashConfigProvider, &ClashConfig::mode);
  auto tun =
      selectFrom(state.patchClashConfigProvider, [](const ClashConfig& c) { return c.tun.enable; });
  // The selecting helpers return handles that are dereferenced here, so the watchers are attached
  // to the derived holders and not to the record they read.
  Notifications modes(*mode);
  Notifications tuns(*tun);
  state.patchClashConfigProvider.update([](ClashConfig c) {
    c.mixedPort = 1234;
    return c;
  });
  // Counts can't go below zero, so a sum of zero proves that neither watcher was told of the port
  // change.
  EXPECT_EQ(modes.count + tuns.count, 0);
  state.patchClashConfigProvider.update([](ClashConfig c) {
    c.mode = Mode::direct;
    return c;
  });
  EXPECT_EQ(modes.count, 1);
  EXPECT_EQ(tuns.count, 0);
  EXPECT_EQ(mode->value(), Mode::direct);
}

// Three rules meet here: the mode decides which groups are listed, hidden groups and one kind of
// member are left out, and a changed selection alone must not disturb those who watch the list.
TEST(DerivedStateTest, GroupsShownFollowTheModeAndIgnoreSelectionChanges) {
  StateContainer state;
  DerivedState derived(state);
  Group hidden = group(QStringLiteral("hidden"), GroupType::Selector, {node(QStringLiteral("a"))});
  // This group is shown in none of the modes below, although in rule mode it would otherwise stand
  // beside Proxy as an ordinary selector.
  hidden.hidden = true;
  // Proxy carries three members that try the member filter: `_e12_exit` should go, while
  // `e12_exit` has no leading underscore and `x_e12_` holds the marker away from the front, so
  // both should stay.
  const QList<Group> groups = {
      group(QStringLiteral("GLOBAL"), GroupType::Selector, {node(QStringLiteral("Proxy"))}),
      group(QStringLiteral("Proxy"), GroupType::Selector,
            {node(QStringLiteral("_e12_exit")), node(QStringLiteral("e12_exit")),
             node(QStringLiteral("x_e12_"))},
            QStringLiteral("e12_exit")),
      hidden};
  state.groupsProvider.set(groups);

  // Reads the holder anew at each call, so every pass of the loop sees the list for the mode it
  // has just set.
  auto names = [&] {
    QStringList out;
    for (const Group& g : derived.currentGroupsStateProvider.value().value) out << g.name;
    return out;
  };
  struct Case {
    Mode mode;
    QStringList shown;
  };
  // Rule mode leaves out GLOBAL, global mode puts it first in the order of the source list, and
  // direct mode shows no group at all.
  for (const Case& c : {Case{Mode::rule, {"Proxy"}}, Case{Mode::global, {"GLOBAL", "Proxy"}},
                        Case{Mode::direct, {}}}) {
    state.patchClashConfigProvider.update([&](ClashConfig p) {
      p.mode = c.mode;
      return p;
    });
    EXPECT_EQ(names(), c.shown) << enumText(c.mode).toStdString();
  }
  // The loop ends in direct mode, where the list is empty. Going back to rule mode makes Proxy the
  // first entry again, which the `value[0]` below depends on.
  state.patchClashConfigProvider.update([](ClashConfig p) {
    p.mode = Mode::rule;
    return p;
  });
  const QList<Proxy> members = derived.currentGroupsStateProvider.value().value[0].all;
  ASSERT_EQ(members.size(), 2);  // the entry-address copy is gone
  EXPECT_EQ(members[0].name, QStringLiteral("e12_exit"));
  EXPECT_EQ(members[1].name, QStringLiteral("x_e12_"));

  // Both watchers start after the mode changes above, so their counts cover only the two group
  // updates that follow.
  Notifications shown(derived.currentGroupsStateProvider);
  Notifications tray(derived.trayStateProvider);
  QList<Group> reselected = groups;
  // Index 1 is Proxy. Its selection moves from `e12_exit` to `x_e12_` while the members stay the
  // same, so the shown list compares equal to the last one.
  reselected[1].now = QStringLiteral("x_e12_");
  state.groupsProvider.set(reselected);  // only a selection changed
  EXPECT_EQ(shown.count, 0);
  EXPECT_EQ(tray.count, 0);
  // The selection is still seen through the family holders.
  EXPECT_EQ(derived.getSelectedProxyNameProvider.member(QStringLiteral("Proxy")).value(),
            std::optional<QString>(QStringLiteral("x_e12_")));
  // This takes `x_e12_` out of Proxy, a member the filter lets through, so the shown list really
  // differs and its watcher is told once.
  reselected[1].all.removeLast();
  state.groupsProvider.set(reselected);
  EXPECT_EQ(shown.count, 1);
}

// The search and the column counts are plain functions of their arguments, so they are checked
// without a state container.
TEST(DerivedStateTest, FilteringAndColumns) {
  const QList<Group> groups = {
      group(QStringLiteral("A"), GroupType::Selector,
            {node(QStringLiteral("hk-01")), node(QStringLiteral("jp-01"))}),
      group(QStringLiteral("B"), GroupType::Selector, {node(QStringLiteral("us-01"))})};
  // The search ignores case, so HK finds `hk-01`. Group A is kept with that one member and loses
  // `jp-01`; group B has no match left and is dropped whole.
  const QList<Group> hk = filterGroups(groups, QStringLiteral("HK"));
  ASSERT_EQ(hk.size(), 1);
  EXPECT_EQ(hk[0].all.size(), 1);
  // An empty search means no filter: the groups come back unchanged, members included.
  EXPECT_EQ(filterGroups(groups, {}), groups);

  struct Case {
    double width;
    ProxiesLayout layout;
    int proxyColumns;
  };
  // At width 499 the standard layout gives two columns, tight one more and loose one fewer. At 501
  // the standard count is already three, so a step lies between the two widths.
  for (const Case& c : {Case{499, ProxiesLayout::standard, 2}, Case{499, ProxiesLayout::tight, 3},
                        Case{499, ProxiesLayout::loose, 1}, Case{501, ProxiesLayout::standard, 3}})
    EXPECT_EQ(proxiesColumns(c.width, c.layout), c.proxyColumns) << c.width;
  // A width of 279 still gives one column, and 560 is already enough for two.
  EXPECT_EQ(profilesColumns(279), 1);
  EXPECT_EQ(profilesColumns(560), 2);
}

// A selection is found by walking from group to group until a name that is no group is reached.
// The cases cover stored choices, groups' own selections, a loop, and the delay looked up at the
// end of the walk.
TEST(DerivedStateTest, SelectionsResolveThroughNestedGroups) {
  StateContainer state;
  DerivedState derived(state);
  // B selects C by itself and carries its own test address, which has to come along when A
  // resolves through B.
  Group b = group(QStringLiteral("B"), GroupType::URLTest, {node(QStringLiteral("C"))},
                  QStringLiteral("C"));
  b.testUrl = QStringLiteral("https://b.example/204");
  // A's own selection is D, while the profile below stores B for it, so the result shows which of
  // the two was used.
  Group a = group(QStringLiteral("A"), GroupType::Selector,
                  {node(QStringLiteral("B"), QStringLiteral("URLTest")), node(QStringLiteral("D"))},
                  QStringLiteral("D"));
  // L1 and L2 select each other, so a walk that didn't remember the groups it had passed would
  // never end.
  Group loop1 = group(QStringLiteral("L1"), GroupType::Selector, {}, QStringLiteral("L2"));
  Group loop2 = group(QStringLiteral("L2"), GroupType::Selector, {}, QStringLiteral("L1"));
  state.groupsProvider.set({a, b, loop1, loop2});
  Profile profile;
  profile.id = 1;
  profile.selectedMap.insert(QStringLiteral("A"), QStringLiteral("B"));
  // B is a URLTest group whose own selection is C. The stored choice for it must not win, or A
  // would resolve to `ignored`.
  profile.selectedMap.insert(QStringLiteral("B"), QStringLiteral("ignored"));
  state.profilesProvider.set({profile});
  state.currentProfileIdProvider.set(1);

  // The walk for A goes from the stored choice B to B's own selection C. C is not a group, so it
  // ends there, and the test address is the one of B, the last group passed.
  EXPECT_EQ(derived.realSelectedProxyStateProvider.member(QStringLiteral("A")).value(),
            (SelectedProxyState{QStringLiteral("C"), true, b.testUrl}));
  // An empty group name is a valid request: it gives an empty result without a test address and is
  // not an error.
  EXPECT_EQ(derived.realSelectedProxyStateProvider.member(QString()).value(),
            (SelectedProxyState{QString(), false, std::nullopt}));
  EXPECT_EQ(derived.realSelectedProxyStateProvider.member(QStringLiteral("L1")).value().proxyName,
            QStringLiteral("L1"));  // a loop stops at the first group seen again
  // A stored empty choice falls back to the group's own selection.
  profile.selectedMap.insert(QStringLiteral("A"), QString());
  // The holder has its own record, so the edited local profile counts only once it is set again.
  state.profilesProvider.set({profile});
  // With the stored choice emptied, A answers D, its own selection, and not an empty name.
  EXPECT_EQ(derived.getSelectedProxyNameProvider.member(QStringLiteral("A")).value(),
            std::optional<QString>(QStringLiteral("D")));
  // A group name that doesn't exist gives no value at all, which differs from an empty text.
  EXPECT_EQ(derived.getSelectedProxyNameProvider.member(QStringLiteral("none")).value(),
            std::nullopt);

  // The delay of A is C's, measured with B's test address.
  profile.selectedMap.insert(QStringLiteral("A"), QStringLiteral("B"));
  // Puts B back as A's choice, so the delay lookup below takes the nested path again.
  state.profilesProvider.set({profile});
  // The key is the group name plus an optional test address. Without an address, the one found on
  // the walk is used, here B's.
  auto& delay = derived.getDelayProvider.member({QStringLiteral("A"), std::nullopt});
  EXPECT_EQ(delay.value(), std::nullopt);
  Notifications told(delay);
  // X is measured under the very address that A's delay uses, so only the proxy name tells this
  // entry apart from C's.
  state.setDelay(*b.testUrl, QStringLiteral("X"), 10, DelaySource::manual);  // another entry
  EXPECT_EQ(told.count, 0);
  // C is where A's walk ends, so this delay is the one the holder reads, and the watcher is told
  // exactly once.
  state.setDelay(*b.testUrl, QStringLiteral("C"), 42, DelaySource::manual);
  EXPECT_EQ(delay.value(), std::optional<int>(42));
  EXPECT_EQ(told.count, 1);
}

// The width picks the view mode, and the mode, together with the state flags, decides which pages
// stand in the navigation and which move to the tools page.
TEST(DerivedStateTest, ViewGeometryAndNavigation) {
  struct Case {
    double width;
    ViewMode mode;
  };
  // The upper limits belong to the narrower mode: 600 is still mobile and 600.5 is laptop, 840 is
  // still laptop and 841 is desktop. A NaN width fails every comparison and must still give a
  // mode, which is desktop.
  for (const Case& c : {Case{600, ViewMode::mobile}, Case{600.5, ViewMode::laptop},
                        Case{840, ViewMode::laptop}, Case{841, ViewMode::desktop},
                        Case{std::numeric_limits<double>::quiet_NaN(), ViewMode::desktop}})
    EXPECT_EQ(viewModeForWidth(c.width), c.mode) << c.width;

  StateContainer state;
  DerivedState derived(state);
  // Reduces the items to their labels in order, so the checks cover both which pages are shown and
  // where they stand.
  auto labels = [](const QList<NavigationItem>& items) {
    QList<PageLabel> out;
    for (const auto& item : items) out << item.label;
    return out;
  };
  using P = PageLabel;
  // A width of 601 is just past the mobile limit, so requests and connections have places of their
  // own in the navigation.
  state.viewSizeProvider.set(QSizeF(601, 800));
  EXPECT_EQ(labels(derived.currentNavigationItemsStateProvider.value().value),
            (QList<P>{P::dashboard, P::requests, P::connections, P::shop, P::tools}));
  // Before initialisation the core's groups alone don't show the proxies item.
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::Selector, {node("n")})});
  EXPECT_FALSE(
      labels(derived.currentNavigationItemsStateProvider.value().value).contains(P::proxies));
  // Groups are already present, so initialisation is the last thing the proxies item waits for.
  // The logs item depends on the `openLogs` setting below.
  state.initProvider.set(true);
  state.appSettingProvider.update([](AppSettingProps p) {
    p.openLogs = true;
    return p;
  });
  EXPECT_EQ(labels(derived.currentNavigationItemsStateProvider.value().value),
            (QList<P>{P::dashboard, P::proxies, P::requests, P::connections, P::logs, P::shop,
                      P::tools}));
  state.currentPageLabelProvider.set(P::logs);
  // Logs is the fifth label in the list just checked, which is index 4.
  EXPECT_EQ(derived.navigationStateProvider.value().currentIndex, 4);
  state.currentPageLabelProvider.set(P::profiles);  // in no surface
  // A page that isn't among the navigation items falls back to the first one, so the index stays
  // valid for the list.
  EXPECT_EQ(derived.navigationStateProvider.value().currentIndex, 0);
  // Logs, requests and connections already stand in the navigation at this width, so only
  // resources is left for the tools page.
  EXPECT_EQ(labels(derived.moreToolsSelectorStateProvider.value().navigationItems),
            (QList<P>{P::resources}));
  // One step down, at 600, the view is mobile. Requests, connections and logs leave the navigation
  // and have to turn up on the tools page, or they couldn't be reached from either.
  state.viewSizeProvider.set(QSizeF(600, 800));
  EXPECT_EQ(labels(derived.currentNavigationItemsStateProvider.value().value),
            (QList<P>{P::dashboard, P::proxies, P::shop, P::tools}));
  EXPECT_EQ(labels(derived.moreToolsSelectorStateProvider.value().navigationItems),
            (QList<P>{P::requests, P::connections, P::resources, P::logs}));
}

TEST(DerivedStateTest, RunStateSuspensionTrayAndCoreParameters) {
  StateContainer state;
  bool signedIn = false;
  // The sign-in check captures the flag by reference, so the test can change the answer later. It
  // is a plain function and no holder, so a change of the flag alone triggers nothing.
  DerivedState derived(state, {[&] { return signedIn; }});
  state.excludeSSIDsProvider.set({QStringLiteral("home")});
  state.currentSSIDProvider.set(QStringLiteral("home"));
  state.runTimeProvider.set(1000);
  // The current Wi-Fi is on the excluded list while a run time is set, and that suspends the
  // proxy.
  EXPECT_TRUE(derived.suspendProvider.value());
  // The intent keeps both answers: suspended, the system proxy is not wanted now, but it would be
  // without the suspension.
  EXPECT_FALSE(derived.systemProxyIntentProvider.value().wanted);
  EXPECT_TRUE(derived.systemProxyIntentProvider.value().wantedIgnoringSuspension);
  EXPECT_TRUE(derived.trayStateProvider.value().isStart);  // the tray ignores suspension
  state.networkSettingProvider.update([](NetworkProps p) {
    p.systemProxy = false;
    return p;
  });
  // The Wi-Fi still matches, but with the system proxy switched off there is no suspension any
  // more.
  EXPECT_FALSE(derived.suspendProvider.value());

  // Hot keys: a missing binding is a fresh one.
  const HotKeyBinding tun = derived.getHotKeyActionProvider.member(HotAction::tun).value();
  EXPECT_EQ(tun.action, HotAction::tun);
  EXPECT_FALSE(tun.key.has_value());

  // Signed in, the external controller is closed whatever the settings say;
  // the sign-in state is read on recomputation only.
  state.patchClashConfigProvider.update([](ClashConfig p) {
    p.externalController = ExternalControllerStatus::open;
    return p;
  });
  EXPECT_EQ(derived.updateParamsProvider.value().externalController,
            ExternalControllerStatus::open);
  signedIn = true;
  // Any change to the config makes the parameters recompute, and only then is the new sign-in
  // state read. The port serves as that change and is checked as well.
  state.patchClashConfigProvider.update([](ClashConfig p) {
    p.mixedPort = 7999;
    return p;
  });
  const UpdateParams params = derived.updateParamsProvider.value();
  EXPECT_EQ(params.externalController, ExternalControllerStatus::close);
  EXPECT_TRUE(params.tun.autoRoute);
  EXPECT_EQ(params.mixedPort, 7999);

  // Unrelated settings leave the parameters alone.
  Notifications update(derived.updateParamsProvider);
  state.patchClashConfigProvider.update([](ClashConfig p) {
    p.hosts.insert(QStringLiteral("a"), QStringLiteral("b"));
    return p;
  });
  EXPECT_EQ(update.count, 0);

  // Saving: an equal settings record notifies nobody.
  Notifications config(derived.configProvider);
  // Setting the value the holder already has must not count as a change, or each such write would
  // reach those who watch the whole config.
  state.appSettingProvider.set(state.appSettingProvider.value());
  EXPECT_EQ(config.count, 0);
}

TEST(DerivedStateTest, ProxyStateFollowsRunStateSuspensionAndSettingsOnly) {
  StateContainer state;
  DerivedState derived(state);
  state.networkSettingProvider.update([](NetworkProps p) {
    p.systemProxy = true;
    p.bypassDomain = {QStringLiteral("localhost"), QStringLiteral("*.lan")};
    return p;
  });
  state.patchClashConfigProvider.update([](ClashConfig p) {
    p.mixedPort = 7899;
    return p;
  });
  // The network and port settings are made before the watcher starts, so they don't add to its
  // count.
  Notifications told(derived.proxyStateProvider);

  // No run time is set yet, so the settings are already in the state while `isStart` keeps its
  // default.
  ProxyState expected;
  expected.systemProxy = true;
  expected.bypass = {QStringLiteral("localhost"), QStringLiteral("*.lan")};
  expected.port = 7899;
  EXPECT_EQ(derived.proxyStateProvider.value(), expected);

  state.runTimeProvider.set(0);  // started: a run time of 0 still counts
  expected.isStart = true;
  EXPECT_EQ(derived.proxyStateProvider.value(), expected);

  // On a trusted Wi-Fi the proxy runs, but the system proxy must not follow.
  state.excludeSSIDsProvider.set({QStringLiteral("home")});
  state.currentSSIDProvider.set(QStringLiteral("home"));
  EXPECT_FALSE(derived.proxyStateProvider.value().isStart);
  EXPECT_TRUE(derived.trayStateProvider.value().isStart);
  // Leaving the Wi-Fi ends the suspension, and the state starts again without a new run time.
  state.currentSSIDProvider.set(std::nullopt);
  EXPECT_TRUE(derived.proxyStateProvider.value().isStart);
  // Later checks compare with this count, so they don't depend on how many notifications the steps
  // above caused.
  const int changes = told.count;

  // Neither the guard, the core link nor other overrides change the state.
  state.systemProxyWriteGuardProvider.set(SystemProxyWriteGuard{true, 4});
  state.coreStatusProvider.set(CoreStatus::connected);
  state.patchClashConfigProvider.update([](ClashConfig p) {
    p.mode = Mode::global;
    return p;
  });
  EXPECT_EQ(told.count, changes);
  EXPECT_EQ(derived.systemProxyWriteDecisionProvider.value(), OwnershipDecision{});
  EXPECT_EQ(derived.proxyStateProvider.value().ownership.text(), QStringLiteral("notApplicable"));
  // The text of a write decision carries its number after the kind, while the default decision
  // above is the bare kind.
  EXPECT_EQ((OwnershipDecision{WriteDecisionKind::write, 3}.text()), QStringLiteral("write#3"));

  // Removing the run time is what stops it, not a zero, and the watcher hears of it once.
  state.runTimeProvider.set(std::nullopt);
  EXPECT_FALSE(derived.proxyStateProvider.value().isStart);
  EXPECT_EQ(told.count, changes + 1);
}

// Started, the system proxy still stands down for a core that is gone while
// recovery works or gave up, and for one that refused its configuration.
TEST(DerivedStateTest, ProxyStateStandsDownForACoreGoneOrRefusingItsConfiguration) {
  // `isStart` is the expected answer for the system proxy. The tray is expected to show a start in
  // all the cases.
  struct Case {
    const char* name;
    CoreRecoveryUiState recovery;
    CoreStatus core;
    bool refused;
    bool isStart;
  };
  // Recovery having failed isn't enough to stand down: the same recovery state gives false with
  // the core disconnected and true once it is connected. A refused configuration stands down even
  // with a connected core and idle recovery.
  const Case cases[] = {
      {"serving", CoreRecoveryUiState::idle, CoreStatus::connected, false, true},
      {"crashed, recovery restarting it", CoreRecoveryUiState::recovering,
       CoreStatus::disconnected, false, false},
      {"recovery gave up", CoreRecoveryUiState::failed, CoreStatus::disconnected, false, false},
      {"a manual restart answered after recovery gave up", CoreRecoveryUiState::failed,
       CoreStatus::connected, false, true},
      {"the core refused its configuration", CoreRecoveryUiState::idle, CoreStatus::connected,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own state, so a flag set by one can't carry over to the next.
    StateContainer state;
    DerivedState derived(state);
    state.networkSettingProvider.update([](NetworkProps p) {
      p.systemProxy = true;
      return p;
    });
    state.runTimeProvider.set(0);
    state.coreStatusProvider.set(c.core);
    state.startupRecoveryStateProvider.set(c.recovery);
    state.configNotPushedProvider.set(c.refused);
    EXPECT_EQ(derived.proxyStateProvider.value().isStart, c.isStart);
    EXPECT_TRUE(derived.trayStateProvider.value().isStart);
  }
}

// The steps stack conditions and mostly leave the earlier ones set, so each expected status also
// shows which condition wins over the others.
TEST(DerivedStateTest, ProxiesPageLoadStatus) {
  StateContainer state;
  DerivedState derived(state);
  auto status = [&] { return derived.groupsLoadStatusProvider.value(); };
  EXPECT_EQ(status(), GroupsLoadStatus::profileMissing);
  state.currentProfileIdProvider.set(1);
  EXPECT_EQ(status(), GroupsLoadStatus::loading);  // not initialised
  state.initProvider.set(true);
  EXPECT_EQ(status(), GroupsLoadStatus::empty);
  // With no groups, a running load is reported as loading, not as empty.
  state.groupsLoadingProvider.set(true);
  EXPECT_EQ(status(), GroupsLoadStatus::loading);
  state.groupsLoadingProvider.set(false);
  state.configNotPushedProvider.set(true);
  EXPECT_EQ(status(), GroupsLoadStatus::configNotPushed);
  // `configNotPushed` is still set, so an unreachable core takes precedence over a refused
  // configuration.
  state.coreIpcUnreachableProvider.set(true);
  EXPECT_EQ(status(), GroupsLoadStatus::coreUnreachable);
  // Groups that are present win over both error flags, which are still set.
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::Selector, {node("n")})});
  EXPECT_EQ(status(), GroupsLoadStatus::ready);
  // Recovery wins even over present groups: while it runs the page is loading, and once it has
  // failed the core counts as unreachable.
  state.startupRecoveryStateProvider.set(CoreRecoveryUiState::recovering);
  EXPECT_EQ(status(), GroupsLoadStatus::loading);
  state.startupRecoveryStateProvider.set(CoreRecoveryUiState::failed);
  EXPECT_EQ(status(), GroupsLoadStatus::coreUnreachable);
}

// Sign-out empties the groups after a session whose status went straight to
// ready: the status now reads more holders than it ever did, while the
// toolkit still walks the watchers it collected before. The clear reaches
// every watcher and the status follows (this crashed the client).
TEST(DerivedStateTest, GroupsClearedAfterAStraightStartReachTheStatusAndItsWatchers) {
  StateContainer state;
  DerivedState derived(state);
  state.currentProfileIdProvider.set(1);
  state.groupsProvider.set({group(QStringLiteral("G"), GroupType::Selector, {node("n")})});
  // Profile, groups and initialisation are all in place before the status is first read, so that
  // read gives ready at once without passing through the other answers.
  state.initProvider.set(true);
  ASSERT_EQ(derived.groupsLoadStatusProvider.value(), GroupsLoadStatus::ready);
  QList<GroupsLoadStatus> heard;
  ListenHandle watch = derived.groupsLoadStatusProvider.listen(
      [&](const GroupsLoadStatus&, const GroupsLoadStatus& next) { heard << next; });
  // With the groups gone, the status can no longer stop at ready and has to look at the conditions
  // behind it.
  state.groupsProvider.set({});
  EXPECT_EQ(derived.groupsLoadStatusProvider.value(), GroupsLoadStatus::empty);
  // The watcher hears exactly one change, straight to empty, with no status in between.
  EXPECT_EQ(heard, QList<GroupsLoadStatus>{GroupsLoadStatus::empty});
}

}  // namespace
}  // namespace quorvex::test

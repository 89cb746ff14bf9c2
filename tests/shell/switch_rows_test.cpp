// The settings switch rows: each row writes its own field of its own holder
// and nothing else; the DNS copy keeps what it was not told to replace; the
// Port row's tap waits for its dialog.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

#include "foundation/app_context.h"
#include "shell/settings/dns_copy.h"
#include "shell/settings/port_row.h"
#include "shell/settings/switch_rows.h"
#include "shell/tray/tray_host.h"
#include "state/state_container.h"
#include "support/printing.h"
#include "support/screen_harness.h"
#include "support/temp_home.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {
namespace {

// The settings part of the container, for comparing before and after.
struct Settings {
  // Each member is a copy held by value, so a snapshot taken before a flip doesn't change when the
  // container does.
  AppSettingProps app;
  ClashConfig core;
  NetworkProps network;
  VpnProps vpn;
  // The override flag is kept apart from core because it has a holder of its own. It is not a
  // field of core.dns.
  bool overrideDns = false;
  // Compares member by member, so one stray write anywhere in the four records or the flag makes
  // two snapshots unequal.
  bool operator==(const Settings&) const = default;
};

// Gathers the five holders into one value. The braces fill Settings in declaration order, so a
// member added or moved there must be added or moved here too.
Settings read(const StateContainer& state) {
  return {state.appSettingProvider.value(), state.patchClashConfigProvider.value(),
          state.networkSettingProvider.value(), state.vpnSettingProvider.value(),
          state.overrideDnsProvider.value()};
}

// Flips a row the way a tap would and requires the task to be finished on return, so callers can
// read the holder straight away without running an event loop. A failed ASSERT leaves only this
// helper; the calling test goes on.
void flip(const SettingsSwitchRow& row, bool value) {
  auto task = row.onChanged(value);
  ASSERT_TRUE(task.isReady());
}

// Works in two passes: first the list of rows is matched against the table by position, then each
// row is flipped on and off in a container of its own and the whole settings are compared with the
// table's edit.
TEST(SwitchRowsTest, EachRowWritesOnlyItsFieldAndReadsItBack) {
  // What each row must change, as an edit of the settings.
  const struct {
    // Section and key are needed together to find a row: "ipv6" occurs under both dns and general,
    // and "systemProxy" under both vpn and network.
    const char* section;
    // The row's title key, which need not match the field's name: "tabAnimation" edits
    // isAnimateToPage and "logcat" edits openLogs.
    const char* key;
    const char* holder;
    // Applies the row's switch value to a snapshot. It is a function and not a plain bool member
    // because some rows map to an enum: findProcessMode turns true into always and false into off.
    std::function<void(Settings&, bool)> expect;
  } cases[] = {
      {"general", "autoCloseConnections", "appSettingProvider", [](Settings& s, bool v) { s.app.closeConnections = v; }},
      {"general", "onlyStatisticsProxy", "appSettingProvider", [](Settings& s, bool v) { s.app.onlyStatisticsProxy = v; }},
      {"dns", "overrideDns", "overrideDnsProvider", [](Settings& s, bool v) { s.overrideDns = v; }},
      {"dns", "status", "patchClashConfigProvider", [](Settings& s, bool v) { s.core.dns.enable = v; }},
      {"dns", "preferh3", "patchClashConfigProvider", [](Settings& s, bool v) { s.core.dns.preferH3 = v; }},
      {"dns", "ipv6", "patchClashConfigProvider", [](Settings& s, bool v) { s.core.dns.ipv6 = v; }},
      {"dns", "respectRules", "patchClashConfigProvider", [](Settings& s, bool v) { s.core.dns.respectRules = v; }},
      {"dns", "useHosts", "patchClashConfigProvider", [](Settings& s, bool v) { s.core.dns.useHosts = v; }},
      {"dns", "useSystemHosts", "patchClashConfigProvider", [](Settings& s, bool v) { s.core.dns.useSystemHosts = v; }},
      {"fallbackFilter", "geoip", "patchClashConfigProvider", [](Settings& s, bool v) { s.core.dns.fallbackFilter.geoip = v; }},
      {"general", "ipv6", "patchClashConfigProvider", [](Settings& s, bool v) { s.core.ipv6 = v; }},
      {"general", "appendSystemDns", "networkSettingProvider", [](Settings& s, bool v) { s.network.appendSystemDns = v; }},
      {"general", "allowLan", "patchClashConfigProvider", [](Settings& s, bool v) { s.core.allowLan = v; }},
      {"general", "unifiedDelay", "patchClashConfigProvider", [](Settings& s, bool v) { s.core.unifiedDelay = v; }},
      {"general", "findProcessMode", "patchClashConfigProvider",
       [](Settings& s, bool v) { s.core.findProcessMode = v ? FindProcessMode::always : FindProcessMode::off; }},
      {"general", "tcpConcurrent", "patchClashConfigProvider", [](Settings& s, bool v) { s.core.tcpConcurrent = v; }},
      {"general", "geodataLoader", "patchClashConfigProvider",
       [](Settings& s, bool v) { s.core.geodataLoader = v ? GeodataLoader::memconservative : GeodataLoader::standard; }},
      {"general", "externalController", "patchClashConfigProvider",
       [](Settings& s, bool v) { s.core.externalController = v ? ExternalControllerStatus::open : ExternalControllerStatus::close; }},
      {"vpn", "vpn", "vpnSettingProvider", [](Settings& s, bool v) { s.vpn.enable = v; }},
      {"general", "tun", "patchClashConfigProvider", [](Settings& s, bool v) { s.core.tun.enable = v; }},
      {"vpn", "systemProxy", "vpnSettingProvider", [](Settings& s, bool v) { s.vpn.systemProxy = v; }},
      {"network", "systemProxy", "networkSettingProvider", [](Settings& s, bool v) { s.network.systemProxy = v; }},
      {"application", "autoLaunch", "appSettingProvider", [](Settings& s, bool v) { s.app.autoLaunch = v; }},
      {"application", "minimizeOnExit", "appSettingProvider", [](Settings& s, bool v) { s.app.minimizeOnExit = v; }},
      {"application", "silentLaunch", "appSettingProvider", [](Settings& s, bool v) { s.app.silentLaunch = v; }},
      {"application", "tabAnimation", "appSettingProvider", [](Settings& s, bool v) { s.app.isAnimateToPage = v; }},
      {"application", "logcat", "appSettingProvider", [](Settings& s, bool v) { s.app.openLogs = v; }},
      {"application", "backgroundUpdateDownload", "appSettingProvider",
       [](Settings& s, bool v) { s.app.backgroundUpdateDownload = v; }},
      {"application", "autoRun", "appSettingProvider", [](Settings& s, bool v) { s.app.autoRun = v; }},
  };
  // This container only serves to list the rows; nothing is flipped in it.
  StateContainer probe;
  const QList<SettingsSwitchRow> all = settingsSwitchRows(probe);
  // Must stop the test on a mismatch, since the loop below indexes cases by the row number and a
  // longer list would read past the table. It also makes a new row fail here until it gets a case.
  ASSERT_EQ(all.size(), int(std::size(cases)));
  for (int i = 0; i < all.size(); ++i) {
    // The pages' order.
    EXPECT_EQ(all[i].section, QString::fromLatin1(cases[i].section)) << i;
    EXPECT_EQ(all[i].titleKey, QString::fromLatin1(cases[i].key)) << i;
  }

  // A fresh container for each row and value keeps one flip from hiding or causing a difference in
  // the next.
  for (const auto& c : cases) {
    for (const bool value : {true, false}) {
      // Names the failing case, for example "dns/ipv6 on", since the checks below are shared by
      // all of them.
      SCOPED_TRACE(std::string(c.section) + "/" + c.key + (value ? " on" : " off"));
      StateContainer state;
      const QList<SettingsSwitchRow> rows = settingsSwitchRows(state);
      const SettingsSwitchRow* row = findSwitchRow(rows, QString::fromLatin1(c.section), QString::fromLatin1(c.key));
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->holder, QString::fromLatin1(c.holder));
      // Start from the other value so that every flip is a change.
      Settings start = read(state);
      // The table's own edit sets up the opposite value. For findProcessMode with value true,
      // start holds off and the flip has to produce always.
      c.expect(start, !value);
      // The edit may have touched any part of the snapshot, so all five holders are written back
      // and not just the one the case names.
      state.appSettingProvider.set(start.app);
      state.patchClashConfigProvider.set(start.core);
      state.networkSettingProvider.set(start.network);
      state.vpnSettingProvider.set(start.vpn);
      state.overrideDnsProvider.set(start.overrideDns);
      // Shows that the row reads the same field the edit wrote, before the row itself has written
      // anything.
      ASSERT_EQ(row->value(), !value);

      flip(*row, value);
      // Built from start and not from the container after the flip, so an unwanted write by the
      // row shows up as a difference instead of being copied into the expectation.
      Settings expected = start;
      c.expect(expected, value);
      EXPECT_EQ(read(state), expected);
      // The same row object answered !value a moment ago, so its value has to follow the holder
      // and can't be fixed when the list is made.
      EXPECT_EQ(row->value(), value);
    }
  }
}

// The overrideDns row sits in the dns section, but its flag and the DNS record live in different
// holders, so flipping it must touch only the flag.
TEST(SwitchRowsTest, OverrideDnsLeavesTheDnsRecordAlone) {
  StateContainer state;
  ClashConfig core;
  // A server list of its own makes the record recognisable: a row that wrote a fresh default
  // record would fail the comparison below.
  core.dns.nameserver = {QStringLiteral("1.1.1.1")};
  state.patchClashConfigProvider.set(core);
  int coreNotifications = 0;
  // Registered after the set above, so the test's own write isn't counted.
  auto watch = state.patchClashConfigProvider.listen([&](const ClashConfig&, const ClashConfig&) { ++coreNotifications; });
  const QList<SettingsSwitchRow> rows = settingsSwitchRows(state);
  flip(*findSwitchRow(rows, QStringLiteral("dns"), QStringLiteral("overrideDns")), true);
  EXPECT_TRUE(state.overrideDnsProvider.value());
  EXPECT_EQ(state.patchClashConfigProvider.value(), core);
  // Catches what the equality can't: a record that was changed and then put back.
  EXPECT_EQ(coreNotifications, 0);
}

// Covers the two ways an updater can decline to give a new value, an empty optional and an
// exception. Both must leave the holder as it was.
TEST(SwitchRowsTest, AnUpdaterAnsweringNoneKeepsTheValueAndErrorsReachTheCaller) {
  StateHolder<NetworkProps> holder{QStringLiteral("networkSettingProvider"), {}};
  int notifications = 0;
  auto watch = holder.listen([&](const NetworkProps&, const NetworkProps&) { ++notifications; });
  const NetworkProps before = holder.value();
  // Asks for the opposite of the current systemProxy, so the unchanged value can only come from
  // the empty answer and not from a request that matched already.
  auto kept = applySwitchRow<NetworkProps>(
      &holder, [](const NetworkProps&, bool) { return std::optional<NetworkProps>(); }, !before.systemProxy);
  ASSERT_TRUE(kept.isReady());
  EXPECT_EQ(holder.value(), before);
  EXPECT_EQ(notifications, 0);

  bool threw = false;
  // The lambda is a coroutine, and its captures live in the lambda object, not in the coroutine's
  // frame. It is therefore kept in a named local that outlives the task.
  auto caller = [&]() -> QCoro::Task<> {
    try {
      // Both the call and the await stand inside the try, so the error is caught whether it is
      // raised at the call or handed over by the task.
      auto failing = applySwitchRow<NetworkProps>(
          &holder, [](const NetworkProps&, bool) -> std::optional<NetworkProps> { throw std::runtime_error("broken"); },
          true);
      co_await std::move(failing);
    } catch (const std::runtime_error&) {
      threw = true;
    }
  };
  auto call = caller();
  // The flag below means something only once the coroutine has run to its end.
  ASSERT_TRUE(call.isReady());
  EXPECT_TRUE(threw);
  EXPECT_EQ(holder.value(), before);
}

// Checks equality first and independence after it, because the lists are edited from here on and
// the records then differ on purpose.
TEST(DnsCopyTest, WithoutReplacementsTheCopyEqualsTheRecordAndOwnsItsLists) {
  Dns dns;
  dns.nameserver = {QStringLiteral("tls://9.9.9.9")};
  dns.nameserverPolicy.insert(QStringLiteral("+.lan"), QStringLiteral("192.168.1.1"));
  // Empty braces set no replacement, so every field has to come from dns.
  Dns copy = copyDns(dns, {});
  EXPECT_EQ(copy, dns);

  // Changing the copy's lists or the given lists afterwards changes no other record.
  QList<QString> given{QStringLiteral("a")};
  Dns replaced = copyDns(dns, {.fallback = given});
  // given now holds "a" and "b", while the record built from it must still hold just "a".
  given << QStringLiteral("b");
  EXPECT_EQ(replaced.fallback, QList<QString>{QStringLiteral("a")});
  // Edits one list and one map of the copy; the checks below then look at the source record for
  // traces of either.
  copy.nameserver << QStringLiteral("x");
  copy.nameserverPolicy.insert(QStringLiteral("y"), QStringLiteral("z"));
  EXPECT_EQ(dns.nameserver, QList<QString>{QStringLiteral("tls://9.9.9.9")});
  EXPECT_FALSE(dns.nameserverPolicy.contains(QStringLiteral("y")));
}

// Each case fills one replacement and describes the same change as an edit of a plain record; the
// two results must be equal in full.
TEST(DnsCopyTest, EachReplacementSetsItsFieldAndKeepsTheOthers) {
  // The bool cases negate the values found here, so they stay real changes whatever the defaults
  // are.
  const Dns dns;
  const QList<QString> list{QStringLiteral("one")};
  OrderedMap<QString, QString> policy{{QStringLiteral("k"), QStringLiteral("v")}};
  FallbackFilter filter;
  // One flipped member is enough to tell this filter from a default one.
  filter.geoip = !filter.geoip;
  const struct {
    // Used only to name the case in a failure message.
    const char* field;
    DnsReplacements replacements;
    std::function<void(Dns&)> expect;
  } cases[] = {
      {"enable", {.enable = !dns.enable}, [&](Dns& d) { d.enable = !dns.enable; }},
      {"listen", {.listen = QStringLiteral("127.0.0.1:53")}, [](Dns& d) { d.listen = QStringLiteral("127.0.0.1:53"); }},
      {"preferH3", {.preferH3 = !dns.preferH3}, [&](Dns& d) { d.preferH3 = !dns.preferH3; }},
      {"useHosts", {.useHosts = !dns.useHosts}, [&](Dns& d) { d.useHosts = !dns.useHosts; }},
      {"useSystemHosts", {.useSystemHosts = !dns.useSystemHosts}, [&](Dns& d) { d.useSystemHosts = !dns.useSystemHosts; }},
      {"respectRules", {.respectRules = !dns.respectRules}, [&](Dns& d) { d.respectRules = !dns.respectRules; }},
      {"ipv6", {.ipv6 = !dns.ipv6}, [&](Dns& d) { d.ipv6 = !dns.ipv6; }},
      {"defaultNameserver", {.defaultNameserver = list}, [&](Dns& d) { d.defaultNameserver = list; }},
      {"enhancedMode", {.enhancedMode = DnsMode::redirHost}, [](Dns& d) { d.enhancedMode = DnsMode::redirHost; }},
      {"fakeIpRange", {.fakeIpRange = QStringLiteral("10.0.0.0/8")}, [](Dns& d) { d.fakeIpRange = QStringLiteral("10.0.0.0/8"); }},
      {"fakeIpFilter", {.fakeIpFilter = list}, [&](Dns& d) { d.fakeIpFilter = list; }},
      {"nameserverPolicy", {.nameserverPolicy = policy}, [&](Dns& d) { d.nameserverPolicy = policy; }},
      {"nameserver", {.nameserver = list}, [&](Dns& d) { d.nameserver = list; }},
      {"fallback", {.fallback = list}, [&](Dns& d) { d.fallback = list; }},
      {"proxyServerNameserver", {.proxyServerNameserver = list}, [&](Dns& d) { d.proxyServerNameserver = list; }},
      {"fallbackFilter", {.fallbackFilter = filter}, [&](Dns& d) { d.fallbackFilter = filter; }},
  };
  for (const auto& c : cases) {
    Dns expected = dns;
    c.expect(expected);
    // Guards the case itself: if redirHost were already the default mode, for instance, a copy
    // that ignored the replacement would pass unnoticed.
    ASSERT_NE(expected, dns) << c.field;
    // Comparing whole records checks the replaced field and all the kept ones at once.
    EXPECT_EQ(copyDns(dns, c.replacements), expected) << c.field;
  }
}

// Silent launch turned on where the desktop shows no tray item: the window
// will open anyway, and the user is told at once; with a tray, nothing.
class SilentLaunchRowTest : public ::testing::Test, protected ScreenHarness {
 protected:
  // The test below compares the warning by its English text, hence "en".
  void SetUp() override { installScreen(context, "en", false); }
  void TearDown() override { uninstallScreen(context); }
  AppContext context;
  StateContainer state;
};

TEST_F(SilentLaunchRowTest, TurningItOnWithoutATrayHostWarns) {
  const QString warning = QStringLiteral("This desktop shows no tray icon, so the window still opens at start");
  for (const bool tray : {false, true}) {
    SCOPED_TRACE(tray ? "tray shown" : "no tray");
    // Clears what the previous pass left, so a warning from the pass without a tray isn't counted
    // in the pass with one.
    toasts->hideCurrent();
    // Presence is a function, so each pass can swap in its own answer; tray is captured by value.
    context.service<TrayHostPresence>().present = [tray] { return tray; };
    const QList<SettingsSwitchRow> rows = settingsSwitchRows(state);
    const SettingsSwitchRow* row = findSwitchRow(rows, QStringLiteral("application"), QStringLiteral("silentLaunch"));
    ASSERT_NE(row, nullptr);
    // The state is shared by both passes and silentLaunch is on after the first, so it is turned
    // off to make the next flip a real change.
    flip(*row, false);
    flip(*row, true);
    // The setting is stored in both passes: the warning informs the user but doesn't refuse the
    // choice.
    EXPECT_TRUE(state.appSettingProvider.value().silentLaunch);
    EXPECT_EQ(toastTexts().contains(warning), !tray) << toastTexts().join(" | ").toStdString();
  }
}

class PortRowTest : public TempHomeTest {};

// The Port row's tap opens what the factory builds over the app window and
// completes only when that dialog closes.
TEST_F(PortRowTest, ThePortRowTapOpensTheFactoryDialogAndWaitsForItToClose) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  AppContext& context = home_.context();
  context.service<DialogHostService>().setWindow(&window);

  // Called before a factory is set, so no dialog can open and the task must be complete at once.
  auto none = openPortSettingsDialog();
  EXPECT_TRUE(none.isReady()) << "no factory: nothing to wait for";

  // A QPointer turns null when the label is deleted, so the test never holds a dangling pointer
  // once the dialog is gone.
  QPointer<QLabel> built;
  context.service<PortSettingsDialogFactory>().build = [&built](DialogRoute&) {
    built = new QLabel(QStringLiteral("port"));
    return built.data();
  };
  auto tap = openPortSettingsDialog();
  // Gives the event loop a turn so that any queued part of the opening is done before the routes
  // are listed.
  QCoreApplication::processEvents();
  const QList<DialogRoute*> open = DialogRoute::openRoutes(&window);
  // Stops the test if no route is open, since first() needs an element.
  ASSERT_EQ(open.size(), 1);
  EXPECT_EQ(open.first()->card(), built.data());
  // The dialog is still open, so the tap must be pending; this and the check after close together
  // show what it waits for.
  EXPECT_FALSE(tap.isReady());
  open.first()->close(QVariant(7890));
  // Completion may take a few turns of the event loop. The limit of five makes a tap that never
  // completes fail the test instead of hanging it.
  for (int i = 0; i < 5 && !tap.isReady(); ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(tap.isReady());
  // window is a local about to be destroyed, so the service must let go of it first.
  context.service<DialogHostService>().setWindow(nullptr);
}

}  // namespace
}  // namespace quorvex::test

// The tray menu per state, its identifiers and conversion, the installation
// retries on a failing tray, the status image, and the actions with their
// browser and clipboard fallbacks.
#include <gtest/gtest.h>

#include "l10n/localized_message.h"
#include "shell/tray/tray_actions.h"
#include "shell/tray/tray_service.h"
#include "ui_common/theme/icons.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/printing.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Turns a menu into one flat list, with "-" for a separator, so a single comparison checks the
// order, the grouping and the texts together.
QStringList labels(const QList<TrayMenuEntry>& entries) {
  QStringList out;
  for (const TrayMenuEntry& entry : entries) out << (entry.isSeparator ? QStringLiteral("-") : entry.label);
  return out;
}

// Leaves the other model fields at their defaults; no restriction means an account in normal
// standing. The two addresses differ so that a test can tell which one an entry carries.
TrayMenuModel model(AuthState auth, bool started, std::optional<AccountBlockReason> restriction = std::nullopt) {
  TrayMenuModel m;
  m.authState = auth;
  m.isStart = started;
  m.restriction = restriction;
  m.siteUrl = QStringLiteral("https://example.test");
  m.userCenterUrl = QStringLiteral("https://example.test/user");
  return m;
}

// The `now` of a group may be the name of another group in the same list. That is how the tests
// build the chains which the node lookup has to follow.
Group selector(QString name, QString now) {
  Group group;
  group.name = std::move(name);
  group.now = std::move(now);
  return group;
}

// The menu is checked against its Chinese texts.
class TrayMenuTest : public TempHomeTest {
 protected:
  TrayMenuTest() { loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")}); }
};

// One row of the table below. `name` is printed when the comparison fails, since the loop alone
// would not tell which row it was.
struct MenuCase {
  const char* name;
  TrayMenuModel model;
  QStringList labels;
};

TEST_F(TrayMenuTest, EntriesFollowTheSignInStateRestrictionAndRunState) {
  TrayMenuModel withNode = model(AuthState::authenticated, true);
  // A chain of two steps: Proxy uses Auto, and Auto uses HK-01. The expected title ends in HK-01,
  // so the menu must name the end of the chain and not the group in the middle.
  withNode.groups = {selector("Proxy", "Auto"), selector("Auto", "HK-01")};
  TrayMenuModel noRule = model(AuthState::authenticated, false, AccountBlockReason::planExpired);
  // Without a card text the title falls back to the wording for the restriction itself, while the
  // rule `none` removes the purchase entry that the other expired or exhausted accounts get.
  noRule.statusView = [] { return TrayStatusView{std::nullopt, {TrayPurchaseRuleKind::none, {}}}; };
  TrayMenuModel cardText = model(AuthState::authenticated, true, AccountBlockReason::trafficExhausted);
  // The card's text takes the place of the restriction's own wording in the title. The purchase
  // rule is left at its default, which keeps the purchase entry.
  cardText.statusView = [] { return TrayStatusView{QStringLiteral("本月流量已用完"), {}}; };
  TrayMenuModel brokenCard = model(AuthState::authenticated, false, AccountBlockReason::trialExpired);
  // Copied from `withNode`, so a node is known here too. The expected title still reports the
  // recovery, which shows that this flag outranks the node's name.
  TrayMenuModel unreachable = withNode;
  unreachable.coreUnreachable = true;
  // The explicit return type is needed because a lambda that does nothing but throw would be
  // deduced to return void. The exception must stay inside buildTrayMenu: the menu falls back to
  // the restriction's wording and keeps the purchase entry.
  brokenCard.statusView = []() -> TrayStatusView { throw std::runtime_error("card gone"); };

  // The end shared by all the rows. Adding it with + makes a new list, so `tail` itself stays
  // unchanged from row to row.
  const QStringList tail = {"在线客服", "-", "开机自启动", "-", "退出"};
  // The rows pin down which entries may appear together. The virtual adapter switch needs a
  // signed-in, unrestricted account and a running connection. A restricted account can still
  // disconnect but is not offered connect, and a disabled one gets no purchase entry. When signed
  // out, the website takes the place of the user center.
  const MenuCase cases[] = {
      {"signed out, running", model(AuthState::unauthenticated, true),
       QStringList{"Quorvex · 未登录 · 仍在连接", "-", "登录…", "断开连接", "-", "打开官网"} + tail},
      {"signed out", model(AuthState::unauthenticated, false),
       QStringList{"Quorvex · 未登录", "-", "登录…", "-", "打开官网"} + tail},
      {"not ready", model(AuthState::unknown, false),
       QStringList{"Quorvex · 尚未就绪", "-", "打开Quorvex", "-", "打开官网"} + tail},
      {"normal, stopped", model(AuthState::authenticated, false),
       QStringList{"Quorvex · 未连接", "-", "打开Quorvex", "连接", "-", "用户中心"} + tail},
      {"normal, connected through nested groups", withNode,
       QStringList{"Quorvex · 已连接 · HK-01", "-", "打开Quorvex", "断开连接", "虚拟网卡", "-", "用户中心"} + tail},
      {"running, the core gone or not answering", unreachable,
       QStringList{"Quorvex · 正在恢复连接…", "-", "打开Quorvex", "断开连接", "虚拟网卡", "-", "用户中心"} + tail},
      {"normal, connected, no node", model(AuthState::authenticated, true),
       QStringList{"Quorvex · 已连接", "-", "打开Quorvex", "断开连接", "虚拟网卡", "-", "用户中心"} + tail},
      {"disabled account", model(AuthState::authenticated, true, AccountBlockReason::disabled),
       QStringList{"Quorvex · 账户已停用", "-", "打开Quorvex", "断开连接", "-", "用户中心"} + tail},
      {"purchase rule none", noRule,
       QStringList{"Quorvex · 套餐已到期", "-", "打开Quorvex", "-", "用户中心"} + tail},
      {"status card text", cardText,
       QStringList{"Quorvex · 本月流量已用完", "-", "打开Quorvex", "续费 / 购买…", "断开连接", "-", "用户中心"} + tail},
      {"unreadable card", brokenCard,
       QStringList{"Quorvex · 试用已结束", "-", "打开Quorvex", "续费 / 购买…", "-", "用户中心"} + tail},
  };
  // The separator marks are part of the comparison, so an extra or missing group boundary fails a
  // row just as a wrong text does.
  for (const MenuCase& c : cases) EXPECT_EQ(labels(buildTrayMenu(c.model)), c.labels) << c.name;
}

TEST_F(TrayMenuTest, SwitchEntriesCarryTheOppositeValue) {
  TrayMenuModel m = model(AuthState::authenticated, true);
  m.tunEnable = false;
  m.autoLaunch = true;
  const QList<TrayMenuEntry> entries = buildTrayMenu(m);
  // Looks an entry up by its key name, not its label, and returns a copy. The result is
  // dereferenced at once, so the name must be one that the model above puts in the menu; "tun",
  // for instance, needs the running state.
  const auto find = [&](const QString& name) {
    return *std::find_if(entries.cbegin(), entries.cend(), [&](const auto& e) { return e.key.name == name; });
  };
  const TrayMenuEntry tun = find("tun");
  // The key holds the value a click will set, while `checked` holds the present one: with the
  // adapter off, the key says "true" and the mark is false. The key therefore changes whenever the
  // switch does.
  EXPECT_EQ(tun.key.arguments, (QStringList{"set", "true"}));
  EXPECT_EQ(tun.checked, false);
  EXPECT_EQ(tun.action->kind, TrayAction::Kind::setTun);
  EXPECT_TRUE(tun.action->value);
  const TrayMenuEntry autoLaunch = find("autolaunch");
  // The same rule in the other direction: auto-launch is on, so the entry is checked and its
  // action carries false.
  EXPECT_EQ(autoLaunch.checked, true);
  EXPECT_FALSE(autoLaunch.action->value);
  // For a signed-in user the key named "site" carries the user center's address rather than the
  // website's.
  EXPECT_EQ(find("site").key.arguments, QStringList{"https://example.test/user"});
  // The text form covers all the fields of the entry at once. As the connection is running, both
  // the key and the action ask for false.
  EXPECT_EQ(find("start").toText(),
            "TrayMenuEntry(断开连接 key=TrayMenuKey(start, [set, false]) action=setStart(false) checked=null "
            "disabled=false children=null)");
  // The first entry is the status title, which is there to be read and not clicked.
  EXPECT_EQ(entries.first().disabled, true);
}

TEST_F(TrayMenuTest, TheNodeInUseIsTheCoresAnswerOrTheFailoversStandInFollowedThroughGroups) {
  // Two region groups that each point at a plain node, so a lookup starting at "Proxy" has to take
  // one step more to reach a node.
  const Group jp = selector("🇯🇵 日本", "日本 01");
  const Group hk = selector("🇭🇰 香港", "香港 01");
  // Builds the stored choices with a single entry: the group, and what was last chosen in it.
  const auto stored = [](QString group, QString node) {
    OrderedMap<QString, QString> map;
    map.insert(group, node);
    return map;
  };
  struct Case {
    const char* name;
    Mode mode;
    QList<Group> groups;
    OrderedMap<QString, QString> selected;
    std::optional<QString> expected;
    // These two have defaults so that the rows without a failover can leave them out; such rows
    // then also check that no replaced line is reported.
    LineStandIns standIns = {};
    QString standInFor = {};
  };
  const QList<Case> cases = {
      {"direct mode names nothing", Mode::direct, {selector("Proxy", "🇯🇵 日本"), jp}, {}, std::nullopt},
      {"the core's answer through a region group", Mode::rule, {selector("Proxy", "🇯🇵 日本"), jp, hk}, {}, "日本 01"},
      // A stale stored choice does not outvote what the core uses.
      {"the core over a stale choice", Mode::rule, {selector("Proxy", "🇯🇵 日本"), jp, hk},
       stored("Proxy", "🇭🇰 香港"), "日本 01"},
      {"the stored choice while the core has none", Mode::rule, {selector("Proxy", ""), jp, hk},
       stored("Proxy", "🇭🇰 香港"), "香港 01"},
      {"a group cycle ends", Mode::rule, {selector("A", "B"), selector("B", "A")}, {}, "A"},
      // The failover's switch before the core's groups are read again.
      {"a stand-in of the inner group over the core's older answer", Mode::rule,
       {selector("Proxy", "🇭🇰 香港"), jp, hk}, stored("Proxy", "🇭🇰 香港"), "香港 02",
       {{"🇭🇰 香港", {"香港 02", "香港 01"}}}, "香港 01"},
      {"the walk goes on through an outer group's stand-in", Mode::rule,
       {selector("Proxy", "🇭🇰 香港"), jp, hk}, stored("Proxy", "🇭🇰 香港"), "日本 01",
       {{"Proxy", {"🇯🇵 日本", "🇭🇰 香港"}}}, "🇭🇰 香港"},
  };
  for (const Case& c : cases) {
    const std::optional<TrayLineInUse> line = lineInUse(c.mode, c.groups, c.selected, c.standIns);
    // Without a line in use, as in direct mode, the name compares as nullopt and the replaced line
    // as an empty text.
    EXPECT_EQ(line ? std::optional<QString>(line->name) : std::nullopt, c.expected) << c.name;
    EXPECT_EQ(line ? line->standInFor : QString(), c.standInFor) << c.name;
    if (c.standIns.isEmpty()) {
      EXPECT_EQ(nodeInUse(c.mode, c.groups, c.selected), c.expected) << c.name;
    }
  }
}

TEST_F(TrayMenuTest, IdentifiersAreStableAndRunOutOnce) {
  TrayMenuIdRegistry registry;
  const TrayMenuKey exit{QStringLiteral("exit"), {}};
  // Numbering starts at 1024 and goes up by one for a new key; asking again for a known key gives
  // back its first number. With 64512 numbers, an unbroken run ends at 1024 + 64512 - 1 = 65535.
  EXPECT_EQ(registry.idFor(exit), 1024);
  EXPECT_EQ(registry.idFor({QStringLiteral("tun"), {"set", "true"}}), 1025);
  EXPECT_EQ(registry.idFor(exit), 1024);
  // The loop is bounded by the registry's own count because two numbers are already taken. It
  // therefore adds 64510 further keys, each distinct through its argument; a repeated key would
  // not raise the count, and the loop would not end.
  for (int i = 0; registry.allocated() < 64512; ++i) registry.idFor({QStringLiteral("k"), {QString::number(i)}});
  LogCapture logs;
  // Once the numbers have run out, a new key gets none instead of one that is already in use. Two
  // requests fail here, but the message is logged a single time.
  EXPECT_EQ(registry.idFor({QStringLiteral("late"), {}}), std::nullopt);
  EXPECT_EQ(registry.idFor({QStringLiteral("later"), {}}), std::nullopt);
  EXPECT_EQ(logs.count("[tray-menu] id registry exhausted (allocated=64512)"), 1);
  // Running out affects new keys alone: one registered earlier still resolves to its number.
  EXPECT_EQ(registry.idFor(exit), 1024);
}

TEST_F(TrayMenuTest, ConversionDropsDuplicatesAndWiresTheActions) {
  QList<TrayMenuEntry> entries = buildTrayMenu(model(AuthState::authenticated, false));
  // Index 2 is the "show" entry, after the title and a separator. Its copy has the same key, and
  // the key is what the conversion compares.
  entries.insert(3, entries[2]);  // a second "show"
  TrayMenuIdRegistry registry;
  QList<TrayAction> ran;
  LogCapture logs;
  const QList<TrayMenuItem> items = toTrayItems(entries, registry, [&](const TrayAction& a) { ran << a; });
  EXPECT_TRUE(logs.contains("[tray-menu] duplicate key omitted: TrayMenuKey(show, []) (打开Quorvex)",
                            LogLevel::warning));
  // Exactly one entry is lost. The menu holds several separators, and they must not count as
  // duplicates of one another.
  EXPECT_EQ(items.size(), entries.size() - 1);
  EXPECT_EQ(items[0].type, TrayMenuItem::Type::normal);
  // The title has no action, so the converted item must have no click handler.
  EXPECT_FALSE(items[0].onClick);
  EXPECT_EQ(items[1].type, TrayMenuItem::Type::separator);
  // The connection is stopped, so the menu has no virtual adapter switch, and the first checkbox
  // found is the auto-launch one.
  const auto autoLaunch = std::find_if(items.cbegin(), items.cend(), [](const auto& i) {
    return i.type == TrayMenuItem::Type::checkbox;
  });
  ASSERT_NE(autoLaunch, items.cend());
  // A click must hand the entry's own action to the callback given to toTrayItems; the conversion
  // itself runs nothing.
  autoLaunch->onClick();
  ASSERT_EQ(ran.size(), 1);
  EXPECT_EQ(ran[0].kind, TrayAction::Kind::setAutoLaunch);
}

// Stands in for the system tray and records what the service asks of it. Setting `failures` to n
// makes the next n menu installs throw. The click and diagnostics callbacks come from the base
// class, so tests call them directly to play the part of the tray.
class FakeTray final : public TrayPlugin {
 public:
  void setContextMenu(const QList<TrayMenuItem>& items) override {
    // Counted before the possible throw, so `installs` is the number of attempts and not of
    // successes.
    ++installs;
    if (failures > 0) {
      --failures;
      throw std::runtime_error("tray refused the menu");
    }
    // Reached on success alone: a refused menu leaves the earlier one in place.
    menu = items;
  }
  void setIcon(const QString& path) override { icons << path; }
  void destroyIcon() override { ++destroys; }
  void popUpContextMenu() override {}
  int installs = 0;
  int failures = 0;
  int destroys = 0;
  QList<TrayMenuItem> menu;
  QStringList icons;
};

// Runs a real TrayService against the fake tray and a clock that the tests move by hand, which
// lets the retry delays pass without real waiting.
class TrayServiceTest : public TempHomeTest {
 protected:
  TrayServiceTest() : clock_(FakeClock::install(home_.context())) {
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    auto plugin = std::make_unique<FakeTray>();
    // The plain pointer has to be taken before the plugin is moved into the service. From then on
    // the service owns the tray, and `tray_` is valid for as long as the service keeps it.
    tray_ = plugin.get();
    TrayServicePorts ports;
    ports.clock = &clock_;
    ports.executableDir = QStringLiteral("/opt/quorvex");
    // This port and the next read the fixture's members when called, so a test can change the
    // environment or the marker file after the service has been built.
    ports.environment = [this] { return env_; };
    ports.isRegularFile = [this](const QString& path) { return path == dockerMarker_; };
    ports.runAction = [this](const TrayAction& a) { ran_ << a; };
    service_ = std::make_unique<TrayService>(std::move(plugin), ports);
  }
  FakeClock& clock_;
  FakeTray* tray_;
  std::unique_ptr<TrayService> service_;
  QProcessEnvironment env_;
  QString dockerMarker_;
  QList<TrayAction> ran_;
};

TEST_F(TrayServiceTest, AFailedInstallIsRetriedThreeTimesThenLeftToTheNextChange) {
  // More failures than the service makes attempts, so none of them succeeds: the first install and
  // three retries use up 4 of the 10.
  tray_->failures = 10;
  LogCapture logs;
  service_->installTrayMenu(model(AuthState::authenticated, false));
  EXPECT_TRUE(logs.contains("[tray-menu] menu install failed (built=true): tray refused the menu"));
  // Each step gives one retry time to fall due. The three steps and the first attempt make the 4
  // installs expected below.
  clock_.advance(2s);
  clock_.advance(2s);
  clock_.advance(2s);
  EXPECT_EQ(tray_->installs, 4);
  EXPECT_EQ(logs.count("[tray-menu] menu re-install failed (attempt "), 3);
  EXPECT_TRUE(logs.contains("[tray-menu] giving up after 3 failed installs; the next tray-state change rebuilds"));
  // After giving up, no timer may be left that goes on trying: ten more seconds add no attempt.
  clock_.advance(10s);
  EXPECT_EQ(tray_->installs, 4);
  tray_->failures = 0;
  // A new call starts afresh even though the model is the same as before, and this fifth attempt
  // succeeds.
  service_->installTrayMenu(model(AuthState::authenticated, false));
  EXPECT_EQ(tray_->installs, 5);
  EXPECT_FALSE(tray_->menu.isEmpty());
}

TEST_F(TrayServiceTest, ANewerBuildSupersedesAPendingRetry) {
  // The first build fails and leaves a retry waiting; the second succeeds. Were that retry to run
  // later, it would put the stopped menu back over the running one.
  tray_->failures = 1;
  LogCapture logs;
  service_->installTrayMenu(model(AuthState::authenticated, false));
  service_->installTrayMenu(model(AuthState::authenticated, true));
  clock_.advance(5s);
  // Two attempts, both from the direct calls. Five seconds are more than a retry needs, as the
  // test above sees one after each two.
  EXPECT_EQ(tray_->installs, 2);
  EXPECT_FALSE(logs.contains("re-install"));
  EXPECT_EQ(tray_->menu[3].label, QStringLiteral("断开连接"));
}

TEST_F(TrayServiceTest, TheIconFollowsTheStateAndSandboxesUseTheBarePath) {
  // The arguments are the running state and the virtual adapter state: stopped gives picture 1,
  // running gives 2, and running with the adapter gives 3.
  service_->updateTrayIcon(false, false);
  service_->updateTrayIcon(true, false);
  service_->updateTrayIcon(true, true);
  EXPECT_EQ(tray_->icons, (QStringList{"/opt/quorvex/assets/images/icon/status_1.png",
                                       "/opt/quorvex/assets/images/icon/status_2.png",
                                       "/opt/quorvex/assets/images/icon/status_3.png"}));
  // The old icon is taken down once per update, the first update included.
  EXPECT_EQ(tray_->destroys, 3);
  const char* sandboxVariables[] = {"FLATPAK_ID", "SNAP", "container"};
  for (const char* name : sandboxVariables) {
    // Starts from an empty environment in each round, so that one variable alone has to be enough
    // for the sandbox to be recognized.
    env_ = QProcessEnvironment();
    env_.insert(QString::fromLatin1(name), QStringLiteral("x"));
    service_->updateTrayIcon(true, false);
    EXPECT_EQ(service_->iconPath(), "assets/images/icon/status_2.png") << name;
  }
  // A `container` variable that is present but has no value does not count as a sandbox, so the
  // path keeps its install directory.
  env_ = QProcessEnvironment();
  env_.insert(QStringLiteral("container"), QString());
  service_->updateTrayIcon(false, false);
  EXPECT_EQ(service_->iconPath(), "/opt/quorvex/assets/images/icon/status_1.png");
  // The marker file is enough by itself; the environment is unchanged from the check before, which
  // gave the full path.
  dockerMarker_ = QStringLiteral("/.dockerenv");
  service_->updateTrayIcon(false, false);
  EXPECT_EQ(service_->iconPath(), "assets/images/icon/status_1.png");
}

TEST_F(TrayServiceTest, AMenuClickRunsItsActionAndUnknownIdsAreIgnored) {
  service_->installTrayMenu(model(AuthState::authenticated, false));
  // Title, separator and "open" come first, which puts the connect entry at index 3.
  const TrayMenuItem connect = tray_->menu[3];
  tray_->onItemClicked(connect.id);
  // No item carries this number. The click must be dropped without running an action, so `ran_`
  // holds just the connect.
  tray_->onItemClicked(99999);
  ASSERT_EQ(ran_.size(), 1);
  EXPECT_EQ(ran_[0].kind, TrayAction::Kind::setStart);
  EXPECT_TRUE(ran_[0].value);
  service_->disposeTrayMenu();
  // After disposal the service no longer touches the tray: the count stays at the single install
  // made at the start.
  service_->installTrayMenu(model(AuthState::authenticated, true));
  EXPECT_EQ(tray_->installs, 1);
}

// Gives the tray actions a full set of working dependencies and lets each test break or replace
// some of them before it runs. `calls_` keeps the order of the effects, `notices_` the texts shown
// to the user.
class TrayActionTest : public TempHomeTest {
 protected:
  TrayActionTest() : clock_(FakeClock::install(home_.context())), deps_(std::make_shared<TrayActionDeps>()) {
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    deps_->clock = &clock_;
    // Showing also makes the visibility query below answer true. An action that asks whether the
    // window really appeared depends on the two agreeing.
    deps_->showWindow = [this]() -> QCoro::Task<> {
      calls_ << "show";
      visible_ = true;
      co_return;
    };
    deps_->isWindowVisible = [this]() -> QCoro::Task<bool> { co_return visible_; };
    // The attempt is recorded even when the browser is set to fail, so an entry in `calls_` means
    // tried and not opened.
    deps_->openInBrowser = [this](QString url) -> QCoro::Task<bool> {
      calls_ << "browser " + url;
      co_return browserWorks_;
    };
    deps_->copyToClipboard = [this](QString text) {
      calls_ << "copy " + text;
      return true;
    };
    deps_->notify = [this](QString text) { notices_ << text; };
    deps_->siteUrl = [] { return QStringLiteral("https://example.test"); };
    deps_->userCenterUrl = [] { return QStringLiteral("https://example.test/user"); };
    deps_->buildPurchaseUrl = [](QString path) { return "https://example.test" + path; };
    deps_->tunEnabled = [this] { return tun_; };
    // A toggle takes no target value, so an action that wants a given state has to compare with
    // `tunEnabled` first.
    deps_->toggleTun = [this] {
      calls_ << "toggle-tun";
      tun_ = !tun_;
    };
  }
  // Runs one action to its end and passes on an exception thrown inside it, so a test sees a plain
  // outcome.
  TrayActionOutcome run(TrayAction::Kind kind, bool value = false) {
    TrayAction action;
    action.kind = kind;
    action.value = value;
    return waitRethrow(runTrayAction(action, deps_));
  }
  FakeClock& clock_;
  std::shared_ptr<TrayActionDeps> deps_;
  QStringList calls_;
  QStringList notices_;
  bool visible_ = false;
  bool browserWorks_ = true;
  bool tun_ = false;
};

TEST_F(TrayActionTest, ShopFollowsThePurchaseRule) {
  // With nothing to buy, the click still brings the window up but opens no address, and counts as
  // noop.
  deps_->purchaseRule = [] { return TrayPurchaseRule{TrayPurchaseRuleKind::none, {}}; };
  EXPECT_EQ(run(TrayAction::Kind::shop), TrayActionOutcome::noop);
  EXPECT_EQ(calls_, QStringList{"show"});

  calls_.clear();
  // With the web rule and a browser that cannot open, the purchase address goes to the clipboard
  // and the user is told. The return from the web is armed all the same.
  browserWorks_ = false;
  bool armed = false;
  deps_->armWebReturn = [&armed] { armed = true; };
  deps_->purchaseRule = [] { return TrayPurchaseRule{TrayPurchaseRuleKind::web, QStringLiteral("/buy")}; };
  EXPECT_EQ(run(TrayAction::Kind::shop), TrayActionOutcome::fellBack);
  EXPECT_TRUE(armed);
  EXPECT_TRUE(calls_.contains("copy https://example.test/buy"));
  EXPECT_EQ(notices_, QStringList{"无法打开官网购买页，已复制网址到剪贴板，可在浏览器中粘贴打开"});

  calls_.clear();
  browserWorks_ = true;
  deps_->purchaseRule = [] { return TrayPurchaseRule{}; };  // in-app, but no signed-in view
  // The browser works here, yet the outcome is still fellBack: the rule asked for the in-app page,
  // and the user center was opened in its place.
  EXPECT_EQ(run(TrayAction::Kind::shop), TrayActionOutcome::fellBack);
  EXPECT_TRUE(calls_.contains("browser https://example.test/user"));
}

TEST_F(TrayActionTest, SupportWithoutTheSignedInViewOpensTheSite) {
  LogCapture logs;
  EXPECT_EQ(run(TrayAction::Kind::support), TrayActionOutcome::fellBack);
  // `contains` on a string list compares whole entries, so the user center's longer address would
  // not pass for the website's.
  EXPECT_TRUE(calls_.contains("browser https://example.test"));
  EXPECT_TRUE(logs.contains("[tray-action] support: in-app path unavailable (windowShown=true hostContext=false)"));
}

TEST_F(TrayActionTest, TunOnShowsTheHiddenWindowFirst) {
  // The action names a target state. The window starts hidden, so it is shown before the toggle;
  // the second run finds the adapter already on and must not toggle, as that would turn it off.
  EXPECT_EQ(run(TrayAction::Kind::setTun, true), TrayActionOutcome::done);
  EXPECT_EQ(calls_, (QStringList{"show", "toggle-tun"}));
  EXPECT_EQ(run(TrayAction::Kind::setTun, true), TrayActionOutcome::noop);
}

TEST_F(TrayActionTest, ShowWithoutAWindowServiceFails) {
  // With no way to show the window, the action has to report a failure instead of calling an empty
  // function.
  deps_->showWindow = nullptr;
  LogCapture logs;
  EXPECT_EQ(run(TrayAction::Kind::show), TrayActionOutcome::failed);
  EXPECT_TRUE(logs.contains("[tray-action] show window reported not visible", LogLevel::warning));
}

TEST_F(TrayActionTest, AWindowThatNeverShowsGivesUpWithinTheProbeBudget) {
  // This version returns normally but leaves the window hidden, so the action has to go by the
  // visibility query and not by the call having finished.
  deps_->showWindow = []() -> QCoro::Task<> { co_return; };
  auto task = runTrayAction(TrayAction{}, deps_);
  // The task has to be started before the clock moves, so that its waits are already registered;
  // 1100 ms is then enough for it to give up.
  clock_.advance(1100ms);
  EXPECT_EQ(waitRethrow(std::move(task)), TrayActionOutcome::failed);
}

// The tray's diagnostics channel reaches the app log through the event
// formatter, at the level the formatter gives.
TEST_F(TrayServiceTest, DiagnosticEventsBecomeLogLinesAtTheFormattersLevel) {
  // Set while the service was being constructed; without this handler the calls below would have
  // nothing to run.
  ASSERT_TRUE(tray_->onDiagnosticEvent);
  LogCapture logs;
  tray_->onDiagnosticEvent(QVariantMap{{QStringLiteral("event"), QStringLiteral("restored")},
                                       {QStringLiteral("retry"), 2}});
  tray_->onDiagnosticEvent(QVariantMap{{QStringLiteral("event"), QStringLiteral("gave_up")},
                                       {QStringLiteral("maxRetries"), 5}});
  // An event that is not a map is dropped without a log line.
  tray_->onDiagnosticEvent(QVariant(QStringLiteral("not a map")));
  EXPECT_TRUE(logs.contains("[tray-icon] restored retry=2", LogLevel::info));
  EXPECT_TRUE(logs.contains("[tray-icon] gave_up maxRetries=5", LogLevel::warning));
  EXPECT_FALSE(logs.contains("not a map"));
}

// A tray whose diagnostics cannot be attached; the rest of it works and keeps the last menu it was
// given.
class UnattachableTray final : public TrayPlugin {
 public:
  void attachDiagnostics(std::function<void(const QVariant&)>) override {
    throw std::runtime_error("no diagnostics channel");
  }
  void setContextMenu(const QList<TrayMenuItem>& items) override { menu = items; }
  void setIcon(const QString&) override {}
  void destroyIcon() override {}
  void popUpContextMenu() override {}
  QList<TrayMenuItem> menu;
};

TEST_F(TrayServiceTest, ATrayWithoutDiagnosticsStillWorks) {
  // The capture has to exist before the service does, because the constructor is what attaches the
  // diagnostics and logs the failure.
  LogCapture logs;
  auto plugin = std::make_unique<UnattachableTray>();
  UnattachableTray* tray = plugin.get();
  TrayServicePorts ports;
  ports.clock = &clock_;
  // The exception must not leave the constructor. A clock is the one port set here, and it is
  // enough to build the service and install a menu.
  TrayService service(std::move(plugin), ports);
  EXPECT_TRUE(logs.contains(
      "[tray-icon] diagnostics_attach_failed; recovery continues: no diagnostics channel", LogLevel::warning));
  service.installTrayMenu(model(AuthState::authenticated, false));
  EXPECT_FALSE(tray->menu.isEmpty());
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// Every picture the tray and the window ask for ships with the client, so a
// redraw neither draws a stand-in nor logs a missing file.
TEST(ShippedIcons, EveryStateAndTheMarkLoadWithoutALogLine) {
  for (const char* name : {"mark", "status_1", "status_2", "status_3"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(hasBrandIcon(QString::fromLatin1(name)));
    const QIcon icon = brandIcon(QString::fromLatin1(name));
    ASSERT_FALSE(icon.isNull());
    // QIcon does not enlarge a plain bitmap past its own size, so a picture that is too small
    // would come back narrower than asked and fail here.
    for (const int size : {16, 22, 32, 64, 256}) EXPECT_EQ(icon.pixmap(size).width(), size);
  }
  // Pictures are looked up by bare name: a relative path or a resource path is refused, even one
  // that points towards the mark.
  for (const char* name : {"", "missing", "../brand/mark", ":/ui/assets/brand/mark"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(hasBrandIcon(QString::fromLatin1(name)));
    EXPECT_TRUE(brandIcon(QString::fromLatin1(name)).isNull());
  }
  std::unique_ptr<TrayPlugin> plugin = makeSystemTrayPlugin([] { return false; });
  QList<QVariant> events;
  // Attached before the first setIcon, since a load failure reported earlier would go unseen.
  plugin->attachDiagnostics([&](const QVariant& event) { events << event; });
  for (const bool start : {false, true})
    for (const bool tun : {false, true}) plugin->setIcon(trayStatusAsset(start, tun));
  // The one picture that does not exist. Its failure shows that the report works, which gives the
  // silence for the four real states a meaning.
  plugin->setIcon(QStringLiteral("assets/images/icon/status_9.png"));
  QStringList failed;
  for (const QVariant& event : events)
    if (event.toMap().value("event") == "icon_load_failed") failed << event.toMap().value("path").toString();
  EXPECT_EQ(failed, QStringList{"assets/images/icon/status_9.png"});
}

}  // namespace
}  // namespace quorvex::test

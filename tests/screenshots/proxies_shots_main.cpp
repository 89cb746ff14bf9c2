// Photographs the proxies, connections and logs pages with sample data, in
// Chinese and English, wide (1100×760) and narrow (560×720).
//
//   quorvex_proxies_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QThread>
#include <cstdio>
#include <functional>

#include "foundation/app_context.h"
#include "gallery_pages.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "screens/proxies/connections_page.h"
#include "screens/proxies/intranet_ip_tile.h"
#include "screens/proxies/logs_page.h"
#include "screens/profiles/profile_order_sheet.h"
#include "screens/proxies/providers_page.h"
#include "screens/proxies/proxies_display_sheet.h"
#include "screens/proxies/proxies_page.h"
#include "screens/proxies/proxy_group_page.h"
#include "screens/proxies/skipped_rules_notice.h"
#include "screens/proxies/state_access.h"
#include "shot_program.h"
#include "traffic/connections_sampler.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/page/sheets.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"

using namespace quorvex;

namespace {

// Goes through a numbered table of cases for each variant and gives every case a fresh
// StateContainer, so changes made for one picture do not reach the next. fillState runs first,
// then fillProvidersAndProfiles, which extends the profile list the former stored. The case number
// then decides three things: the changes to the state, the page that is built, and what the
// shootPage callback does with it, such as publishing connections or opening a sheet. The notice
// of skipped rules lives in a shared service instead, so each case publishes or clears it.
Group sampleGroup(const QString& name, GroupType type, const QStringList& nodes) {
  Group g;
  g.name = name;
  g.type = type;
  // fillState records the delays under this same URL; the two strings must stay equal for the
  // delays to belong to these groups.
  g.testUrl = QStringLiteral("https://probe.example/generate_204");
  for (const QString& node : nodes) g.all.append(Proxy{node, QStringLiteral("Vless"), {}});
  return g;
}

// Stores the groups, one current profile, the delays and a few log lines. The lists are set whole,
// while the logs are appended, so calling it twice on one state would double the log lines.
void fillState(StateContainer& state) {
  const QStringList nodes = {"🇭🇰 香港 01",
                             "🇭🇰 香港 02 高速",
                             "🇯🇵 日本 东京 01",
                             "🇯🇵 日本 大阪 02",
                             "🇸🇬 新加坡 01",
                             "🇺🇸 美国 洛杉矶 01 超长名称的线路用于测试换行",
                             "🇺🇸 美国 圣何塞 02",
                             "🇹🇼 台湾 01",
                             "🇰🇷 韩国 首尔 01",
                             "🇬🇧 英国 伦敦 01",
                             "🇩🇪 德国 法兰克福 01",
                             "🇫🇷 法国 巴黎 01",
                             "DIRECT"};
  // mid takes a start and a length: mid(0, 8) is nodes 0 to 7, mid(2, 6) is 2 to 7 and mid(4, 5)
  // is 4 to 8. The groups overlap, so one node appears in several of them.
  state.groupsProvider.set({sampleGroup("节点选择", GroupType::Selector, nodes),
                            sampleGroup("自动选择", GroupType::URLTest, nodes.mid(0, 8)),
                            sampleGroup("视频", GroupType::Selector, nodes.mid(2, 6)),
                            sampleGroup("均衡", GroupType::LoadBalance, nodes.mid(4, 5))});
  Profile profile;
  profile.id = 1;
  // The choice is kept by group name and node name, and both must match the groups above; index 2
  // is the first Tokyo node.
  profile.selectedMap.insert(QStringLiteral("节点选择"), nodes.at(2));
  state.profilesProvider.set({profile});
  state.currentProfileIdProvider.set(qint64(1));
  const QString url = QStringLiteral("https://probe.example/generate_204");
  // Matched to the nodes by index: 86 goes to the first Hong Kong node and 1210 to London. The
  // entry without a value skips Taiwan, and with 11 entries for 13 nodes, Paris and DIRECT get no
  // delay either, while -1 and 0 are stored as they are.
  const QList<std::optional<int>> delays = {86,  132,          58, 640,  -1, 0,
                                            210, std::nullopt, 95, 1210, 301};
  // Runs over delays and indexes nodes, so delays must not become the longer list.
  for (int i = 0; i < delays.size(); ++i)
    if (delays.at(i)) state.setDelay(url, nodes.at(i), *delays.at(i), DelaySource::manual);

  // Covers four log levels, with text long enough to wrap in the narrow window. The time is fixed,
  // so the lines look the same on each run.
  for (const auto& [level, text] : QList<std::pair<LogLevel, QString>>{
           {LogLevel::info, "[APP] 核心已启动，监听 127.0.0.1:7890"},
           {LogLevel::debug,
            "[TCP] dial 节点选择 (match DomainSuffix/example.com) 127.0.0.1:52144 --> "
            "example.com:443"},
           {LogLevel::warning,
            "[DNS] resolve cdn.example.net timed out after 5s, retrying with fallback"},
           {LogLevel::error,
            "[TCP] dial 🇺🇸 美国 洛杉矶 01 error: connect failed: connection refused"},
           {LogLevel::info, "[APP] 线路已更新"}})
    appendToListState(state.logsProvider, Log{level, text, QStringLiteral("2026-12-31 10:02:17")});
}

// Adds four providers and three more profiles. It reads the profile list back from the state and
// extends it, so fillState has to come first.
void fillProvidersAndProfiles(StateContainer& state) {
  QList<ExternalProvider> providers;
  for (const auto& [name, type, vehicle, count] :
       QList<std::tuple<QString, QString, QString, int>>{{"机场订阅", "Proxy", "HTTP", 128},
                                                         {"本地节点", "Proxy", "File", 6},
                                                         {"广告拦截", "Rule", "HTTP", 48210},
                                                         {"国内直连", "Rule", "Inline", 312}}) {
    ExternalProvider p;
    p.name = name;
    p.type = type;
    p.vehicleType = vehicle;
    p.count = count;
    p.updateAt = QDateTime(QDate(2026, 12, 31), QTime(9, 41));
    // Only this provider gets usage figures: 3, 21 and 200 GiB in bytes. The others show how an
    // entry looks without them.
    if (name == QStringLiteral("机场订阅"))
      p.subscriptionInfo = SubscriptionInfo{3LL << 30, 21LL << 30, 200LL << 30, 1798675200};
    providers << p;
  }
  state.providersProvider.set(providers);
  QList<Profile> profiles = state.profilesProvider.value();
  for (const auto& [id, label] : QList<std::pair<qint64, QString>>{
           {2, "备用线路"}, {3, "公司网络"}, {4, "测试配置 (本地文件)"}}) {
    Profile p;
    p.id = id;
    p.label = label;
    profiles << p;
  }
  // After fillState the first entry is profile 1, which had no label. On an empty state the list
  // would start with profile 2, and that one would lose its own label here.
  if (!profiles.isEmpty()) profiles.first().label = QStringLiteral("Quorvex 线路");
  state.profilesProvider.set(profiles);
}

// Each row holds host, address, port, process and the chain joined with "|". The second row has no
// host, so the page must fall back on something else to name that connection.
QList<TrackerInfo> sampleConnections() {
  QList<TrackerInfo> out;
  const QList<QStringList> rows = {
      {"www.example.com", "93.184.216.34", "443", "firefox", "节点选择|🇯🇵 日本 东京 01"},
      {"", "1.1.1.1", "53", "systemd-resolved", "DIRECT"},
      {"api.github.com", "140.82.112.6", "443", "git", "节点选择|🇭🇰 香港 01"},
      {"cdn.jsdelivr.net", "151.101.1.229", "443", "chromium", "视频|🇸🇬 新加坡 01"}};
  int n = 0;
  for (const QStringList& row : rows) {
    TrackerInfo r;
    // The increment has to stay first: the times and sizes below use n as 1 to 4.
    r.id = QString::number(++n);
    // Start times are 3, 6, 9 and 12 minutes before now.
    r.start = QDateTime::currentDateTime().addSecs(-60 * n * 3);
    r.metadata.network = QStringLiteral("tcp");
    r.metadata.host = row.at(0);
    r.metadata.destinationIP = row.at(1);
    r.metadata.destinationPort = row.at(2);
    r.metadata.process = row.at(3);
    // "节点选择|🇯🇵 日本 东京 01" gives two entries, and plain "DIRECT" gives one.
    const QStringList chains = row.at(4).split('|');
    r.chains = QList<QString>(chains.cbegin(), chains.cend());
    // Sizes grow with the row so that each differs: row 4 has 4 * 37 KiB = 151,552 bytes up and 4
    // * 3 MiB = 12,582,912 bytes down.
    r.upload = 1024 * 37 * n;
    r.download = 1024 * 1024 * 3 * n;
    // Only the first connection has a current speed, 420 KiB; the others keep the default.
    if (n == 1) r.downloadSpeed = 1024 * 420;
    r.rule = QStringLiteral("DomainSuffix");
    out.append(r);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  AppContext& context = program.context();
  RateLimitedWarning warnings{QStringLiteral("[shots] ")};
  program.forEachVariant([&](const shots::ShotVariant& variant) {
    // The numbers are what the tests below compare with, so a new case needs its own number and a
    // branch that creates its page.
    const QList<std::pair<const char*, int>> pages = {{"proxies", 0},
                                                      {"connections", 1},
                                                      {"logs", 2},
                                                      {"proxies_list_notice", 3},
                                                      {"proxy_group", 4},
                                                      {"providers", 5},
                                                      {"display_sheet", 6},
                                                      {"profile_order", 7},
                                                      {"skipped_details", 8},
                                                      {"intranet_ip_tile", 9},
                                                      {"core_error_card", 10},
                                                      {"line_config_card", 11},
                                                      {"proxies_global_mark", 12},
                                                      {"connection_details", 13},
                                                      {"proxies_list", 14},
                                                      {"proxies_loading", 15},
                                                      {"proxies_preparing", 16},
                                                      {"proxies_no_match", 17}};
    for (const auto& [name, which] : pages) {
      // Leaves the rest of this variant's cases once the program has recorded a failure.
      if (program.failed()) return;
      StateContainer state;
      // Declared after the state it is built from, so it is destroyed before it.
      DerivedState derived(state);
      fillState(state);
      fillProvidersAndProfiles(state);
      auto& notices = context.service<SkippedRulesNoticeHolder>();
      // Publishes for the two cases that show the notice and clears it for the others; without the
      // clearing, a notice from case 3 would still be up in case 4.
      notices.publish(which == 3 || which == 8
                          ? std::optional<OmittedRulesNotice>(
                                OmittedRulesNotice{{"DOMAIN-SUFFIX,corp.example,公司专线",
                                                    "IP-CIDR,10.20.0.0/16,办公室,no-resolve"},
                                                   0,
                                                   1})
                          : std::nullopt);
      if (which == 14) {
        // List style: the main group and the video group unfolded, the
        // others folded under their headers.
        QList<Profile> profiles = state.profilesProvider.value();
        profiles.first().unfoldSet.insert(QStringLiteral("节点选择"));
        profiles.first().unfoldSet.insert(QStringLiteral("视频"));
        state.profilesProvider.set(profiles);
      }
      // The style is changed before the page is built. Case 3 uses the list without the unfolded
      // groups of case 14.
      if (which == 3 || which == 14) {
        ProxiesStyleProps style = state.proxiesStyleSettingProvider.value();
        style.type = ProxiesType::list;
        state.proxiesStyleSettingProvider.set(style);
      }
      // Its reader gives an empty string, so the connections in the pictures come from the publish
      // call further down.
      auto sampler = std::make_shared<ConnectionsSampler>(
          []() -> QCoro::Task<QString> { co_return QString(); }, appClock(), warnings);
      // Stays null until one of the branches below fills it; each number in the table is handled
      // by exactly one of them.
      QWidget* page = nullptr;
      if (which == 12) {
        // Global mode: the core's global group first, its chosen node
        // marked in the corner.
        ClashConfig patch = state.patchClashConfigProvider.value();
        patch.mode = Mode::global;
        state.patchClashConfigProvider.set(patch);
        QList<Group> groups = state.groupsProvider.value();
        // The members of this group are themselves group names plus DIRECT, and "自动选择" must be
        // among them, because it is selected below.
        groups.prepend(sampleGroup(QStringLiteral("GLOBAL"), GroupType::Selector,
                                   {"节点选择", "自动选择", "DIRECT"}));
        state.groupsProvider.set(groups);
        QList<Profile> profiles = state.profilesProvider.value();
        // The selection and the current group both use the name GLOBAL, which must equal the name
        // of the group added above.
        profiles.first().selectedMap.insert(QStringLiteral("GLOBAL"), QStringLiteral("自动选择"));
        profiles.first().currentGroupName = QStringLiteral("GLOBAL");
        state.profilesProvider.set(profiles);
      }
      if (which == 0 || which == 12) page = new ProxiesPage(state, derived, {});
      if (which == 1 || which == 13)
        page = new ConnectionsPage(ConnectionsPage::Kind::connections, state, sampler, {});
      if (which == 2) page = new LogsPage(state, {});
      if (which == 3 || which == 6 || which == 7 || which == 8 || which == 14)
        page = new ProxiesPage(state, derived, {});
      if (which == 4) page = new ProxyGroupPage(QStringLiteral("节点选择"), state, derived, {});
      if (which == 5) page = new ProvidersPage(state, {});
      if (which == 10 || which == 11) {
        // No groups: the core does not answer, or the lines did not load (disk full).
        state.groupsProvider.set({});
        state.initProvider.set(true);
        // Both cases have no groups and a finished start. Case 10 adds the unreachable core; case
        // 11 leaves that off and reports a failure through the ports instead.
        state.coreIpcUnreachableProvider.set(which == 10);
        ProxiesPorts ports;
        if (which == 11)
          ports.lineConfigFailure = [] {
            return std::optional<LineConfigFailure>(LineConfigFailure{QStringLiteral("/home")});
          };
        page = new ProxiesPage(state, derived, ports);
      }
      if (which == 15 || which == 16) {
        // No lines yet: still loading, or the core refused the configuration.
        state.groupsProvider.set({});
        // Case 15 has not finished starting, so the page is still loading. Case 16 has finished,
        // but its configuration was not pushed.
        state.initProvider.set(which == 16);
        state.configNotPushedProvider.set(which == 16);
        page = new ProxiesPage(state, derived, {});
      }
      if (which == 17) {
        // The sample nodes include Tokyo 01 but no 99, so the filter leaves nothing to show.
        state.queryProvider.member(QueryTag::proxies).set(QStringLiteral("东京 99"));
        page = new ProxiesPage(state, derived, {});
      }
      if (which == 9) {
        // The tile in its three looks: determining, an address, no network.
        page = new QWidget;
        auto* row = new QHBoxLayout(page);
        row->setContentsMargins(16, 16, 16, 16);
        // An optional without a value means the address is still being determined, while one
        // holding a null string means there is no network; the two must not be merged.
        for (const std::optional<QString>& address :
             {std::optional<QString>(), std::optional<QString>(QStringLiteral("192.168.31.24")),
              std::optional<QString>(QString())}) {
          // localIpProvider holds one address per container, so three tiles with different
          // addresses need three containers.
          auto* own = new StateContainer;  // one holder per tile
          own->localIpProvider.set(address);
          auto* tile = new IntranetIpTile(*own, page);
          // The container must outlive the tile that reads it. destroyed is emitted from the
          // QObject destructor, after the tile's own destructor has run, so deleting it there is
          // late enough.
          QObject::connect(tile, &QObject::destroyed, [own] { delete own; });
          tile->setFixedSize(160, 110);
          row->addWidget(tile, 0, Qt::AlignTop);
        }
        row->addStretch();
      }
      program.shootPage(page, QLatin1String(name), variant, [&] {
        // Published from the callback, once the page exists, so the page receives the rows through
        // its sampler as an update.
        if (which == 1 || which == 13) sampler->publish(sampleConnections());
        if (which == 13) {
          // Lets the page take in the published rows first, since openDetails(0) needs a row 0.
          shots::settle();
          // The cast holds because case 13 created a ConnectionsPage above.
          static_cast<ConnectionsPage*>(page)->openDetails(0);
        }
        if (which == 6)
          openSheet(
              page, SheetType::sideSheet,
              localizedMessage(QStringLiteral("Display mode"), QStringLiteral("proxiesDisplayMode")),
              new ProxiesDisplaySheet(state));
        if (which == 7) openProfileOrderSheet(page, state, {});
        // current() is the notice published for this case above; it would be empty for a number
        // left out of that condition.
        if (which == 8) showSkippedRulesDetails(&notices, &state, notices.current(), page);
      });
    }
  });
  return program.finish();
}

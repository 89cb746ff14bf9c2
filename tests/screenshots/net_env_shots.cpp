// Photographs the network environment's screens: the trusted Wi-Fi page
// (empty, the current network trusted, a name still being confirmed), the
// dashboard's trusted network card in both forms, the LAN sharing consent
// and the address panel under the allow-LAN row, the LAN devices page with
// blocked, pinned and active rows, the quota banner full and collapsed, and
// the chip, the environment-blocker cards under the settings-recovery
// banner, and the dashboard's TUN authorization prompt. Chinese and English,
// wide and narrow, light and dark.
//
//   quorvex_net_env_screenshots <output folder>
#include <QVBoxLayout>

#include "gallery_pages.h"
#include "models/diagnostic_report.h"
#include "net_env/lan_services.h"
#include "net_env/trusted_wifi_sampler.h"
#include "screens/account/tun_authorization_card.h"
#include "screens/net_env/environment_cards.h"
#include "screens/net_env/lan_devices.h"
#include "screens/home/items/lan_access_item.h"
#include "screens/net_env/lan_consent.h"
#include "screens/net_env/trusted_wifi_page.h"
#include "shot_program.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "tun_proxy/tun_authorization.h"
#include "ui_common/page/page_scaffold.h"
#include "ui_common/theme/tokens.h"

using namespace quorvex;

namespace {

// A sampler that reads nothing new.
class IdleSampler : public TrustedWifiReads {
 public:
  // Completes at once, since nothing is awaited, and leaves the state alone: the page shows just
  // what main() has put there.
  QCoro::Task<bool> sample(SampleTrigger) override { co_return true; }
  QCoro::Task<SsidPeekResult> peek() override { co_return SsidPeekResult{}; }
  bool publishConfirmed(const SsidPeekResult&) override { return true; }
  // Both counters are constant, so code comparing a value from before a wait with one from after
  // it sees no change.
  quint64 epoch() const override { return 0; }
  quint64 networkGeneration() const override { return 0; }
};

// A page holding `child` in a padded column.
QWidget* framed(const QString& title, QWidget* child) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(space::lg, space::lg, space::lg, space::lg);
  column->addWidget(child);
  // The stretch takes the spare height, which keeps the child at the top at its own size.
  column->addStretch(1);
  return new PageScaffold(title, body);
}

}  // namespace

// One state container serves all scenes and variants and is not reset between them. Allow-LAN and
// TUN, switched on further down, are still on when the next variant starts with the Wi-Fi pages,
// so a scene that depends on a value has to set it itself. The LAN tracker, enforcer and pin
// store, by contrast, are made anew for each variant.
int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  StateContainer state;
  DerivedState derived(state);

  struct WifiShot {
    const char* name;
    QStringList trusted;
    // `shown` goes into the sampler's snapshot and `confirmed` into the current SSID. With only
    // the first set, the name is still being confirmed; with neither, there is no network to show.
    std::optional<QString> shown;
    std::optional<QString> confirmed;
  };
  const QList<WifiShot> wifi = {
      {"trusted_wifi_empty", {}, std::nullopt, std::nullopt},
      {"trusted_wifi_current_trusted", {"Home-5G", "Office"}, QStringLiteral("Home-5G"), QStringLiteral("Home-5G")},
      {"trusted_wifi_pending",
       {"Cafe Guest Network With A Very Long Name That Will Not Fit", "Home-5G"},
       QStringLiteral("Cafe Guest Network With A Very Long Name That Will Not Fit"),
       std::nullopt},
  };
  IdleSampler idle;
  program.forEachVariant([&](const shots::ShotVariant& variant) {
    for (const WifiShot& shot : wifi) {
      state.excludeSSIDsProvider.set(shot.trusted);
      state.currentSSIDProvider.set(shot.confirmed);
      TrustedWifiSamplerSnapshot snapshot;
      // Without a name the snapshot stays default-constructed, so the empty case does not report
      // an ok status.
      if (shot.shown) snapshot = {TrustedWifiSamplerStatus::ok, shot.shown, 3, std::nullopt};
      state.trustedWifiSnapshotProvider.set(snapshot);
      program.shootPage(new TrustedWifiPage(state, derived, idle), QLatin1String(shot.name), variant, {});
    }
    for (const bool unconfirmed : {false, true}) {
      auto* card = new TrustedNetworkStatusCard([] {}, [] {});
      card->setInputs(QStringLiteral("Home-5G"), unconfirmed);
      program.shootPage(framed(QStringLiteral("Quorvex"), card),
                        unconfirmed ? QStringLiteral("trusted_card_unconfirmed") : QStringLiteral("trusted_card"),
                        variant, {});
    }
    // The consent over the basic configuration, then the panel it leads to.
    program.shootPage(shots::backdropPage(QStringLiteral("Quorvex")), QStringLiteral("lan_consent"), variant,
                      [] {
                        askLanConsent(nullptr, 5, 2);
                        // Runs the event loop after asking, so that the dialog is laid out and
                        // painted before the callback returns.
                        shots::settle(200);
                      });
    // The address panel belongs to the allow-LAN row, so the switch and the local address are both
    // set before the item is created.
    state.patchClashConfigProvider.update([](ClashConfig c) {
      c.allowLan = true;
      return c;
    });
    state.localIpProvider.set(QStringLiteral("192.168.1.23"));
    program.shootPage(framed(QStringLiteral("Quorvex"), new LanAccessAddressItem(state)),
                      QStringLiteral("lan_panel"), variant, {});

    // The LAN quota views.
    LanClientTracker tracker;
    LanQuotaEnforcer enforcer;
    LanPinnedIpStore pins(nullptr, [] { return std::optional<qint64>(); });
    // Read once, so all records share one last-seen time and their ages come out exact.
    const QDateTime now = QDateTime::currentDateTime();
    // `ago` is in seconds: 30 is half a minute, 90 * 60 is an hour and a half, and 2 * 86400 is
    // two days. The byte counts cover different units: 1536 is 1.5 KiB, 52428800 is 50 MiB, and
    // 1023 lies one below a full KiB.
    auto record = [&](const char* address, qint64 ago, qint64 bytes) {
      LanClientRecord r;
      r.address = QString::fromLatin1(address);
      r.firstSeen = now.addSecs(-ago);
      r.lastSeen = now;
      r.downloadBytes = bytes;
      return r;
    };
    tracker.snapshot.set({record("192.168.1.20", 30, 1536), record("192.168.1.31", 90 * 60, 52428800),
                          record("fd00:1234:5678:9abc:def0:1234:5678:9abc", 2 * 86400, 1023)});
    // The pinned address here and the blocked one below repeat addresses from the tracker's
    // records exactly. That gives the page one pinned, one blocked and one merely active row.
    pins.pinned.set({QStringLiteral("192.168.1.31")});
    LanQuotaState quota;
    // Five devices against a plan limit of three put the account two over, which gives the banner
    // its reason to appear.
    quota.planDeviceLimit = 3;
    quota.totalDevices = 5;
    quota.lanTotal = 3;
    quota.localLanCount = 3;
    quota.allowedLanCount = 1;
    quota.blockedAddresses = {QStringLiteral("fd00:1234:5678:9abc:def0:1234:5678:9abc")};
    enforcer.state.set(quota);
    LanViewSources sources;
    // The sources hold plain pointers, so the three objects have to outlive the widgets that read
    // them.
    sources.tracker = &tracker;
    sources.enforcer = &enforcer;
    sources.pins = &pins;
    program.shootPage(new LanDevicesPage(sources), QStringLiteral("lan_devices"), variant, {});
    // Builds a new box on each call, because the full and the collapsed banner are photographed in
    // separate pages.
    auto dashboardBits = [&] {
      auto* box = new QWidget;
      auto* column = new QVBoxLayout(box);
      column->setContentsMargins(0, 0, 0, 0);
      column->addWidget(new LanQuotaBanner(sources));
      column->addWidget(new LanStatusChip(sources));
      return box;
    };
    program.shootPage(framed(QStringLiteral("Quorvex"), dashboardBits()), QStringLiteral("lan_banner_chip"), variant, {});
    // Has to stay between the two shots: the first needs the full banner, the second the collapsed
    // one. The next variant makes its own enforcer, so this object's acknowledgement does not
    // reach it.
    enforcer.acknowledgeBanner();
    program.shootPage(framed(QStringLiteral("Quorvex"), dashboardBits()), QStringLiteral("lan_banner_collapsed"), variant,
                      {});

    // The environment blockers as the shell shows them over its pages.
    auto blocker = [](const char* id, BlockerSeverity severity, const char* title, const char* detail,
                      const char* suggestion) {
      EnvBlockerResult r;
      // The id is plain ASCII, but the texts are Chinese and need fromUtf8; read as Latin-1, each
      // of their bytes would become a character of its own.
      r.finding.id = QString::fromLatin1(id);
      r.finding.status = DiagnosticStatus::warning;
      r.finding.title = QString::fromUtf8(title);
      r.finding.detail = QString::fromUtf8(detail);
      r.finding.suggestion = QString::fromUtf8(suggestion);
      r.severity = severity;
      return r;
    };
    EnvBlockerResult rival = blocker("env_rival_proxy_app", BlockerSeverity::critical, "检测到其他代理软件正在运行",
                                     "本机正在运行：Clash Verge。多个代理同时启用可能导致连接异常或被对方抢占系统代理。",
                                     "建议先退出其他代理软件，或查看处理方法解决冲突。");
    // Only this finding gets an action, so the list shows one card with a button and one without.
    // The action does nothing when called.
    rival.finding.actionLabel = QStringLiteral("查看处理方法");
    rival.finding.action = [] {};
    state.envBlockerFindingsProvider.set(
        {rival, blocker("env_enterprise_vpn", BlockerSeverity::warning, "检测到企业 VPN 客户端",
                        "发现：OpenVPN。企业 VPN 通常会接管路由和 DNS，可能与本应用同时使用时无法访问外网。",
                        "如果工作不需要保持 VPN 在线，可在使用本应用时先断开企业 VPN；如必须同时使用，请联系公司 IT "
                        "协助配置分流策略。")});
    auto* shellColumn = new QWidget;
    auto* shellLayout = new QVBoxLayout(shellColumn);
    shellLayout->setContentsMargins(0, 0, 0, 0);
    shellLayout->addWidget(new EnvironmentBlockerCardList(state.envBlockerFindingsProvider, [](QString) {}));
    // An empty widget with stretch takes the remaining height, so the cards stay at the top as
    // they would above a page.
    shellLayout->addWidget(new QWidget, 1);
    program.shootPage(new PageScaffold(QStringLiteral("Quorvex"), shellColumn), QStringLiteral("environment_cards"),
                      variant, {});

    // A core not authorized yet, while the switch is on.
    struct NotAuthorized : TunAuthorizationPrompt {
      bool coreAuthorized() override { return false; }
      void openAuthorizationDialog() override {}
    };
    // Static, so the reference passed to the card stays valid after this variant's lambda has
    // returned.
    static NotAuthorized tun;
    // Edits a copy of the whole configuration and sets it back, which keeps the other fields, such
    // as allowLan from above. The prompt needs both conditions: TUN switched on and a core that is
    // not authorized.
    ClashConfig patch = state.patchClashConfigProvider.value();
    patch.tun.enable = true;
    state.patchClashConfigProvider.set(patch);
    program.shootPage(framed(QStringLiteral("Quorvex"), new TunAuthorizationCard(state, tun)),
                      QStringLiteral("tun_authorization_card"), variant, {});
  });
  return program.finish();
}

// Photographs the dashboard in its main states (stopped, connecting,
// connected, failed, global mode with TUN asked for), with the account card,
// its item grid, the placeholder of a blocked account, the live detail of
// a closed connection and an open split order's card, in Chinese and
// English, wide (1100×760) and narrow (560×720).
//
//   quorvex_home_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>

#include "dashboard_samples.h"
#include "foundation/app_context.h"
#include "gallery_pages.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "lines/latency_monitor.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/items/info_items.h"
#include "screens/home/live_connection_detail.h"
#include "screens/home/status_card/status_card_controller.h"
#include "screens/shop/pending_order_banner.h"
#include "shop_samples.h"
#include "shot_program.h"
#include "support/session_values.h"
#include "user_samples.h"
#include "ui_common/dialogs/dialog_route.h"
#include "ui_common/theme/theme.h"
#include "ui_common/toast/toast_host.h"

using namespace quorvex;

// Each table entry gets a new sample dashboard, card registry and set of ports in every variant,
// so state set for one picture cannot show in the next. The branches fill that state first; the
// page is then built from it and handed to the shot program, which also supplies the exit code.
// Services fetched from the application context are different: they live outside the loop, and a
// value set on them outlasts the shot.
int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  AppContext& context = program.context();
  enum class Shot {
    disconnected,
    connecting,
    connected,
    failed,
    global,
    warnings,
    statusCard,
    items,
    blocked,
    liveDetail,
    pendingOrder
  };
  // The first half of a pair ends up in the picture's name: "global_tun" is shot as
  // "home_global_tun". A new state needs an enum value, an entry here and, if the defaults do not
  // suit it, a branch below.
  const QList<std::pair<const char*, Shot>> shots = {
      {"disconnected", Shot::disconnected}, {"connecting", Shot::connecting},
      {"connected", Shot::connected},       {"failed", Shot::failed},
      {"global_tun", Shot::global},         {"warnings", Shot::warnings},
      {"status_card", Shot::statusCard},    {"items", Shot::items},
      {"blocked", Shot::blocked},           {"live_detail", Shot::liveDetail},
      {"pending_order", Shot::pendingOrder}};
  program.forEachVariant([&](const shots::ShotVariant& variant) {
    for (const auto& [name, shot] : shots) {
      // This return leaves only the lambda for the current variant. If forEachVariant calls it
      // again, the same check stops it before the first shot.
      if (program.failed()) return;
      samples::Dashboard sample;
      StateContainer& state = sample.state;
      HomeSources& sources = sample.sources;
      sources.setUser(samples::member());
      HomeContext home = sample.context();
      DashboardCards dashboardCards;
      home.cards = &dashboardCards;
      // `home` keeps plain pointers to objects like these, so they are declared in the loop body
      // and not inside the branch. They have to be alive while the page is built and photographed.
      ConflictSources conflicts;
      TakeOverSources takeOver;
      if (shot == Shot::warnings) {
        state.runTimeProvider.set(qint64(1));
        state.coreStatusProvider.set(CoreStatus::connected);
        sources.setSystemProxyFailed(true);
        conflicts.setState(ConflictState::coexisting);
        takeOver.applyFailed = true;
        takeOver.proxyState = ProxyState{true, true, {}, 7890, {}};
        home.conflicts = &conflicts;
        home.takeOver = &takeOver;
      }
      if (shot == Shot::connected || shot == Shot::global) {
        state.runTimeProvider.set(qint64(1));
        state.coreStatusProvider.set(CoreStatus::connected);
        // The line under the button, on its backup entries.
        CurrentLineLatency line;
        line.lineName = QStringLiteral("香港 · 香港 01");
        // True for the global shot only, so the connected picture shows the same line without the
        // backup mark.
        line.backupLine = shot == Shot::global;
        line.delayMs = 86;
        line.state = CurrentProxyLatencyStatus::fresh;
        // The monitor belongs to the context, not to `sample`, so this line stays set after the
        // iteration ends.
        context.service<CurrentProxyLatencyMonitor>().latency.set(line);
      }
      if (shot == Shot::connecting) {
        state.runTimeProvider.set(qint64(1));
        state.coreStatusProvider.set(CoreStatus::connecting);
      }
      if (shot == Shot::failed) {
        // The run time is what sets this shot apart from the plain disconnected one, which sets
        // neither provider: here a run time exists while the core is disconnected.
        state.runTimeProvider.set(qint64(1));
        state.coreStatusProvider.set(CoreStatus::disconnected);
      }
      if (shot == Shot::global) {
        // The function receives the current configuration and returns the edited one, so fields
        // other than the mode and the TUN switch keep their values.
        state.patchClashConfigProvider.update([](ClashConfig c) {
          c.mode = Mode::global;
          c.tun.enable = true;
          return c;
        });
      }
      // A pushed status card as the service double sends it.
      test::SessionValues session;
      // The session is given the address of the user held by `sources`, not a copy. `sample` is
      // declared earlier in the loop body and is therefore destroyed after the session.
      session.userAt = &sources.user();
      StatusCardPorts cardPorts;
      // There is no co_await in the body, so the task is already complete when the call returns.
      // The basis is computed from the user present at the time of the call, which keeps the card
      // matched to the sample account.
      cardPorts.fetch = [&sources]() -> QCoro::Task<ApiOutcome> {
        ApiOutcome o;
        o.kind = ApiOutcomeKind::ok;
        // The JSON library turns a brace list into an object when each element is a pair starting
        // with a string, and into an array otherwise. So "actions" is an array of two objects, and
        // the extra braces around the single notice keep "notices" an array of one; without them
        // it would become an object.
        o.data = nlohmann::ordered_json{
            {"enabled", true},
            {"contract_version", 1},
            {"basis", localCardBasis(*sources.user()).toStdString()},
            {"max_age", 600},
            {"show_usage", true},
            {"purchase", {{"mode", "in_app"}}},
            {"primary",
             {{"key", "plan-active"},
              {"tone", "ok"},
              {"title", "套餐有效"},
              {"lines", {"个人套餐 · 本月流量将于 1 月 5 日重置"}},
              {"actions",
               {{{"label", "续费"}, {"kind", "shop"}, {"category", "personal"}},
                {{"label", "联系客服"}, {"kind", "cs"}}}}}},
            {"notices",
             {{{"key", "gift"}, {"title", "邀请好友"}, {"lines", {"每邀请一位好友得 3 天"}}}}}};
        co_return o;
      };
      StatusCardController cards(session, cardPorts);
      // The controller exists in every iteration, but only this shot connects it to the page.
      if (shot == Shot::statusCard) home.statusCards = &cards;
      if (shot == Shot::items) {
        state.runTimeProvider.set(qint64(1));
        state.coreStatusProvider.set(CoreStatus::connected);
        state.localIpProvider.set(QStringLiteral("192.168.1.20"));
        // Each figure gives one traffic sample whose second value is four times the first: 12
        // becomes 3072 and 12288. The peak, 300, is eighth of twelve, so the rise and fall both
        // lie within the series.
        const double samples[] = {12, 40, 35, 80, 220, 160, 90, 300, 260, 140, 60, 180};
        for (double kb : samples)
          appendToListState(state.trafficsProvider, Traffic{kb * 256, kb * 1024});
        state.totalTrafficProvider.set(Traffic{38.0 * 1024 * 1024, 1.6 * 1024 * 1024 * 1024});
        // The cast drops the fraction: 182.4 × 1024 × 1024 is stored as 191260262.
        context.service<MemoryFigure>().set(qint64(182.4 * 1024 * 1024));
        // The factory reads the address when it is run, not when it is added, and holds `state` by
        // reference. An address that is not set gives an empty label.
        dashboardCards.add(DashboardCardPlace::intranetIp, QStringLiteral("proxies.intranetIp"), [&state](QWidget*) {
          auto* tile = new QLabel(state.localIpProvider.value().value_or(QString()));
          // The style sheet below selects by this name; if the two differ, the tile loses its
          // background and rounded corners.
          tile->setObjectName(QStringLiteral("intranetIpStandIn"));
          tile->setAlignment(Qt::AlignCenter);
          tile->setStyleSheet(
              QStringLiteral("#intranetIpStandIn{background:%1;border-radius:16px;}")
                  .arg(Theme::current().scheme().surfaceContainer.name()));
          return static_cast<QWidget*>(tile);
        });
      }
      if (shot == Shot::blocked) {
        // Replaces the member set at the top of the loop, before the page is built, so the page
        // starts with the blocked account.
        sources.setUser(samples::expiredMember());
        sources.setRestriction(AccountBlockReason::planExpired);
        state.currentProfileIdProvider.set(std::nullopt);
        home.ports.missingLineConfigText = [] {
          return QStringLiteral("线路配置正在下发，请稍候。");
        };
      }
      // An open split order, half paid, in the notice host.
      if (shot == Shot::pendingOrder)
        dashboardCards.add(DashboardCardPlace::pendingOrderNotice, QStringLiteral("shop.pendingOrders"),
                           [](QWidget*) -> QWidget* {
                             return new PendingOrderBanner(samples::splitOrder(99900), std::nullopt,
                                                           [](qint64, bool) {});
                           });
      QWidget* content = nullptr;
      if (shot == Shot::liveDetail) {
        TrackerInfo record;
        record.id = QStringLiteral("c1");
        record.download = 52LL * 1024 * 1024;
        LiveConnectionPorts live;
        std::function<void(ConnectionsSnapshot)> push;
        // Keeps the listener in `push` so that a snapshot can be delivered by hand below. The
        // handle returned is empty, as there is no subscription to release. It writes through a
        // reference to a local, so it has to be called within this block.
        live.follow = [&push](std::function<void(ConnectionsSnapshot)> listener) {
          push = std::move(listener);
          return std::shared_ptr<void>();
        };
        // Stands in for the real detail body. The size is divided back to megabytes: 52 × 1024 ×
        // 1024 bytes reads "↓ 52 MB".
        live.body = [](TrackerInfo r, QVariant) -> QWidget* {
          auto* body = new QWidget;
          auto* column = new QVBoxLayout(body);
          column->setContentsMargins(16, 8, 16, 16);
          for (const QString& line :
               {QStringLiteral("tcp://www.example.org:443"), QStringLiteral("节点选择 → 香港 01"),
                QStringLiteral("↓ %1 MB").arg(r.download / (1024 * 1024))}) {
            column->addWidget(new QLabel(line));
          }
          column->addStretch(1);
          return body;
        };
        auto* detail = new LiveConnectionDetail(record, {}, live);
        // This relies on the constructor above having called `follow`; calling an empty
        // std::function throws. The snapshot's first field is empty, so it does not contain "c1",
        // which gives the closed connection.
        push({{}, qint64(1), 0});
        content = detail;
      } else {
        content = new DashboardPage(home);
      }
      // Runs once the page has been built around the controller and before the picture is taken.
      if (shot == Shot::statusCard) cards.attach();
      program.shootPage(content, QStringLiteral("home_%1").arg(QLatin1String(name)), variant, [&] {
        // The cast below holds only for a DashboardPage, and the live detail shot passes another
        // type, so the check has to come first.
        if (shot != Shot::items) return;
        QScrollBar* bar = static_cast<DashboardPage*>(content)->scrollArea()->verticalScrollBar();
        // The maximum depends on the laid-out height of the content, so it is read in this
        // callback and not where the page is created.
        bar->setValue(bar->maximum());
      });
    }
  });
  return program.finish();
}

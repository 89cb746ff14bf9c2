// Photographs the dashboard in its main states (stopped, connecting,
// connected, failed, global mode with TUN asked for), with the account card,
// in Chinese and English, wide (1100×760) and narrow (560×720).
//
//   quorvex_home_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

#include "foundation/app_context.h"
#include "gallery_pages.h"
#include "l10n/locale_names.h"
#include "l10n/localized_message.h"
#include "screens/home/dashboard_page.h"
#include "screens/home/status_card/status_card_controller.h"
#include "state/app_debouncer.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "ui_common/theme/theme.h"

using namespace quorvex;

namespace {

UserInfo sampleUser() {
  UserInfo u;
  u.id = 42;
  u.email = QStringLiteral("demo@example.org");
  u.planName = QStringLiteral("个人套餐");
  u.planType = QStringLiteral("P");
  u.userClass = 1;
  u.hasBought = true;
  u.planExpire = QDateTime::currentSecsSinceEpoch() + 86400LL * 27 + 3600;
  u.transferTotal = 100LL << 30;
  u.transferUsed = 37LL << 30;
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots");
  QDir().mkpath(out);
  AppContext context;
  Theme::current().apply(app);
  int written = 0;
  enum class Shot { disconnected, connecting, connected, failed, global, warnings, statusCard };
  const QList<std::pair<const char*, Shot>> shots = {{"disconnected", Shot::disconnected},
                                                      {"connecting", Shot::connecting},
                                                      {"connected", Shot::connected},
                                                      {"failed", Shot::failed},
                                                      {"global_tun", Shot::global},
                                                      {"warnings", Shot::warnings},
                                                      {"status_card", Shot::statusCard}};
  for (const char* lang : {"zh_CN", "en"}) {
    loadMessageCatalog(*parseLocaleSetting(QString::fromLatin1(lang)));
    for (const auto& [label, size] : {std::pair{"wide", QSize(1100, 760)}, std::pair{"narrow", QSize(560, 720)}}) {
      for (const auto& [name, shot] : shots) {
        StateContainer state;
        DerivedState derived(state);
        AppDebouncer debouncer;
        HomeSources sources;
        Profile profile;
        profile.id = 1;
        state.profilesProvider.set({profile});
        state.currentProfileIdProvider.set(qint64(1));
        state.initProvider.set(true);
        sources.setUser(sampleUser());
        HomeContext home{state, derived, debouncer, sources, {}};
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
        home.ports.updateStatus = [](bool, bool) -> QCoro::Task<StartRequestOutcome> {
          co_return StartRequestOutcome::accepted;
        };
        if (shot == Shot::connected || shot == Shot::global) {
          state.runTimeProvider.set(qint64(1));
          state.coreStatusProvider.set(CoreStatus::connected);
        }
        if (shot == Shot::connecting) {
          state.runTimeProvider.set(qint64(1));
          state.coreStatusProvider.set(CoreStatus::connecting);
        }
        if (shot == Shot::failed) {
          state.runTimeProvider.set(qint64(1));
          state.coreStatusProvider.set(CoreStatus::disconnected);
        }
        if (shot == Shot::global) {
          state.patchClashConfigProvider.update([](ClashConfig c) {
            c.mode = Mode::global;
            c.tun.enable = true;
            return c;
          });
        }
        // A pushed status card as the service double sends it.
        StatusCardPorts cardPorts;
        cardPorts.user = [&sources] { return sources.user(); };
        cardPorts.fetch = [&sources]() -> QCoro::Task<ApiOutcome> {
          ApiOutcome o;
          o.kind = ApiOutcomeKind::ok;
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
                {"actions", {{{"label", "续费"}, {"kind", "shop"}, {"category", "personal"}},
                             {{"label", "联系客服"}, {"kind", "cs"}}}}}},
              {"notices", {{{"key", "gift"}, {"title", "邀请好友"}, {"lines", {"每邀请一位好友得 3 天"}}}}}};
          co_return o;
        };
        StatusCardController cards(cardPorts);
        if (shot == Shot::statusCard) home.statusCards = &cards;
        auto* page = new DashboardPage(home);
        if (shot == Shot::statusCard) cards.attach();
        QWidget* window = shots::makeWindow(size, page);
        window->show();
        shots::settle();
        const QString file = QStringLiteral("%1/home_%2_%3_%4.png")
                                 .arg(out, QLatin1String(name), QLatin1String(lang), QLatin1String(label));
        if (!window->grab().save(file)) {
          std::fprintf(stderr, "could not write %s\n", qPrintable(file));
          return 1;
        }
        ++written;
        window->close();
        debouncer.cancel(FunctionTag::updateStatus);
        delete window;
        shots::settle(20);
      }
    }
  }
  std::printf("%d screenshots in %s\n", written, qPrintable(out));
  return 0;
}

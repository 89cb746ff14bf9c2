// Photographs the shop page with a sample catalogue, in Chinese and English,
// wide and narrow, light and dark: the personal tab with its header cards,
// banners and the pending order banner, the traffic and custom tabs, the
// error and upgrade-only views, the purchase sheet with a checked coupon,
// the plan upgrade sheet, the advice dialogs (comparison, downgrade,
// traffic), the purchase dialogs, the pull to refresh, the tab bar pinned
// over a scrolled list and the pending banner alone.
//
//   quorvex_shop_screenshots <output folder>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QVBoxLayout>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include "foundation/app_context.h"
#include "foundation/async/clock.h"
#include "screens/shop/pending_order_banner.h"
#include "screens/shop/plan_upgrade_sheet.h"
#include "screens/shop/purchase_confirm_sheet.h"
#include "screens/shop/shop_dialog_view.h"
#include "screens/shop/shop_page.h"
#include "shop/shop_intent_bus.h"
#include "shop/shop_services.h"
#include "shop/shop_texts.h"
#include "shop_samples.h"
#include "shot_program.h"

using namespace quorvex;

namespace {

// What a shot's setUp chooses before its page exists. Each setUp assigns a whole new Stage, so a
// rule or pending order from the previous shot cannot carry over.
struct Stage {
  ShopDataState data;
  ShopPurchaseRule rule;
  ShopCardView card{true, {{2}}, {}};
  std::optional<PurchaseIntent> pending;
};

// Twenty passes handle queued events and the ones those events post in turn. It does not wait for
// time to pass, so animations need a clock loop such as the one in switchAndRest.
void settle() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// A tab switch slides for 300 ms; the shot waits for its end.
void switchAndRest(ShopPage* page, const QString& key) {
  // Waiting 400 ms leaves a margin of 100 ms after the slide; events are handled all the while,
  // since the animation advances only through the event loop.
  page->switchShopTab(key);
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Scrolls the list until the tab bar's place is one pixel short of being scrolled past: a place at
// y 240 gives a scroll value of 239. If the list or the place is not found, the scroll position
// stays as it is.
void scrollToTabs(ShopPage* page) {
  if (QScrollArea* list = page->listArea()) {
    // The position read below is right only once pending layout work has been done.
    settle();
    if (auto* place = page->findChild<QWidget*>(QStringLiteral("shopTabBarPlace")))
      list->verticalScrollBar()->setValue(place->y() - 1);
  }
}

// Opens a dialog over the page and leaves it open for the shot.
void showDialog(ShopPage* page, ShopDialog dialog) {
  // Started without waiting, because the picture has to be taken while the dialog is open. The
  // lambda captures nothing: page and dialog are parameters, which are copied or moved into the
  // coroutine's frame and so outlive this call. The QPointer turns null if the page is deleted
  // first.
  SharedTask<>::start([](QPointer<QWidget> p, ShopDialog d) -> QCoro::Task<> {
    auto showing = showShopDialog(p, std::move(d));
    co_await std::move(showing);
  }(page, std::move(dialog)));
}

// Ignores the code and the amount and gives one fixed answer, so the coupon step needs no request.
QCoro::Task<ShopFlows::CouponCheck> fixedCoupon(QString, qint64) {
  co_return ShopFlows::CouponCheck{true, {}, 20, 2000};
}

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  AppContext& context = program.context();
  ShopData& data = context.service<ShopData>();
  PurchaseIntentService& purchases = context.service<PurchaseIntentService>();
  // Declared after program, so it is destroyed before the context that owns the clock it points
  // to.
  ShopIntentBus intents(nullptr, &context.service<ClockService>().clock());
  Stage stage;

  // Copies the stage into the shared services before the page is constructed, so the page finds
  // its data from the start. Call it after setUp, or the page would show the previous shot's data.
  auto makePage = [&]() -> ShopPage* {
    data.state.set(stage.data);
    purchases.pendingIntent.set(stage.pending);
    ShopPageServices services;
    services.data = &data;
    services.intents = &intents;
    services.purchases = &purchases;
    ShopPagePorts ports;
    // These ports read stage by reference each time they are asked; stage lives in main and
    // outlasts the pages.
    ports.purchaseRule = [&stage] { return stage.rule; };
    ports.statusCard = [&stage] { return stage.card; };
    // The user id 42 and the generation 1 below are the pair that shop_upgrade_only posts with its
    // intent. Keep both places in step.
    ports.userId = []() -> std::optional<qint64> { return 42; };
    ports.authGeneration = [] { return quint64(1); };
    return new ShopPage(services, std::move(ports), ShopPageViews{});
  };

  // setUp runs before the page is built and decorate after its window is shown, so data belongs in
  // the first and clicks, scrolling and dialogs in the second.
  struct Shot {
    const char* name;
    std::function<void()> setUp;
    std::function<void(ShopPage*)> decorate;
  };
  const QList<Shot> shots = {
      {"shop_personal",
       [&] {
         stage = Stage{samples::loaded()};
         // Nothing is paid yet, so the whole 199801 fen remains.
         stage.pending = samples::splitOrder(0);
       },
       [](ShopPage*) {}},
      {"shop_traffic_tab", [&] { stage = Stage{samples::loaded()}; },
       [](ShopPage* page) {
         // The tab switch comes first, as the scroll position is measured on the page that results
         // from it.
         switchAndRest(page, QStringLiteral("enterprise_traffic"));
         scrollToTabs(page);
       }},
      {"shop_custom_tab_rule_none",
       [&] {
         stage = Stage{samples::loaded()};
         stage.rule.kind = PaymentConfirmSurface::none;
       },
       [](ShopPage* page) {
         switchAndRest(page, QStringLiteral("enterprise_custom"));
         scrollToTabs(page);
       }},
      {"shop_error",
       [&] {
         // An empty stage has no catalogue, which leaves the message set next as the page's only
         // content from the sample.
         stage = Stage{};
         stage.data.errorMessage = QStringLiteral("网络异常，请稍后重试");
       },
       [](ShopPage*) {}},
      {"shop_upgrade_only", [&] { stage = Stage{samples::loaded()}; },
       [&](ShopPage*) { intents.postShopIntent(42, 1, QList<qint64>{2}, std::nullopt); }},
      {"shop_purchase_sheet", [&] { stage = Stage{samples::loaded()}; },
       [](ShopPage* page) {
         // Copies the monthly plan out of a temporary catalogue that is gone at the end of this
         // statement.
         CatalogPlan plan = samples::catalog().categories[0].plans[0];
         SharedTask<>::start([](QPointer<QWidget> p, CatalogPlan plan) -> QCoro::Task<> {
           auto opening = openPurchaseConfirmSheet(p, plan, 2000, true, fixedCoupon);
           co_await std::move(opening);
         }(page, plan));
         // Gives the task just started a chance to build the sheet. The search begins at the
         // window, so a sheet placed beside the page is found too; when there is none, the coupon
         // steps are skipped.
         settle();
         if (auto* sheet = page->window()->findChild<PurchaseConfirmSheet*>()) {
           sheet->toggleCoupon();
           sheet->setCouponText(QStringLiteral("SPRING20"));
           sheet->verify();
         }
       }},
      {"shop_upgrade_sheet", [&] { stage = Stage{samples::loaded()}; },
       [](ShopPage* page) {
         SharedTask<>::start([](QPointer<QWidget> p) -> QCoro::Task<> {
           // The 1240 fen repeat remainingValueFen of samples::upgradeInfo().
           auto opening = openPlanUpgradeSheet(p, samples::upgradeInfo().plans[0], QStringLiteral("标准月付"), 1240);
           co_await std::move(opening);
         }(page));
       }},
      {"shop_split_dialog", [&] { stage = Stage{samples::loaded()}; },
       [](ShopPage* page) { SharedTask<>::start([](QPointer<QWidget> p) -> QCoro::Task<> {
           // The same total as the team plan and splitOrder.
           auto showing = showShopDialog(p, shopSplitExplainDialog(199801));
           co_await std::move(showing);
         }(page)); }},
      {"shop_paid_notice", [&] { stage = Stage{samples::loaded()}; },
       [](ShopPage* page) { SharedTask<>::start([](QPointer<QWidget> p) -> QCoro::Task<> {
           auto showing = showShopDialog(p, paidNoticeDialog());
           co_await std::move(showing);
         }(page)); }},
      {"shop_comparison_dialog", [&] { stage = Stage{samples::loaded()}; },
       [](ShopPage* page) {
         // The catalogue is kept in a local because findPlan gives pointers and three plans are
         // looked up in it: the monthly plan 1 set against the yearly 2 and the legacy 3.
         const ShopCatalog c = samples::catalog();
         showDialog(page, adviceDialog(ShopDialogKind::midTierSuggestion, samples::upsell(), *c.findPlan(1),
                                       {*c.findPlan(2), *c.findPlan(3)}));
       }},
      {"shop_downgrade_dialog", [&] { stage = Stage{samples::loaded()}; },
       [](ShopPage* page) {
         // Plan 5 is the personal plan listed under the traffic category. The temporary catalogue
         // lasts to the end of the full expression, so the plan still exists while the dialog is
         // built.
         showDialog(page, adviceDialog(ShopDialogKind::downgradeWarning, samples::upsell(),
                                       *samples::catalog().findPlan(5), {}));
       }},
      {"shop_traffic_dialog", [&] { stage = Stage{samples::loaded()}; },
       [](ShopPage* page) { showDialog(page, trafficWarningDialog(*samples::catalog().findPlan(1), 312.46, 200, 19)); }},
      {"shop_result_dialog", [&] { stage = Stage{samples::loaded()}; },
       [](ShopPage* page) { showDialog(page, purchaseSuccessDialog(QStringLiteral("热销年付"), true, false)); }},
      {"shop_pending_dialog", [&] { stage = Stage{samples::loaded()}; },
       [](ShopPage* page) { showDialog(page, pendingResultDialog()); }},
      {"shop_split_open_dialog", [&] { stage = Stage{samples::loaded()}; },
       [](ShopPage* page) { showDialog(page, pendingSplitDialog(QString(), true)); }},
      {"shop_pull_refresh", [&] { stage = Stage{samples::loaded()}; },
       [](ShopPage* page) {
         // An armed pull, held before the release.
         QWidget* list = page->listArea() ? page->listArea()->widget() : nullptr;
         if (!list) return;
         // The pull starts in the middle of the list, 20 pixels from its top.
         const QPoint from(list->width() / 2, 20);
         ulong stamp = 1;
         // Delivers the event straight to the list's content widget, before returning. The stamp
         // grows with each event, so the press carries 2 and the moves 3 to 6.
         auto send = [&](QEvent::Type type, QPoint at) {
           QMouseEvent e(type, QPointF(at), QPointF(list->mapToGlobal(at)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
           e.setTimestamp(++stamp);
           QApplication::sendEvent(list, &e);
         };
         send(QEvent::MouseButtonPress, from);
         // The moves end 110 pixels below the press, at y 130. No release is sent, so the pull
         // remains held for the picture.
         for (int dy : {30, 60, 90, 110}) send(QEvent::MouseMove, from + QPoint(0, dy));
       }},
      {"shop_tab_pinned", [&] { stage = Stage{samples::loaded()}; },
       [](ShopPage* page) {
         // Qt limits the value to the bar's range: with a maximum of 600 this scrolls to 500, with
         // a maximum of 300 it stops at 300 rather than 350.
         if (QScrollArea* list = page->listArea()) list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2 + 200);
       }},
      {"shop_pending_banners",
       [&] {
         stage = Stage{samples::loaded()};
         // 99900 fen paid leaves 99901. The blocked order is set only once the page is on show,
         // with 50000 paid and 149801 left.
         stage.pending = samples::splitOrder(99900);
       },
       [&](ShopPage*) { purchases.blockedIntent.set(samples::splitOrder(50000)); }},
  };

  program.forEachVariant([&](const shots::ShotVariant& variant) {
    for (const Shot& shot : shots) {
      // The blocked order belongs to the shared service and is not part of Stage. It is cleared
      // here, or the one set by the last shot would appear in the first shots of the next variant.
      purchases.blockedIntent.set(std::nullopt);
      shot.setUp();
      ShopPage* page = makePage();
      program.shootPage(page, QLatin1String(shot.name), variant, [&] { shot.decorate(page); });
    }
  });
  return program.finish();
}

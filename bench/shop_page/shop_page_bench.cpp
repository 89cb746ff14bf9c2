// The shop page on the UI thread, offscreen, under the theme's style sheet:
// the tabbed shop built from a
// catalogue of three tabs and 60 plans (up to its laid-out first frame), and
// the rebuild after a new catalogue arrives on a page already shown, and
// after the same plans are fetched again.
//
//   QT_QPA_PLATFORM=offscreen bench_shop_page [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLayout>
#include <memory>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "screens/shop/shop_page.h"
#include "shop/shop_services.h"
#include "ui_common/theme/theme.h"

namespace quorvex {
namespace {

// `variant` changes every plan's price; `refresh` only the account's
// summary (a catalogue fetched again, its plans as they were).
ShopDataState catalogueState(int variant, int refresh = 0) {
  static const QStringList keys = {QStringLiteral("personal"), QStringLiteral("enterprise_traffic"),
                                   QStringLiteral("enterprise_custom")};
  ShopDataState s;
  ShopCatalog c;
  qint64 id = 1;
  for (const QString& key : keys) {
    PlanCategory category{key, key, {}};
    for (int i = 0; i < 20; ++i, ++id) {
      CatalogPlan p;
      p.id = id;
      p.name = QStringLiteral("套餐 %1【限时】").arg(id);
      p.priceFen = 1000 + id * 100 + variant;
      p.originalPriceFen = p.priceFen + 500;
      p.description = QStringLiteral("200G 流量|3 台设备|全部线路");
      p.discountTag = i % 3 == 0 ? QStringLiteral("8折") : QString();
      p.isRecommended = i == 1;
      p.category = key;
      category.plans.append(p);
    }
    c.categories.append(category);
  }
  c.userSummary.planName = QStringLiteral("标准月付");
  c.userSummary.hasBought = true;
  c.userSummary.expireSeconds = 10 * 86400 - refresh;
  c.userSummary.trafficTotalGb = 200;
  s.catalog = c;
  UpgradeInfo info;
  info.hasUpgrade = info.canUpgrade = true;
  info.remainingValueFen = 1240 + variant;
  for (qint64 target = 2; target <= 60; target += 7) {
    UpgradePlan up;
    up.shopId = target;
    up.key = QStringLiteral("k%1").arg(target);
    up.upgradeAmountFen = 4200 + target;
    up.durationLabel = QStringLiteral("30天");
    info.plans.append(up);
  }
  s.upgradeInfo = info;
  s.upgradeInfoStatus = UpgradeInfoStatus::succeeded;
  return s;
}

struct Fixture {
  AppContext context;
  ShopData* data = &context.service<ShopData>();
  // Under the theme's style sheet, as in the client.
  Fixture() { qApp->setStyleSheet(Theme::current().styleSheet()); }
  ~Fixture() { qApp->setStyleSheet(QString()); }
  std::unique_ptr<ShopPage> make() {
    ShopPageServices services;
    services.data = data;
    ShopPagePorts ports;
    ports.statusCard = [] { return ShopCardView{true, {}, {}}; };
    auto page = std::make_unique<ShopPage>(services, std::move(ports), ShopPageViews{});
    page->resize(1100, 760);
    return page;
  }
};

void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_TabbedShopBuilt(benchmark::State& state) {
  Fixture f;
  f.data->state.set(catalogueState(0));
  for (auto _ : state) {
    auto page = f.make();
    page->show();
    page->layout()->activate();
    settle();
    state.PauseTiming();
    page.reset();
    settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TabbedShopBuilt)->Unit(benchmark::kMillisecond);

void BM_RebuiltAfterANewCatalogue(benchmark::State& state) {
  Fixture f;
  f.data->state.set(catalogueState(0));
  auto page = f.make();
  page->show();
  settle();
  int variant = 1;
  for (auto _ : state) {
    state.PauseTiming();
    ShopDataState next = catalogueState(variant++);
    state.ResumeTiming();
    f.data->state.set(std::move(next));
    page->layout()->activate();
    settle();
  }
}
BENCHMARK(BM_RebuiltAfterANewCatalogue)->Unit(benchmark::kMillisecond);

// The same plans fetched again: the page keeps their cards.
void BM_RefreshedWithTheSamePlans(benchmark::State& state) {
  Fixture f;
  f.data->state.set(catalogueState(0));
  auto page = f.make();
  page->show();
  settle();
  int refresh = 1;
  for (auto _ : state) {
    state.PauseTiming();
    ShopDataState next = catalogueState(0, refresh++);
    state.ResumeTiming();
    f.data->state.set(std::move(next));
    page->layout()->activate();
    settle();
  }
}
BENCHMARK(BM_RefreshedWithTheSamePlans)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

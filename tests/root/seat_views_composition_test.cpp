// What the seat views' composition gives the shop page: every enterprise
// view set, each building the real view in this client's context.
#include <QApplication>
#include <QLabel>
#include <QSlider>

#include <gtest/gtest.h>

#include "foundation/port_audit.h"

#include "api/api_client.h"
#include "support/stored_token_session.h"
#include "l10n/localized_message.h"
#include "root/compose_shop_seats.h"
#include "screens/shop/seat_entry_cards.h"
#include "screens/shop/seat_purchase_page.h"
#include "shop/shop_services.h"
#include "support/dialog_probe.h"
#include "support/temp_home.h"
#include "ui_common/dialogs/dialog_route.h"

namespace quorvex::test {
namespace {

// A shop page that never answers: the test only opens the seat page.
class ScriptedPage final : public ShopFlowHost {
 public:
  // Counts as mounted at all times, and the questions below finish at once with nullopt, so a flow
  // that reaches this host is never left waiting for an answer.
  bool mounted() const override { return true; }
  void message(const QString&, int) override {}
  void hideMessage() override {}
  QCoro::Task<std::optional<QString>> dialog(ShopDialog) override { co_return std::nullopt; }
  QCoro::Task<std::optional<SeatSelection>> confirmSheet(CustomPlanQuote) override { co_return std::nullopt; }
  QCoro::Task<std::optional<OrderStatus>> paymentPage(OrderPrepareResult) override { co_return std::nullopt; }
  QCoro::Task<> splitPage(qint64) override { co_return; }
  void showSyncProgress() override {}
  void closeSyncProgress() override {}
};

// context() is the context of the fixture's own home_. The views are filled from it and the test
// changes its services, so a change made here to the shop data reaches the views.
class SeatViewsCompositionTest : public TempHomeTest {
 protected:
  AppContext& context() { return home_.context(); }
};

TEST_F(SeatViewsCompositionTest, EveryEnterpriseViewIsSetAndBuildsItsView) {
  loadMessageCatalog(*parseLocaleSetting(QStringLiteral("zh_CN")));
  ShopPageViews views;
  PortAudit& audit = context().service<PortAudit>();
  fillSeatViews(context(), views);
  EXPECT_EQ(audit.unset(), QStringList{}) << "every enterprise view's ports are joined";
  EXPECT_TRUE(views.confirmSheet && views.splitPage && views.showSyncProgress && views.closeSyncProgress &&
              views.customPlanEntry && views.seatUpgradeEntry && views.openCustomPlan && views.openSeatUpgrade &&
              views.openEnterprisePlan);
  EXPECT_FALSE(views.paymentPage) << "the payment page is the payment views' own";

  QWidget window;
  window.resize(800, 600);
  window.show();
  // The dialogs below are looked up with topDialog(&window), so the host service is given this
  // window before the first one opens.
  context().service<DialogHostService>().setWindow(&window);
  SeatPriceTable table;
  table.enabled = true;
  table.seatMin = 2;
  table.seatMax = 20;
  // One tier, starting at the same 2 seats as seatMin. The 20 in seatMax comes back below as the
  // slider's maximum.
  table.tiers = {{2, 100000, {}, {}}};
  QWidget* card = views.customPlanEntry(&window, table, false, [] {});
  ASSERT_NE(qobject_cast<CustomPlanEntryCard*>(card), nullptr);
  EXPECT_EQ(card->parentWidget(), &window);

  // A child of window, which deletes it when the test ends. The seat pages opened later are
  // deleted by hand instead.
  auto* page = new QWidget(&window);
  page->resize(window.size());
  page->show();
  views.showSyncProgress(page);
  settleEvents();
  ASSERT_NE(topDialog(&window), nullptr);
  // An attempt to dismiss the progress from outside. It has to survive this, and only
  // closeSyncProgress(page) may take it down.
  topDialog(&window)->close(std::nullopt);
  settleEvents();
  EXPECT_NE(topDialog(&window), nullptr) << "the progress is not dismissed";
  views.closeSyncProgress(page);
  settleEvents();
  EXPECT_EQ(topDialog(&window), nullptr);

  // The custom plan opens only with a seat table in the shop's data.
  views.openCustomPlan(page, nullptr);
  // topLevelWidgets() covers the whole process, so this also requires that no seat page is left
  // open from before.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<SeatPurchasePage*>(w), nullptr);
  // With one, the page opens (a window of its own without a shell).
  ShopData& shop = context().service<ShopData>();
  // Works on a copy and sets it back whole, so the other fields of the shop state keep their
  // values.
  ShopDataState state = shop.state.value();
  state.seatPriceTable = table;
  shop.state.set(state);
  ScriptedPage host;
  ApiClient& api = context().service<ApiClient>();
  if (!api.hasSessionPort()) api.setSessionPort(&context().service<StoredTokenSession>());
  // The deleter does nothing because host lives on the stack. The shared pointer therefore doesn't
  // keep it alive, and the page must be gone before host is.
  views.openCustomPlan(page, std::shared_ptr<ShopFlowHost>(&host, [](ShopFlowHost*) {}));
  SeatPurchasePage* opened = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* p = qobject_cast<SeatPurchasePage*>(w)) opened = p;
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->slider()->maximum(), 20);
  EXPECT_FALSE(opened->seatCountCard()->isHidden());
  // Removes the page from the top-level widgets, so the next search can't pick it up again.
  delete opened;

  // A preset item's page leaves the team size out.
  views.openEnterprisePlan(page, std::shared_ptr<ShopFlowHost>(&host, [](ShopFlowHost*) {}), 11);
  // Cleared because it still holds the deleted page's address, which would pass the null check
  // below even if no new page opened.
  opened = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* p = qobject_cast<SeatPurchasePage*>(w)) opened = p;
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->seatCountCard()->isHidden());
  delete opened;
}

}  // namespace
}  // namespace quorvex::test

// Photographs the shop's enterprise views in Chinese and English, wide and
// narrow, light and dark: the enterprise tab's head cards, the enterprise
// sheet with its split notice and with a coupon, the seat purchase page
// (quoted, expired, unknown transition, a preset item), the split-payment
// page (pending, top-up, terminal), the seats upgrade sheet, the apply
// progress and an ES team's result dialog. The service's answers come from
// a fixed table instead of the network.
//
//   quorvex_seat_screenshots <output folder>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "api/api_client.h"
#include "support/stored_token_session.h"
#include "foundation/async/clock.h"
#include "l10n/localized_message.h"
#include "screens/shop/apply_progress_view.h"
#include "screens/shop/custom_plan_confirm_sheet.h"
#include "screens/shop/seat_entry_cards.h"
#include "screens/shop/seat_purchase_page.h"
#include "screens/shop/seat_upgrade_sheet.h"
#include "screens/shop/shop_dialog_view.h"
#include "screens/shop/split_order_page.h"
#include "shop/shop_services.h"
#include "shop/shop_texts.h"
#include "gallery_pages.h"
#include "shot_program.h"
#include "ui_common/theme/theme.h"

using namespace quorvex;

namespace {

// Answers the shop's reads from the table: the quote (as `quote` says)
// and three split orders.
class FixedShop final : public ApiTransport {
 public:
  // Public so that single shots can change a field before their page asks for a quote. Whoever
  // changes it puts baseQuote() back, because the same object answers all later shots and
  // variants.
  Json quote = baseQuote();
  // Static so that sheetQuote can use the same numbers without a transport. They agree with each
  // other: 5 seats at 50000 fen make 250000 (¥2500), and 5 seats with 3 devices each make 15.
  static Json baseQuote() {
    return Json{{"shop_id", 11}, {"seats", 5}, {"price_fen", 250000}, {"name", "企业版 · 年付"},
                {"transition_type", "new"}, {"forfeited_days", 0}, {"transition_token", "qt"},
                {"notice_message", ""}, {"min_allowed_seats", 1}, {"device_per_seat", 3}, {"total_devices", 15},
                {"expire_days", 365}, {"quote_expire_in", 600},
                {"payment_options", {{"balance", true}, {"direct", true}, {"split", true}}}};
  }
  // Picks the answer by the URL's path alone, so host and query play no part. It never suspends
  // and always returns status 200 with code 0. A path that matches nothing gets null data rather
  // than an error.
  QCoro::Task<HttpAnswer> send(HttpExchange exchange) override {
    const QString path = QUrl(exchange.url).path();
    Json data = nullptr;
    if (path.endsWith("/custom-plan/quote")) {
      // A copy, so fitting the answer to a team size leaves the shared quote as it was.
      data = quote;
      // A quote by team size is for that size, at the table's ¥500 a head.
      const Json body = exchange.body ? Json::parse(exchange.body->toStdString(), nullptr, false) : Json();
      // Parsing runs with exceptions off, so a malformed body gives a value that is no object and
      // fails this test. The quote then keeps its 5 seats, as it does when the request names none.
      // A request for 8 seats gets 400000 fen and 24 devices.
      if (body.is_object() && body.contains("seats") && body["seats"].is_number_integer()) {
        const qint64 seats = body["seats"].get<qint64>();
        data["seats"] = seats;
        data["price_fen"] = 50000 * seats;
        data["total_devices"] = 3 * seats;
      }
    }
    if (path.endsWith("/pending-intent")) data = Json{{"has_pending", false}, {"intent", nullptr}};
    // The order number is the last path segment. Text that is no number becomes 0 and gets the
    // plain pending order.
    if (path.contains("/intent-status/")) data = intent(path.section('/', -1).toLongLong());
    const Json env{{"code", 0}, {"message", "ok"}, {"data", data}};
    co_return HttpAnswer{200, QByteArray::fromStdString(env.dump()), false, {}};
  }
  // The id selects the state: 2 and 3 are special, and any other id gives a partly paid order. Its
  // sums fit together: 999 paid and 2999 remaining make 3998. Amounts here are in yuan, unlike the
  // quote's fen.
  static Json intent(qint64 id) {
    Json i{{"intent_id", id}, {"shop_name", "企业版 · 年付 8 人"}, {"target_amount", 3998.0}, {"paid_amount", 999.0},
           {"remaining_amount", 2999.0}, {"paid_count", 1}, {"chunks_created", 2}, {"chunk_count", 5},
           {"pending_amount", 999.0}, {"status", "pending"}, {"expires_at", 1893456000}};
    // All five chunks are paid and nothing remains, yet the status stays "pending" because the
    // balance is still 12.5 short.
    if (id == 2) {
      i["remaining_amount"] = 0.0;
      i["paid_amount"] = 3998.0;
      i["pending_amount"] = 0;
      i["paid_count"] = 5;
      i["chunks_created"] = 5;
      i["needs_balance_topup"] = true;
      i["balance_deficit"] = 12.5;
    }
    // Only the status changes, so the blocked order still shows its partial payment.
    if (id == 3) i["status"] = "blocked";
    return i;
  }
};

// The limits run from 2 to 50 seats but the tiers stop at 10, so many allowed sizes have no tier
// of their own. The 5-seat tier costs the same as the base quote.
SeatPriceTable sampleTable() {
  SeatPriceTable t;
  t.enabled = true;
  t.customEnabled = true;
  t.seatMin = 2;
  t.seatMax = 50;
  // The first two tiers come to ¥500 a head and the third to ¥450. The third also has an empty
  // price text, unlike the others.
  t.tiers = {{2, 100000, QStringLiteral("1000"), QStringLiteral("fixed")},
             {5, 250000, QStringLiteral("2500"), QStringLiteral("S")},
             {10, 450000, QString(), QStringLiteral("M")}};
  t.benefits = {QStringLiteral("独享线路"), QStringLiteral("成员管理"), QStringLiteral("专属客服"),
                QStringLiteral("按人数计费"), QStringLiteral("统一账单")};
  t.splitThresholdFen = 99900;
  return t;
}

// All values are set by hand and none is worked out from another. Change a fen amount and its text
// together, as with 149900 and "¥1499.00".
SeatUpgradePreview samplePreview() {
  SeatUpgradePreview p;
  p.currentSeats = 5;
  p.targetSeats = 8;
  p.targetPriceText = QStringLiteral("¥3998.00");
  p.topupFen = 149900;
  p.topupText = QStringLiteral("¥1499.00");
  p.creditText = QStringLiteral("¥1200.00");
  p.remainingDays = 143;
  p.seatMin = 2;
  p.seatMax = 50;
  p.paymentOptions = PaymentOptions{true, true, false};
  return p;
}

// Goes through the client's own reader, so the sheets get a quote parsed from the same JSON the
// transport serves. With split set, split payment is the only option left; otherwise the table's
// three all stay.
CustomPlanQuote sheetQuote(bool split) {
  CustomPlanQuote q = readCustomPlanQuote(FixedShop::baseQuote());
  if (split) q.paymentOptions = PaymentOptions{false, false, true};
  return q;
}

QWidget* backdropPage() {
  return shots::backdropPage(localizedMessage(QStringLiteral("Shop"), QStringLiteral("shop")));
}

QWidget* entryCards() {
  auto* page = new QWidget;
  auto* box = new QVBoxLayout(page);
  box->setContentsMargins(24, 24, 24, 24);
  box->setSpacing(16);
  box->addWidget(new SeatUpgradeEntryCard(samplePreview(), [] {}));
  box->addWidget(new CustomPlanEntryCard(sampleTable(), true, [] {}, [] {}));
  // Takes up the spare height, so the cards stay at the top at their own size.
  box->addStretch(1);
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  AppContext& context = program.context();
  ApiClient& api = context.service<ApiClient>();
  // The client takes ownership on the next line. This raw pointer is kept only so that shots can
  // edit the quote, and it is valid as long as the client keeps this transport.
  auto* shop = new FixedShop;
  api.setTransport(std::unique_ptr<ApiTransport>(shop));
  api.setWorkingDomain(QStringLiteral("api.quorvex.example"));
  if (!api.hasSessionPort()) api.setSessionPort(&context.service<StoredTokenSession>());
  Clock& clock = context.service<ClockService>().clock();
  PurchaseIntentService& intents = context.service<PurchaseIntentService>();
  ApplyProgressDialogs progress(clock);
  // Accepts any code and takes 250000 fen down to 200000, which is ¥500 off. It also turns split
  // payment off.
  auto validCoupon = [](QString, qint64) -> QCoro::Task<ShopCallResult> {
    co_return ShopCallResult{0, {}, Json{{"valid", true}, {"original_price_fen", 250000}, {"charged_amount_fen", 200000},
                                        {"payment_options", {{"balance", true}, {"direct", true}, {"split", false}}}}};
  };
  // Fills fresh ports for each page because they are moved into it. The preset used below, 11, is
  // the base quote's shop_id.
  auto seatPage = [&](std::optional<qint64> preset = std::nullopt) {
    SeatPurchasePorts ports;
    ports.api = &api;
    ports.clock = &clock;
    ports.intents = &intents;
    ports.openMembers = [] {};
    ports.presetShopId = preset;
    return new SeatPurchasePage(sampleTable(), std::move(ports));
  };
  // Returns a builder, not a page: the outer call runs while the table is filled, the inner one
  // when the page is shot. The id is therefore captured by copy, while the services are references
  // to objects that outlive the table.
  auto splitPage = [&](qint64 id) {
    return [&, id] {
      SplitOrderPorts ports;
      ports.intents = &intents;
      ports.clock = &clock;
      return new SplitOrderPage(id, std::move(ports));
    };
  };

  const QList<shots::PageShot> shots = {
      {"seat_entry_cards", entryCards, [](QWidget*) {}},
      {"seat_confirm_sheet_split", backdropPage,
       [&](QWidget* page) { openSeatConfirmSheet(page, sheetQuote(true), 99900, 50000, {}); }},
      {"seat_confirm_sheet_coupon", backdropPage,
       [&](QWidget* page) {
         openSeatConfirmSheet(page, sheetQuote(false), 99900, 500000, validCoupon);
         // The sheet must exist before it can be found, and it is searched for from the window,
         // not the page. After that the order matters: open the coupon entry, fill the field, then
         // verify.
         shots::settle(100);
         if (auto* sheet = page->window()->findChild<CustomPlanConfirmSheet*>()) {
           sheet->openCouponEntry();
           sheet->couponField()->setText(QStringLiteral("TEAM20"));
           sheet->verify();
         }
       }},
      {"seat_page_quoted", [&] { return seatPage(); }, [](QWidget*) { shots::settle(200); }},
      {"seat_page_preset", [&] { return seatPage(11); }, [](QWidget*) { shots::settle(200); }},
      {"seat_page_expired",
       [&] {
         // Changed before the page is built and restored only after the wait in the next function.
         // Restoring sooner could let the page read 600 instead of 10.
         shop->quote["quote_expire_in"] = 10;
         return seatPage();
       },
       [&](QWidget*) {
         shots::settle(200);
         shop->quote = FixedShop::baseQuote();
       }},
      {"seat_page_unknown_transition",
       [&] {
         // A value the base table doesn't use, to show the page with a transition it doesn't know.
         // It is put back the same way.
         shop->quote["transition_type"] = "teleport";
         return seatPage();
       },
       [&](QWidget*) {
         shots::settle(200);
         shop->quote = FixedShop::baseQuote();
       }},
      {"split_page_pending", splitPage(1), [](QWidget*) { shots::settle(200); }},
      {"split_page_topup", splitPage(2), [](QWidget*) { shots::settle(200); }},
      {"split_page_terminal", splitPage(3), [](QWidget*) { shots::settle(200); }},
      {"seat_upgrade_sheet", backdropPage,
       [&](QWidget* page) { openSeatUpgradeSheet(page, samplePreview(), 500000, {}); }},
      {"apply_progress", backdropPage, [&](QWidget* page) { progress.show(page); }},
      {"seat_result_es_team", backdropPage,
       [&](QWidget* page) {
         showShopDialog(page, seatResultDialog(purchaseSuccessDialog(QStringLiteral("企业版 · 年付"), true, false), true));
       }},
  };

  program.forEachVariant([&](const shots::ShotVariant& variant) {
    // The closing function is passed for the whole table, not just the progress shot, so it may
    // also be given pages that never showed any progress.
    program.shootAll(shots, variant, {}, [&](QWidget* page) { progress.close(page); });
  });
  return program.finish();
}

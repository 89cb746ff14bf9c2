// The shop's data against the service double: the catalogue pass with its
// side loads, the cache, a reset that drops late answers, the seat table's
// cool-down and the split-payment intent probe.
#include <QDateTime>

#include "account_test_support.h"
#include "api/api_transport.h"
#include "foundation/async/shared_task.h"
#include "l10n/localized_message.h"
#include "shop/seat_upgrade.h"
#include "shop/shop_services.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

bool spin(const std::function<bool()>& done) { return eventually(done, std::chrono::milliseconds(10000)); }

class ShopDataTest : public AccountDoubleTest {
 protected:
  // The fake clock is installed before the base set-up and the sign-in, so their waits run on it
  // too. A failed assertion in here makes gtest skip the test body, so no case runs without the
  // demo account.
  void SetUp() override {
    // Wall time stays real: the double checks the request signatures' time.
    clock_ = &FakeClock::install(context(), QDateTime::currentMSecsSinceEpoch());
    AccountDoubleTest::SetUp();
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    ASSERT_EQ(signInDemo().code, 0);
  }
  ShopData& shop() { return context().service<ShopData>(); }
  std::size_t sent(const std::string& path) { return service().requests("/client-api/v1/shop/" + path).size(); }
  // The fault applies to the next count answers of that path and is then used up. Several cases
  // rely on this: the first load fails, and a second one succeeds with no further call to the
  // double.
  void fault(const std::string& path, const std::string& mode, int count = 1) {
    service().control("POST", "/__control/path-fault",
                      {{"path", "/client-api/v1/shop/" + path}, {"mode", mode}, {"count", count}});
  }
  // Waits for the catalogue pass alone. An empty result means that the pass failed or was dropped
  // by a reset; the side loads may still be running when this returns.
  std::optional<ShopCatalog> refresh(bool force = false) { return waitRethrow(shop().refresh(force).wait()); }
  // The side loads answer on their own; wait until neither is pending.
  bool sideLoadsDone() {
    // A status of not started or failed ends this wait as well, since inFlight is the one status
    // it waits out. Callers that need a loaded offer check the status afterwards.
    return spin([&] {
      return shop().state.value().upgradeInfoStatus != UpgradeInfoStatus::inFlight &&
             !shop().pendingUpgradeInfoToken;
    });
  }

  FakeClock* clock_ = nullptr;
};

TEST_F(ShopDataTest, APassLoadsTheCatalogueThenBothSideLoadsAndACataloguePassedWithin60SecondsIsReused) {
  const auto catalog = refresh();
  ASSERT_TRUE(catalog);
  ASSERT_TRUE(sideLoadsDone());
  // The seat table gets a wait of its own, because the condition above reads the upgrade offer's
  // status and token and not the table.
  ASSERT_TRUE(spin([&] { return shop().state.value().seatPriceTable.has_value(); }));
  const ShopDataState& s = shop().state.value();
  EXPECT_EQ(s.catalog, catalog);
  EXPECT_EQ(s.upgradeInfoStatus, UpgradeInfoStatus::succeeded);
  EXPECT_FALSE(s.loading || s.errorMessage);
  EXPECT_EQ(s.seatPriceTable->seatMin, 2);

  // 59 s and 61 s lie on either side of the 60 s limit: the first refresh returns the same
  // catalogue with one request sent, the later one sends a new request.
  clock_->advance(59s);
  EXPECT_EQ(refresh(), catalog);
  EXPECT_EQ(sent("plans"), 1u);
  // A purchase marks the data stale: the next refresh loads again at once.
  shop().markStale();
  EXPECT_TRUE(refresh());
  EXPECT_EQ(sent("plans"), 2u);
  clock_->advance(61s);
  EXPECT_TRUE(refresh());
  EXPECT_EQ(sent("plans"), 3u);
}

TEST_F(ShopDataTest, TwoCallersWhileAPassRunsShareIt) {
  auto first = shop().refresh();
  // Even a forced refresh joins the pass that is running instead of starting a second, which the
  // single request at the end confirms.
  auto second = shop().refresh(true);
  EXPECT_TRUE(first.sameAs(second));
  EXPECT_TRUE(waitRethrow(second.wait()));
  EXPECT_EQ(sent("plans"), 1u);
}

TEST_F(ShopDataTest, ACatalogueThatDoesNotReadOrAnErrorCodeShowsLoadFailedAndStartsNoSideLoad) {
  for (const char* mode : {"malformed", "1006"}) {
    SCOPED_TRACE(mode);
    // The reset empties the double's list of requests, so the zero count below speaks for this
    // round alone. It also means the fault has to be set after it.
    service().reset();
    fault("plans", mode);
    EXPECT_FALSE(refresh(true));
    const ShopDataState& s = shop().state.value();
    EXPECT_EQ(s.errorMessage, QString::fromUtf8("加载失败，请重试"));
    EXPECT_FALSE(s.loading);
    EXPECT_EQ(s.upgradeInfoStatus, UpgradeInfoStatus::notStarted);
    // A failed pass clears the stale mark just as a good one does. This is why the refresh above
    // is forced in both rounds: it must not depend on what an earlier pass left behind.
    EXPECT_FALSE(shop().stale);
    EXPECT_EQ(sent("upgrade-info") + sent("custom-plan/config"), 0u);
  }
}

TEST_F(ShopDataTest, AResetWhileTheCatalogueIsOnItsWayDropsTheAnswer) {
  auto pass = shop().refresh();
  // The reset comes while the request is still out, so the pass ends without a catalogue and the
  // state stays equal to a new one.
  shop().reset();
  EXPECT_FALSE(waitRethrow(pass.wait()));
  EXPECT_EQ(shop().state.value(), ShopDataState{});
  EXPECT_TRUE(shop().stale);
  // Gives a side load that was queued by the dropped answer its chance to go out. Without this
  // turn of the event loop the zero count could pass too early.
  QCoreApplication::processEvents();
  EXPECT_EQ(sent("upgrade-info") + sent("custom-plan/config"), 0u);
  // The next refresh loads afresh, the reset having made the data stale.
  EXPECT_TRUE(refresh());
}

TEST_F(ShopDataTest, AFailedSeatTableIsAskedAgainOnlyAfterTenMinutesAndAnUnusableOneStartsNoCoolDown) {
  fault("custom-plan/config", "1006");
  ASSERT_TRUE(refresh());
  ASSERT_TRUE(spin([&] { return sent("custom-plan/config") == 1u; }));
  // A request seen by the double is not yet a failure known to the client. The clock may move only
  // once the time of failure is recorded; otherwise the ten minutes would start after the 599 s
  // and the later steps would miss the limit.
  ASSERT_TRUE(spin([&] { return context().service<CustomPlanService>().lastSeatConfigFailureMs.has_value(); }));
  EXPECT_FALSE(shop().state.value().seatPriceTable);

  // The cool-down holds for a forced pass too: at 599 s the count stays at 1, and one second
  // later, at exactly 600 s, the table is asked for again.
  clock_->advance(599s);
  ASSERT_TRUE(refresh(true));
  QCoreApplication::processEvents();
  EXPECT_EQ(sent("custom-plan/config"), 1u);
  clock_->advance(1s);
  ASSERT_TRUE(refresh(true));
  ASSERT_TRUE(spin([&] { return shop().state.value().seatPriceTable.has_value(); }));
  EXPECT_EQ(sent("custom-plan/config"), 2u);
  // The forced pass's upgrade load may still be out: it would reach the API
  // after the session port is gone.
  EXPECT_TRUE(sideLoadsDone());
}

// The real transport, with the answers of one path held until let go.
class HeldPath final : public ApiTransport {
 public:
  // The gate is kept by reference and belongs to the test, so it has to exist for as long as an
  // answer may wait on it.
  HeldPath(const ApiEndpointSettings& settings, QString path, Completer<bool>& gate)
      : real_(settings), path_(std::move(path)), gate_(gate) {}
  QCoro::Task<HttpAnswer> send(HttpExchange exchange) override {
    // The path is compared without its query string, and before the exchange is moved into the
    // real transport, after which its address can no longer be read.
    const bool held = exchange.url.section('?', 0, 0).endsWith(path_);
    auto forward = real_.send(std::move(exchange));
    HttpAnswer answer = co_await std::move(forward);
    // The request has reached the double by now and just its answer is kept back. So a test can
    // see the request counted while the client still takes the load to be running.
    if (held) co_await gate_.task().wait();
    co_return answer;
  }

 private:
  QtApiTransport real_;
  QString path_;
  Completer<bool>& gate_;
};

TEST_F(ShopDataTest, TheSeatTableSaysWhileItLoads) {
  Completer<bool> gate;
  api().setTransport(std::make_unique<HeldPath>(settings(), QStringLiteral("/shop/custom-plan/config"), gate));
  // The refresh returns although the table's answer is held, which shows that the catalogue pass
  // does not wait for this side load.
  ASSERT_TRUE(refresh());
  ASSERT_TRUE(spin([&] { return sent("custom-plan/config") == 1u; }));
  EXPECT_TRUE(shop().state.value().seatPriceTableLoading);
  EXPECT_FALSE(shop().state.value().seatPriceTable);
  gate.complete(true);
  ASSERT_TRUE(spin([&] { return !shop().state.value().seatPriceTableLoading; }));
  EXPECT_TRUE(shop().state.value().seatPriceTable);
  EXPECT_TRUE(sideLoadsDone());
}

TEST_F(ShopDataTest, OnlyAFailedUpgradeOfferIsSetBackAndThenLoadedAgain) {
  fault("upgrade-info", "1006");
  ASSERT_TRUE(refresh());
  ASSERT_TRUE(sideLoadsDone());
  ASSERT_EQ(shop().state.value().upgradeInfoStatus, UpgradeInfoStatus::failed);
  // A copy, not a reference: the state changes below and is then compared with what it was here.
  const ShopDataState failed = shop().state.value();
  EXPECT_TRUE(shop().resetUpgradeInfoFailure());
  EXPECT_EQ(shop().state.value().upgradeInfoStatus, UpgradeInfoStatus::notStarted);
  EXPECT_EQ(shop().state.value().catalog, failed.catalog) << "only the offer's status moves";
  EXPECT_FALSE(shop().resetUpgradeInfoFailure()) << "not-started is no failure";

  shop().startUpgradeInfoLeg(true);
  // The status changes within the call itself, before the event loop runs, so a screen drawn right
  // after it shows the load. The single fault was used up by the first load, and this one
  // succeeds.
  EXPECT_EQ(shop().state.value().upgradeInfoStatus, UpgradeInfoStatus::inFlight);
  ASSERT_TRUE(sideLoadsDone());
  EXPECT_EQ(shop().state.value().upgradeInfoStatus, UpgradeInfoStatus::succeeded);
  const ShopDataState loaded = shop().state.value();
  // An offer that has loaded is no failure either: the call answers false and leaves the whole
  // state as it was.
  EXPECT_FALSE(shop().resetUpgradeInfoFailure());
  EXPECT_EQ(shop().state.value(), loaded);
}

TEST_F(ShopDataTest, TheIntentProbeFindsAPendingSplitAndDropsAnAnswerFromBeforeASignInBoundary) {
  auto& intents = context().service<PurchaseIntentService>();
  // Leaves a split order open on the double, so both probes below have something to find.
  ApiEnvelope split = waitRethrow(api().post("/client-api/v1/shop/prepare-split",
                                             Json{{"shop_id", 1}, {"pay_type", "alipay"}, {"coupon", ""}}));
  ASSERT_EQ(split.code, 0);

  auto late = intents.fetchPendingIntent();
  // The boundary falls while the probe is out. Its answer would name a pending split, yet the
  // probe reports failed and nothing is stored, so one account's order cannot show up under the
  // next sign-in.
  intents.resetForAuthBoundary();
  EXPECT_EQ(waitRethrow(late.wait()).status, PendingIntentProbeStatus::failed);
  EXPECT_FALSE(intents.pendingIntent.value());

  const auto found = waitRethrow(intents.refreshPendingIntent());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, "pending");
  EXPECT_EQ(intents.pendingIntent.value(), found);
}

// The start's look for a split payment left pending: a signed-out start
// asks the service nothing; signed in, the pending one is asked for and
// known to the shop before it shows, and the probe's outcome is logged.
TEST_F(ShopDataTest, TheStartsProbeAsksOnlyForASignedInAccountAndLeavesThePendingIntentKnown) {
  auto& intents = context().service<PurchaseIntentService>();
  // The double keeps the account's split across the cases: an earlier one
  // may have left it pending already, and then this one is refused.
  ApiEnvelope split = waitRethrow(api().post("/client-api/v1/shop/prepare-split",
                                             Json{{"shop_id", 1}, {"pay_type", "alipay"}, {"coupon", ""}}));
  Q_UNUSED(split);
  // Requests are compared with this count and not with zero, so the check holds whatever was asked
  // before.
  const std::size_t before = sent("pending-intent");
  LogCapture logs;
  waitRethrow(probePendingIntentAtStart(&intents, false));
  EXPECT_EQ(sent("pending-intent"), before) << "signed out";
  EXPECT_FALSE(intents.pendingIntent.value());
  waitRethrow(probePendingIntentAtStart(&intents, true));
  EXPECT_EQ(sent("pending-intent"), before + 1);
  ASSERT_TRUE(intents.pendingIntent.value());
  EXPECT_EQ(intents.pendingIntent.value()->status, "pending");
  EXPECT_TRUE(logs.contains("[PurchaseIntent] start-up probe: pending"));
}

TEST_F(ShopDataTest, ABlockedIntentFieldIsAppliedOnlyWhenItAgreesWithItselfAndIsNotLate) {
  auto& intents = context().service<PurchaseIntentService>();
  const Json blocked = {{"intent_id", 5}, {"status", "blocked"}};
  struct Case {
    const char* name;
    Json data;
    bool lateEpoch;
    std::optional<qint64> blockedAfter;
  };
  // Every case starts with intent 3 blocked. A result of 3 means that the field was ignored, an
  // empty one that it cleared the block, and 5 that it replaced it. A missing key and an explicit
  // null therefore differ: just the null clears.
  const Case cases[] = {
      {"no key", Json::object(), false, 3},
      {"null in time", {{"blocked_intent", nullptr}}, false, std::nullopt},
      {"late null", {{"blocked_intent", nullptr}}, true, 3},
      {"a blocked one", {{"blocked_intent", blocked}}, false, 5},
      {"not blocked", {{"blocked_intent", {{"intent_id", 5}, {"status", "pending"}}}}, false, 3},
      {"no id", {{"blocked_intent", {{"status", "blocked"}}}}, false, 3},
      {"wrong kind", {{"blocked_intent", "x"}}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    intents.setBlocked(readPurchaseIntent({{"intent_id", 3}, {"is_blocked", true}}));
    // Read after the block is set, so it is the current epoch. One less stands for an answer asked
    // for before the latest change, and its null must not clear the newer block.
    const int epoch = intents.blockedEpoch - (c.lateEpoch ? 1 : 0);
    intents.applyBlockedIntentField(c.data, epoch);
    const auto& now = intents.blockedIntent.value();
    EXPECT_EQ(now ? std::optional<qint64>(now->intentId) : std::nullopt, c.blockedAfter);
  }
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// The seats upgrade around its sheet: the sheet gets the catalogue's
// balance, and only a finished upgrade on a page that still stands loads
// the shop again.
TEST_F(ShopDataTest, TheSeatsUpgradeReloadsTheShopOnlyAfterAFinishedUpgradeOnAStandingPage) {
  const auto catalog = refresh();
  ASSERT_TRUE(catalog);
  ASSERT_TRUE(sideLoadsDone());
  struct Case {
    const char* name;
    bool standsBefore;
    bool upgraded;
    bool standsAfter;
    bool opens;
    bool reloads;
  };
  const Case cases[] = {
      {"the page went before", false, true, true, false, false},
      {"the sheet closed without an upgrade", true, false, true, true, false},
      {"the page went during the sheet", true, true, false, true, false},
      {"seats were added", true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = sent("plans");
    // The page's fate is one flag read through the callback at the end. The sheet below sets it to
    // its later value, which plays a page that closes while the sheet is open.
    bool stands = c.standsBefore;
    std::optional<qint64> offered;
    waitRethrow(runSeatUpgrade(
        &shop(),
        [&](qint64 balanceFen) -> QCoro::Task<bool> {
          offered = balanceFen;
          stands = c.standsAfter;
          co_return c.upgraded;
        },
        [&stands] { return stands; }));
    // The offered balance stays empty unless the sheet was opened, so it tells both whether that
    // happened and with what amount.
    EXPECT_EQ(offered.has_value(), c.opens);
    if (offered) {
      EXPECT_EQ(*offered, catalog->userSummary.balanceFen);
    }
    // The clock has not moved since the first load, so an ordinary refresh would reuse the
    // catalogue. A higher count shows that the reload after an upgrade goes past the cache.
    EXPECT_EQ(sent("plans"), before + (c.reloads ? 1u : 0u));
  }
}

}  // namespace
}  // namespace quorvex::test

#pragma once
// The flows' fixture: the double as a child process, the demo account
// signed in, a fake clock for the flows' waits (wall time stays real for the
// request signatures), and a scripted page in place of the shop's screens.
#include <QDateTime>

#include "account_test_support.h"
#include "api/session_generation.h"
#include "api/api_transport.h"
#include "l10n/localized_message.h"
#include "shop/shop_flows.h"
#include "shop/shop_texts.h"
#include "support/eventually.h"
#include "support/fake_clock.h"

namespace quorvex::test {

inline std::string tradenoOfCheckout(const Json& data) {
  const auto it = data.is_object() ? data.find("checkout_path") : data.end();
  if (!data.is_object() || it == data.end() || !it->is_string()) return {};
  const std::string path = it->get<std::string>();
  return path.substr(path.rfind('/') + 1);
}

// A guard against a hang, generous for a machine with every core busy.
inline bool spin(const std::function<bool()>& done) { return eventually(done, std::chrono::milliseconds(30000)); }

// The page a flow runs on, answering as a user would: the last button of a
// dialog, the selection given, a checkout paid at once.
// A host the test owns, handed to a view that holds the host it is given.
inline std::shared_ptr<ShopFlowHost> unowned(ShopFlowHost* host) {
  return std::shared_ptr<ShopFlowHost>(host, [](ShopFlowHost*) {});
}

class ScriptedHost final : public ShopFlowHost {
 public:
  bool isMounted = true;
  QStringList messages;
  QList<ShopDialog> dialogs;
  std::function<std::optional<QString>(const ShopDialog&)> answer;
  std::optional<SeatSelection> selection;
  std::function<QCoro::Task<std::optional<OrderStatus>>(OrderPrepareResult)> pay;
  std::function<QCoro::Task<>(qint64)> split;
  QList<OrderPrepareResult> orders;
  int progressShown = 0;
  int progressClosed = 0;

  bool mounted() const override { return isMounted; }
  void message(const QString& text, int) override { messages << text; }
  void hideMessage() override {}
  QCoro::Task<std::optional<QString>> dialog(ShopDialog d) override {
    dialogs << d;
    if (answer) co_return answer(d);
    if (d.buttons.isEmpty()) co_return std::nullopt;
    co_return d.buttons.last().id;
  }
  // Runs while the sheet is open (a sign-out, say).
  std::function<QCoro::Task<>()> whileSheetOpen;
  QCoro::Task<std::optional<SeatSelection>> confirmSheet(CustomPlanQuote) override {
    if (whileSheetOpen) {
      auto running = whileSheetOpen();
      co_await std::move(running);
    }
    co_return selection;
  }
  QCoro::Task<std::optional<OrderStatus>> paymentPage(OrderPrepareResult order) override {
    orders << order;
    if (!pay) co_return std::nullopt;
    auto awaited1 = pay(order);
    co_return co_await std::move(awaited1);
  }
  QCoro::Task<> splitPage(qint64 intentId) override {
    if (!split) co_return;
    auto paying = split(intentId);
    co_await std::move(paying);
  }
  void showSyncProgress() override { ++progressShown; }
  void closeSyncProgress() override { ++progressClosed; }

  bool saw(const QString& text) const {
    if (messages.contains(text)) return true;
    for (const ShopDialog& d : dialogs)
      if (d.title == text || d.text == text) return true;
    return false;
  }
  QStringList dialogTitles() const {
    QStringList out;
    for (const ShopDialog& d : dialogs) out << d.title;
    return out;
  }
};

class ShopFlowTest : public AccountDoubleTest {
 protected:
  void SetUp() override {
    clock_ = &FakeClock::install(context(), QDateTime::currentMSecsSinceEpoch());
    AccountDoubleTest::SetUp();
    loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
    ASSERT_EQ(signInDemo().code, 0);
    wire(flows());
    host_.pay = [this](OrderPrepareResult order) { return payAtCheckout(order); };
    host_.split = [this](qint64 id) { return payEveryChunk(id); };
  }
  void wire(ShopFlows& f) {
    ShopFlowPorts& p = f.ports();
    AuthService* a = &auth();
    p.refreshAfterPurchase = [this]() -> QCoro::Task<bool> {
      if (holdSync) return holdSync->task().wait();
      return auth().fetchUserInfo();
    };
    p.purchaseSynced = [this] { ++synced; };
    p.purchaseSurface = [this] { return surface; };
    p.webHost = [this]() -> QCoro::Task<std::optional<QString>> {
      return SharedTask<std::optional<QString>>::ready(host(0)).wait();
    };
    p.cachedUserId = [a]() -> qint64 { return a->currentUser() ? a->currentUser()->id : 0; };
    p.authGeneration = [a] { return a->currentGeneration(); };
    p.generationActive = [a](quint64 g) { return isAuthGenerationActive(*a, g); };
  }

  ShopFlows& flows() { return context().service<ShopFlows>(); }
  PendingPurchaseStore& store() { return context().service<PendingPurchaseStore>(); }
  qint64 userId() { return auth().currentUser()->id; }

  void fault(const std::string& path, const std::string& mode, int count = 1) {
    service().control("POST", "/__control/path-fault",
                      {{"path", "/client-api/v1/shop/" + path}, {"mode", mode}, {"count", count}});
  }
  void setBalance(qint64 fen) {
    service().control("POST", "/__control/account", {{"email", "demo@quorvex.test"}, {"balance_fen", fen}});
  }
  std::vector<DevService::json> ledger() {
    const auto j = service().control("GET", "/__control/ledger");
    return std::vector<DevService::json>(j.begin(), j.end());
  }
  std::vector<DevService::json> sent(const std::string& path) { return service().requests("/client-api/v1/shop/" + path); }
  // The double keeps its split orders across resets: an open one is
  // cancelled so that it blocks no later case, here or in another suite.
  void closeOpenIntent() {
    const ApiEnvelope open = waitRethrow(api().get("/client-api/v1/shop/pending-intent"));
    if (open.data.is_object() && open.data.value("has_pending", false))
      waitRethrow(api().post("/client-api/v1/shop/intent-cancel/" +
                                 QString::number(readPurchaseIntent(open.data["intent"]).intentId),
                             Json::object()));
  }

  void payOrder(const std::string& tradeno) {
    service().control("POST", "/__control/order-paid", {{"tradeno", tradeno}});
  }
  // The browser's part: the user pays, the page reads the order once.
  QCoro::Task<std::optional<OrderStatus>> payAtCheckout(OrderPrepareResult order) {
    payOrder(order.tradeno.toStdString());
    auto awaited2 = flows().queryOrderStatus(order.tradeno);
    OrderStatus s = co_await std::move(awaited2);
    co_return s;
  }
  // The split page's part: each chunk's checkout paid until the intent is.
  QCoro::Task<> payEveryChunk(qint64 intentId) {
    auto& intents = context().service<PurchaseIntentService>();
    for (int i = 0; i < 10; ++i) {
      auto awaited3 = intents.fetchIntentStatus(intentId);
      const auto status = co_await std::move(awaited3);
      if (!status || status->isCompleted()) co_return;
      auto awaited4 = api().post("/client-api/v1/shop/intent-next-chunk/" + QString::number(intentId),
                                             Json::object());
      ApiEnvelope next = co_await std::move(awaited4);
      ++chunksPaid;
      payOrder(tradenoOfCheckout(next.data));
    }
  }
  CustomPlanQuote quote(qint64 seats) {
    ApiEnvelope q = waitRethrow(api().post("/client-api/v1/shop/custom-plan/quote", Json{{"seats", seats}, {"shop_id", 11}}));
    return readCustomPlanQuote(q.data);
  }

  FakeClock* clock_ = nullptr;
  ScriptedHost host_;
  PaymentConfirmSurface surface = PaymentConfirmSurface::inApp;
  std::optional<Completer<bool>> holdSync;
  int synced = 0;
  int chunksPaid = 0;
};

// The split order cases: no order is left open on the double before or
// after a case; the intent service and the web host its checkouts go to.
class SplitOrderTest : public ShopFlowTest {
 protected:
  void SetUp() override {
    ShopFlowTest::SetUp();
    closeOpenIntent();
  }
  void TearDown() override {
    closeOpenIntent();
    ShopFlowTest::TearDown();
  }
  PurchaseIntentService& intents() { return context().service<PurchaseIntentService>(); }
  // The probed web host is a bare host name, as the composition has it; the
  // link builder adds the local run's port.
  QString webHost() { return host(0); }
  QString webOrigin() { return "https://" + host(0) + ":" + QString::number(service().port()); }
};

}  // namespace quorvex::test

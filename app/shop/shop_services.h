#pragma once
// The shop's process-wide services in their starting state: the open and
// the blocked purchase intent and the shop's data with its loads; the shop
// reads the service's answers into its own records and fills them in.
//
//   auto& shop = context.service<ShopData>();
//   const std::optional<ShopCatalog> catalog = co_await shop.refresh();
#include <QDateTime>
#include <QString>
#include <optional>

#include <memory>

#include "foundation/async/shared_task.h"
#include "foundation/json/json.h"
#include "foundation/observable_value.h"
#include "models/enums/service_enums.h"
#include "shop/shop_records.h"

namespace quorvex {

class ApiClient;
class AppContext;
class Clock;
class StateContainer;

// What a shop request answers: code 0 success, -1 a transport or local
// failure ("网络异常，请稍后重试"), else the service's code.
struct ShopCallResult {
  int code = -1;
  QString message;
  Json data;
  bool ok() const { return code == 0; }
};

// Sends one shop request; never throws. Shop POSTs are sent once: the API
// layer neither retries nor holds them, so a 1009 reaches the flow.
QCoro::Task<ShopCallResult> shopGet(ApiClient& api, QString path);
QCoro::Task<ShopCallResult> shopPost(ApiClient& api, QString path, Json body);
// The enterprise coupon check of a custom plan's shop.
QCoro::Task<ShopCallResult> checkCustomPlanCoupon(ApiClient& api, QString coupon, qint64 shopId);

// "[PurchaseIntent]": the split-payment intent still open and the one the
// service blocked.
class PurchaseIntentService {
 public:
  explicit PurchaseIntentService(AppContext& context);
  explicit PurchaseIntentService(ApiClient& api);
  ~PurchaseIntentService();

  ApiClient& api() const { return *api_; }

  ObservableValue<std::optional<PurchaseIntent>> pendingIntent{std::nullopt};
  ObservableValue<std::optional<PurchaseIntent>> blockedIntent{std::nullopt};
  // The auth generation: raised at every sign-in boundary; an answer that
  // arrives under another one is dropped.
  int authEpoch = 0;
  // Raised whenever a blocked intent is set.
  int blockedEpoch = 0;

  struct Probe {
    PendingIntentProbeStatus status = PendingIntentProbeStatus::failed;
    std::optional<PurchaseIntent> intent;
  };
  // Single flight: callers while one runs share it.
  SharedTask<Probe> fetchPendingIntent();
  // The pending intent after a probe; a failed probe keeps the known one.
  QCoro::Task<std::optional<PurchaseIntent>> refreshPendingIntent();
  QCoro::Task<std::optional<PurchaseIntent>> fetchIntentStatus(qint64 intentId);

  struct NextChunk {
    bool ok = false;
    QString message;
    QString checkoutUrl;
    // The intent the answer carried when the service would not give a
    // chunk (blocked, paid off, closed).
    std::optional<PurchaseIntent> intent;
  };
  // The checkout of the intent's next chunk, on the given web host. A
  // failed answer starts a status recheck in the background, so a blocked
  // intent is still learnt about.
  QCoro::Task<NextChunk> requestNextChunk(qint64 intentId, QString webHost);
  struct Cancel {
    bool ok = false;
    QString message;
  };
  QCoro::Task<Cancel> cancelIntent(qint64 intentId);
  // Runs once per failed next-chunk call; the split page's tests wait on it.
  int rechecksStarted = 0;
  // The sign-in boundary: answers begun before it are dropped.
  void resetForAuthBoundary();
  void setBlocked(const PurchaseIntent& intent);
  void applyBlockedIntentField(const Json& data, int blockedEpochAtStart);

 private:
  QCoro::Task<Probe> probe();
  QCoro::Task<> recheckIntentAfterFailure(qint64 intentId);
  ApiClient* api_;
  SingleFlight<Probe> probe_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The shop's catalogue, upgrade offer and seat price table, with the state
// of their loads.
struct ShopDataState {
  std::optional<ShopCatalog> catalog;
  std::optional<UpgradeInfo> upgradeInfo;
  UpgradeInfoStatus upgradeInfoStatus = UpgradeInfoStatus::notStarted;
  std::optional<SeatPriceTable> seatPriceTable;
  // The seat table's fetch runs: an enterprise plan tapped now waits for it.
  bool seatPriceTableLoading = false;
  bool loading = false;
  std::optional<QString> errorMessage;
  std::optional<QDateTime> fetchedAt;
  bool operator==(const ShopDataState&) const = default;
};

// The seat price table's fetch: after a failed answer it is asked at most
// once per 10 minutes.
class CustomPlanService {
 public:
  explicit CustomPlanService(AppContext& context);
  CustomPlanService(ApiClient& api, Clock& clock) : api_(&api), clock_(&clock) {}

  QCoro::Task<std::optional<SeatPriceTable>> fetchSeatConfig();
  std::optional<qint64> lastSeatConfigFailureMs;

 private:
  ApiClient* api_;
  Clock* clock_;
};

// "[ShopData]"
class ShopData {
 public:
  explicit ShopData(AppContext& context);
  ShopData(ApiClient& api, CustomPlanService& seats, Clock& clock);
  ~ShopData();

  ObservableValue<ShopDataState> state;
  // Set by a sign-in boundary or a purchase: the next refresh loads again.
  bool stale = false;
  int plansGeneration = 0;
  int upgradeInfoGeneration = 0;
  int seatConfigGeneration = 0;
  std::optional<int> pendingUpgradeInfoToken;

  // Single flight; without force and when not stale, a catalogue less than
  // 60 s old is answered from the cache.
  SharedTask<std::optional<ShopCatalog>> refresh(bool force = false);
  void startUpgradeInfoLeg(bool markInFlight);
  // A failed upgrade offer back to not-started; false when it had not failed.
  bool resetUpgradeInfoFailure();
  // Sign-out, auth expiry, account change: every late answer is dropped.
  void reset();
  void markStale() { stale = true; }

 private:
  QCoro::Task<std::optional<ShopCatalog>> refreshPass();
  QCoro::Task<> upgradeInfoLeg(int token);
  QCoro::Task<> seatConfigLeg(int token);
  ApiClient* api_;
  CustomPlanService* seats_;
  Clock* clock_;
  SharedTask<std::optional<ShopCatalog>> running_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Whether the shop page is what the user sees: as a pushed page while its
// route is the top one; as the shell's shop tab also only while the shell
// shows the shop.
bool isShopPageVisible(bool isShopTab, bool routeIsCurrent, const StateContainer& state);

// The start's look for a split payment left pending: a signed-out start
// asks nothing; the answer is only logged (the start does not wait on it,
// the shop reads the intent when it shows).
QCoro::Task<> probePendingIntentAtStart(PurchaseIntentService* intents, bool signedIn);

}  // namespace quorvex

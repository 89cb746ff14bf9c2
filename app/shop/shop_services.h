#pragma once
// The shop's process-wide services in their starting state: the open and
// the blocked purchase intent and the shop's data with its loads; the shop
// reads the service's answers into its own records and fills them in.
//
//   auto& shop = context.service<ShopData>();
//   if (shop.state.value().upgradeInfoStatus == UpgradeInfoStatus::notStarted) ...
#include <QDateTime>
#include <QString>
#include <optional>

#include "foundation/json/json.h"
#include "foundation/observable_value.h"
#include "models/enums/service_enums.h"

namespace quorvex {

class ApiClient;
class AppContext;
class StateContainer;

// "[PurchaseIntent]": the split-payment intent still open and the one the
// service blocked, each the intent object as the service sent it.
class PurchaseIntentService {
 public:
  explicit PurchaseIntentService(AppContext& context);
  explicit PurchaseIntentService(ApiClient& api) : api_(&api) {}

  ApiClient& api() const { return *api_; }

  ObservableValue<std::optional<Json>> pendingIntent{std::nullopt};
  ObservableValue<std::optional<Json>> blockedIntent{std::nullopt};
  // Raised at every sign-in boundary; a probe begun before it is dropped.
  int authBoundary = 0;
  // Raised whenever a blocked intent is set.
  int blockedVersion = 0;

 private:
  ApiClient* api_;
};

// The shop's catalogue, upgrade offer and seat configuration, with the
// state of their loads.
struct ShopDataState {
  std::optional<Json> plans;
  std::optional<Json> upgradeInfo;
  UpgradeInfoStatus upgradeInfoStatus = UpgradeInfoStatus::notStarted;
  std::optional<Json> seatConfig;
  bool loading = false;
  std::optional<QString> errorText;
  std::optional<QDateTime> loadedAt;
  bool operator==(const ShopDataState&) const = default;
};

// "[ShopData]"
class ShopData {
 public:
  ObservableValue<ShopDataState> state;
  // Set by a sign-in boundary or a purchase: the next refresh loads again.
  bool stale = false;
  int plansGeneration = 0;
  int upgradeInfoGeneration = 0;
  int seatConfigGeneration = 0;
  std::optional<int> pendingUpgradeInfoToken;
};

// Whether the shop page is what the user sees: as a pushed page while its
// route is the top one; as the shell's shop tab also only while the shell
// shows the shop.
bool isShopPageVisible(bool isShopTab, bool routeIsCurrent, const StateContainer& state);

}  // namespace quorvex

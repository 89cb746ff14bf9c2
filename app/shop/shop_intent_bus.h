#pragma once
// The wish with which a place sends the user to the shop (a category, an
// upgrade to certain plans). Navigation and the shop's own loading happen
// apart, so the wish waits here; the shop takes it when it opens and honours
// it only for the same account and session generation, within 60 s.
//
//   auto& bus = context.service<ShopIntentBus>();
//   bus.postDefaultShopIntent();                   // dashboard, tray: just "buy"
//   if (auto r = bus.take(user.id, auth.currentGeneration())) openCategory(r->category);
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace quorvex {

class AppContext;
class AuthService;
class Clock;

struct ShopIntentRequest {
  qint64 seq = 0;
  std::optional<QString> category;
  std::optional<QList<qint64>> upgradeOnlyPlanIds;
  qint64 accountId = 0;
  quint64 generation = 0;
  bool operator==(const ShopIntentRequest&) const = default;
};

// A status card's action as the bus reads it.
struct ShopIntentAction {
  enum class Kind { cs, web, upgrade, shop };
  Kind kind = Kind::cs;
  QList<qint64> planIds;  // upgrade
  QString category;       // shop
};

inline constexpr qint64 kShopIntentFreshMs = 60'000;

class ShopIntentBus : public QObject {
  Q_OBJECT
 public:
  explicit ShopIntentBus(AppContext& context);
  ShopIntentBus(AuthService* auth, Clock* clock);

  ShopIntentRequest postShopIntent(qint64 accountId, quint64 generation,
                                   std::optional<QList<qint64>> upgradeOnlyPlanIds,
                                   std::optional<QString> category);
  // For the signed-in user and the current generation; nothing when signed out.
  void postDefaultShopIntent();
  // upgrade and shop post and answer true; cs and web post nothing.
  bool postShopIntentForAction(const ShopIntentAction& action);

  const std::optional<ShopIntentRequest>& pending() const { return pending_; }
  // Clears the pending request; answers it when fresh and for this account
  // and generation, else logs why it was dropped.
  std::optional<ShopIntentRequest> take(qint64 accountId, quint64 generation);

 signals:
  void pendingChanged();

 private:
  AuthService* auth_;
  Clock* clock_;
  qint64 lastSeq_ = 0;
  qint64 startedMs_ = 0;
  std::optional<ShopIntentRequest> pending_;
  std::optional<qint64> postedAtMs_;
};

}  // namespace quorvex

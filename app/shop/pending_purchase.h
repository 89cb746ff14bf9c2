#pragma once
// The local records of a balance payment whose outcome may stay unknown (a
// dropped connection, a "still processing", a closed client): written and
// flushed before the payment leaves, cleared only on a definite outcome.
// The record says what was sent; the marker, in the user's own slot, blocks
// a new purchase until the recovery check has settled it. The sign-out purge
// removes the record and never the marker, so a purchase left open by a
// sign-out ends in "done" or a cancel fence, never in a second charge.
//
//   auto& store = context.service<PendingPurchaseStore>();
//   if (co_await store.save(record) != PendingSaveOutcome::ok) return;  // nothing sent
//   ... purchase ...
//   co_await store.clearResolved(record.idemKey);
#include <QString>
#include <optional>

#include "foundation/async/shared_task.h"
#include "foundation/json/json.h"
#include "models/enums/service_enums.h"

namespace quorvex {

class AppContext;
class PreferencesStore;

inline const QString kPendingPurchaseSite = QStringLiteral("quorvex");

struct PendingCustomPurchase {
  qint64 schema = 1;
  QString site = kPendingPurchaseSite;
  qint64 userId = 0;
  QString idemKey;
  QString requestHash;
  qint64 shopId = 0;
  QString coupon;
  QString transitionToken;
  qint64 expectedAmountFen = 0;
  qint64 createdAtMs = 0;
  bool operator==(const PendingCustomPurchase&) const = default;

  Json toJson() const;
  // None unless schema 1, a key and a user above 0.
  static std::optional<PendingCustomPurchase> fromJson(const Json& json);
};

struct PendingPurchaseMarker {
  qint64 schema = 1;
  QString site = kPendingPurchaseSite;
  qint64 userId = 0;
  QString idemKey;
  QString requestHash;
  qint64 createdAtMs = 0;
  bool operator==(const PendingPurchaseMarker&) const = default;

  Json toJson() const;
  static std::optional<PendingPurchaseMarker> fromJson(const Json& json);
  static PendingPurchaseMarker of(const PendingCustomPurchase& record);
};

struct MarkerLookup {
  MarkerLookupState state = MarkerLookupState::absent;
  std::optional<PendingPurchaseMarker> marker;
};

// Lower-case hex SHA-256 of {"shop_id":…,"coupon":…,"transition_token":…,
// "expected_amount_fen":…} in this order, without spaces.
QString purchaseRequestHash(qint64 shopId, const QString& coupon, const QString& transitionToken,
                            qint64 expectedAmountFen);
// 32 lower-case hex characters from 16 secure random bytes; none when the
// random source fails (the purchase is then not made).
std::optional<QString> newIdempotencyKey();
// The first 8 characters, for logs.
QString shortKey(const QString& idemKey);

class PendingPurchaseStore {
 public:
  static constexpr const char* kRecordKey = "client_pending_custom_purchase";
  static constexpr const char* kMarkerKey = "client_pending_custom_purchase_marker";

  explicit PendingPurchaseStore(AppContext& context);
  explicit PendingPurchaseStore(PreferencesStore& prefs) : prefs_(&prefs) {}

  MarkerLookup lookupOwnMarker(qint64 userId) const;
  // The record when it belongs to this user.
  std::optional<PendingCustomPurchase> load(qint64 userId) const;
  // Save and clear run one after another, each after the previous one ended.
  QCoro::Task<PendingSaveOutcome> save(PendingCustomPurchase record);
  QCoro::Task<> clearResolved(QString idemKey);

  static QString slotKey(qint64 userId);

 private:
  struct MarkerMap {
    bool corrupt = false;
    Json map = Json::object();
  };
  MarkerMap readMarkers() const;
  std::optional<Json> readRecordJson() const;
  QCoro::Task<PendingSaveOutcome> saveNow(PendingCustomPurchase record);
  QCoro::Task<> clearNow(QString idemKey);
  QCoro::Task<> writeRecord(Json record);
  QCoro::Task<> removeRecord();
  QCoro::Task<> writeMarkers(Json map);

  PreferencesStore* prefs_;
  SharedTask<> last_ = SharedTask<>::ready();
};

}  // namespace quorvex

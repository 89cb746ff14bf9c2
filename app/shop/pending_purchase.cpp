/*
 * Remembers an unsettled purchase across restarts in two preference entries: one full record, and
 * a map of smaller markers with a slot per user. The marker is what guards against a second
 * purchase: saveNow consults it before writing and lookupOwnMarker reports it, while load returns
 * the full details. save and clearResolved change both entries and therefore take turns through
 * last_; the reading methods do not queue. Damaged marker data is reported as corrupt rather than
 * treated as empty, so a save cannot overwrite it.
 */
#include "shop/pending_purchase.h"

#include <QCryptographicHash>
#include <stdexcept>

#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "platform/preferences_store.h"
#include "secure_storage/crypto/crypto.h"

namespace quorvex {
namespace {

// A missing field and one of the wrong type both read as an empty string, so callers need no
// exception handling for odd stored data.
QString textOf(const Json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Absent or non-integer values become 0, which validShape then rejects for schema and user_id.
qint64 intOf(const Json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

// The minimum for trusting a stored object: schema 1, a key and a positive user id. Other fields
// may be missing and then take the defaults of textOf and intOf.
bool validShape(const Json& o) {
  return o.is_object() && intOf(o, "schema") == 1 && !textOf(o, "idem_key").isEmpty() && intOf(o, "user_id") > 0;
}

std::string utf8(const QString& s) { return s.toStdString(); }

// Serialises the store's operations: each waits for the previous one to end,
// whatever its outcome.
class QueueTurn {
 public:
  // Swaps its own task into the queue's tail and keeps the old tail to wait for. With A running, B
  // waits for A and C waits for B.
  explicit QueueTurn(SharedTask<>& last) : previous_(last) { last = done_.task(); }
  // Completion in the destructor covers normal returns and exceptions alike, so a failed operation
  // cannot block those behind it.
  ~QueueTurn() { done_.complete(); }
  SharedTask<> previous() const { return previous_; }

 private:
  SharedTask<> previous_;
  Completer<> done_;
};

// Turns a failed predecessor into a plain end of waiting.
QCoro::Task<> awaitQuietly(SharedTask<> previous) {
  try {
    auto awaited1 = previous;
    co_await std::move(awaited1);
  } catch (...) {
    // The earlier job logged its own failure; this one only waits its turn.
  }
}

}  // namespace

Json PendingCustomPurchase::toJson() const {
  return Json{{"schema", schema},
              {"site", utf8(site)},
              {"user_id", userId},
              {"idem_key", utf8(idemKey)},
              {"request_hash", utf8(requestHash)},
              {"shop_id", shopId},
              {"coupon", utf8(coupon)},
              {"transition_token", utf8(transitionToken)},
              {"expected_amount_fen", expectedAmountFen},
              {"created_at_ms", createdAtMs}};
}

std::optional<PendingCustomPurchase> PendingCustomPurchase::fromJson(const Json& o) {
  if (!validShape(o)) return std::nullopt;
  PendingCustomPurchase r;
  r.site = textOf(o, "site");
  r.userId = intOf(o, "user_id");
  r.idemKey = textOf(o, "idem_key");
  r.requestHash = textOf(o, "request_hash");
  r.shopId = intOf(o, "shop_id");
  r.coupon = textOf(o, "coupon");
  r.transitionToken = textOf(o, "transition_token");
  r.expectedAmountFen = intOf(o, "expected_amount_fen");
  r.createdAtMs = intOf(o, "created_at_ms");
  return r;
}

// Leaves out the shop id, coupon, transition token and amount, which only the full record holds;
// the request hash stands in for them.
Json PendingPurchaseMarker::toJson() const {
  return Json{{"schema", schema},         {"site", utf8(site)},
              {"user_id", userId},        {"idem_key", utf8(idemKey)},
              {"request_hash", utf8(requestHash)}, {"created_at_ms", createdAtMs}};
}

std::optional<PendingPurchaseMarker> PendingPurchaseMarker::fromJson(const Json& o) {
  if (!validShape(o)) return std::nullopt;
  return PendingPurchaseMarker{1,
                               textOf(o, "site"),
                               intOf(o, "user_id"),
                               textOf(o, "idem_key"),
                               textOf(o, "request_hash"),
                               intOf(o, "created_at_ms")};
}

PendingPurchaseMarker PendingPurchaseMarker::of(const PendingCustomPurchase& r) {
  return PendingPurchaseMarker{1, r.site, r.userId, r.idemKey, r.requestHash, r.createdAtMs};
}

// Fingerprints the four values that define an order as 64 hex digits. saveNow compares it to
// notice a known key being reused for different contents.
QString purchaseRequestHash(qint64 shopId, const QString& coupon, const QString& transitionToken,
                            qint64 expectedAmountFen) {
  const Json body{{"shop_id", shopId},
                  {"coupon", utf8(coupon)},
                  {"transition_token", utf8(transitionToken)},
                  {"expected_amount_fen", expectedAmountFen}};
  const std::string text = body.dump();
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())), QCryptographicHash::Sha256)
          .toHex());
}

// A failed draw gives nullopt instead of an exception, so the caller must check before it builds a
// purchase.
std::optional<QString> newIdempotencyKey() {
  try {
    return crypto::randomHex(16);
  } catch (...) {
    appLog(QStringLiteral("[SeatPurchase] idempotency key not drawn: ") + describeException(std::current_exception()));
    return std::nullopt;
  }
}

// For log lines, which then do not carry the full key; shorter keys come back whole.
QString shortKey(const QString& idemKey) { return idemKey.left(8); }

PendingPurchaseStore::PendingPurchaseStore(AppContext& context) : prefs_(&context.service<PreferencesStore>()) {}

// One slot per site and user: user 42 gets the site name followed by "|42". Stored markers are
// found by this text, so changing the format would orphan them.
QString PendingPurchaseStore::slotKey(qint64 userId) {
  return kPendingPurchaseSite + QLatin1Char('|') + QString::number(userId);
}

// No entry or an empty text means no markers and is not corrupt. Unparsable text or a non-object
// sets the flag, on which callers must stop instead of using the map.
PendingPurchaseStore::MarkerMap PendingPurchaseStore::readMarkers() const {
  MarkerMap out;
  const std::optional<QString> text = prefs_->getString(QString::fromLatin1(kMarkerKey));
  if (!text || text->isEmpty()) return out;
  const std::optional<Json> parsed = parseJson(*text);
  if (!parsed) {
    appLog(QStringLiteral("[PendingPurchase] marker map CORRUPT: not JSON"));
    out.corrupt = true;
  } else if (!parsed->is_object()) {
    appLog(QStringLiteral("[PendingPurchase] marker map CORRUPT: non-map payload"));
    out.corrupt = true;
  } else {
    out.map = *parsed;
  }
  return out;
}

// Unlike the marker map, an unparsable record looks the same as a missing one here; clearNow tells
// them apart with containsKey.
std::optional<Json> PendingPurchaseStore::readRecordJson() const {
  const std::optional<QString> text = prefs_->getString(QString::fromLatin1(kRecordKey));
  if (!text || text->isEmpty()) return std::nullopt;
  return parseJson(*text);
}

// Separates three answers: the default result when there is no slot or no valid user id, found for
// a usable marker, and corrupt when the map or the slot cannot be relied on.
MarkerLookup PendingPurchaseStore::lookupOwnMarker(qint64 userId) const {
  if (userId <= 0) return {};
  const MarkerMap markers = readMarkers();
  if (markers.corrupt) return {MarkerLookupState::corrupt, std::nullopt};
  const std::string slot = utf8(slotKey(userId));
  const auto it = markers.map.find(slot);
  if (it == markers.map.end()) return {};
  const auto marker = PendingPurchaseMarker::fromJson(*it);
  // The marker must name the same site and user as its slot, so an entry under the wrong key is
  // not taken for this user's purchase.
  if (marker && marker->site == kPendingPurchaseSite && marker->userId == userId)
    return {MarkerLookupState::found, marker};
  appLog(QStringLiteral("[PendingPurchase] own marker slot CORRUPT/mismatch for ") + slotKey(userId));
  return {MarkerLookupState::corrupt, std::nullopt};
}

// The store has a single record for all users, so its owner is compared with the asking user. A
// foreign record is left in place and simply not returned.
std::optional<PendingCustomPurchase> PendingPurchaseStore::load(qint64 userId) const {
  const std::optional<Json> json = readRecordJson();
  if (!json) return std::nullopt;
  auto record = PendingCustomPurchase::fromJson(*json);
  if (!record) return std::nullopt;
  if (record->site != kPendingPurchaseSite || record->userId != userId) {
    appLog(QStringLiteral("[PendingPurchase] sensitive identity mismatch (stored user=%1, current user=%2) — ignored")
               .arg(record->userId)
               .arg(userId));
    return std::nullopt;
  }
  return record;
}

// Turns a false result of the flush into an exception, so saveNow has one failure path for both
// kinds of error.
QCoro::Task<> PendingPurchaseStore::writeRecord(Json record) {
  auto writing = prefs_->setString(QString::fromLatin1(kRecordKey), QString::fromStdString(record.dump()));
  if (!co_await std::move(writing))
    throw std::runtime_error("setPendingCustomPurchase failed: prefs flush returned false");
}

QCoro::Task<> PendingPurchaseStore::removeRecord() {
  auto removing = prefs_->remove(QString::fromLatin1(kRecordKey));
  if (!co_await std::move(removing))
    throw std::runtime_error("clearPendingCustomPurchase failed: prefs flush returned false");
}

QCoro::Task<> PendingPurchaseStore::writeMarkers(Json map) {
  // The last marker takes the whole entry with it instead of leaving an empty object behind.
  if (map.empty()) {
    auto removing = prefs_->remove(QString::fromLatin1(kMarkerKey));
    if (!co_await std::move(removing))
      throw std::runtime_error("clearPendingCustomPurchaseMarker failed: prefs flush returned false");
    co_return;
  }
  auto writing = prefs_->setString(QString::fromLatin1(kMarkerKey), QString::fromStdString(map.dump()));
  if (!co_await std::move(writing))
    throw std::runtime_error("setPendingCustomPurchaseMarker failed: prefs flush returned false");
}

QCoro::Task<PendingSaveOutcome> PendingPurchaseStore::save(PendingCustomPurchase record) {
  // Must come before the first co_await: the place in the queue is taken at the moment of the
  // call, and the object holds it until the coroutine ends.
  QueueTurn turn(last_);
  auto awaited2 = awaitQuietly(turn.previous());
  co_await std::move(awaited2);
  auto awaited3 = saveNow(std::move(record));
  co_return co_await std::move(awaited3);
}

QCoro::Task<> PendingPurchaseStore::clearResolved(QString idemKey) {
  QueueTurn turn(last_);
  auto awaited4 = awaitQuietly(turn.previous());
  co_await std::move(awaited4);
  auto awaited5 = clearNow(std::move(idemKey));
  co_await std::move(awaited5);
}

// Refuses before it writes anything. If key A with hash H1 is held, saving A with H1 again passes
// and rewrites both entries, while A with H2 or key B returns existingPending.
QCoro::Task<PendingSaveOutcome> PendingPurchaseStore::saveNow(PendingCustomPurchase record) {
  MarkerMap markers = readMarkers();
  if (markers.corrupt) co_return PendingSaveOutcome::storageCorrupt;
  const QString slot = slotKey(record.userId);
  if (const auto it = markers.map.find(utf8(slot)); it != markers.map.end()) {
    const auto held = PendingPurchaseMarker::fromJson(*it);
    // An unreadable marker may stand for an open purchase, so it blocks the save rather than being
    // replaced.
    if (!held) {
      appLog(QStringLiteral("[PendingPurchase] own marker slot CORRUPT for ") + slot);
      co_return PendingSaveOutcome::storageCorrupt;
    }
    if (held->idemKey != record.idemKey) {
      appLog(QStringLiteral("[PendingPurchase] save refused: unresolved marker %1 exists for %2")
                 .arg(shortKey(held->idemKey), slot));
      co_return PendingSaveOutcome::existingPending;
    }
    if (held->requestHash != record.requestHash) {
      appLog(QStringLiteral("[PendingPurchase] save refused: same idemKey with DIFFERENT requestHash for %1 "
                            "(anomaly, refusing overwrite)")
                 .arg(slot));
      co_return PendingSaveOutcome::existingPending;
    }
  }
  std::exception_ptr failure;
  try {
    // The record first: a crash between the two writes leaves a record
    // without a marker, which blocks nothing.
    auto awaited6 = writeRecord(record.toJson());
    co_await std::move(awaited6);
    // Only this user's slot changes; the map read above is written back whole, so the markers of
    // other users survive.
    markers.map[utf8(slot)] = PendingPurchaseMarker::of(record).toJson();
    // Nothing is dropped at this size. The ninth slot is the first to cause the warning, and the
    // save goes on.
    if (markers.map.size() > 8)
      appLog(QStringLiteral("[PendingPurchase] marker slots=%1 exceeds warn threshold — investigate, do NOT evict")
                 .arg(markers.map.size()));
    auto awaited7 = writeMarkers(markers.map);
    co_await std::move(awaited7);
    co_return PendingSaveOutcome::ok;
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, so the exception is carried out and the
    // cleanup runs below.
    failure = std::current_exception();
  }
  appLog(QStringLiteral("[PendingPurchase] save failed (blocking E4): ") + describeException(failure));
  try {
    const std::optional<Json> stored = readRecordJson();
    // Takes back the record only if it carries this key. If the write never replaced an earlier
    // record, that one stays.
    if (stored && stored->is_object() && textOf(*stored, "idem_key") == record.idemKey) {
      auto removing = removeRecord();
      co_await std::move(removing);
    }
  } catch (...) {
    appLog(QStringLiteral("[PendingPurchase] partial-save cleanup failed: ") +
           describeException(std::current_exception()));
  }
  // The caller gets ioError whether or not the cleanup worked.
  co_return PendingSaveOutcome::ioError;
}

// Removes the record and markers of one key. Failures are logged and swallowed, so a caller does
// not learn from the return that something was left behind.
QCoro::Task<> PendingPurchaseStore::clearNow(QString idemKey) {
  try {
    const std::optional<Json> stored = readRecordJson();
    const auto record = stored ? PendingCustomPurchase::fromJson(*stored) : std::nullopt;
    // An entry that exists but cannot be read is removed as well, whatever key was asked for; a
    // readable record of another purchase stays.
    if (prefs_->containsKey(QString::fromLatin1(kRecordKey)) && (!record || record->idemKey == idemKey)) {
      auto awaited8 = removeRecord();
      co_await std::move(awaited8);
    }
    // Markers come after the record. If removing the record throws, this part is skipped and the
    // marker stays, so the purchase still counts as unresolved.
    MarkerMap markers = readMarkers();
    if (markers.corrupt) {
      appLog(QStringLiteral("[PendingPurchase] clearResolved skipped: marker map corrupt"));
      co_return;
    }
    Json kept = Json::object();
    bool changed = false;
    for (auto it = markers.map.begin(); it != markers.map.end(); ++it) {
      // Matches by key in all slots, not by user. Entries that are not objects are copied over
      // untouched.
      if (it->is_object() && textOf(*it, "idem_key") == idemKey) {
        changed = true;
        continue;
      }
      kept[it.key()] = *it;
    }
    // Without a match nothing is written, so clearing the same key twice does no harm.
    if (changed) {
      auto writing = writeMarkers(kept);
      co_await std::move(writing);
    }
  } catch (...) {
    appLog(QStringLiteral("[PendingPurchase] clearResolved failed: ") + describeException(std::current_exception()));
  }
}

}  // namespace quorvex

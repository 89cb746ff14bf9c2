// The pending purchase store on a real preferences file: what a save answers
// for each state of the user's slot, what a clear removes, and the request
// hash and checkout addresses the flows rely on.
#include "shop/pending_purchase.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "api/api_endpoint_settings.h"
#include "platform/preferences_store.h"
#include "shop/shop_flows.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// Saves, looks up and clears purchases through the store, then reads the raw preference keys to
// see what was left behind. A save leaves its mark in two places: a marker in the user's own slot,
// and a single record that the next user's save replaces. Both have to be checked, since they can
// belong to different users. The tests at the end need no store and call the request hash,
// idempotency key, checkout address and trade number functions directly.
PendingCustomPurchase record(qint64 user, const QString& key, qint64 fen = 9900) {
  PendingCustomPurchase r;
  r.userId = user;
  r.idemKey = key;
  r.shopId = 12;
  r.expectedAmountFen = fen;
  // Has to follow the fields it is computed from. A different amount gives a different hash, and
  // that is how a test makes another body under the same key.
  r.requestHash = purchaseRequestHash(r.shopId, r.coupon, r.transitionToken, r.expectedAmountFen);
  r.createdAtMs = 1000;
  return r;
}

class PendingStore : public TempHomeTest {
 protected:
  // The preferences are opened before any test touches the store, which keeps its markers and
  // record there.
  void SetUp() override { waitRethrow(prefs().open()); }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }
  PendingPurchaseStore& store() { return home_.context().service<PendingPurchaseStore>(); }
  PendingSaveOutcome save(const PendingCustomPurchase& r) { return waitRethrow(store().save(r)); }
  void clear(const QString& key) { waitRethrow(store().clearResolved(key)); }
  // Writes the marker text past the store, so a test can plant content that the store itself would
  // not produce.
  void setMarkers(const QString& text) {
    waitRethrow(prefs().setString(PendingPurchaseStore::kMarkerKey, text));
  }
};

TEST_F(PendingStore, ASaveIsRefusedWhileTheUsersSlotHoldsAnotherPurchaseOrAnotherBody) {
  // 32 characters, the length of a real idempotency key.
  const QString a(32, 'a'), b(32, 'b');
  struct Case {
    const char* name;
    PendingCustomPurchase second;
    PendingSaveOutcome outcome;
    QString recordKeyAfter;
  };
  // The same key with 10000 in place of 9900 has another request hash and is refused like another
  // key. The identical request is accepted again. User 8 has a slot of its own, so its save goes
  // through and takes over the record, while the slot of user 7 keeps key a.
  const Case cases[] = {
      {"another key", record(7, b), PendingSaveOutcome::existingPending, a},
      {"the same key, another body", record(7, a, 10000), PendingSaveOutcome::existingPending, a},
      {"the same request again", record(7, a), PendingSaveOutcome::ok, a},
      {"another user's slot", record(8, b), PendingSaveOutcome::ok, b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The preferences live through the whole loop, so both keys are cleared to give each case
    // empty slots.
    clear(a);
    clear(b);
    ASSERT_EQ(save(record(7, a)), PendingSaveOutcome::ok);
    EXPECT_EQ(save(c.second), c.outcome);
    // The single record belongs to whoever saved last.
    const auto stored = PendingCustomPurchase::fromJson(*parseJson(*prefs().getString(PendingPurchaseStore::kRecordKey)));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->idemKey, c.recordKeyAfter);
    // Whatever the second save did, the marker of user 7 must still be the first one.
    EXPECT_EQ(store().lookupOwnMarker(7).marker->idemKey, a);
  }
}

TEST_F(PendingStore, ADamagedMarkerMapBlocksEverySaveAndIsNeverRepaired) {
  struct Case {
    const char* name;
    QString markers;
  };
  // The last text is a valid map, but the slot of user 7 lacks what a marker needs. All three
  // count as corrupt, not as absent, because absent would let a save go ahead.
  const Case cases[] = {
      {"not JSON", "{oops"},
      {"not a map", "[1,2]"},
      {"own slot not a marker", R"({"quorvex|7": {"schema": 2}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setMarkers(c.markers);
    EXPECT_EQ(store().lookupOwnMarker(7).state, MarkerLookupState::corrupt);
    EXPECT_EQ(save(record(7, QString(32, 'a'))), PendingSaveOutcome::storageCorrupt);
    // The damaged text must be unchanged to the letter, and no record may appear, so the save has
    // to be refused before anything is written.
    EXPECT_EQ(*prefs().getString(PendingPurchaseStore::kMarkerKey), c.markers);
    EXPECT_FALSE(prefs().containsKey(PendingPurchaseStore::kRecordKey));
  }
}

TEST_F(PendingStore, ANinthSlotIsSavedWithAWarningAndNoneIsEvicted) {
  LogCapture logs;
  // User 1 gets a key of 'b', user 2 of 'c' and so on up to 'j' for user 9. Clearing 'c' below
  // therefore empties the slot of user 2 and leaves user 3 alone.
  for (qint64 user = 1; user <= 9; ++user)
    ASSERT_EQ(save(record(user, QString(32, QChar(char16_t('a' + user))))), PendingSaveOutcome::ok);
  EXPECT_TRUE(logs.contains("marker slots=9 exceeds warn threshold"));
  for (qint64 user = 1; user <= 9; ++user) EXPECT_EQ(store().lookupOwnMarker(user).state, MarkerLookupState::found);
  // A clear removes the key in every slot it stands in, and the record.
  clear(QString(32, 'c'));
  EXPECT_EQ(store().lookupOwnMarker(2).state, MarkerLookupState::absent);
  EXPECT_EQ(store().lookupOwnMarker(3).state, MarkerLookupState::found);
}

TEST_F(PendingStore, SavesAndClearsRunOneAfterAnother) {
  const QString a(32, 'a');
  // Started together: the clear waits for the save, so nothing is left.
  auto saving = store().save(record(7, a));
  auto clearing = store().clearResolved(a);
  EXPECT_EQ(waitRethrow(std::move(saving)), PendingSaveOutcome::ok);
  waitRethrow(std::move(clearing));
  EXPECT_EQ(store().lookupOwnMarker(7).state, MarkerLookupState::absent);
  EXPECT_FALSE(prefs().containsKey(PendingPurchaseStore::kRecordKey));
  // Once the last marker is gone the whole key is removed, not left as an empty map.
  EXPECT_FALSE(prefs().containsKey(PendingPurchaseStore::kMarkerKey));
}

TEST_F(PendingStore, TheRecordIsReadOnlyForItsOwnUser) {
  ASSERT_EQ(save(record(7, QString(32, 'a'))), PendingSaveOutcome::ok);
  EXPECT_TRUE(store().load(7));
  // The record is there but belongs to user 7, so user 8 gets nothing.
  EXPECT_FALSE(store().load(8));
}

TEST(PendingPurchaseTest, TheRequestHashIsTakenOverTheCompactTextInItsKeyOrder) {
  // The key order is part of the hash. Writing the same fields sorted by name, with coupon first,
  // would give another value.
  const QByteArray text = R"({"shop_id":12,"coupon":"","transition_token":"","expected_amount_fen":9900})";
  EXPECT_EQ(purchaseRequestHash(12, "", "", 9900),
            QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
  const auto key = newIdempotencyKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32);
  EXPECT_EQ(*key, key->toLower());
  // A second call must give a different key, or two purchases could be taken for one.
  EXPECT_NE(*key, *newIdempotencyKey());
}

TEST(CheckoutAddressTest, OnlyAnHttpsAddressOnTheWebHostIsOpened) {
  struct Case {
    const char* path;
    const char* host;
    const char* url;  // "" when none
  };
  // A path without a leading slash gets one, so "checkout/T1" becomes /checkout/T1 and
  // "@evil.example/x" stays behind the host as part of the path. A port in the host is kept, while
  // a host with a user part gives no address. Another address inside the query is left as it is,
  // since it does not change the host.
  const Case cases[] = {
      {"/checkout/T1", "shop.example.com", "https://shop.example.com/checkout/T1"},
      {"checkout/T1", "shop.example.com:8443", "https://shop.example.com:8443/checkout/T1"},
      {"", "shop.example.com", ""},
      {"/checkout/T1", "", ""},
      {"/checkout/T1", "PLACEHOLDER_WEB", ""},
      // A path cannot move the address off the web host.
      {"@evil.example/x", "shop.example.com", "https://shop.example.com/@evil.example/x"},
      {"//evil.example/x", "shop.example.com", "https://shop.example.com//evil.example/x"},
      {"/x", "user@evil.example", ""},
      {"/x?next=https://evil.example", "shop.example.com", "https://shop.example.com/x?next=https://evil.example"},
  };
  const ApiEndpointSettings production;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(checkoutUrlFor(Json{{"checkout_path", c.path}}, c.host, production).toStdString(), c.url);
  }
  // A local run's web host keeps the run's port, as every other service link does.
  ApiEndpointSettings local;
  local.setLocalRun(ApiLocalRun{{"127.0.0.4"}, 48167, {}});
  // Checked against urlFor and then against the written-out address, so the two functions cannot
  // drift together unnoticed.
  EXPECT_EQ(checkoutUrlFor(Json{{"checkout_path", "/checkout/T1"}}, "127.0.0.4", local),
            local.urlFor("127.0.0.4", "/checkout/T1"));
  EXPECT_EQ(checkoutUrlFor(Json{{"checkout_path", "/checkout/T1"}}, "127.0.0.4", local).toStdString(),
            "https://127.0.0.4:48167/checkout/T1");
  // User, password, query and fragment are dropped, and only scheme, host and path go into the
  // log.
  EXPECT_EQ(loggableUrl("https://u:p@shop.example.com/checkout/T1?token=s#f"), "https://shop.example.com/checkout/T1");
  // Letters, digits, underscore and hyphen are accepted. The refused ones below contain a dot,
  // slash, space or a letter outside ASCII, or nothing at all.
  for (const char* good : {"T17988", "a_b-C9"}) EXPECT_TRUE(isSafeTradeno(good)) << good;
  for (const char* bad : {"", "../x", "T 1", "T1/..", "é"}) EXPECT_FALSE(isSafeTradeno(QString::fromUtf8(bad))) << bad;
  // Each character is allowed, so the length of 65 is the reason for the refusal.
  EXPECT_FALSE(isSafeTradeno(QString(65, 'a')));
}

}  // namespace
}  // namespace quorvex::test

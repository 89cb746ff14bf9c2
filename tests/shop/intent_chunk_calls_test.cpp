// The split payment's own calls against the double: the next chunk's
// checkout, what an intent that cannot be paid answers, the recheck after
// a failed call, and the cancel.
#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include "shop_flow_support.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

// Calls the split payment service against the shop double and checks two things each time: the
// answer itself, and what it does to the pendingIntent and blockedIntent values. Each test makes
// its own intent first and works with that id. An answer is either ok, with a checkout address
// when the host is known, or not ok, sometimes with the intent that explains why. Failures are
// produced by the double's fault switch or by rewriting the envelope that comes back.
QString zhText(const char* text) { return QString::fromUtf8(text); }

class IntentChunkCallsTest : public SplitOrderTest {
 protected:
  // Posts through api() and not through intents(), so tests that need pendingIntent to be filled
  // call refreshPendingIntent afterwards.
  qint64 newIntent() {
    const ApiEnvelope e = waitRethrow(api().post("/client-api/v1/shop/prepare-split",
                                                 Json{{"shop_id", 3}, {"pay_type", "alipay"}, {"coupon", ""}}));
    return readPurchaseIntent(e.data).intentId;
  }
};

TEST_F(IntentChunkCallsTest, TheNextChunkIsACheckoutOnTheWebHost) {
  const qint64 id = newIntent();
  const auto next = waitRethrow(intents().requestNextChunk(id, webHost()));
  ASSERT_TRUE(next.ok) << next.message.toStdString();
  // Only the start is compared, since the rest of the trade number is picked on the server's side.
  EXPECT_TRUE(next.checkoutUrl.startsWith(webOrigin() + "/checkout/T")) << next.checkoutUrl.toStdString();
  EXPECT_FALSE(next.intent.has_value());
  // The host is missing but the call itself went through, so the answer stays ok and just has no
  // address.
  const auto unknownHost = waitRethrow(intents().requestNextChunk(id, QString()));
  EXPECT_TRUE(unknownHost.ok);
  EXPECT_EQ(unknownHost.checkoutUrl, QString()) << "no address without a web host";
}

TEST_F(IntentChunkCallsTest, AClosedIntentIsAnsweredInsteadOfACheckout) {
  const qint64 id = newIntent();
  // Fills pendingIntent first. Without this the last check would pass even if requestNextChunk
  // cleared nothing.
  waitRethrow(intents().refreshPendingIntent());
  ASSERT_TRUE(intents().pendingIntent.value().has_value());
  // Cancelled directly through the API, behind the service's back, so pendingIntent is out of date
  // until requestNextChunk learns of it.
  waitRethrow(api().post("/client-api/v1/shop/intent-cancel/" + QString::number(id), Json::object()));
  const auto next = waitRethrow(intents().requestNextChunk(id, webHost()));
  EXPECT_FALSE(next.ok);
  ASSERT_TRUE(next.intent.has_value());
  EXPECT_EQ(next.intent->status, QStringLiteral("cancelled"));
  EXPECT_FALSE(intents().pendingIntent.value().has_value()) << "the closed intent is no longer pending";
}

TEST_F(IntentChunkCallsTest, AKnownBlockedIntentGetsNoCheckout) {
  LogCapture log;
  const qint64 id = newIntent();
  PurchaseIntent blocked;
  blocked.intentId = id;
  blocked.isBlocked = true;
  // The block is known only locally, as the double still sees a payable intent. The refusal
  // therefore has to come from the service comparing its own state with the answer.
  intents().setBlocked(blocked);
  const auto next = waitRethrow(intents().requestNextChunk(id, webHost()));
  EXPECT_FALSE(next.ok);
  ASSERT_TRUE(next.intent.has_value());
  EXPECT_TRUE(next.intent->isBlocked);
  EXPECT_EQ(next.checkoutUrl, QString());
  EXPECT_TRUE(log.contains("[PurchaseIntent] nextChunk 返回 pending 但本地已知 blocked，拒绝发放收银台"));
}

TEST_F(IntentChunkCallsTest, ARefusalThatCarriesTheIntentIsReadLikeAnAnswer) {
  // Each case gives the fields of the intent carried by the refusal and what should be read from
  // them.
  struct Case {
    const char* name;
    Json intent;
    bool blocked;
    const char* status;
  };
  const Case cases[] = {
      {"blocked", Json{{"is_blocked", true}, {"status", "pending"}}, true, "pending"},
      {"paid off", Json{{"status", "completed"}}, false, "completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 id = newIntent();
    waitRethrow(intents().refreshPendingIntent());
    // A copy, because the id exists only at run time and the table is const.
    Json carried = c.intent;
    carried["intent_id"] = id;
    // The path holds this intent's id, so the rewrite is aimed at this one call. It turns the
    // answer into a refusal with code 4010 whose data carries the intent.
    api().setTransport(std::make_unique<EnvelopeRewrite>(settings(), "/shop/intent-next-chunk/" + QString::number(id),
                                                         [carried](Json& e) {
                                                           e["code"] = 4010;
                                                           e["message"] = "不能再付";
                                                           e["data"] = Json{{"intent", carried}};
                                                         }));
    const auto next = waitRethrow(intents().requestNextChunk(id, webHost()));
    EXPECT_FALSE(next.ok);
    EXPECT_EQ(next.message, zhText("不能再付"));
    ASSERT_TRUE(next.intent.has_value()) << "the refusal's intent is kept";
    EXPECT_EQ(next.intent->isBlocked, c.blocked);
    EXPECT_EQ(next.intent->status, QString::fromLatin1(c.status));
    // The two cases end in different places: a blocked intent is remembered in blockedIntent, a
    // completed one leaves pendingIntent.
    if (c.blocked) {
      EXPECT_TRUE(intents().blockedIntent.value().has_value());
    } else {
      EXPECT_FALSE(intents().pendingIntent.value().has_value()) << "a paid-off order is no longer pending";
    }
    // The refusal already said what state the intent is in, so no status request is started.
    EXPECT_EQ(intents().rechecksStarted, 0) << "the answer said enough";
    // The plain transport is put back before the intent is closed, so that call and the next case
    // run without the rewrite.
    api().setTransport(std::make_unique<QtApiTransport>(settings()));
    closeOpenIntent();
  }
}

TEST_F(IntentChunkCallsTest, AFailedCallRechecksTheStatusOnce) {
  const qint64 id = newIntent();
  const std::string status = "intent-status/" + std::to_string(id);
  // Makes the next-chunk call fail without an intent in the answer, so the service does not know
  // the intent's state and has to ask.
  fault("intent-next-chunk/" + std::to_string(id), "1006");
  const auto next = waitRethrow(intents().requestNextChunk(id, webHost()));
  EXPECT_FALSE(next.ok);
  EXPECT_EQ(next.message, QStringLiteral("已拒绝"));
  EXPECT_FALSE(next.intent.has_value());
  // The recheck runs after the answer has been returned, so the test has to wait for its request
  // to show up.
  ASSERT_TRUE(spin([&] { return sent(status).size() == 1; }));
  // Gives a second recheck the time to be sent, so that the count of one below means something.
  QThread::msleep(50);
  QCoreApplication::processEvents();
  EXPECT_EQ(sent(status).size(), 1u);
  EXPECT_EQ(intents().rechecksStarted, 1);
}

TEST_F(IntentChunkCallsTest, CancelClearsThePendingIntentOnlyOnSuccess) {
  const qint64 id = newIntent();
  waitRethrow(intents().refreshPendingIntent());
  // An id that does not exist. The cancel is refused, and the real pending intent must survive it.
  const auto missing = waitRethrow(intents().cancelIntent(id + 999));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, QStringLiteral("分笔订单不存在"));
  EXPECT_TRUE(intents().pendingIntent.value().has_value());
  // The same call with the real id succeeds, and only now is pendingIntent emptied.
  const auto done = waitRethrow(intents().cancelIntent(id));
  EXPECT_TRUE(done.ok);
  EXPECT_FALSE(intents().pendingIntent.value().has_value());
}

}  // namespace
}  // namespace quorvex::test

// The one token renewal under concurrent rejections: the requests the
// pipeline retries and the callers that ask the session owner directly all
// join one POST auth/refresh.
#include <vector>

#include "account_test_support.h"
#include "support/stored_token_session.h"
#include "foundation/async/shared_task.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

class TokenRenewalTest : public AccountDoubleTest {
 protected:
  // Signed in as the demo account, then the service lets the access token
  // expire (and with `revoked`, the refresh token too).
  struct Expired {
    QString bearer;
    quint64 generation = 0;
  };
  Expired signInThenExpire(bool revoked) {
    EXPECT_EQ(signInDemo().code, 0);
    const auto bearer = waitRethrow(storage().getAccessToken());
    EXPECT_TRUE(bearer);
    Expired out{bearer.value_or(QString()), auth().currentGeneration()};
    service().control("POST", "/__control/expire-tokens");
    if (revoked) service().control("POST", "/__control/revoke-refresh");
    service().control("POST", "/__control/requests/clear");
    return out;
  }
};

TEST_F(TokenRenewalTest, ConcurrentRejectionsAndDirectCallersMakeOneRenewal) {
  const Expired expired = signInThenExpire(false);
  const std::optional<QString> oldAccess = expired.bearer;
  const quint64 g = expired.generation;
  std::vector<SharedTask<ApiEnvelope>> calls;
  for (int i = 0; i < 5; ++i)
    calls.push_back(SharedTask<ApiEnvelope>::start(api().get("/client-api/v1/user/info")));
  auto direct = SharedTask<TokenRefreshOutcome>::start(auth().refresh(g, *oldAccess));
  for (auto& c : calls) EXPECT_EQ(waitRethrow(c.wait()).code, 0);
  EXPECT_EQ(waitRethrow(direct.wait()), TokenRefreshOutcome::renewed);
  EXPECT_EQ(requestsTo("/client-api/v1/auth/refresh"), 1u);
  EXPECT_EQ(auth().renewalCount(), 1);

  // A rejection that carried the old bearer and arrives after the renewal
  // finds it done.
  EXPECT_EQ(waitRethrow(auth().refresh(g, *oldAccess)), TokenRefreshOutcome::renewed);
  EXPECT_EQ(requestsTo("/client-api/v1/auth/refresh"), 1u);
  EXPECT_EQ(auth().renewalCount(), 1);
}

TEST_F(TokenRenewalTest, ConcurrentCallersOfARevokedSessionShareOneRejection) {
  const Expired expired = signInThenExpire(true);
  const std::optional<QString> bearer = expired.bearer;
  const quint64 g = expired.generation;
  auto a = SharedTask<TokenRefreshOutcome>::start(auth().refresh(g, *bearer));
  auto b = SharedTask<TokenRefreshOutcome>::start(auth().refresh(g, *bearer));
  EXPECT_EQ(waitRethrow(a.wait()), TokenRefreshOutcome::rejected);
  EXPECT_EQ(waitRethrow(b.wait()), TokenRefreshOutcome::rejected);
  EXPECT_EQ(requestsTo("/client-api/v1/auth/refresh"), 1u);
  EXPECT_EQ(auth().renewalCount(), 0);
  EXPECT_FALSE(waitRethrow(storage().hasTokens()));
}

TEST_F(TokenRenewalTest, ARejectionThatLandsAfterANewerSessionIsSupersededNotRejected) {
  const Expired expired = signInThenExpire(true);
  const std::optional<QString> bearer = expired.bearer;
  const quint64 g = expired.generation;
  LogCapture logs;
  // The storage lane is held, so the token clear after the rejection waits
  // behind it while a newer session takes over.
  Completer<> hold;
  auto held = SharedTask<>::start(
      storage().runLocked(QStringLiteral("test-hold"), nullptr,
                          [&hold]() -> QCoro::Task<> { co_await hold.task(); }));
  auto renewal = SharedTask<TokenRefreshOutcome>::start(auth().refresh(g, *bearer));
  ASSERT_TRUE(eventually([&] { return logs.contains("/client-api/v1/auth/refresh →"); }));
  spinFor(std::chrono::milliseconds(100));
  ASSERT_FALSE(renewal.isReady());
  auth().bumpAuthGeneration("test");
  hold.complete();
  waitRethrow(held.wait());
  EXPECT_EQ(waitRethrow(renewal.wait()), TokenRefreshOutcome::superseded);
  EXPECT_TRUE(logs.contains("refresh 清 token 后会话非 active 或代次已变"));
}

// Without the accounts layer the API's own session renews through the same
// single flight.
TEST_F(TokenRenewalTest, TheApiLayersOwnSessionRenewsOnceToo) {
  ASSERT_EQ(signInDemo().code, 0);
  auto& own = context().service<StoredTokenSession>();
  api().setSessionPort(&own);
  own.beginSession();
  service().control("POST", "/__control/expire-tokens");
  service().control("POST", "/__control/requests/clear");
  std::vector<SharedTask<ApiEnvelope>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(SharedTask<ApiEnvelope>::start(api().get("/client-api/v1/user/info")));
  for (auto& c : calls) EXPECT_EQ(waitRethrow(c.wait()).code, 0);
  EXPECT_EQ(requestsTo("/client-api/v1/auth/refresh"), 1u);
  EXPECT_EQ(own.renewalCount(), 1);
  EXPECT_EQ(auth().renewalCount(), 0);
}

}  // namespace
}  // namespace quorvex::test

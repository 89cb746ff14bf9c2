// One input, one apply: a sign-in hands the core its configuration once, a
// refresh whose answer is unchanged writes and applies nothing, and a
// changed answer is written and applied once.
#include <gtest/gtest.h>

#include "apply/apply_pipeline.h"
#include "client_run.h"
#include "dev_service.h"
#include "profiles/subscription_service.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

class ApplyOnceTest : public TempHomeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.ok());
    run_.start(home_.context(), service_.localRun());
  }
  void TearDown() override { run_.stop(home_.context()); }

  // Until no apply runs, and past the debounce an apply queued behind a
  // running one would wait out.
  void settleApplies() {
    ApplyPipeline& pipeline = home_.context().require<ApplyPipeline>();
    ASSERT_TRUE(eventually([&] { return !pipeline.isLockHeld(); }, 20s));
    ClientRun::settleBackground(1500ms);
    ASSERT_TRUE(eventually([&] { return !pipeline.isLockHeld(); }, 20s));
  }

  SubscriptionFetchResult refresh() {
    std::optional<SubscriptionFetchResult> result;
    [](SubscriptionService* subscriptions, std::optional<SubscriptionFetchResult>* out) -> QCoro::Task<> {
      auto fetching = subscriptions->fetchSubscription();
      *out = co_await std::move(fetching);
    }(&home_.context().service<SubscriptionService>(), &result);
    EXPECT_TRUE(eventually([&] { return result.has_value(); }, 30s)) << "the refresh never ended";
    return result.value_or(SubscriptionFetchResult::failure(QStringLiteral("no answer")));
  }

  DevService service_;
  ClientRun run_;
};

TEST_F(ApplyOnceTest, ASignInAppliesOnceAndOnlyAChangedAnswerIsWrittenAndAppliedAgain) {
  LogCapture logs;
  run_.signIn(home_.context(), QStringLiteral("demo@quorvex.test"), QStringLiteral("demo-password"));
  ASSERT_TRUE(eventually([&] { return !run_.root->controller()->state().groupsProvider.value().isEmpty(); }, 30s));
  settleApplies();
  EXPECT_EQ(logs.count(QStringLiteral("setupConfig start")), 1) << logs.lines().filter("[apply cid=").join("\n").toStdString();
  EXPECT_EQ(logs.count(QStringLiteral("dispatched_to_debounce")), 0);

  // The same answer again: nothing is written, nothing reaches the core.
  logs.clear();
  SubscriptionFetchResult unchanged = refresh();
  EXPECT_FALSE(unchanged.error.has_value()) << unchanged.error.value_or(QString()).toStdString();
  settleApplies();
  EXPECT_TRUE(logs.contains(QStringLiteral("answer unchanged since the last write")));
  EXPECT_EQ(logs.count(QStringLiteral("write_profile(")), 0);
  EXPECT_EQ(logs.count(QStringLiteral("setupConfig start")), 0) << logs.lines().filter("[apply cid=").join("\n").toStdString();

  // A changed answer (another name server) is written and applied once.
  service_.control("POST", "/__control/account",
                   {{"email", "demo@quorvex.test"}, {"dns_nameservers", {"223.5.5.5"}}});
  logs.clear();
  SubscriptionFetchResult changed = refresh();
  EXPECT_FALSE(changed.error.has_value()) << changed.error.value_or(QString()).toStdString();
  settleApplies();
  EXPECT_EQ(logs.count(QStringLiteral("write_profile(update)")), 1);
  EXPECT_EQ(logs.count(QStringLiteral("setupConfig start")), 1) << logs.lines().filter("[apply cid=").join("\n").toStdString();
}

}  // namespace
}  // namespace quorvex::test

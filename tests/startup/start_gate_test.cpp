#include "startup/startup_sequence.h"
#include "startup/start_gate.h"

#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "startup/startup_control.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using O = ConfigApplyOutcome;
using V = VpnStartDecision;

ConfigApplyReceipt receipt(O kind, std::optional<qint64> profile, int authGen = 1) {
  ConfigApplyReceipt r;
  r.outcome = kind;
  r.profileId = profile;
  r.authGen = authGen;
  return r;
}

TEST(StartGateVerdict, ReceiptAgainstTheCurrentState) {
  struct Case {
    ConfigApplyReceipt receipt;
    StartGateInputs now;
    V verdict;
    std::optional<StartRequestOutcome> outcome;
  };
  using S = StartRequestOutcome;
  const Case cases[] = {
      {receipt(O::appliedHandoff, 3), {3, 1, true}, V::start, std::nullopt},
      {receipt(O::appliedLegacy, 3), {3, 1, false}, V::noIntent, S::startSkippedConfigApplied},
      {receipt(O::appliedHandoff, 3), {4, 1, true}, V::profileChanged, S::startSkippedConfigApplied},
      {receipt(O::appliedHandoff, std::nullopt), {4, 1, true}, V::noProfile,
       S::blockedNoProfileIdentity},
      {receipt(O::superseded, 3), {3, 1, true}, V::notApplied, S::blockedConfigNotApplied},
      {receipt(O::notApplied, std::nullopt), {std::nullopt, 1, true}, V::noProfile,
       S::blockedNoProfileIdentity},
      {receipt(O::notApplied, std::nullopt), {3, 1, true}, V::notApplied,
       S::blockedConfigNotApplied},
      {receipt(O::indeterminate, 3), {3, 1, true}, V::indeterminate, S::blockedConfigNotApplied},
      // An older sign-in generation overrides every kind.
      {receipt(O::appliedHandoff, 3, 0), {3, 1, true}, V::authChanged, S::startSkippedConfigApplied},
      {receipt(O::superseded, 3, 0), {3, 1, true}, V::authChanged, S::startSkippedConfigApplied},
  };
  for (const Case& c : cases) {
    const V v = startGateVerdict(c.receipt, c.now);
    EXPECT_EQ(v, c.verdict) << c.receipt.text().toStdString();
    EXPECT_EQ(outcomeForVerdict(v), c.outcome) << c.receipt.text().toStdString();
  }
}

TEST(StartGateVerdict, Messages) {
  using S = StartRequestOutcome;
  AppContext context;
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  EXPECT_EQ(startOutcomeMessage(S::blockedConfigNotApplied),
            QStringLiteral("线路配置未能应用，请稍后重试"));
  EXPECT_EQ(startOutcomeMessage(S::notReady), QStringLiteral("核心还没准备好，请稍后重试"));
  EXPECT_EQ(startOutcomeMessage(S::blockedNoSession), startOutcomeMessage(S::blockedAccount));
  for (S none : {S::accepted, S::startSkippedConfigApplied, S::stopRequested, S::stopUnconfirmed})
    EXPECT_FALSE(startOutcomeMessage(none).has_value());
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  EXPECT_EQ(startOutcomeMessage(S::notReady), QStringLiteral("The core is not ready yet. Please try again later"));
}

class StartGateTest : public test::TempHomeTest {
 protected:
  StartupControl& control_ = home_.context().service<StartupControl>();
  // Start-up's coordinator as the client makes it.
  static StartupCoordinator& installed(AppContext& context) {
    installStartupServices(context);
    return context.require<StartupCoordinator>();
  }
  StartupCoordinator& coordinator_ = installed(home_.context());
  StartGate& gate_ = home_.context().service<StartGate>();
};

TEST_F(StartGateTest, InitLegKeepsTheLatchForAnUndecidedReceiptAndRefusesStaleLeases) {
  test::LogCapture logs;
  control_.config.currentProfileId = 3;
  control_.setPorts({.authGeneration = [] { return 1; }});
  const StartupAttemptLease lease = coordinator_.lease();
  EXPECT_EQ(gate_.initLeg(receipt(O::indeterminate, 3), lease),
            StartRequestOutcome::blockedConfigNotApplied);
  EXPECT_TRUE(control_.needInit);
  EXPECT_EQ(gate_.initLeg(receipt(O::superseded, 3), lease),
            StartRequestOutcome::blockedConfigNotApplied);
  EXPECT_FALSE(control_.needInit);

  int started = 0;
  control_.setPorts({.startVpn = [&started](StartupAttemptLease) -> QCoro::Task<> {
    ++started;
    co_return;
  }});
  EXPECT_EQ(gate_.initLeg(receipt(O::appliedHandoff, 3), lease), StartRequestOutcome::accepted);
  EXPECT_EQ(started, 1);

  coordinator_.invalidateForTransportLost(QStringLiteral("test"));
  EXPECT_EQ(gate_.initLeg(receipt(O::appliedHandoff, 3), lease), StartRequestOutcome::notReady);
  EXPECT_TRUE(logs.contains("[start-gate] startup attempt superseded at init-after-apply"));
  EXPECT_EQ(started, 1);

  // A receipt that claims an applied configuration without a profile.
  EXPECT_EQ(gate_.initLeg(receipt(O::appliedLegacy, std::nullopt), coordinator_.lease()),
            StartRequestOutcome::blockedNoProfileIdentity);
  EXPECT_TRUE(logs.contains("[start-gate] INVARIANT BREACH", LogLevel::error));
}


// The start button's request once the client's controller is gone: a start
// is refused as not ready, a stop counts as asked for, and nothing throws.
TEST_F(StartGateTest, ARequestAfterTheControllerIsGoneAnswersWithoutTheGate) {
  test::LogCapture logs;
  std::weak_ptr<AppController> gone;
  EXPECT_EQ(test::waitRethrow(updateStatusOf(&gate_, gone, true)), StartRequestOutcome::notReady);
  EXPECT_EQ(test::waitRethrow(updateStatusOf(nullptr, gone, false)), StartRequestOutcome::stopRequested);
  test::waitRethrow(runStart(nullptr, gone, false));
  test::waitRethrow(stopQuietly(gone));
  EXPECT_FALSE(logs.contains("[root] updateStatus"));
}

}  // namespace
}  // namespace quorvex

// The connection phase over all its rules, and the tap judgement.
#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "l10n/localized_message.h"
#include "screens/home/connection_state.h"

namespace quorvex::test {
namespace {

// The kind is set only together with the failed phase here; the recovering status in the tables
// carries no kind.
RecoveryStatus failedWith(RecoveryFailureKind kind) { return {RecoveryPhase::failed, kind}; }

// The phase labels come from the message tables; they are checked in Chinese.
class ConnectionState : public ::testing::Test {
 protected:
  void SetUp() override { loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")}); }
  AppContext context;
};

// Many rows satisfy more than one rule, so the table fixes their order as well as their results.
// Moving a rule in the derivation can change a row that seems unrelated to it.
TEST_F(ConnectionState, FirstRuleThatAppliesWins) {
  const CoreStatus up = CoreStatus::connected, down = CoreStatus::disconnected, dialing = CoreStatus::connecting;
  const RecoveryStatus idle;
  const QString wifi = QStringLiteral("Home");
  struct Case {
    const char* what;
    ConnectionInputs in;
    ConnectionPhase phase;
  };
  // The base case is initialised and, unless told otherwise, has nothing pending and no recovery.
  // Fields not set here, such as applying and tunOn, keep the defaults of ConnectionInputs.
  auto in = [&](CoreStatus core, bool intent, bool pending = false, RecoveryStatus r = {}) {
    ConnectionInputs c;
    c.coreStatus = core;
    c.initialised = true;
    c.startIntent = intent;
    c.pending = pending;
    c.recovery = r;
    return c;
  };
  // Works on a copy, so a row can alter one or two fields of a base case without affecting another
  // row.
  auto with = [](ConnectionInputs c, auto change) {
    change(c);
    return c;
  };
  // Hard and soft failures part when the core is up: retryFailed still gives failed, while
  // coreDisconnected gives connected. With the core down the soft one fails too. Likewise a
  // trusted network gives pausedByTrustedWifi and a failed proxy write gives
  // connectedWithProxyDegraded, but both together give pausedClearFailed, so the combined rule has
  // to be tested before either single one.
  const Case cases[] = {
      {"hard failure wins even with the core up", in(up, true, false, failedWith(RecoveryFailureKind::retryFailed)),
       ConnectionPhase::failed},
      {"ipc time-out is hard too", in(up, true, false, failedWith(RecoveryFailureKind::startupIpcTimeout)),
       ConnectionPhase::failed},
      {"soft failure with the core up does not fail",
       in(up, true, false, failedWith(RecoveryFailureKind::coreDisconnected)), ConnectionPhase::connected},
      {"soft failure with the core down fails", in(down, false, false, failedWith(RecoveryFailureKind::coreDisconnected)),
       ConnectionPhase::failed},
      {"recovering", in(up, true, false, {RecoveryPhase::recovering, std::nullopt}), ConnectionPhase::autoRecovering},
      {"not initialised", with(in(down, false), [](auto& c) { c.initialised = false; }), ConnectionPhase::preparing},
      {"applying", with(in(dialing, true), [](auto& c) { c.applying = true; }), ConnectionPhase::preparing},
      {"not initialised but the core already up",
       with(in(up, true), [](auto& c) { c.initialised = false; }), ConnectionPhase::connected},
      {"intent on, core dialing", in(dialing, true), ConnectionPhase::connecting},
      {"intent on, pending", in(down, true, true), ConnectionPhase::connecting},
      {"intent off, pending", in(up, false, true), ConnectionPhase::disconnecting},
      {"intent on, core down", in(down, true), ConnectionPhase::failed},
      {"intent off", in(up, false), ConnectionPhase::disconnected},
      {"trusted network, proxy write failed, TUN off",
       with(in(up, true), [&](auto& c) { c.trustedNetwork = wifi, c.proxyWriteFailed = true; }),
       ConnectionPhase::pausedClearFailed},
      {"proxy write failed, TUN off", with(in(up, true), [](auto& c) { c.proxyWriteFailed = true; }),
       ConnectionPhase::connectedWithProxyDegraded},
      {"proxy write failed, TUN on", with(in(up, true), [](auto& c) { c.proxyWriteFailed = true, c.tunOn = true; }),
       ConnectionPhase::connected},
      {"trusted network", with(in(up, true), [&](auto& c) { c.trustedNetwork = wifi; }),
       ConnectionPhase::pausedByTrustedWifi},
      {"connected", in(up, true), ConnectionPhase::connected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConnectionViewState view = deriveConnectionViewState(c.in);
    EXPECT_EQ(view.phase, c.phase);
    // The label must depend on the phase alone, whichever rule led to it.
    EXPECT_EQ(view.label, connectionPhaseLabel(c.phase));
    // The flag is true for two phases only. Both paused phases have the core up and the intent on,
    // and still do not count as connected.
    EXPECT_EQ(view.connected, c.phase == ConnectionPhase::connected ||
                                  c.phase == ConnectionPhase::connectedWithProxyDegraded);
  }
  (void)idle;
}

TEST_F(ConnectionState, FailureKindOnlyFromAFailedRecovery) {
  ConnectionInputs c;
  c.initialised = true;
  c.recovery = failedWith(RecoveryFailureKind::retryFailed);
  c.coreStatus = CoreStatus::connected;
  // The core is up and the kind is still reported, because retryFailed is a hard failure.
  EXPECT_EQ(deriveConnectionViewState(c).failureKind, RecoveryFailureKind::retryFailed);
  EXPECT_EQ(deriveConnectionViewState(c).label, QStringLiteral("连接异常，请点击查看"));
  c.recovery = {};
  c.startIntent = true;
  c.coreStatus = CoreStatus::disconnected;
  // With the recovery reset, the failed phase comes from the start intent meeting a disconnected
  // core. No recovery failed, so there is no kind to report, and callers must not assume that a
  // failed phase carries one.
  EXPECT_EQ(deriveConnectionViewState(c).phase, ConnectionPhase::failed);
  EXPECT_FALSE(deriveConnectionViewState(c).failureKind);
}

// The decision is worked out from the raw inputs, not from the derived phase, so the two rule sets
// have to be kept in step by hand. For example, an uninitialised client with the core up is
// connected in the phase table and toggles here.
TEST_F(ConnectionState, TapDecisions) {
  const RecoveryStatus idle, recovering{RecoveryPhase::recovering, std::nullopt};
  struct Case {
    const char* what;
    CoreStatus core;
    bool applying, init, intent;
    RecoveryStatus recovery;
    StartTapDecision decision;
  };
  // Taps are suppressed while the client is not initialised or is applying, but not once the core
  // is connected. A hard failure opens the dialog even with the core up, a soft one only with the
  // core down. With the core down and no recovery, the intent decides: on means a failed start and
  // opens the dialog, off means stopped and toggles.
  const Case cases[] = {
      {"not initialised, core down", CoreStatus::disconnected, false, false, false, idle, StartTapDecision::suppressed},
      {"applying, core dialing", CoreStatus::connecting, true, true, true, idle, StartTapDecision::suppressed},
      {"not initialised but the core up", CoreStatus::connected, false, false, true, idle, StartTapDecision::toggle},
      {"hard failure", CoreStatus::connected, false, true, true, failedWith(RecoveryFailureKind::startupIpcTimeout),
       StartTapDecision::showRecoveryDialog},
      {"soft failure, core down", CoreStatus::disconnected, false, true, false,
       failedWith(RecoveryFailureKind::coreDisconnected), StartTapDecision::showRecoveryDialog},
      {"soft failure, core up", CoreStatus::connected, false, true, true,
       failedWith(RecoveryFailureKind::helperSlotNotSafelyFree), StartTapDecision::toggle},
      {"intent on, core down", CoreStatus::disconnected, false, true, true, idle, StartTapDecision::showRecoveryDialog},
      {"recovering", CoreStatus::connected, false, true, true, recovering, StartTapDecision::showRecoveryDialog},
      {"stopped", CoreStatus::disconnected, false, true, false, idle, StartTapDecision::toggle},
      {"running", CoreStatus::connected, false, true, true, idle, StartTapDecision::toggle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decideStartTap(c.core, c.applying, c.init, c.intent, c.recovery), c.decision);
  }
}

}  // namespace
}  // namespace quorvex::test

// The log gate: a change is logged at once, an unchanged value only as one
// heartbeat per threshold of repeats.
#include "state/log_gate.h"

#include <gtest/gtest.h>

namespace quorvex::test {
namespace {

TEST(LogGateTest, LogsChangesAtOnceAndRepeatsAsOneHeartbeatPerThreshold) {
  using A = LogGateAction;
  using V = LogGateVerdict;
  LogGate gate(3);
  const QString a = QStringLiteral("a");
  EXPECT_EQ(gate.verdict(a), (V{A::logChange, 0}));
  EXPECT_EQ(gate.verdict(a), (V{A::suppress, 0}));
  EXPECT_EQ(gate.verdict(a), (V{A::suppress, 0}));
  EXPECT_EQ(gate.verdict(a), (V{A::logHeartbeat, 3}));
  // The count starts again after a heartbeat.
  EXPECT_EQ(gate.verdict(a), (V{A::suppress, 0}));
  // A change is logged at once and resets the count, also back to an old value.
  EXPECT_EQ(gate.verdict(QStringLiteral("b")), (V{A::logChange, 0}));
  EXPECT_EQ(gate.verdict(a), (V{A::logChange, 0}));
  EXPECT_EQ(gate.verdict(a), (V{A::suppress, 0}));
  // An empty text is a value like any other, not "nothing seen yet".
  LogGate fresh(2);
  EXPECT_EQ(fresh.verdict(QString()), (V{A::logChange, 0}));
  EXPECT_EQ(fresh.verdict(QString()), (V{A::suppress, 0}));
}

}  // namespace
}  // namespace quorvex::test

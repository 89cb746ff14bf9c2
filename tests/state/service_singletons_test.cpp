// The process-wide service ports: their starting state, the listener order
// of their observable values and the LAN count the heartbeat reports.
#include "state/service_singletons.h"

#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

// Checks the long-lived services as a context first hands them out, then the parts they rest on:
// the observable value that carries their state, the count of LAN clients to report and the
// comparison of LAN snapshots. The later tests build their objects directly, without a context, so
// no state passes from one to another.
TEST(ServiceSingletonsTest, AReadBeforeAnyOperationSeesTheStartingState) {
  TempHome home;
  AppContext& context = home.context();

  const SmartSelectionStatus selection = context.service<SmartSelectionManager>().status.value();
  EXPECT_EQ(selection.reason, QStringLiteral("尚未初始化"));
  EXPECT_FALSE(selection.active || selection.userEnabled || selection.allowed ||
               selection.evaluating);
  EXPECT_TRUE(selection.lastDecision.isEmpty());
  EXPECT_TRUE(selection.candidates.isEmpty());
  EXPECT_TRUE(context.service<SmartSelectionManager>().candidates.value().isEmpty());

  RegionFailoverManager& failover = context.service<RegionFailoverManager>();
  EXPECT_EQ(failover.status.value().reason, QStringLiteral("尚未拉取到策略"));
  EXPECT_FALSE(failover.status.value().active);
  EXPECT_EQ(failover.status.value().policyRevision, 0);
  EXPECT_FALSE(failover.status.value().fetchedAt.has_value());
  EXPECT_FALSE(failover.lastFetchAt.value().has_value());

  LanClientTracker& tracker = context.service<LanClientTracker>();
  EXPECT_TRUE(tracker.snapshot.value().isEmpty());
  EXPECT_FALSE(tracker.running || tracker.paused || tracker.polling);
  EXPECT_EQ(tracker.lastReportedCount(), 0);

  // Created once: a second read is the same object.
  EXPECT_EQ(&context.service<LanClientTracker>(), &tracker);
}

TEST(ServiceSingletonsTest, ListenersRunInOrderAndOneAddedDuringANotificationWaits) {
  ObservableValue<int> value(0);
  QStringList calls;
  int late = 0;
  value.subscribe([&](const int& v) { calls << QStringLiteral("a%1").arg(v); });
  // The id is kept so that this listener, the middle one by the end, can be removed later.
  const int second = value.subscribe([&](const int& v) {
    calls << QStringLiteral("b%1").arg(v);
    // The guard lets the third listener be added once only; the later stores of 2 pass it by.
    if (v == 1)
      late = value.subscribe([&](const int& w) { calls << QStringLiteral("c%1").arg(w); });
  });
  value.set(1);
  // No c1 here: the listener added during this round is first called in the next one.
  EXPECT_EQ(calls, (QStringList{"a1", "b1"}));
  value.set(2);  // every store notifies, also an unchanged value later
  EXPECT_EQ(calls, (QStringList{"a1", "b1", "a2", "b2", "c2"}));
  value.unsubscribe(second);
  // The same value again still notifies. With b gone, a and c keep their order.
  value.set(2);
  EXPECT_EQ(calls, (QStringList{"a1", "b1", "a2", "b2", "c2", "a2", "c2"}));
  EXPECT_EQ(value.listenerCount(), 2);
  EXPECT_NE(late, 0);
}

TEST(ServiceSingletonsTest, TheHeartbeatReportsADropToNoClientsOnce) {
  LanClientTracker tracker;
  EXPECT_EQ(tracker.lanCountForReport(), std::nullopt);  // never reported, none now

  const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1704067200000);
  LanClientSnapshot three;
  for (const char* address : {"192.168.1.20", "192.168.1.21", "192.168.1.22"})
    three.append({QString::fromLatin1(address), t0, t0, 10, 20});
  // Three clients against a last report of none: the count to report is 3.
  tracker.snapshot.set(three);
  ASSERT_EQ(tracker.lanCountForReport(), 3);
  tracker.setLastReportedCount(3);

  // The clients are gone but the last report still says 3, so a 0 is due. Once that 0 is recorded
  // there is nothing left to report.
  tracker.snapshot.set({});
  ASSERT_EQ(tracker.lanCountForReport(), 0);
  tracker.setLastReportedCount(0);
  EXPECT_EQ(tracker.lanCountForReport(), std::nullopt);

  tracker.setLastReportedCount(-4);  // stored as 0
  EXPECT_EQ(tracker.lastReportedCount(), 0);
  EXPECT_EQ(tracker.lanCountForReport(), std::nullopt);
}

TEST(ServiceSingletonsTest, LanSnapshotsCompareTimesByInstantAndKind) {
  const QDateTime utc = QDateTime::fromMSecsSinceEpoch(1704067200000, Qt::UTC);
  // QDateTime's own == compares instants and would call these two equal, so the records must also
  // compare the kind of time for the check below to hold.
  const QDateTime local = utc.toLocalTime();  // the same instant, local
  const LanClientRecord a{QStringLiteral("10.0.0.2"), utc, utc, 1, 2};
  LanClientRecord b = a;
  EXPECT_EQ(LanClientSnapshot{a}, LanClientSnapshot{b});
  b.lastSeen = local;
  EXPECT_NE(a, b);
  b = a;
  b.downloadBytes = 3;
  EXPECT_NE(a, b);
  EXPECT_NE(LanClientSnapshot{a}, (LanClientSnapshot{a, a}));
}

}  // namespace
}  // namespace quorvex::test

// The observable value: listeners in the order they subscribed, one added
// during a notification first called by the next.
#include "foundation/observable_value.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace quorvex::test {
namespace {

TEST(ObservableValueTest, ListenersRunInOrderAndOneAddedDuringANotificationWaits) {
  ObservableValue<int> value(0);
  QStringList calls;
  int late = 0;
  value.subscribe([&](const int& v) { calls << QStringLiteral("a%1").arg(v); });
  const int second = value.subscribe([&](const int& v) {
    calls << QStringLiteral("b%1").arg(v);
    if (v == 1)
      late = value.subscribe([&](const int& w) { calls << QStringLiteral("c%1").arg(w); });
  });
  value.set(1);
  EXPECT_EQ(calls, (QStringList{"a1", "b1"}));
  value.set(2);  // every store notifies, also an unchanged value later
  EXPECT_EQ(calls, (QStringList{"a1", "b1", "a2", "b2", "c2"}));
  value.unsubscribe(second);
  value.set(2);
  EXPECT_EQ(calls, (QStringList{"a1", "b1", "a2", "b2", "c2", "a2", "c2"}));
  EXPECT_EQ(value.listenerCount(), 2);
  EXPECT_NE(late, 0);
}

}  // namespace
}  // namespace quorvex::test

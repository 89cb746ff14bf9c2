// The ring buffers of logs, requests and traffic.
#include "state/capped_list.h"

#include <gtest/gtest.h>

#include "state/state_holder.h"

namespace quorvex::test {
namespace {

QList<int> range(int from, int to) {
  QList<int> out;
  for (int i = from; i <= to; ++i) out << i;
  return out;
}

TEST(CappedListTest, CreationAndAddingKeepTheNewestEntries) {
  struct Case {
    qint64 cap;
    QList<int> initial;
    int adds;
    QList<int> expected;
  };
  const Case cases[] = {
      {3, {}, 5, {3, 4, 5}},                    // adding trims the front
      {3, {1, 2, 3, 4, 5}, 0, {3, 4, 5}},       // creating from a longer sequence trims too
      {0, range(1, 4), 2, {1, 2, 3, 4, 1, 2}},  // cap 0 keeps everything
      {1000, {}, 1001, range(2, 1001)},         // the 1001st entry pushes out the first
  };
  for (const Case& c : cases) {
    CappedList<int> list(c.cap, c.initial);
    for (int i = 1; i <= c.adds; ++i) list.add(i);
    EXPECT_EQ(list.items(), c.expected) << "cap " << c.cap;
  }
}

TEST(CappedListTest, CopiesShareEntriesButAreOtherObjects) {
  CappedList<int> first(2);
  CappedList<int> same = first;  // the same list object
  EXPECT_TRUE(same == first);
  CappedList<int> copy = first.sharedCopy();
  copy.add(1);
  EXPECT_EQ(first.items(), QList<int>{1});  // seen through the older object
  EXPECT_TRUE(copy.sharesItemsWith(first));
  EXPECT_FALSE(copy == first);  // identity, not content
  EXPECT_TRUE(first == first);

  const QList<int> snapshot = first.toFixedList();
  copy.add(2);
  copy.add(3);
  EXPECT_EQ(snapshot, QList<int>{1});
  EXPECT_EQ(first.items(), (QList<int>{2, 3}));

  copy.clear();
  EXPECT_TRUE(first.isEmpty());
}

TEST(CappedListTest, EveryAppendToAHolderNotifies) {
  StateHolder<CappedList<int>> holder(QStringLiteral("logsProvider"), CappedList<int>(2));
  int notified = 0;
  auto watch = holder.listen([&](const CappedList<int>&, const CappedList<int>&) { ++notified; });
  appendToListState(holder, 7);
  appendToListState(holder, 7);
  clearListState(holder);
  EXPECT_EQ(notified, 3);
  EXPECT_TRUE(holder.value().isEmpty());
}

}  // namespace
}  // namespace quorvex::test

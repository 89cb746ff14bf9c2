// The holders that follow the database, against a real SQLite file.
#include "state/database_states.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "state/state_test_support.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// Declared in the order of dependence: DatabaseStates is built on the container and the database,
// so it is also destroyed before them. The profiles are stored as 12, then 11, so an order by id
// would fail the check.
TEST(DatabaseStatesTest, TheProfileListFollowsTheTable) {
  TempHome home;
  const QString path = home.root() + "/database.sqlite";
  AppDatabase db([path]() -> QCoro::Task<QString> { co_return path; });
  StateContainer state;  // made without start-up: follows the stream
  DatabaseStates states(state, db);
  ASSERT_TRUE(eventually([&] { return state.profilesStreamProvider.value().hasValue(); }));
  EXPECT_TRUE(state.profilesProvider.value().isEmpty());
  EXPECT_TRUE(eventually([&] { return state.globalRulesProvider.value().hasValue(); }));

  Profile first;
  first.id = 11;
  first.label = QStringLiteral("first");
  Profile second = first;
  second.id = 12;
  waitRethrow(db.profilesAccessor().replaceAllProfiles({second, first}));
  ASSERT_TRUE(eventually([&] { return state.profilesProvider.value().size() == 2; }));
  EXPECT_EQ(state.profilesProvider.value()[0].id, 12);  // the stored order

  // Rules are held per profile, and the member for 11 is the one checked after this call.
  // hasValue() separates a table that was read and found empty from one not read yet; isEmpty()
  // alone says nothing until then.
  states.watchProfileRules(11);
  EXPECT_TRUE(
      eventually([&] { return state.profileAddedRulesProvider.member(11).value().hasValue(); }));
  EXPECT_TRUE(state.profileAddedRulesProvider.member(11).value().value->isEmpty());
}

}  // namespace
}  // namespace quorvex::test

// The profile order sheet over a real database file: the new sequence is
// shown at once and only the profiles whose order changed are written, in
// one batch; a drop in the list moves the working copy the same way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>

#include "database/app_database.h"
#include "profiles/profile_store_ops.h"
#include "screens/profiles/profile_order_sheet.h"
#include "state/state_container.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// The tests compare three views of the same four profiles: the sheet's working list, the shared
// state and the database file. The fixture seeds the file, loads the state from it, and puts a
// logging writer between the sheet and writeProfileOrders. Moves change the working list first.
// The save then carries the new sequence into the state and hands the writer the profiles whose
// place changed.
QList<qint64> idsOf(const QList<Profile>& profiles) {
  QList<qint64> ids;
  for (const Profile& p : profiles) ids << p.id;
  return ids;
}

class ProfileOrderSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QList<Profile> seeded;
    for (qint64 id : {1, 2, 3, 4}) {
      Profile p;
      p.id = id;
      p.label = QStringLiteral("P%1").arg(id);
      seeded << p;
    }
    waitRethrow(ProfilesAccessor(db).replaceAllProfiles(seeded));  // orders 0..3
    // The state is read back from the file because the seeded objects never had their order set.
    state.profilesProvider.set(stored());
  }
  QList<Profile> stored() { return waitRethrow(ProfilesAccessor(db).profilesInOrder()); }
  ProfileOrderWriter recording() {
    return [this](QList<Profile> changed) {
      // The ids are logged before the list is moved into the write. Each call adds one inner list,
      // so an empty log means the writer was not called at all.
      written << idsOf(changed);
      return writeProfileOrders(&db, std::move(changed));
    };
  }

  // The database is built from this home's context, so the home is declared first and is destroyed
  // after it.
  TempHome home;
  AppDatabase db{home.context()};
  StateContainer state;
  QList<QList<qint64>> written;
};

TEST_F(ProfileOrderSheetTest, SaveShowsTheNewOrderAndWritesOnlyMovedProfiles) {
  struct Case {
    const char* name;
    int from;
    // A gap between rows, counted before the moved row is taken out. From 0 to 4 lands below the
    // last row, while 1 to 2 is the gap just under row 1 and changes nothing.
    int to;
    QList<qint64> order;
    QList<QList<qint64>> written;
  };
  const QList<Case> cases = {
      {"first below the last", 0, 4, {2, 3, 4, 1}, {{2, 3, 4, 1}}},
      {"last two swapped", 2, 4, {1, 2, 4, 3}, {{4, 3}}},
      {"last to the top", 3, 0, {4, 1, 2, 3}, {{4, 1, 2, 3}}},
      {"dropped where it was", 1, 2, {1, 2, 3, 4}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // back to 1, 2, 3, 4 in the file and the state
    written.clear();
    ProfileOrderSheet sheet(state, recording());
    bool closed = false;
    QObject::connect(&sheet, &ProfileOrderSheet::closeRequested, [&closed] { closed = true; });
    sheet.reorder(c.from, c.to);
    EXPECT_EQ(idsOf(state.profilesProvider.value()), (QList<qint64>{1, 2, 3, 4}));  // not before the save
    waitRethrow(sheet.save());
    EXPECT_TRUE(closed);
    EXPECT_EQ(idsOf(state.profilesProvider.value()), c.order);
    EXPECT_EQ(written, c.written);
    const QList<Profile> file = stored();
    EXPECT_EQ(idsOf(file), c.order);
    for (qsizetype i = 0; i < file.size(); ++i) EXPECT_EQ(file[i].order, std::optional<qint64>(i));
  }
}

TEST_F(ProfileOrderSheetTest, ADropInTheListMovesTheWorkingCopy) {
  ProfileOrderSheet sheet(state, recording());
  ASSERT_EQ(sheet.list()->count(), 4);
  // The list's own move, as a drop makes it: row 0 inserted before row 3.
  ASSERT_TRUE(sheet.list()->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(idsOf(sheet.workingList()), (QList<qint64>{2, 3, 1, 4}));
  ASSERT_EQ(sheet.list()->count(), 4);
  EXPECT_EQ(sheet.list()->item(0)->data(Qt::UserRole).toString(), QStringLiteral("2"));
  EXPECT_TRUE(sheet.list()->itemWidget(sheet.list()->item(0))->property("first").toBool());
  EXPECT_TRUE(sheet.list()->itemWidget(sheet.list()->item(3))->property("last").toBool());
}

TEST_F(ProfileOrderSheetTest, AFailingWriteIsPassedOnAndTheListKeepsTheNewOrder) {
  // The co_return makes this lambda a coroutine, so the exception travels in the task and appears
  // where the save awaits it, not at the call.
  ProfileOrderSheet sheet(state, [](QList<Profile>) -> QCoro::Task<> {
    throw std::runtime_error("disk full");
    co_return;
  });
  sheet.reorder(0, 4);
  EXPECT_THROW(waitRethrow(sheet.save()), std::runtime_error);
  // A failed write does not roll the state back, so the state and the file differ here.
  EXPECT_EQ(idsOf(state.profilesProvider.value()), (QList<qint64>{2, 3, 4, 1}));
  EXPECT_EQ(idsOf(stored()), (QList<qint64>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace quorvex::test

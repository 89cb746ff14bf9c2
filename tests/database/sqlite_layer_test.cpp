// The SQLite layer on its own: nested transactions, the worker's order and
// thread, a failed open, change announcements and watched queries.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "foundation/sqlite/background_connection.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex {
namespace {

using test::waitRethrow;

// Gives each test a fresh database file with three small tables and no app schema.
class SqliteLayerTest : public test::TempHomeTest {
 protected:
  // The connection gets a name, the steps of its open (one that yields the path, one that creates
  // the tables) and its update rules. The rule from t to child is not backed by a foreign key: it
  // affects announcements, not rows.
  SqliteLayerTest()
      : db_(QStringLiteral("test-db"),
            {[path = home_.root() + "/layer.sqlite"]() -> QCoro::Task<QString> { co_return path; },
             [](SqliteConnection& c) {
               c.execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
               c.execute(QStringLiteral("CREATE TABLE other (id INTEGER PRIMARY KEY)"));
               c.execute(QStringLiteral("CREATE TABLE child (id INTEGER PRIMARY KEY)"));
             }},
            {{QStringLiteral("t"), QStringLiteral("child")}}) {}

  // Besides reading, this works as a barrier. It is queued like any job, so when it returns, the
  // jobs issued before it have run; the watch tests call it for that and drop the result.
  QStringList values() {
    return waitRethrow(db_.run([](SqliteConnection& c) {
      QStringList out;
      for (const SqlRow& row : c.select(QStringLiteral("SELECT v FROM t ORDER BY id")))
        out.append(std::get<QString>(row.at(0)));
      return out;
    }));
  }

  // Writes a row and notes the change by hand. Announcements and watched queries in these tests
  // build on the note, so a write without it would not exercise them.
  static void insert(SqliteConnection& c, const QString& value) {
    c.execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {value});
    c.noteUpdate({QStringLiteral("t"), TableUpdateKind::insert});
  }

  BackgroundConnection db_;
};

TEST_F(SqliteLayerTest, InnerTransactionFailureRollsBackOnlyItsOwnWork) {
  waitRethrow(db_.run([](SqliteConnection& c) {
    c.transaction([&] {
      insert(c, "outer-before");
      try {
        // The exception has to leave the inner transaction for that level to roll back, and has to
        // be caught inside the outer body. Let through, it would undo outer-before as well, as the
        // next test shows.
        c.transaction([&] {
          insert(c, "inner");
          throw std::runtime_error("inner fails");
        });
      } catch (const std::runtime_error&) {
      }
      insert(c, "outer-after");
    });
  }));
  EXPECT_EQ(values(), (QStringList{"outer-before", "outer-after"}));
}

TEST_F(SqliteLayerTest, OuterFailureRollsBackEverythingAndAnnouncesNothing) {
  int announced = 0;
  QObject::connect(&db_, &BackgroundConnection::tablesUpdated,
                   [&](const QList<TableUpdate>&) { ++announced; });
  // The exception is thrown on the worker and comes out of waitRethrow() on the test's thread with
  // its type kept.
  EXPECT_THROW(waitRethrow(db_.run([](SqliteConnection& c) {
                 c.transaction([&] {
                   insert(c, "a");
                   // Finishing an inner level is not final: its row b and its noted change are
                   // both dropped when the outer level fails.
                   c.transaction([&] { insert(c, "b"); });  // committed inner level
                   throw std::runtime_error("outer fails");
                 });
               })),
               std::runtime_error);
  EXPECT_TRUE(values().isEmpty());
  EXPECT_EQ(announced, 0);
}

TEST_F(SqliteLayerTest, ParametersAreBoundNotSpliced) {
  // Pasted between quotes, this text would close the literal after x and run DROP TABLE as a
  // second statement. Bound as a parameter, it is plain data and reads back unchanged.
  const QString hostile = QStringLiteral("x'); DROP TABLE t; --");
  waitRethrow(db_.run([hostile](SqliteConnection& c) { insert(c, hostile); }));
  EXPECT_EQ(values(), QStringList{hostile});
}

TEST_F(SqliteLayerTest, JobsRunInIssueOrderOnOneWorkerThreadAndResumeOnTheInterfaceThread) {
  // Guards the list and the set while the worker fills them. The test reads them without the lock,
  // after the last job has been awaited.
  std::mutex mutex;
  QList<int> order;
  QSet<Qt::HANDLE> threads;
  std::vector<QCoro::Task<int>> tasks;
  for (int i = 0; i < 20; ++i) {
    // The job is queued by the call to run(), not by awaiting the task: 19 of the 20 tasks are
    // never awaited, yet their numbers are expected in the list. The references stay valid because
    // the test waits for the last job before it leaves.
    tasks.push_back(db_.run([i, &mutex, &order, &threads](SqliteConnection& c) {
      insert(c, QString::number(i));
      std::lock_guard lock(mutex);
      order.append(i);
      threads.insert(QThread::currentThreadId());
      return i;
    }));
  }
  Qt::HANDLE resumedOn = nullptr;
  // Takes the task and the pointer as parameters, not captures, because a coroutine keeps its
  // parameters in its own frame, while captures stay in the lambda object.
  auto last = [](QCoro::Task<int> t, Qt::HANDLE* on) -> QCoro::Task<int> {
    const int v = co_await t;
    *on = QThread::currentThreadId();
    co_return v;
  };
  // The last task is the job with i = 19, which returns its own number. As jobs run in order, its
  // end means the other 19 are done.
  EXPECT_EQ(waitRethrow(last(std::move(tasks.back()), &resumedOn)), 19);
  QList<int> expected;
  for (int i = 0; i < 20; ++i) expected.append(i);
  EXPECT_EQ(order, expected);
  // Has to stop the test on failure, since the next line reads the first element of the set.
  ASSERT_EQ(threads.size(), 1);
  EXPECT_NE(*threads.begin(), QThread::currentThreadId());
  EXPECT_EQ(resumedOn, QThread::currentThreadId());
}

TEST(BackgroundConnectionOpen, AFailedOpenStaysFailedForEveryLaterJob) {
  test::TempHome home;
  int prepared = 0;
  BackgroundConnection db(QStringLiteral("failing"),
                          {[&prepared]() -> QCoro::Task<QString> {
                             ++prepared;
                             co_return QStringLiteral(":memory:");
                           },
                           [](SqliteConnection&) { throw std::logic_error("schema refused"); }});
  // Three jobs, yet the path is prepared once: the first failure is kept and handed to each later
  // job with its type and text, and the open is not tried again.
  for (int i = 0; i < 3; ++i) {
    try {
      waitRethrow(db.run([](SqliteConnection&) { return 1; }));
      ADD_FAILURE() << "job ran on a connection that failed to open";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "schema refused");
    }
  }
  EXPECT_EQ(prepared, 1);
  EXPECT_FALSE(db.isOpen());
}

// The step before the open guards the file on the worker, with the path
// the preparation gave, in the turn that opens it; its failure is the open's.
TEST(BackgroundConnectionOpen, TheStepBeforeTheOpenRunsOnTheWorkerAndItsFailureIsTheOpens) {
  struct Case {
    const char* name;
    bool refuse;
  };
  for (const Case c : {Case{"passes", false}, Case{"refuses", true}}) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const QString path = home.root() + "/guarded.sqlite";
    // The thread ids are written on the worker and compared on the test's thread, hence atomic.
    // The plain guardedPath is read after the jobs have been awaited.
    std::atomic<Qt::HANDLE> guardedOn = nullptr;
    std::atomic<Qt::HANDLE> openedOn = nullptr;
    QString guardedPath;
    std::atomic<int> guarded = 0;
    // The steps are the path, the setup of the opened connection, and the guard that runs between
    // the two.
    BackgroundConnection::OpenSteps steps{
        [path]() -> QCoro::Task<QString> { co_return path; },
        [&openedOn](SqliteConnection&) { openedOn = QThread::currentThreadId(); },
        [&, refuse = c.refuse](const QString& given) {
          ++guarded;
          guardedOn = QThread::currentThreadId();
          guardedPath = given;
          // Before the open: the file is not there yet.
          EXPECT_FALSE(QFileInfo::exists(given));
          // Thrown after the values are recorded, so the refusing case can still be checked for
          // path, thread and count.
          if (refuse) throw std::runtime_error("file refused");
        }};
    BackgroundConnection db(QStringLiteral("guarded"), std::move(steps));
    // The second job shows that the outcome sticks: it meets the same result while the guard count
    // stays at 1.
    for (int i = 0; i < 2; ++i) {
      try {
        EXPECT_EQ(waitRethrow(db.run([](SqliteConnection&) { return 7; })), 7);
        // Reached when the job did run, which is right for the passing case alone.
        EXPECT_FALSE(c.refuse) << "a job ran on a file its guard refused";
      } catch (const std::runtime_error& e) {
        EXPECT_TRUE(c.refuse) << e.what();
        EXPECT_STREQ(e.what(), "file refused");
      }
    }
    EXPECT_EQ(guarded.load(), 1);
    EXPECT_EQ(guardedPath, path);
    EXPECT_NE(guardedOn.load(), QThread::currentThreadId());
    EXPECT_EQ(db.isOpen(), !c.refuse);
    // A refusal comes before SQLite touches the path, so no file is left behind.
    EXPECT_EQ(QFileInfo::exists(path), !c.refuse);
    if (!c.refuse) {
      // Compared for the passing case alone: after a refusal the setup step never ran and openedOn
      // is still null.
      EXPECT_EQ(openedOn.load(), guardedOn.load());
    }
  }
}

TEST(BackgroundConnectionWiden, DeletesCarryOverToDependentTables) {
  // Each pair reads "a delete in the first table implies one in the second". Links stands on both
  // sides, so a delete in profiles has to be followed over two steps, to links and then to notes.
  const QList<BackgroundConnection::UpdateRule> rules{
      {"profiles", "links"}, {"rules", "links"}, {"links", "notes"}};
  struct Case {
    const char* name;
    QList<TableUpdate> in;
    QList<TableUpdate> out;
  };
  const Case cases[] = {
      {"insert stays alone",
       {{"profiles", TableUpdateKind::insert}},
       {{"profiles", TableUpdateKind::insert}}},
      {"update stays alone",
       {{"rules", TableUpdateKind::update}},
       {{"rules", TableUpdateKind::update}}},
      {"delete reaches links and, through them, notes",
       {{"profiles", TableUpdateKind::delete_}},
       {{"profiles", TableUpdateKind::delete_},
        {"links", TableUpdateKind::delete_},
        {"notes", TableUpdateKind::delete_}}},
      {"kind not given counts as a delete",
       {{"rules", std::nullopt}},
       {{"rules", std::nullopt},
        {"links", TableUpdateKind::delete_},
        {"notes", TableUpdateKind::delete_}}},
      {"each derived change once",
       {{"profiles", TableUpdateKind::delete_}, {"rules", TableUpdateKind::delete_}},
       {{"profiles", TableUpdateKind::delete_},
        {"rules", TableUpdateKind::delete_},
        {"links", TableUpdateKind::delete_},
        {"notes", TableUpdateKind::delete_}}},
  };
  // The lists are compared in order: the given changes come first and unaltered, then the derived
  // ones. With profiles and rules both deleted, two rules lead to links, but it is listed once.
  for (const Case& c : cases) EXPECT_EQ(BackgroundConnection::widen(c.in, rules), c.out) << c.name;
}

TEST_F(SqliteLayerTest, WatchedQueryDeliversAtOnceAndAfterWritesToItsTablesOnly) {
  QList<QStringList> seen;
  auto watcher = watchQuery<QStringList>(
      db_, {QStringLiteral("t")},
      [this]() -> QCoro::Task<QStringList> {
        QCoro::Task<QStringList> reading = db_.run([](SqliteConnection& c) {
          QStringList out;
          for (const SqlRow& row : c.select(QStringLiteral("SELECT v FROM t ORDER BY id")))
            out.append(std::get<QString>(row.at(0)));
          return out;
        });
        co_return co_await reading;
      },
      [&](const QStringList& v) { seen.append(v); });
  values();  // queued behind the first run
  // The first delivery needs no write. This has to stop the test on failure, as seen[0] is read
  // next.
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].isEmpty());

  waitRethrow(db_.run([](SqliteConnection& c) {
    c.execute(QStringLiteral("INSERT INTO other DEFAULT VALUES"));
    // The change is noted, so an announcement does go out; the watcher has to ignore it because of
    // the table it names.
    c.noteUpdate({QStringLiteral("other"), TableUpdateKind::insert});
  }));
  values();
  EXPECT_EQ(seen.size(), 1) << "a write to another table re-ran the query";

  waitRethrow(db_.run([](SqliteConnection& c) { insert(c, "x"); }));
  // Queued behind the repeated query, so its result has arrived before the count is checked.
  values();
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(seen[1], QStringList{"x"});

  // Destroying the watcher ends the watch; y is stored, but no third delivery follows.
  watcher.reset();
  waitRethrow(db_.run([](SqliteConnection& c) { insert(c, "y"); }));
  values();
  EXPECT_EQ(seen.size(), 2) << "a destroyed watcher still delivered";
}

TEST_F(SqliteLayerTest, WatchOnADependentTableRerunsAfterADeleteOfItsParent) {
  int runs = 0;
  auto watcher = watchQuery<int>(
      db_, {QStringLiteral("child")},
      [this]() -> QCoro::Task<int> {
        QCoro::Task<int> reading = db_.run([](SqliteConnection&) { return 0; });
        co_return co_await reading;
      },
      [&](const int&) { ++runs; });
  values();
  ASSERT_EQ(runs, 1);
  // An insert into t is not carried over to child, so the count stays at 1.
  waitRethrow(db_.run([](SqliteConnection& c) { insert(c, "x"); }));
  values();
  EXPECT_EQ(runs, 1);
  waitRethrow(db_.run([](SqliteConnection& c) {
    // No row of child is touched. The query runs again because the fixture's update rule turns the
    // noted delete in t into one in child.
    c.execute(QStringLiteral("DELETE FROM t"));
    c.noteUpdate({QStringLiteral("t"), TableUpdateKind::delete_});
  }));
  values();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace quorvex

// The turn watch names what held the interface thread: a turn longer than
// its threshold is logged with the named span and the event (type and
// receiver) that ran it, not an event its handler sent; a stopped watch
// logs nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>

#include "foundation/async/clock.h"
#include "foundation/async/turn_watch.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

// Holds the thread for at least `ms` (a machine under load holds it longer).
void hold(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
  }
}

// Runs the loop as the client does (waiting for events between turns) until
// `work` has run in a turn of its own and the loop waited once after it.
void runInATurn(std::function<void()> work) {
  QEventLoop loop;
  QTimer::singleShot(0, &loop, [&loop, work = std::move(work)] {
    work();
    QTimer::singleShot(1, &loop, &QEventLoop::quit);
  });
  loop.exec();
}

TEST(TurnWatch, ALongTurnIsLoggedWithItsSpanAndItsEventAndAStoppedWatchLogsNothing) {
  LogCapture logs;
  TurnWatch::start(5);
  ASSERT_TRUE(TurnWatch::running());
  runInATurn([] {
    const TurnWatch::Span span("held on purpose");
    // A cursor set in the handler sends an event of its own; the time after
    // it is still the handler's.
    QObject cursorOwner;
    QEvent cursorChange(QEvent::CursorChange);
    QCoreApplication::sendEvent(&cursorOwner, &cursorChange);
    hold(30);
  });
  const QStringList turns = TurnWatch::longTurns();
  ASSERT_FALSE(turns.isEmpty());
  bool named = false;
  for (const QString& line : turns)
    named = named || (line.startsWith(QStringLiteral("[frame] turn ")) && line.contains(QStringLiteral("in held on purpose")) &&
                      line.contains(QStringLiteral("MetaCall QEventLoop")));
  EXPECT_TRUE(named) << turns.join('\n').toStdString();
  EXPECT_TRUE(logs.contains(QStringLiteral("in held on purpose")));

  // A clock timer's long callback is named after the function that set it.
  {
    SystemClock clock;
    std::unique_ptr<Timer> timer = clock.createTimer();
    QEventLoop loop;
    timer->setCallback([&loop] {
      hold(30);
      QTimer::singleShot(1, &loop, &QEventLoop::quit);
    });
    timer->start(std::chrono::milliseconds(0));
    loop.exec();
  }
  const QStringList afterTimer = TurnWatch::longTurns();
  EXPECT_TRUE(std::any_of(afterTimer.begin(), afterTimer.end(), [](const QString& line) {
    return line.contains(QStringLiteral("TestBody()::{lambda()"));
  })) << afterTimer.join('\n').toStdString();

  TurnWatch::stop();
  EXPECT_FALSE(TurnWatch::running());
  const int before = logs.count(QStringLiteral("[frame] turn "));
  runInATurn([] {
    const TurnWatch::Span span("after the stop");
    hold(30);
  });
  EXPECT_EQ(logs.count(QStringLiteral("[frame] turn ")), before);
  EXPECT_FALSE(logs.contains(QStringLiteral("after the stop")));
}

}  // namespace
}  // namespace quorvex::test

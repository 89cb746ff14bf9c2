// Leaving a signal before going on: what follows nextTurn() runs after the
// call that resumed the coroutine has returned, so the coroutine may then
// destroy what was emitting (the address sanitizer build checks it).
#include "foundation/async/next_turn.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QTimer>
#include <memory>

#include "foundation/async/shared_task.h"
#include "support/eventually.h"

namespace quorvex {
namespace {

TEST(NextTurn, WhatFollowsRunsAfterTheResumingCallReturnedAndMayDestroyTheEmitter) {
  // Resumed inside complete(): the rest waits for a turn of its own.
  Completer<> done;
  std::vector<std::string> order;
  auto waiting = [](SharedTask<> task, std::vector<std::string>* order) -> QCoro::Task<> {
    co_await task;
    order->push_back("resumed");
    co_await nextTurn();
    order->push_back("own turn");
  }(done.task(), &order);
  done.complete();
  order.push_back("complete returned");
  ASSERT_TRUE(test::eventually([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"resumed", "complete returned", "own turn"}));

  // Resumed inside a timer's timeout, the coroutine drops the timer.
  auto timer = std::make_unique<QTimer>();
  timer->setSingleShot(true);
  bool dropped = false;
  auto dropping = [](std::unique_ptr<QTimer> timer, bool* dropped) -> QCoro::Task<> {
    timer->start(0);
    co_await qCoro(timer.get()).waitForTimeout();
    co_await nextTurn();
    timer.reset();
    *dropped = true;
  }(std::move(timer), &dropped);
  EXPECT_TRUE(test::eventually([&] { return dropped; }));
}

}  // namespace
}  // namespace quorvex

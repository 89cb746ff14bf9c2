/*
 * Tests delays for a whole group with a limited number of workers, or for a single node, and
 * writes the results to the state. Workers of a group take nodes from one shared batch until it is
 * used up, and the last one to end completes it, which frees the group's key. Each start takes a
 * higher run number, which decides between overlapping results for the same address and node.
 */
#include "screens/proxies/delay_test_runner.h"

#include <QPointer>

#include "foundation/async/shared_task.h"
#include "screens/proxies/state_access.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

QString groupDelayTestKey(const QString& group, const std::optional<QString>& testUrl) {
  return group + QLatin1Char('|') + testUrl.value_or(QString());
}

struct DelayTestRunner::Batch {
  QStringList nodes;
  qsizetype next = 0;
  QString url;
  int run = 0;
  int workers = 0;
  Completer<void> done;
};

namespace {

QCoro::Task<> testOneOn(QPointer<DelayTestRunner> self, DelayTestRunner::TestDelay test,
                        StateContainer* state, QString node, QString url, int run,
                        std::function<void(int)> count) {
  // Raises the in-flight count before the test begins; the matching decrement follows the wait.
  count(+1);
  std::optional<int> result;
  try {
    QCoro::Task<std::optional<int>> testing = test(node, url);
    result = co_await std::move(testing);
  } catch (...) {
    // Shown as a time-out like any test without an answer.
    appLog(QStringLiteral("[delay-test] %1 failed: %2").arg(node, describeException(std::current_exception())), LogLevel::debug);
    result.reset();
  }
  // The state is touched only while the runner still exists.
  if (!self) co_return;
  count(-1);
  if (!self->accept(run, url, node)) co_return;
  // A missing, zero or negative answer becomes the failed value; storing 0 would look like a test
  // still running.
  state->setDelay(url, node, result && *result > 0 ? *result : kFailedDelay, DelaySource::manual);
}

}  // namespace

DelayTestRunner::DelayTestRunner(StateContainer& state, TestDelay test, int atOnce, QObject* parent)
    : QObject(parent), state_(state), test_(std::move(test)), atOnce_(std::max(1, atOnce)) {}

bool DelayTestRunner::accept(int run, const QString& url, const QString& node) {
  // Without an address or a node there is no pair to compare, so the result is taken.
  if (url.isEmpty() || node.isEmpty()) return true;
  const QString pair = url + QLatin1Char('|') + node;
  const auto seen = latestRun_.constFind(pair);
  // If run 4 has answered, a late result of run 3 is refused. If run 3 answers first, both are
  // taken in turn.
  if (seen != latestRun_.cend() && *seen > run) return false;
  latestRun_.insert(pair, run);
  return true;
}

QCoro::Task<> DelayTestRunner::testOne(QString node, QString url, int run) {
  QPointer<DelayTestRunner> self(this);
  return testOneOn(self, test_, &state_, std::move(node), std::move(url), run, [self](int step) {
    if (!self) return;
    self->inFlight_ += step;
    self->peak_ = std::max(self->peak_, self->inFlight_);
  });
}

QCoro::Task<> DelayTestRunner::worker(QPointer<DelayTestRunner> self, std::shared_ptr<Batch> batch) {
  while (self && batch->next < batch->nodes.size()) {
    const QString node = batch->nodes.at(batch->next++);
    QCoro::Task<> one = self->testOne(node, batch->url, batch->run);
    co_await std::move(one);
  }
  // Also reached when the runner is gone, so the batch still completes.
  if (--batch->workers == 0) batch->done.complete();
}

QCoro::Task<> DelayTestRunner::testGroup(QString group, QStringList nodes, QString url) {
  const QString key = groupDelayTestKey(group, url);
  if (running_.contains(key) || nodes.isEmpty() || !test_) return []() -> QCoro::Task<> { co_return; }();
  running_.insert(key);
  emit runningChanged();

  // Every node shows its spinner at once: one store, not one per node.
  DelayTable table = state_.delayDataSourceProvider.value();
  QHash<QString, int>& row = table[url];
  for (const QString& node : nodes) row.insert(node, 0);
  state_.delayDataSourceProvider.set(std::move(table));

  auto batch = std::make_shared<Batch>();
  batch->url = url;
  batch->run = nextRun_++;
  // With a limit of 50, 3 nodes get 3 workers and 120 nodes get 50.
  batch->workers = int(std::min<qsizetype>(atOnce_, nodes.size()));
  batch->nodes = std::move(nodes);
  SharedTask<void> finished = batch->done.task();
  // A copy, because a worker that ends without suspending lowers the batch's count inside the
  // loop. With 3 workers the live count would fall to 2, then 1, and the loop would stop before
  // the third, leaving the batch unfinished.
  const int workers = batch->workers;
  for (int i = 0; i < workers; ++i) worker(QPointer<DelayTestRunner>(this), batch);
  return [](QPointer<DelayTestRunner> self, SharedTask<void> finished, QString key) -> QCoro::Task<> {
    co_await finished;
    if (!self) co_return;
    self->running_.remove(key);
    emit self->runningChanged();
  }(QPointer<DelayTestRunner>(this), std::move(finished), key);
}

QCoro::Task<> DelayTestRunner::probe(QString node, QString url) {
  if (!test_) return []() -> QCoro::Task<> { co_return; }();
  state_.setDelay(url, node, 0, DelaySource::manual);
  return testOne(std::move(node), std::move(url), nextRun_++);
}

}  // namespace quorvex

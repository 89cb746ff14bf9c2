/*
 * Starts one delay test per address at the same time and reports the proxy alive on the first
 * usable delay, or dead once the last test has failed.
 */
#include "lines/proxy_probe.h"

#include <algorithm>

#include "core/core_delay.h"
#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"

namespace quorvex {

namespace {

struct Race {
  Completer<ProbeVerdict> verdict;
  int left = 0;
};

QCoro::Task<> runOne(std::weak_ptr<CoreConnection> link, QString proxy, QString url, std::chrono::milliseconds wait,
                     std::shared_ptr<Race> race, Clock* clock) {
  std::optional<int> delay;
  try {
    QCoro::Task<std::optional<int>> testing =
        testProxyDelay(link, proxy, url, std::chrono::milliseconds(5000), wait);
    delay = co_await std::move(testing);
  } catch (...) {
    delay.reset();
  }
  // Counted down before the verdict is chosen: three failing addresses leave 2, 1, then 0, and
  // only the last reports dead. A delay of 0 counts as a failure.
  --race->left;
  if (delay && *delay >= 1) {
    race->verdict.complete(ProbeVerdict{true, delay, url, clock->nowMs()});
  } else if (race->left == 0) {
    race->verdict.complete(ProbeVerdict{false, std::nullopt, {}, clock->nowMs()});
  }
}

}  // namespace

QCoro::Task<ProbeVerdict> probeProxyAlive(std::weak_ptr<CoreConnection> link, QString proxy, QStringList urls,
                                          qint64 perProbeTimeoutMs, Clock* clock) {
  if (urls.isEmpty()) co_return ProbeVerdict{true, std::nullopt, {}, clock->nowMs()};
  auto race = std::make_shared<Race>();
  race->left = int(urls.size());
  // The limit is kept within 1 to 6000 ms, so 0 becomes 1 and 9000 becomes 6000.
  const auto wait = std::chrono::milliseconds(std::clamp<qint64>(perProbeTimeoutMs, 1, 6000));
  SharedTask<ProbeVerdict> verdict = race->verdict.task();
  for (const QString& url : urls) SharedTask<void>::start(runOne(link, proxy, url, wait, race, clock));
  co_return co_await verdict;
}

}  // namespace quorvex

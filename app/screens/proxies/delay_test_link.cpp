/*
 * Connects the proxy screens' delay buttons to the lines' delay manager through a set of port
 * functions. joinDelayTests fills the ports; a DelayTestLink then starts tests through them and
 * mirrors the set of running keys, signalling when that set changes. The manager is captured as a
 * raw pointer, so it must outlive the ports and every watch handle.
 */
#include "screens/proxies/delay_test_link.h"

#include <QPointer>

#include "foundation/async/shared_task.h"
#include "lines/delay_tests.h"

namespace quorvex {

// Group "G" with address "u" gives "G|u", and without an address "G|".
QString groupDelayTestKey(const QString& group, const std::optional<QString>& testUrl) {
  return group + QLatin1Char('|') + testUrl.value_or(QString());
}

DelayTestLink::DelayTestLink(const ProxiesPorts& ports, QObject* parent) : QObject(parent), ports_(ports) {
  if (!ports_.watchDelayTests) return;
  QPointer<DelayTestLink> self(this);
  watch_ = ports_.watchDelayTests([self](QSet<QString> running) {
    // An unchanged set is dropped here, so the signal means a real change.
    if (!self || self->running_ == running) return;
    self->running_ = std::move(running);
    emit self->runningChanged();
  });
}

void DelayTestLink::testGroup(const QString& group, const QStringList& nodes, const QString& url) {
  if (nodes.isEmpty() || isRunning(group, url) || !ports_.testGroupDelays) return;
  SharedTask<void>::start(ports_.testGroupDelays(group, nodes, url));
}

void DelayTestLink::probe(const QString& node, const QString& url) {
  if (ports_.testNodeDelay) SharedTask<void>::start(ports_.testNodeDelay(node, url));
}

void joinDelayTests(DelayAutoManager& manager, ProxiesPorts& ports) {
  DelayAutoManager* delays = &manager;
  ports.autoDelayTest = [delays](QString group, QStringList nodes, QString url) {
    SharedTask<BatchRequestResult>::start(
        delays->requestBatchTest(std::move(group), std::move(nodes), BatchRequestSource::auto_, std::move(url)));
  };
  ports.testGroupDelays = [delays](QString group, QStringList nodes, QString url) -> QCoro::Task<> {
    // The values go in as parameters, not captures: the lambda object dies with this statement
    // while its coroutine may still be waiting.
    return [](DelayAutoManager* delays, QString group, QStringList nodes, QString url) -> QCoro::Task<> {
      co_await delays->requestBatchTest(std::move(group), std::move(nodes), BatchRequestSource::manual,
                                        std::move(url));
    }(delays, std::move(group), std::move(nodes), std::move(url));
  };
  ports.testNodeDelay = [delays](QString node, QString url) {
    return delays->testSingleLine(std::move(node), std::move(url));
  };
  ports.watchDelayTests = [delays](std::function<void(QSet<QString>)> heard) -> std::shared_ptr<void> {
    // Reports the current set before subscribing, so a link created during a test knows about it
    // at once.
    heard(delays->runningBatches.value());
    const int id = delays->runningBatches.subscribe([heard](const QSet<QString>& keys) { heard(keys); });
    // The pointer is null, but the deleter still runs when the last copy goes, which ends the
    // subscription.
    return std::shared_ptr<void>(nullptr, [delays, id](void*) { delays->runningBatches.unsubscribe(id); });
  };
}

}  // namespace quorvex

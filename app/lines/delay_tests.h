#pragma once
// "[DelayAutoManager]": the one place delay tests of lines run. A batch
// tests a group's lines in waves of 50 through the core, one batch per
// group and test URL at a time; an automatic batch skips the lines that
// answered in the last 10 minutes. Every test holds a token: a newer test
// of the same line, or a reset, makes an older one's late answer drop.
//
//   DelayAutoManager manager(clock, delayTestPortsOn(state, derived, probe), &store);
//   co_await manager.requestBatchTest("节点选择", names, BatchRequestSource::manual, url);
//   manager.runningBatches.subscribe([](const QSet<QString>& keys) { ... });
#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/core_proxies.h"
#include "foundation/observable_value.h"
#include "models/core_params.h"
#include "models/enums/service_enums.h"
#include "foundation/port_audit.h"

namespace quorvex {

class AppContext;
class Clock;
class DelayStore;
class DerivedState;
class StateContainer;
class Timer;

// One finished batch: when, and the lines that answered during it.
struct DelayBatchRecord {
  QDateTime finishedAt;  // UTC
  QSet<QString> succeededLineKeys;
  bool operator==(const DelayBatchRecord&) const = default;
};

// The batch key: group name, "|" and the group's test URL ("" when none).
QString delayBatchKey(const QString& group, const std::optional<QString>& groupTestUrl);

struct DelayTestPorts {
  std::function<QList<Group>()> groups;
  // The current profile's selections (empty without a profile).
  std::function<SelectionMap()> selections;
  // The test URL a group's tests really use.
  std::function<QString(std::optional<QString> groupTestUrl)> realTestUrl;
  // One delay test through the core; none when it gave no answer.
  std::function<QCoro::Task<std::optional<int>>(QString name, QString url)> probe;
  // The line list sorts again.
  std::function<void()> resort;
  QV_PORTS(groups, selections, realTestUrl, probe, resort)
};

// The batch runner: names, group test URL, cancellation query, acceptance
// check of (url, name), source.
using DelayBatchRunner = std::function<QCoro::Task<>(QStringList names, std::optional<QString> groupTestUrl,
                                                     std::function<bool()> cancelled,
                                                     std::function<bool(QString url, QString name)> accepts,
                                                     DelaySource source)>;

// The ports bound to the app state (groups, profile selections, the real
// test URL and the sort counter) and to a delay test of the core.
DelayTestPorts delayTestPortsOn(StateContainer& state, DerivedState& derived,
                                std::function<QCoro::Task<std::optional<int>>(QString, QString)> probe);

// Made by the lines' composition with its ports and store. It stays
// installed when the lines are taken down, only without them: the
// window's lines page outlives the composition and leaves the running
// batches' list at its own end.
class DelayAutoManager {
 public:
  using SuccessListener = std::function<void(const QString& url, const QString& name)>;
  using InstalledByComposition = void;
  static constexpr int kWave = 50;

  // Registers the batch runner made from the ports and the store.
  DelayAutoManager(Clock& clock, DelayTestPorts ports, DelayStore* store);
  ~DelayAutoManager();
  DelayAutoManager(const DelayAutoManager&) = delete;
  DelayAutoManager& operator=(const DelayAutoManager&) = delete;

  void registerRunner(DelayBatchRunner runner);
  // The lines are taken down: their ports and store go, and the answer of
  // a test still running reaches neither.
  void takeDown();

  QCoro::Task<BatchRequestResult> requestBatchTest(QString group, QStringList proxies, BatchRequestSource trigger,
                                                   std::optional<QString> groupTestUrl);
  // The test action of one line card.
  QCoro::Task<> testSingleLine(QString proxy, std::optional<QString> groupTestUrl);
  // Up to 3 tests, 500 ms apart, until one gives a delay above 0.
  QCoro::Task<Delay> probeWithRetry(QString url, QString name);

  void recordSuccess(const QString& url, const QString& name);
  bool isRecentSuccess(const QString& url, const QString& name) const;
  // A new profile or an applied configuration: running tests' answers drop.
  void invalidateSession();
  // Sign-out and expiry: also the lines' latest tokens go.
  void clearForLogout();
  // The lines page is shown / hidden.
  void attach();
  void detach();
  void sweep();

  int takeToken();
  void releaseToken(int token);
  bool accepts(int token, const QString& url, const QString& name);
  bool sweeping() const;

  // The running batch keys the lines page watches.
  ObservableValue<QSet<QString>> runningBatches;
  bool attached = false;
  int nextToken = 1;
  QHash<QString, DelayBatchRecord> batches;
  // In UTC: a sweep compares thousands of them, and a local time's
  // comparison looks up the time zone for each.
  QHash<QString, QDateTime> lastSuccessAt;
  QSet<int> activeTokens;
  QSet<int> cancelledTokens;
  QHash<QString, int> latestTokenByLine;
  QSet<QString> runningBatchKeys;
  QList<std::pair<int, SuccessListener>> successListeners;

 private:
  QDateTime nowUtc() const;
  struct Leaf {
    QString name;
    QString url;
  };
  Leaf resolveLeaf(const QString& proxy, const QList<Group>& groups, const SelectionMap& selections,
                   const QString& realUrl) const;
  QStringList withoutFresh(const QStringList& proxies, const std::optional<QString>& groupTestUrl) const;
  QCoro::Task<> runBatch(QStringList names, std::optional<QString> groupTestUrl, std::function<bool()> cancelled,
                         std::function<bool(QString, QString)> accepts, DelaySource source);
  QCoro::Task<> probeOne(QString proxy, QList<Group> groups, SelectionMap selections, QString realUrl,
                         std::function<bool()> cancelled, std::function<bool(QString, QString)> accepts,
                         DelaySource source);
  QCoro::Task<> measure(QString url, QString leaf, std::function<bool(QString, QString)> accepts,
                        DelaySource source);
  void startSweep();

  Clock* clock_;
  DelayTestPorts ports_;
  DelayStore* store_ = nullptr;
  DelayBatchRunner runner_;
  std::unique_ptr<Timer> sweepTimer_;
  int nextListener_ = 0;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

// Sign-out and the rescue: the installed manager forgets its tests and the
// lines' tokens. Before the lines are first composed there is none, and
// nothing to forget.
void clearDelayTestsIn(AppContext& context);

}  // namespace quorvex

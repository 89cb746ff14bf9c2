#pragma once
// Runs the delay tests the proxy screens start: a group's nodes at most 50
// at a time, or one node as a probe. A node shows 0 (running) until its own
// result lands; a result of an older run for the same node and address is
// dropped once a newer run's result is in.
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <functional>
#include <optional>

namespace quorvex {

class StateContainer;

inline constexpr int kDelayTestsAtOnce = 50;

// The group name, "|" and the test address (empty when none).
QString groupDelayTestKey(const QString& group, const std::optional<QString>& testUrl);

class DelayTestRunner : public QObject {
  Q_OBJECT
 public:
  using TestDelay = std::function<QCoro::Task<std::optional<int>>(QString proxy, QString url)>;

  DelayTestRunner(StateContainer& state, TestDelay test, int atOnce = kDelayTestsAtOnce,
                  QObject* parent = nullptr);

  // A manual test of the group's nodes; a second one for a group already
  // under test joins nothing and returns at once.
  QCoro::Task<> testGroup(QString group, QStringList nodes, QString url);
  QCoro::Task<> probe(QString node, QString url);

  bool isRunning(const QString& group, const std::optional<QString>& testUrl) const {
    return running_.contains(groupDelayTestKey(group, testUrl));
  }
  int inFlight() const { return inFlight_; }
  int peakInFlight() const { return peak_; }
  // Result acceptance: false when a newer run already answered for this pair.
  bool accept(int run, const QString& url, const QString& node);

 signals:
  void runningChanged();

 private:
  struct Batch;
  static QCoro::Task<> worker(QPointer<DelayTestRunner> self, std::shared_ptr<Batch> batch);
  QCoro::Task<> testOne(QString node, QString url, int run);

  StateContainer& state_;
  TestDelay test_;
  int atOnce_;
  int nextRun_ = 0;
  int inFlight_ = 0;
  int peak_ = 0;
  QSet<QString> running_;
  QHash<QString, int> latestRun_;  // url "|" node -> highest run answered
};

}  // namespace quorvex

#pragma once
// Signals of the connection that ride in meta: the entry address pool (with
// its ordering guard against late answers) and the subscription revision,
// handed to the subscription revision coordinator.
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/serial_lane.h"

namespace quorvex {

class AppContext;
class RevisionGate;

inline constexpr qint64 kEntryTriggerCooldownMs = 300000;

// The subscription revision coordinator: what the API layer reads and
// writes of it. The refresh round itself belongs to the subscription
// service, which installs it with setRefreshRound.
class Coordinator {
 public:
  using RefreshRound =
      std::function<void(qint64 revision, std::optional<QStringList> entryPool, bool announced)>;

  explicit Coordinator(AppContext& context);
  ~Coordinator();

  bool started = false;
  bool refreshInFlight = false;
  qint64 epoch = 0;
  std::optional<qint64> storedRevision;
  std::optional<qint64> errorCooldownUntil;
  std::optional<qint64> entryTriggerCooldownUntil;
  std::optional<QStringList> pendingEntryPool;
  int degradeAttempts = 0;
  std::optional<QString> degradeFingerprint;
  bool degradeExhaustedLogged = false;
  int unconfirmedAttempts = 0;
  std::optional<qint64> unconfirmedRevision;
  bool unconfirmedStopLogged = false;

  void start();
  // Raises the epoch: answers of requests issued before are dropped.
  void stop();
  void setRefreshRound(RefreshRound round) { refreshRound_ = std::move(round); }

  QString entryPoolFingerprint(const std::optional<QStringList>& pool) const;
  void onEntryPoolChanged(QStringList pool);
  QCoro::Task<> observeRevision(qint64 revision, std::optional<qint64> issuedEpoch);

 private:
  void runRound(qint64 revision, std::optional<QStringList> pool, bool announced);
  bool wantsRound(qint64 revision) const;
  RevisionGate& announcedRounds();
  AppContext& context_;
  RefreshRound refreshRound_;
  // Rounds that announcements start, at most one a minute.
  std::unique_ptr<RevisionGate> announced_;
};

// The entry pool commits of the request pipeline, one at a time.
class EntryPoolSink {
 public:
  explicit EntryPoolSink(AppContext& context);

  quint64 adoptedSequence() const { return adoptedValue_; }
  quint64 claimedTransportSequence() const { return claimedValue_; }

  QCoro::Task<> queueEntryCommit(quint64 seq, qint64 issuedEpoch,
                                 std::optional<QStringList> pool, bool transportFields);

 private:
  static QCoro::Task<> commit(AppContext* context, QStringList pool);
  static QCoro::Task<> commitStep(AppContext* context, std::weak_ptr<bool> life,
                                  quint64 seq, qint64 issuedEpoch,
                                  std::optional<QStringList> pool, bool transportFields);
  AppContext& context_;
  // Expires with the sink: a commit that resumes after its context went
  // touches nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  quint64 adoptedValue_ = 0;
  quint64 claimedValue_ = 0;
  SerialLane chain_{QStringLiteral("entry-ips")};
};

}  // namespace quorvex

#pragma once
// The connections sampler: while somebody watches and the client is
// visible, polls the core's getConnections once a second (every 5 s after a
// slow fetch or three failures), never two fetches at once, checks the
// answer before trusting it, and publishes the list with the time of the
// last good fetch and the count of consecutive failures. The traffic
// sampler borrows its fetch (sharedConnectionsFetch) so the core sees one
// call, not two.
//
// Create with std::make_shared; coroutines hold it weakly.
#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/core_connections_salvage.h"
#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"

namespace quorvex {

class AppContext;
class CoreConnection;

// One warning line per 60 s; the next line written after a quiet spell
// says how many were held back.
class RateLimitedWarning {
 public:
  explicit RateLimitedWarning(QString prefix) : prefix_(std::move(prefix)) {}
  void warn(const QString& message, Clock& clock) noexcept;

 private:
  QString prefix_;
  std::optional<qint64> lastMs_;
  int suppressed_ = 0;
};

// The payload checks' limiter, one for the process.
struct ConnectionsPollWarnings {
  RateLimitedWarning limiter{QStringLiteral("[conn-poll] getConnections degraded: ")};
};

// Checks the core's answer text and reads it; a bad answer gives the
// failure value {empty, false, empty} and a rate-limited warning.
ConnectionsFetch parseConnectionsPayload(const QString& payload, Clock& clock,
                                         RateLimitedWarning& warnings);
// The same on any thread: the warning to write, if any, is handed back.
struct ConnectionsRead {
  ConnectionsFetch fetch;
  QString warning;
};
ConnectionsRead readConnectionsPayload(const QString& payload);

struct ConnectionsSamplerState {
  QList<TrackerInfo> connections;
  std::optional<qint64> lastGoodMs;  // wall time of the last good fetch
  int failures = 0;
  bool operator==(const ConnectionsSamplerState&) const = default;
};

class ConnectionsSampler : public ConnectionSalvageTarget,
                           public std::enable_shared_from_this<ConnectionsSampler> {
 public:
  // One getConnections answer text ("" for none).
  using FetchText = std::function<QCoro::Task<QString>()>;

  ConnectionsSampler(FetchText fetchText, Clock& clock, RateLimitedWarning& payloadWarnings);
  // The core link's fetch and the context's clock and payload limiter.
  static std::shared_ptr<ConnectionsSampler> create(AppContext& context,
                                                    std::weak_ptr<CoreConnection> connection);
  ~ConnectionsSampler() override;

  // A page starts or stops watching; sampling runs while anyone does.
  void addWatcher();
  void removeWatcher();
  // Application lifecycle: hidden, paused or detached pause sampling.
  void setLifecyclePaused(bool paused);
  void setWindowHidden(bool hidden);
  bool isVisible() const { return !lifecyclePaused_ && !windowHidden_; }

  const ConnectionsSamplerState& state() const { return state_; }
  void onChange(std::function<void(const ConnectionsSamplerState&)> listener) {
    listeners_.push_back({std::move(listener), {}, false});
  }
  // A listener that goes away with `owner`.
  void onChange(std::weak_ptr<void> owner, std::function<void(const ConnectionsSamplerState&)> listener) {
    listeners_.push_back({std::move(listener), std::move(owner), true});
  }
  int listenerCount() const { return int(listeners_.size()); }
  int fetchStarts() const { return fetchStarts_; }
  bool slow() const { return slow_; }
  bool tickPending() const { return tickTimer_ && tickTimer_->isActive(); }
  bool fetchInFlight() const { return inFlight_.has_value(); }

  QCoro::Task<> tick();
  // For the traffic sampler: the running fetch, or a new one it may share.
  QCoro::Task<ConnectionsFetch> sharedConnectionsFetch();

  // ConnectionSalvageTarget
  int generation() const override { return int(generation_); }
  bool isActive() const override { return watchers_ > 0 && isVisible(); }
  void setSlowFetch(bool slow) override { slow_ = slow; }
  void countFailure() override;
  void publish(QList<TrackerInfo> connections) override;
  void warn(const QString& text) override;

 private:
  struct InFlight {
    SharedTask<ConnectionsFetch> fetch;
    bool shared = false;
    bool watched = false;
  };
  static QCoro::Task<> poll(std::weak_ptr<ConnectionsSampler> weak);
  static QCoro::Task<> settle(std::weak_ptr<ConnectionsSampler> weak, SharedTask<ConnectionsFetch> fetch);
  static QCoro::Task<> resumeAfter(std::weak_ptr<ConnectionsSampler> weak, SharedTask<ConnectionsFetch> fetch,
                                   quint64 generation);
  static QCoro::Task<ConnectionsFetch> fetchOnce(std::weak_ptr<ConnectionsSampler> weak, FetchText text);
  SharedTask<ConnectionsFetch> startFetch(bool shared);
  void countFailure(const QString& message);
  void scheduleTick();
  void visibilityChanged(bool wasVisible);
  void info(const QString& text);
  void notify();

  FetchText fetchText_;
  Clock& clock_;
  RateLimitedWarning& payloadWarnings_;
  RateLimitedWarning warnings_{QStringLiteral("[conn-sampler] ")};
  int watchers_ = 0;
  bool lifecyclePaused_ = false;
  bool windowHidden_ = false;
  quint64 generation_ = 0;
  std::unique_ptr<Timer> tickTimer_;
  bool slow_ = false;
  int fetchStarts_ = 0;
  std::optional<InFlight> inFlight_;
  ConnectionsSamplerState state_;
  struct Listener {
    std::function<void(const ConnectionsSamplerState&)> call;
    std::weak_ptr<void> owner;
    bool owned = false;
  };
  std::vector<Listener> listeners_;
};

}  // namespace quorvex

namespace quorvex {

// The traffic sampler's connection fetch, borrowed from this sampler; a
// gone sampler answers the failure value.
std::function<QCoro::Task<ConnectionsFetch>()> sharedFetchPort(std::weak_ptr<ConnectionsSampler> sampler);

}  // namespace quorvex

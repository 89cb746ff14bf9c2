#pragma once
// The client's one link to the core: the current socket session, the calls
// waiting for their answers, and the hand-over of everything the core sends
// to those calls and to the event hub.
#include <qcoro/qcorotask.h>

#include <QHash>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <chrono>
#include <coroutine>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/core_messages.h"
#include "core/core_session.h"
#include "core/proxies_answer.h"
#include "foundation/async/clock.h"
#include "foundation/async/shared_task.h"

namespace quorvex {

class AppContext;
class CoreCallHealthTracker;
class CoreEventHub;

// The answer of a call: the result's data as it arrived, for getConfig the
// config answer formed from the whole result, and for a large getProxies
// answer the records read straight from its line.
using CoreAnswer = std::variant<Json, CoreConfigAnswer, ProxiesAnswerPtr>;

// Lines of at least this many UTF-16 code units (after trimming) are decoded
// on a worker thread.
inline constexpr qsizetype kWorkerDecodeChars = 51200;

class CoreConnection : public QObject, public std::enable_shared_from_this<CoreConnection> {
  Q_OBJECT

 public:
  explicit CoreConnection(AppContext& context);
  ~CoreConnection() override;

  // --- generation and session ---------------------------------------------
  int generation() const { return generation_; }
  // Raised by every launch attempt and every shutdown; answers the new value.
  int advanceGeneration() { return ++generation_; }

  const std::shared_ptr<CoreSession>& currentSession() const { return session_; }
  void setCurrentSession(std::shared_ptr<CoreSession> session);
  // When `session` is the current one: no current session any more, and
  // every call still waiting for an answer ends with none.
  void clearCurrentSession(const std::shared_ptr<CoreSession>& session);
  SessionToken currentSessionToken() const;
  bool isActiveToken(const SessionToken& token) const;

  // A session for `path` whose lines and end come to this connection.
  std::shared_ptr<CoreSession> createSession(QString path, CoreSession::StaleTest staleTest);

  // --- ready signal -------------------------------------------------------
  // Waits at most `budget` for the link: the current session's connection,
  // or without a session the connection's own ready signal. Nothing when
  // ready; otherwise the reason (time-out, or the session was retired).
  QCoro::Task<std::optional<QString>> waitReady(std::chrono::milliseconds budget);
  // What waitReady would answer at once without waiting.
  bool isReadyNow() const { return session_ ? session_->token() != nullptr : isOwnReady(); }
  bool isOwnReady() const { return ownReady_.isCompleted(); }

  // --- shutdown acknowledgement -------------------------------------------
  // Completed with true when the stream of `token` ends.
  SharedTask<bool> armShutdownAcknowledgement(SessionToken token);

  // --- pending answers ----------------------------------------------------
  int pendingCount() const { return static_cast<int>(pending_.size()); }
  bool isPending(const QString& id) const;
  // Every call still waiting ends with no answer now, while the services
  // its caller resumes into still stand (the composition's teardown).
  void endAllPending() { failPending(nullptr); }

  // --- transport hand-over ------------------------------------------------
  // A line the transport read: decoded and handed on at once, or, when it
  // is large, the task that decodes it on a worker and then hands it on.
  std::optional<QCoro::Task<>> onCoreLine(QByteArray line, SessionToken token);
  void onTransportDisconnect(SessionToken token);

  CoreEventHub& eventHub() { return *hub_; }
  CoreCallHealthTracker& health() { return *health_; }

  // --- requests ---------------------------------------------------------
  struct PendingAnswer;
  using Deadlines = std::multimap<qint64, PendingAnswer*>;

  // One call's answer, awaited by that call alone; whoever ends it first
  // (answer, time-out, lost connection) decides what the call gets.
  struct PendingAnswer {
    RequestId id;
    SessionToken writtenOn;  // the connection that carries the request
    std::optional<std::optional<CoreAnswer>> end;
    std::coroutine_handle<> waiter;
    // Its place in the deadline wheel; the first deadline ends the wait,
    // the second (the grace later) ends the parked slot.
    std::optional<Deadlines::iterator> due;
    bool waitEnded = false;

    bool isCompleted() const { return end.has_value(); }
    bool complete(std::optional<CoreAnswer> answer) {
      if (end) return false;
      end.emplace(std::move(answer));
      if (auto h = std::exchange(waiter, {})) h.resume();
      return true;
    }
    // Awaited once; the answer is moved out, never copied.
    auto operator co_await() noexcept {
      struct Awaiter {
        PendingAnswer* slot;
        bool await_ready() const noexcept { return slot->end.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
        std::optional<CoreAnswer> await_resume() const { return std::move(*slot->end); }
      };
      return Awaiter{this};
    }
  };

  // On a link connected now: the request is written at once and its answer
  // slot returned, ending at the latest `wait` from now. Null when the link
  // is not connected (the caller takes sendCoreRequest's waiting path).
  // Throws, leaving no slot behind, when the line cannot be encoded or
  // written.
  std::shared_ptr<PendingAnswer> writeRequestNow(CoreAction action, const Json& data,
                                                 std::chrono::milliseconds wait);

 private:
  friend QCoro::Task<std::optional<CoreAnswer>> sendCoreRequest(
      std::weak_ptr<CoreConnection>, CoreAction, std::optional<std::chrono::milliseconds>, Json);

  // `line` holds the text at [offset, offset + length); it is copied and
  // read on a worker.
  QCoro::Task<> decodeLargeLine(QByteArray line, qsizetype offset, qsizetype length, SessionToken token);
  // `idBytes`, when given, is the result's id as the line holds it (the
  // result's own id is then unset).
  void dispatch(CoreResult&& result, const SessionToken& token, ProxiesAnswerPtr proxies = nullptr,
                std::optional<std::string_view> idBytes = std::nullopt);
  void failPending(const SessionToken& onlyOn);
  // Out of the map and the wheel, when it is still the entry of its id.
  void removePending(const std::shared_ptr<PendingAnswer>& pending);
  // Pending slots are keyed by their identifier's bytes, which the slot
  // itself holds; the table's nodes are kept for the next calls rather
  // than freed and allocated again on every call.
  using PendingTable = std::unordered_map<std::string_view, std::shared_ptr<PendingAnswer>>;
  void addPending(std::shared_ptr<PendingAnswer> pending);
  void erasePendingAt(PendingTable::iterator at);
  PendingTable::iterator findPending(const QString& id);
  Deadlines::iterator insertDeadline(qint64 atMs, PendingAnswer* entry);
  void eraseDeadline(Deadlines::iterator at);
  // The wait of a written request ends at `deadlineMs` (monotonic).
  void startAnswerDeadline(const std::shared_ptr<PendingAnswer>& pending, qint64 deadlineMs);
  void setDeadline(PendingAnswer& pending, qint64 atMs);
  void clearDeadline(PendingAnswer& pending);
  void armDeadlineTimer();
  void onDeadlines();

  CoreEventHub* hub_;
  CoreCallHealthTracker* health_;
  ClockService* clocks_;
  int generation_ = 0;
  std::shared_ptr<CoreSession> session_;
  QMetaObject::Connection sessionAccepted_;
  Completer<> ownReady_;
  PendingTable pending_;
  std::vector<PendingTable::node_type> sparePending_;
  // Every pending call's next deadline under one timer, armed for the
  // earliest (a timer per call cost more than the rest of the call).
  Deadlines deadlines_;
  std::vector<Deadlines::node_type> spareDeadlines_;
  std::unique_ptr<Timer> deadlineTimer_;
  Clock* deadlineClock_ = nullptr;
  std::optional<qint64> armedFor_;
  SessionToken shutdownAwaitedToken_;
  std::optional<Completer<bool>> shutdownAck_;
};

// The process-wide holder through which the client reaches the connection.
class CoreClient {
 public:
  explicit CoreClient(AppContext& context);
  ~CoreClient();
  CoreClient(const CoreClient&) = delete;
  CoreClient& operator=(const CoreClient&) = delete;
  CoreConnection& connection() { return *connection_; }
  std::shared_ptr<CoreConnection> connectionPtr() const { return connection_; }

 private:
  AppContext* context_;
  int closingHook_ = 0;
  std::shared_ptr<CoreConnection> connection_;
};

}  // namespace quorvex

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
#include <memory>
#include <optional>
#include <variant>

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
  bool isOwnReady() const { return ownReady_.isCompleted(); }

  // --- shutdown acknowledgement -------------------------------------------
  // Completed with true when the stream of `token` ends.
  SharedTask<bool> armShutdownAcknowledgement(SessionToken token);

  // --- pending answers ----------------------------------------------------
  int pendingCount() const { return static_cast<int>(pending_.size()); }
  bool isPending(const QString& id) const { return pending_.contains(id); }
  // Every call still waiting ends with no answer now, while the services
  // its caller resumes into still stand (the composition's teardown).
  void endAllPending() { failPending(nullptr); }

  // --- transport hand-over ------------------------------------------------
  QCoro::Task<> onCoreLine(QByteArray line, SessionToken token);
  void onTransportDisconnect(SessionToken token);

  CoreEventHub& eventHub() { return *hub_; }
  CoreCallHealthTracker& health() { return *health_; }

 private:
  struct PendingAnswer {
    Completer<std::optional<CoreAnswer>> slot;
    SessionToken writtenOn;  // the connection that carries the request
    std::unique_ptr<Timer> cleanup;
  };
  friend QCoro::Task<std::optional<CoreAnswer>> sendCoreRequest(
      std::weak_ptr<CoreConnection>, CoreAction, std::optional<std::chrono::milliseconds>, Json);

  void dispatch(CoreResult result, const SessionToken& token, ProxiesAnswerPtr proxies = nullptr);
  void failPending(const SessionToken& onlyOn);

  CoreEventHub* hub_;
  CoreCallHealthTracker* health_;
  int generation_ = 0;
  std::shared_ptr<CoreSession> session_;
  QMetaObject::Connection sessionAccepted_;
  Completer<> ownReady_;
  QHash<QString, std::shared_ptr<PendingAnswer>> pending_;
  SessionToken shutdownAwaitedToken_;
  std::optional<Completer<bool>> shutdownAck_;
};

// The process-wide holder through which the client reaches the connection.
class CoreClient {
 public:
  explicit CoreClient(AppContext& context);
  CoreConnection& connection() { return *connection_; }
  std::shared_ptr<CoreConnection> connectionPtr() const { return connection_; }

 private:
  std::shared_ptr<CoreConnection> connection_;
};

}  // namespace quorvex

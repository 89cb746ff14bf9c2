#pragma once
// One launch attempt's endpoint: a Unix-socket listener at
// "<attempt folder>/core.sock" that accepts the core's connection back,
// splits its bytes into lines and writes request lines to it.
#include <qcoro/qcorotask.h>
#include <sys/types.h>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/async/shared_task.h"

class QLocalServer;
class QSocketNotifier;

namespace quorvex {

// Identifies one accepted connection; compared by identity only.
struct CoreSessionTokenTag {};
using SessionToken = std::shared_ptr<const CoreSessionTokenTag>;

class CoreLineReader;

enum class CoreWriteOutcome { written, timedOut, retired };

// Bounds on what the core may send before it is read: a line longer than
// maxLineBytes, or more than maxQueuedBytes waiting to be handled, drops
// the connection as a failure of the transport.
struct CoreInboundLimits {
  qsizetype maxLineBytes = qsizetype{64} << 20;
  qsizetype maxQueuedBytes = qsizetype{128} << 20;
};

struct CoreWriteResult {
  CoreWriteOutcome outcome = CoreWriteOutcome::timedOut;
  SessionToken token;  // the connection the line went to
};

class CoreSession : public QObject, public std::enable_shared_from_this<CoreSession> {
  Q_OBJECT

 public:
  using StaleTest = std::function<bool()>;
  // Handles a line at once (nothing), or answers the task that goes on with
  // it; the next line waits for that task.
  using LineHandler =
      std::function<std::optional<QCoro::Task<>>(QByteArray line, SessionToken token)>;
  using DisconnectHandler = std::function<void(SessionToken token)>;
  // The connected signal carries the accepted connection's token; it carries
  // null once the session is retired, which ends every wait on it.
  using ConnectedSignal = Completer<SessionToken>;

  // No I/O.
  static std::shared_ptr<CoreSession> create(QString path, StaleTest staleTest,
                                             LineHandler lineHandler,
                                             DisconnectHandler disconnectHandler);
  ~CoreSession() override;

  // Binds and listens at the path (three tries, 200 ms apart); answers the
  // path. Fails with "POSIX listener bind exhausted: <path>".
  QCoro::Task<QString> bind();

  // Waits for the connection (at most `budget`, and no longer than the
  // session lives), then writes the text and one line feed, unless
  // `stillWanted` says by then that the line is no longer wanted.
  QCoro::Task<CoreWriteResult> writeLine(QByteArray text, std::chrono::milliseconds budget,
                                         std::function<bool()> stillWanted = {});
  // Connected, so writeLineNow may be used.
  bool isConnectedNow() const { return current_ && token_ && !retired_; }
  // The same without a wait, for a session that is connected now: written
  // (the line feed added), or retired when the connection is closing.
  // Throws when the socket refuses the bytes.
  CoreWriteResult writeLineNow(QByteArray text);

  QCoro::Task<> closeConnection();
  QCoro::Task<> closeListener();
  // Closes connection and listener; afterwards every wait on the session ends.
  QCoro::Task<> retire();

  // Once the launch knows the core's process id, only that process may
  // connect. Before that any process of this user may.
  void setExpectedPeerPid(pid_t pid) { expectedPeerPid_ = pid; }
  // For connections accepted from now on.
  void setInboundLimits(CoreInboundLimits limits) { limits_ = limits; }

  const QString& socketPath() const { return path_; }
  const SessionToken& token() const { return token_; }
  ConnectedSignal connectedSignal() const { return connected_; }
  bool isListening() const;
  bool isRetired() const { return retired_; }

 signals:
  // A peer was accepted as this session's connection.
  void connectionAccepted();

 private:
  CoreSession(QString path, StaleTest staleTest, LineHandler lineHandler,
              DisconnectHandler disconnectHandler);
  QCoro::Task<bool> bindOnce();
  void onNewConnection(int fd);
  bool peerAllowed(int fd);
  void onReaderEnded(CoreLineReader* reader);
  void closeConnectionNow();

  QString path_;
  StaleTest staleTest_;
  LineHandler lineHandler_;
  DisconnectHandler disconnectHandler_;
  std::optional<pid_t> expectedPeerPid_;
  CoreInboundLimits limits_;
  QLocalServer* listener_ = nullptr;
  ConnectedSignal connected_;
  SessionToken token_;
  CoreLineReader* current_ = nullptr;
  bool retired_ = false;
};

// Reads one accepted connection: bytes to lines ("\n", "\r\n" or "\r"), each
// line handed on in arrival order; the end of the stream comes last. It
// owns the descriptor and reads and writes it directly: one read per
// wake-up, no size query before it, no copy through a socket buffer.
class CoreLineReader : public QObject {
  Q_OBJECT

 public:
  CoreLineReader(int fd, SessionToken token, CoreSession::LineHandler lineHandler,
                 std::function<void(CoreLineReader*)> onEnd, CoreInboundLimits limits = {});
  ~CoreLineReader() override;

  const SessionToken& token() const { return token_; }
  // Handles bytes that arrived before the reader existed.
  void start();
  // Closes the socket; the end is still reported after queued lines.
  void close();
  // Still carrying lines both ways (its end not seen yet).
  bool isOpen() const;
  // Sends at once what the kernel takes and keeps the rest for when the
  // socket has room, in order. False when the connection cannot carry it.
  bool write(const QByteArray& bytes);
  // Why the last write or read failed.
  const QString& errorString() const { return error_; }

 private:
  struct Item {
    QByteArray line;
    bool end = false;
  };
  void onReadable();
  void onWritable();
  void onDisconnected();
  // The descriptor goes; nothing more is read or written.
  void release();
  void split(const char* bytes, qsizetype size);
  void drain();
  // Over a limit: the connection is dropped and its end reported.
  bool withinLimits();

  int fd_;
  QSocketNotifier* readable_ = nullptr;
  QSocketNotifier* writable_ = nullptr;
  QByteArray backlog_;  // written once the socket has room
  QString error_;
  SessionToken token_;
  CoreSession::LineHandler lineHandler_;
  std::function<void(CoreLineReader*)> onEnd_;
  CoreInboundLimits limits_;
  QByteArray partial_;
  // The buffer of a small line handed on and given back, for the next line.
  QByteArray spare_;
  qsizetype queuedBytes_ = 0;
  bool skipLineFeed_ = false;
  bool busy_ = false;
  bool endQueued_ = false;
  bool ended_ = false;
  std::deque<Item> queue_;
};

// Retires the session and removes its socket file and folder; logs and
// swallows every failure.
QCoro::Task<> cleanupSessionEndpoint(int generation, std::shared_ptr<CoreSession> session,
                                     std::optional<QString> folder);

}  // namespace quorvex

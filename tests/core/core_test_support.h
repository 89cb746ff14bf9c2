#pragma once
// Helpers for the core link tests: a capture of app log lines and a raw
// socket peer that plays the core byte by
// byte.
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/core_connection.h"
#include "core/core_event_hub.h"
#include "foundation/logging/log.h"
#include "support/devcore/dev_core.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {

// App log lines of the current context, payloads as logged ("[APP] ...").
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  int count(const QString& fragment) const;
  bool contains(const QString& fragment) const { return count(fragment) > 0; }
  QStringList lines() const;

 private:
  std::shared_ptr<std::vector<Log>> entries_;
};


// Plays the core with a plain client socket.
class RawPeer {
 public:
  bool connectTo(const QString& path);
  // Writes each piece separately and lets the other side read it before the
  // next one goes out.
  void writePieces(const QList<QByteArray>& pieces);
  void write(const QByteArray& bytes) { writePieces({bytes}); }
  // The next request line the client wrote, as JSON; null when none came.
  Json nextRequest(int limitMs = 5000);
  void close();
  QLocalSocket& socket() { return socket_; }

 private:
  QLocalSocket socket_;
  QByteArray buffer_;
};

// Records what reaches a hub listener.
struct RecordingListener : CoreEventListener {
  QStringList loaded;
  QStringList crashes;
  void onLoaded(const QString& name) override { loaded << name; }
  void onCrash(const QString& message) override { crashes << message; }
};

// A connection of a fresh context with a bound session made current.
class CoreLinkTest : public TempHomeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new session at `name` in the temporary folder, bound; made current
  // when `current`.
  std::shared_ptr<CoreSession> bindSession(const QString& name, bool current = true);
  // Connects a peer to the current session and waits until it is accepted.
  std::unique_ptr<RawPeer> connectPeer(const std::shared_ptr<CoreSession>& session);

  std::shared_ptr<CoreConnection> connection_;
  std::shared_ptr<CoreSession> session_;
  RecordingListener listener_;
  std::unique_ptr<LogCapture> logs_;
};

// The link against the development core, a real child process on the
// current session's socket.
class LiveCoreLinkTest : public CoreLinkTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Before the child starts and after it ended (listeners that hear it all).
  virtual void beforeStart() {}
  virtual void afterStop() {}

  // The answer's data; what the call threw is thrown again.
  Json call(CoreAction action, Json data = nullptr, std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Writes `yaml` as the support folder's config.yaml and runs the core's
  // init and first setup on it.
  void initWithConfig(const std::string& yaml);

  DevCoreChild core_;
};

}  // namespace quorvex::test

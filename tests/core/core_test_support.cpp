/*
 * Drives both ends of the core link for the tests: a fixture binds a listening session in a
 * temporary folder, and a raw socket peer or a live child process then connects to it. Waits go
 * through eventually and spinFor, which let the session do its own work in the meantime. Log
 * capture starts before the session is bound and is dropped last, so lines logged while binding
 * and retiring are caught too. The live fixture wraps the same steps around starting and stopping
 * the child.
 */
#include "core/core_test_support.h"

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include "core/call_probe.h"
#include "foundation/logging/log_list_bridge.h"

namespace quorvex::test {

using namespace std::chrono_literals;

LogCapture::LogCapture() : entries_(std::make_shared<std::vector<Log>>()) {
  // The callback holds its own share of the list, so an entry delivered through it does not depend
  // on this object still being there.
  auto entries = entries_;
  AppContext::current().service<LogListBridge>().attach(
      [] { return true; }, [entries](const Log& entry) { entries->push_back(entry); });
}

LogCapture::~LogCapture() {
  // The context can be gone before the capture is; then there is no bridge to detach from.
  if (AppContext::hasCurrent()) AppContext::current().service<LogListBridge>().detach();
}

int LogCapture::count(const QString& fragment) const {
  int n = 0;
  for (const auto& entry : *entries_)
    if (entry.payload.contains(fragment)) ++n;
  return n;
}

QStringList LogCapture::lines() const {
  QStringList out;
  for (const auto& entry : *entries_) out << entry.payload;
  return out;
}

bool RawPeer::connectTo(const QString& path) {
  socket_.connectToServer(path);
  return eventually([this] { return socket_.state() == QLocalSocket::ConnectedState; }, 3000ms);
}

void RawPeer::writePieces(const QList<QByteArray>& pieces) {
  for (const QByteArray& piece : pieces) {
    socket_.write(piece);
    socket_.flush();
    // Long enough for the listening side to take this piece on its own.
    spinFor(15ms);
  }
}

Json RawPeer::nextRequest(int limitMs) {
  qsizetype end = -1;
  eventually(
      [&] {
        buffer_ += socket_.readAll();
        // Bytes past the first line feed stay in buffer_: when two requests come in one read, the
        // next call returns the second.
        end = buffer_.indexOf('\n');
        return end >= 0;
      },
      std::chrono::milliseconds(limitMs));
  if (end < 0) return nullptr;
  const QByteArray line = buffer_.left(end);
  buffer_.remove(0, end + 1);
  return Json::parse(line.constBegin(), line.constEnd());
}

void RawPeer::close() {
  socket_.disconnectFromServer();
  // disconnectFromServer lets unsent bytes go out first and can leave the socket still closing;
  // abort ends it at once.
  if (socket_.state() != QLocalSocket::UnconnectedState) socket_.abort();
}

void CoreLinkTest::SetUp() {
  logs_ = std::make_unique<LogCapture>();
  connection_ = home_.context().service<CoreClient>().connectionPtr();
  connection_->eventHub().addListener(&listener_);
  session_ = bindSession(QStringLiteral("core.sock"));
}

void CoreLinkTest::TearDown() {
  connection_->eventHub().removeListener(&listener_);
  if (session_) waitRethrow(session_->retire());
  session_.reset();
  connection_.reset();
  logs_.reset();
}

std::shared_ptr<CoreSession> CoreLinkTest::bindSession(const QString& name, bool current) {
  auto session = connection_->createSession(home_.tmp() + u'/' + name, [] { return false; });
  const QString path = waitRethrow(session->bind());
  EXPECT_EQ(path, home_.tmp() + u'/' + name);
  if (current) connection_->setCurrentSession(session);
  return session;
}

std::unique_ptr<RawPeer> CoreLinkTest::connectPeer(const std::shared_ptr<CoreSession>& session) {
  auto peer = std::make_unique<RawPeer>();
  EXPECT_TRUE(peer->connectTo(session->socketPath()));
  EXPECT_TRUE(eventually([&] { return session->token() != nullptr; }));
  return peer;
}

void LiveCoreLinkTest::SetUp() {
  CoreLinkTest::SetUp();
  beforeStart();
  ASSERT_TRUE(core_.start(*session_));
}

void LiveCoreLinkTest::TearDown() {
  core_.stop();
  afterStop();
  CoreLinkTest::TearDown();
}

Json LiveCoreLinkTest::call(CoreAction action, Json data, std::chrono::milliseconds wait) {
  auto probe = startInvoke(connection_, action, std::move(data), CoreInvokeOptions{wait});
  // The 15 s limit outlasts the default call wait of 10 s, so a silent core ends the call through
  // its own timeout first.
  EXPECT_TRUE(eventually([&] { return probe->done; }, std::chrono::milliseconds(15000)))
      << coreActionName(action).toStdString();
  if (probe->error) std::rethrow_exception(probe->error);
  EXPECT_TRUE(probe->answer) << coreActionName(action).toStdString();
  return probe->data();
}

void LiveCoreLinkTest::initWithConfig(const std::string& yaml) {
  const QString home = home_.supportDir();
  QDir().mkpath(home);
  QFile file(home + "/config.yaml");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(yaml.data(), static_cast<qint64>(yaml.size()));
  file.close();
  // The payload is a JSON string that holds dumped JSON text, not an object, hence the outer Json
  // around dump().
  ASSERT_EQ(call(CoreAction::initClash, Json(Json{{"home-dir", home.toStdString()}, {"version", 1}}.dump())),
            Json(true));
  ASSERT_EQ(call(CoreAction::setupConfig, Json(Json{{"selected-map", Json::object()}, {"test-url", ""}}.dump())),
            Json(""));
}

}  // namespace quorvex::test

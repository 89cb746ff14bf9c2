#include "core/core_test_support.h"

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QThread>

#include "foundation/logging/log_list_bridge.h"

namespace quorvex::test {

using namespace std::chrono_literals;

LogCapture::LogCapture() : entries_(std::make_shared<std::vector<Log>>()) {
  auto entries = entries_;
  AppContext::current().service<LogListBridge>().attach(
      [] { return true; }, [entries](const Log& entry) { entries->push_back(entry); });
}

LogCapture::~LogCapture() {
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

}  // namespace quorvex::test

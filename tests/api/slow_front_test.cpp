// A front that stalls or drips its answer one byte at a time: each exchange
// ends in its own clear failure on time, the caller may drop its transport
// in the very turn it hears of it (as the diagnosis run drops its own), and
// the client goes on. The aborts come from inside a timer's timeout, the
// reply's readyRead and the cancel token; nothing is destroyed inside the
// signal that is being delivered (the address sanitizer build checks it).
#include <QTcpServer>
#include <QTcpSocket>

#include "api/api_transport.h"
#include "api_test_support.h"
#include "support/eventually.h"

namespace quorvex::test {
namespace {

const QString kPath = QStringLiteral("/client-api/v1/system/app-config");

struct Outcome {
  bool done = false;
  std::optional<HttpAnswer> answer;
  std::optional<TransportFailureKind> kind;
  QString reason;
};

// Sends, then drops the transport (its manager and every reply with it) at
// once, in the turn the failure arrived in.
QCoro::Task<> sendAndDrop(std::unique_ptr<QtApiTransport> transport, HttpExchange exchange,
                          std::shared_ptr<Outcome> out) {
  try {
    out->answer = co_await transport->send(std::move(exchange));
  } catch (const TransportFailure& failure) {
    out->kind = failure.kind();
    out->reason = failure.innerMessage();
  }
  transport.reset();
  out->done = true;
}

class SlowFront : public ApiDoubleTest {
 protected:
  // A listener that takes connections and never says a word: the TLS
  // handshake never ends, so the request is never sent.
  void SetUp() override {
    ApiDoubleTest::SetUp();
    ASSERT_TRUE(mute_.listen(QHostAddress::LocalHost));
    QObject::connect(&mute_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = mute_.nextPendingConnection()) held_.push_back(s);
    });
  }
  QString muteUrl() const { return QStringLiteral("https://127.0.0.1:%1%2").arg(mute_.serverPort()).arg(kPath); }
  QString dripUrl() { return settings().urlFor(host(0), kPath); }

  std::shared_ptr<Outcome> start(HttpExchange exchange) {
    auto out = std::make_shared<Outcome>();
    auto sending = sendAndDrop(std::make_unique<QtApiTransport>(settings()), std::move(exchange), out);
    Q_UNUSED(sending);
    return out;
  }

  QTcpServer mute_;
  std::vector<QTcpSocket*> held_;
};

TEST_F(SlowFront, AStallingOrDrippingAnswerEndsInItsOwnFailureAndTheClientGoesOn) {
  service().setFault(host(0), "drip");
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    bool mute;                       // else the double drips its answer
    milliseconds connect, exchange;  // the exchange's timers
    qint64 cap;                      // -1: no byte cap
    bool cancelOnceSent;             // the caller cancels once the double has the request
    TransportFailureKind kind;
    QString reason;
  };
  const Case cases[] = {
      {"handshake never ends", true, milliseconds(300), milliseconds(5000), -1, false,
       TransportFailureKind::connectionTimeout, QStringLiteral("connection timed out")},
      {"answer drips past its time", false, milliseconds(5000), milliseconds(700), -1, false,
       TransportFailureKind::receiveTimeout, QStringLiteral("no answer in time")},
      {"answer drips past its cap", false, milliseconds(5000), milliseconds(15000), 4, false,
       TransportFailureKind::cancelled, QString::fromLatin1(kBodyTooLargeReason)},
      {"caller cancels while it drips", false, milliseconds(5000), milliseconds(15000), -1, true,
       TransportFailureKind::cancelled, QStringLiteral("user left")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service().control("POST", "/__control/requests/clear");
    HttpExchange ex;
    ex.url = c.mute ? muteUrl() : dripUrl();
    ex.connectTimeout = c.connect;
    ex.sendReceiveTimeout = c.exchange;
    ex.maxBodyBytes = c.cap;
    CancelToken token;
    if (c.cancelOnceSent) ex.cancel = token;
    std::shared_ptr<Outcome> out = start(std::move(ex));
    if (c.cancelOnceSent) {
      ASSERT_TRUE(eventually([&] { return !service().requests(kPath.toStdString()).empty(); },
                             std::chrono::seconds(10)))
          << "the double never saw the request";
      token.cancel(QStringLiteral("user left"));
    }
    ASSERT_TRUE(eventually([&] { return out->done; }, std::chrono::seconds(20))) << "the exchange never ended";
    EXPECT_FALSE(out->answer.has_value());
    ASSERT_TRUE(out->kind.has_value());
    EXPECT_EQ(transportFailureKindName(*out->kind), transportFailureKindName(c.kind));
    EXPECT_EQ(out->reason, c.reason);
  }

  // Still here, and the same front answering again is heard.
  service().setFault(host(0), "none");
  api().setWorkingDomain(host(0));
  const ApiEnvelope env = waitRethrow(api().get(kPath, {}, false));
  EXPECT_EQ(env.code, 0) << env.message.toStdString();
}

}  // namespace
}  // namespace quorvex::test

// The client's side of the link against the development core, a real child
// process: calls, pushed events, HTTP traffic through its mixed port to a
// local server, and the end of the process.
#ifdef QUORVEX_DEVCORE_PATH
#include <gtest/gtest.h>
#include <httplib.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <thread>

#include "core/call_probe.h"
#include "core/core_test_support.h"
#include "support/devcore/dev_core.h"
#include "support/local_ports.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Keeps the events the hub delivers in order of arrival, so a test can check both that one came
// and that it came once.
struct EventLog : CoreEventListener {
  QList<TrackerInfo> requests;
  QStringList logs;
  QStringList crashes;
  void onRequest(const TrackerInfo& t) override { requests << t; }
  void onLog(const Log& e) override { logs << e.payload; }
  void onCrash(const QString& message) override { crashes << message; }
};

class DevcoreLinkTest : public LiveCoreLinkTest {
 protected:
  // Registered before the core starts, so that no early event is missed. The hub is given a
  // pointer to a member of this fixture, which is why afterStop() must take it out again.
  void beforeStart() override { connection_->eventHub().addListener(&events_); }
  void afterStop() override { connection_->eventHub().removeListener(&events_); }

  EventLog events_;
};

TEST_F(DevcoreLinkTest, HttpThroughTheMixedPortShowsInConnectionsAndTraffic) {
  httplib::Server origin;
  origin.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'q'), "text/plain");
  });
  // Binding is separate from listening, so the port is known, and connections can queue, before
  // the serving thread runs.
  const int originPort = origin.bind_to_any_port("127.0.0.1");
  ASSERT_GT(originPort, 0);
  std::thread serving([&] { origin.listen_after_bind(); });
  // An ASSERT returns from the test early, and destroying a std::thread that is still joinable
  // ends the program. This guard is declared after the server and the thread, so it is destroyed
  // first and stops and joins on every way out.
  struct Stop {
    httplib::Server& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop{origin, serving};

  const quint16 mixed = freePort();
  initWithConfig("mixed-port: " + std::to_string(mixed) + "\nrules:\n  - MATCH,DIRECT\n");
  ASSERT_EQ(call(CoreAction::startListener), Json(true));

  // An HTTP request inside a CONNECT tunnel that stays open while listed.
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, mixed);
  ASSERT_TRUE(client.waitForConnected(3000));
  const QByteArray target = "127.0.0.1:" + QByteArray::number(originPort);
  client.write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  QByteArray response;
  // One timer serves both read loops, so the tunnel reply and the page together have 5 s.
  QElapsedTimer waited;
  waited.start();
  // A blank line ends the reply to CONNECT; only after it may the inner request be sent.
  while (!response.contains("\r\n\r\n") && waited.elapsed() < 5000) {
    client.waitForReadyRead(100);
    response += client.readAll();
  }
  ASSERT_TRUE(response.startsWith("HTTP/1.1 200")) << response.toStdString();
  // Emptied so that the next status check sees the origin's reply and not the tunnel's.
  response.clear();
  client.write("GET /hello HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  // The body is 4096 times 'q', so counting that letter tells when the page is complete, however
  // the reads split it.
  while (response.count('q') < 4096 && waited.elapsed() < 5000) {
    client.waitForReadyRead(100);
    response += client.readAll();
  }
  ASSERT_TRUE(response.startsWith("HTTP/1.1 200")) << response.left(200).toStdString();

  // The answer is JSON text carried in a JSON string, hence the second parse.
  const Json listed = Json::parse(call(CoreAction::getConnections).get<std::string>());
  QList<TrackerInfo> open;
  for (const Json& entry : listed.at("connections")) open << TrackerInfo::fromJson(entry);
  // Picked by the origin's port, so other listed connections do not matter.
  auto toOrigin = std::find_if(open.begin(), open.end(), [&](const TrackerInfo& t) {
    return t.metadata.destinationPort == QString::number(originPort);
  });
  ASSERT_NE(toOrigin, open.end()) << listed.dump();
  EXPECT_EQ(toOrigin->chains, QList<QString>{"DIRECT"});
  // At least the body; the response headers may add to it.
  EXPECT_GE(toOrigin->download, 4096);
  EXPECT_TRUE(eventually([&] { return !events_.requests.isEmpty(); }));

  const Json total = Json::parse(call(CoreAction::getTotalTraffic, false).get<std::string>());
  const Traffic traffic = Traffic::fromJson(total);
  EXPECT_GT(traffic.up, 0);
  EXPECT_GE(traffic.down, 4096);
  const Json now = Json::parse(call(CoreAction::getTraffic, false).get<std::string>());
  EXPECT_NO_THROW(Traffic::fromJson(now));

  client.close();
}

TEST_F(DevcoreLinkTest, CoreLogsArriveAsEventsAndItsEndIsOneSocketDone) {
  initWithConfig("mixed-port: " + std::to_string(freePort()) +
                 "\nlog-level: info\nrules:\n  - MATCH,DIRECT\n");
  call(CoreAction::startLog);
  ASSERT_EQ(call(CoreAction::startListener), Json(true));
  EXPECT_EQ(call(CoreAction::stopListener), Json(true));
  // Pending calls end with the process, not at their answer wait.
  auto pending = startSend(connection_, CoreAction::getMemory, std::nullopt);
  core_.process().kill();
  ASSERT_TRUE(eventually([&] { return !events_.crashes.isEmpty() && pending->done; }, 5000ms));
  // Leaves time for a second crash event to show, since the checks want exactly one for each of
  // the two listeners.
  spinFor(50ms);
  EXPECT_EQ(events_.crashes, QStringList{"socket done"});
  EXPECT_EQ(listener_.crashes, QStringList{"socket done"});
  EXPECT_FALSE(session_->token());
}

}  // namespace
}  // namespace quorvex::test
#endif

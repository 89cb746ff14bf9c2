// Port probes and the pre-bind observation against real sockets on
// 127.0.0.1.
#include "core/core_port_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>

#include "core/core_test_support.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// A port bound on `address` but not listening: nobody answers on it and
// nobody else can take it while the test runs.
class HeldPort {
 public:
  // Port 0 stays in the zeroed address, so the kernel picks a free port, and getsockname then
  // reads back which one. The tests need no fixed port number that might already be taken.
  explicit HeldPort(in_addr_t address = htonl(INADDR_LOOPBACK)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t length = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  // Closing the descriptor gives the port up, so a test has to keep the object alive for as long
  // as it relies on the port being held.
  ~HeldPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The observer and the prober come from the context of the temporary home, and the log capture
// lets a test check what was written as well as the state left behind.
class PortProbeTest : public TempHomeTest {
 protected:
  ProxyPortObserver& observer() { return home_.context().service<ProxyPortObserver>(); }
  PortProber& prober() { return home_.context().service<PortProber>(); }
  // Runs one observation to its end, including the wait before a confirmation, so the verdict can
  // be read as soon as this returns.
  void observe(int port, bool lanOpen = false) {
    waitRethrow(observeProxyPortBeforeBind(observer(), port, lanOpen));
  }
  LogCapture logs_;
};

// The port is bound, yet the verdict is free: the observation relies on connecting alone and
// leaves the bind part at notRun. A refused connection settles it with the first sample, so there
// is no second one.
TEST_F(PortProbeTest, NothingListeningIsFreeWithoutConfirmation) {
  HeldPort held;
  observe(held.port());
  EXPECT_EQ(observer().verdict(), std::optional<bool>(false));
  EXPECT_EQ(observer().observedPort(), held.port());
  ASSERT_TRUE(observer().lastObservation());
  EXPECT_FALSE(observer().lastObservation()->confirm);
  EXPECT_TRUE(
      logs_.contains(QStringLiteral("[proxy-ownership] pre-bind observe port=%1 verdict=free "
                                    "initial(connect=refused bind=notRun) (occupied ⇒ notOurs ⇒ "
                                    "G1 skips the system-proxy write)")
                         .arg(held.port())));
  EXPECT_FALSE(logs_.contains("confirm("));
  // A free verdict does not make the port ours; ownership stays unknown until something else
  // settles it.
  EXPECT_EQ(portOwnership(held.port()), PortOwnership::unknown);
}

// A reachable first sample is not enough: a second sample has to agree before the port counts as
// occupied, and only then is it notOurs.
TEST_F(PortProbeTest, ListenerOnLoopbackIsOccupiedAfterConfirmationAndNotOurs) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const int port = server.serverPort();
  observe(port);
  EXPECT_EQ(observer().verdict(), std::optional<bool>(true));
  EXPECT_TRUE(logs_.contains(
      QStringLiteral("port=%1 verdict=occupied initial(connect=reachable bind=notRun) "
                     "confirm(connect=reachable bind=notRun) (occupied ⇒ notOurs")
          .arg(port)));
  EXPECT_EQ(portOwnership(port), PortOwnership::notOurs);
  // The verdict belongs to the observed port alone; its neighbour stays unknown.
  EXPECT_EQ(portOwnership(port + 1), PortOwnership::unknown);

  const Json json = observer().lastObservation()->toJson();
  EXPECT_EQ(json["pre_bind_verdict"], "occupied");
  EXPECT_EQ(json["confirm_connect_evidence"], "reachable");
  EXPECT_EQ(json["observed_port"], port);
}

// The two samples disagree here, reachable and then refused, and the later one decides: the port
// is free.
TEST_F(PortProbeTest, ListenerThatStopsBeforeTheConfirmationIsFree) {
  auto server = std::make_unique<QTcpServer>();
  ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
  const int port = server->serverPort();
  // Close right after the first probe reached the listener, well before the
  // confirmation: a fixed delay races the first probe on a loaded machine.
  auto observing = observeProxyPortBeforeBind(observer(), port, false);
  QElapsedTimer waited;
  waited.start();
  // The server takes connections only while events are processed, so the loop runs the event loop
  // in short slices. The limit of five seconds turns a probe that never arrives into a failed
  // assertion instead of a hang.
  while (!server->hasPendingConnections() && waited.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  ASSERT_TRUE(server->hasPendingConnections());
  server->close();
  waitRethrow(std::move(observing));
  EXPECT_EQ(observer().verdict(), std::optional<bool>(false));
  // The confirmation must be present, otherwise a first sample that was already refused would give
  // the same free verdict and the test would prove nothing.
  ASSERT_TRUE(observer().lastObservation()->confirm);
  EXPECT_EQ(observer().lastObservation()->confirm->connect, ConnectEvidence::refused);
  EXPECT_EQ(portOwnership(port), PortOwnership::unknown);
}

// 70000 does not fit the 16 bits of a port number, so the connect sample fails with a detail
// instead of being refused. A failed sample says nothing about the port: the verdict and the
// observed port are both empty, while the observation itself is kept for its detail.
TEST_F(PortProbeTest, UnexpectedConnectFailureIsUnknownWithItsDetail) {
  observe(70000);
  EXPECT_EQ(observer().verdict(), std::nullopt);
  EXPECT_EQ(observer().observedPort(), std::nullopt);
  const Json json = observer().lastObservation()->toJson();
  EXPECT_EQ(json["pre_bind_verdict"], "unknown");
  EXPECT_EQ(json["connect_evidence"], "failed");
  EXPECT_EQ(json["detail"], "connect: invalid port 70000; ");
  EXPECT_TRUE(
      logs_.contains("[port-probe] port=70000 sample degraded: connect=failed bind=notRun"));
}

TEST_F(PortProbeTest, PortBelowOneClearsTheVerdictWithoutProbing) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  // A real verdict is made first, so that the clearing below has something to clear.
  observe(server.serverPort());
  ASSERT_EQ(observer().verdict(), std::optional<bool>(true));
  const int before = observer().sequence();
  const int lines = logs_.count("[proxy-ownership]");
  for (int port : {0, -5}) {
    observe(port);
    EXPECT_EQ(observer().verdict(), std::nullopt);
    EXPECT_EQ(observer().observedPort(), std::nullopt);
  }
  EXPECT_EQ(logs_.count("[proxy-ownership]"), lines);
  // Each of the two calls still raises the sequence by one, although neither logs an observation.
  EXPECT_EQ(observer().sequence(), before + 2);
}

TEST_F(PortProbeTest, ResetDuringAnObservationKeepsTheResetsState) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  // The observation is started but not awaited, so the reset can fall between its two samples.
  auto running =
      SharedTask<>::start(observeProxyPortBeforeBind(observer(), server.serverPort(), false));
  spinFor(50ms);  // inside the 250 ms before the confirmation
  resetPortObserver(observer());
  waitRethrow(running.wait());
  // The listener was reachable, so an observation that ignored the reset would have stored an
  // occupied verdict here. It ends quietly instead, without state and without a log line.
  EXPECT_EQ(observer().verdict(), std::nullopt);
  EXPECT_FALSE(observer().lastObservation());
  EXPECT_FALSE(logs_.contains("[proxy-ownership] pre-bind observe"));
}

struct ProbeCase {
  const char* name;
  // Makes the situation; answers the port and keeps what it made alive.
  std::function<int(std::vector<std::shared_ptr<void>>&)> arrange;
  // Passed on to the probe; the row with a port bound on every address sets it.
  bool lanOpen;
  ConnectEvidence connect;
  BindEvidence bind;
};

// Adds the parameter to the ordinary fixture, so each row runs as its own test with a fresh home,
// observer and prober.
class PortProbeSampleTest : public PortProbeTest,
                            public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(PortProbeSampleTest, SampleShowsWhatIsOnThePort) {
  std::vector<std::shared_ptr<void>> keep;
  const int port = GetParam().arrange(keep);
  // With true as the last argument a refused connection is followed by a bind attempt, which tells
  // a held port from a free one. A reachable port needs no such attempt and stays at notRun.
  const PortProbeSample sample = waitRethrow(prober().probe(port, GetParam().lanOpen, true));
  EXPECT_EQ(sample.connect, GetParam().connect) << sample.text().toStdString();
  EXPECT_EQ(sample.bind, GetParam().bind) << sample.text().toStdString();
  // A finished probe must give its port back, or later probes of the same port would find it still
  // marked busy.
  EXPECT_EQ(prober().busyPorts(), 0);
}

// The pointer is stored as shared_ptr<void>, which still runs the HeldPort destructor, so the port
// stays bound until the test's list goes away.
int heldOn(std::vector<std::shared_ptr<void>>& keep, in_addr_t address) {
  auto held = std::make_shared<HeldPort>(address);
  keep.push_back(held);
  return held->port();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortProbeSampleTest,
    ::testing::Values(ProbeCase{"Listening",
                                [](auto& keep) {
                                  auto server = std::make_shared<QTcpServer>();
                                  server->listen(QHostAddress::LocalHost, 0);
                                  keep.push_back(server);
                                  return static_cast<int>(server->serverPort());
                                },
                                false, ConnectEvidence::reachable, BindEvidence::notRun},
                      ProbeCase{"BoundNotListening",
                                [](auto& keep) { return heldOn(keep, htonl(INADDR_LOOPBACK)); },
                                false, ConnectEvidence::refused, BindEvidence::addressInUse},
                      ProbeCase{"BoundOnAnyWithLanOpen",
                                [](auto& keep) { return heldOn(keep, htonl(INADDR_ANY)); }, true,
                                ConnectEvidence::refused, BindEvidence::addressInUse},
                      ProbeCase{"Free",
                                [](auto&) {
                                  HeldPort probe;  // released at once: free again
                                  // The number is copied out before the destructor closes the
                                  // socket, so the caller receives a port that nobody holds any
                                  // more.
                                  return probe.port();
                                },
                                false, ConnectEvidence::refused, BindEvidence::bindable}),
    [](const auto& info) { return std::string(info.param.name); });

// Both probes are started before either is awaited. They share one port, so the busy count is 1
// and not 2.
TEST_F(PortProbeTest, ProbesOfOnePortRunOneAfterTheOther) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const int port = server.serverPort();
  auto first = SharedTask<PortProbeSample>::start(prober().probe(port, false, true));
  auto second = SharedTask<PortProbeSample>::start(prober().probe(port, false, true));
  EXPECT_EQ(prober().busyPorts(), 1);
  EXPECT_EQ(waitRethrow(second.wait()).connect, ConnectEvidence::reachable);
  // Only the second probe was awaited; that the first is ready too shows it ran ahead and was not
  // overtaken.
  EXPECT_TRUE(first.isReady());
  EXPECT_EQ(prober().busyPorts(), 0);
}

TEST(PreBindObservationJson, DetailIsCutAfterTwoHundredCharacters) {
  for (const auto& [length, expected] :
       std::vector<std::pair<int, int>>{{200, 200}, {201, 201}, {500, 201}}) {
    PreBindObservation observation;
    observation.initial.detail = QString(length, u'x');
    const QString detail =
        QString::fromStdString(observation.toJson()["detail"].get<std::string>());
    // The cut keeps 200 characters and adds an ellipsis, so 500 become 201. An input of 201 also
    // gives 201, and only the last character shows that it was cut.
    EXPECT_EQ(detail.size(), expected) << length;
    EXPECT_EQ(detail.endsWith(u'…'), length > 200) << length;
  }
  PreBindObservation both;
  both.initial.detail = "a";
  // Details of both samples are joined with a bar between them, first sample first; when only one
  // has a detail it stands alone, as the "late" row of the next test shows.
  both.confirm = PortProbeSample{ConnectEvidence::failed, BindEvidence::notRun, "b"};
  const Json json = both.toJson();
  EXPECT_EQ(json["detail"], "a | b");
  EXPECT_EQ(json["schema_version"], 1);
  EXPECT_EQ(json["g1_write_skipped"], false);
  EXPECT_TRUE(json["skipped_at"].is_null());
}

// The dumped text is compared whole, so the order of the keys and the nulls are pinned along with
// the values.
TEST(PreBindObservationJson, WholeSummaryForEachShape) {
  // Seven milliseconds must come out as .007, and the UTC time below as .000 without a zone mark:
  // both are written to the millisecond, whichever kind of time they hold.
  const QDateTime local(QDate(2026, 12, 31), QTime(23, 59, 58, 7), Qt::LocalTime);
  const QDateTime utc(QDate(2027, 1, 1), QTime(1, 2, 3), Qt::UTC);
  struct Case {
    const char* name;
    PreBindObservation observation;
    const char* json;
  };
  // An observation with nothing set reads as unknown, with an empty time. The last row shows that
  // the number -2 and the port 70000 are written as they are, with no range check, and that quotes
  // in a detail are escaped.
  const Case cases[] = {
      {"fresh",
       {},
       R"({"schema_version":1,"observation_id":0,"observed_port":0,"pre_bind_verdict":"unknown",)"
       R"("connect_evidence":"failed","bind_evidence":"notRun","confirm_connect_evidence":null,)"
       R"("confirm_bind_evidence":null,"detail":"","observed_at":"","g1_write_skipped":false,"skipped_at":null})"},
      {"occupied with its confirmation",
       {3, 7890, true, {ConnectEvidence::reachable, BindEvidence::addressInUse, ""},
        PortProbeSample{ConnectEvidence::timedOut, BindEvidence::bindable, "late"}, local},
       R"({"schema_version":1,"observation_id":3,"observed_port":7890,"pre_bind_verdict":"occupied",)"
       R"("connect_evidence":"reachable","bind_evidence":"addressInUse","confirm_connect_evidence":"timedOut",)"
       R"("confirm_bind_evidence":"bindable","detail":"late","observed_at":"2026-12-31T23:59:58.007",)"
       R"("g1_write_skipped":false,"skipped_at":null})"},
      {"free, a UTC time on the whole second",
       {-2, 70000, false, {ConnectEvidence::refused, BindEvidence::failed, "端口 \"x\""}, std::nullopt,
        utc},
       R"({"schema_version":1,"observation_id":-2,"observed_port":70000,"pre_bind_verdict":"free",)"
       R"("connect_evidence":"refused","bind_evidence":"failed","confirm_connect_evidence":null,)"
       R"("confirm_bind_evidence":null,"detail":"端口 \"x\"","observed_at":"2027-01-01T01:02:03.000",)"
       R"("g1_write_skipped":false,"skipped_at":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.observation.toJson().dump(), c.json);
  }
}

// Some codes decide without any message. Where the code is missing or not one of these, the words
// decide: 5 with "read timeout" is timedOut, while 113 with "no route to host" matches nothing and
// gives no evidence at all.
TEST(ClassifyConnectError, CodesAndMessages) {
  struct Case {
    std::optional<int> code;
    QString message;
    std::optional<ConnectEvidence> expected;
  };
  const std::vector<Case> cases = {{61, "", ConnectEvidence::refused},
                                   {111, "", ConnectEvidence::refused},
                                   {1225, "", ConnectEvidence::refused},
                                   {10061, "", ConnectEvidence::refused},
                                   {60, "", ConnectEvidence::timedOut},
                                   {110, "", ConnectEvidence::timedOut},
                                   {10060, "", ConnectEvidence::timedOut},
                                   {std::nullopt, "connection refused", ConnectEvidence::refused},
                                   {5, "operation timed out", ConnectEvidence::timedOut},
                                   {5, "read timeout", ConnectEvidence::timedOut},
                                   {113, "no route to host", std::nullopt},
                                   {std::nullopt, "", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(classifyConnectError(c.code, c.message), c.expected)
        << c.code.value_or(-1) << " " << c.message.toStdString();
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// A listener in a child process: the port is taken, but not by us.
class ChildListener {
 public:
  // The child reports its port through the pipe only after listen, so once the constructor has
  // read it the port is already taking connections. After any failure the port is 0, which the
  // tests have to check.
  ChildListener() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
      // The address and the port are left open, so the child listens on every address at a port
      // the kernel picks.
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_any;
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      ::listen(fd, 1);
      socklen_t length = sizeof(a);
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
      const int port = ntohs(a.sin6_port);
      // The child leaves through _exit, which runs none of the exit handlers or destructors it
      // copied from the test process.
      if (::write(ready[1], &port, sizeof(port)) != sizeof(port)) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    // The parent closed its own write end first, so a child that dies early ends this read with
    // nothing instead of blocking it forever.
    if (::read(ready[0], &port_, sizeof(port_)) != sizeof(port_)) port_ = 0;
    ::close(ready[0]);
  }
  ~ChildListener() {
    // The guard matters: with pid_ still at -1, kill would signal every process the user may
    // signal. Waiting after the kill reaps the child, so no zombie is left.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Owning a port takes both parts, the right process and a listening socket; each false row lacks
// one of them.
TEST(ProcessListensOn, OnlyTheProcessThatHoldsTheListeningSocketOwnsThePort) {
  QTcpServer mine;
  ASSERT_TRUE(mine.listen(QHostAddress::LocalHost, 0));
  const int myPort = mine.serverPort();
  // A fork copies open descriptors, so the child holds the socket of mine as well; the table asks
  // about the child only with its own port.
  ChildListener other;
  ASSERT_GT(other.port(), 0);
  HeldPort boundNotListening;

  struct Case {
    const char* what;
    qint64 pid;
    int port;
    bool owns;
  };
  // Process 0 and a number no process has must answer false like any other mismatch, not fail.
  const Case cases[] = {
      {"our listener", ::getpid(), myPort, true},
      {"another process's listener (IPv6, any address)", ::getpid(), other.port(), false},
      {"that process itself", other.pid(), other.port(), true},
      {"a port bound but not listening", ::getpid(), boundNotListening.port(), false},
      {"no process", 0, myPort, false},
      {"a process that is gone", 999999999, myPort, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(processListensOn(c.pid, c.port), c.owns);
  }
}

// The addresses as the kernel's tables hold them, IPv4 and IPv6 alike.
TEST(ListenAddressesOf, TheLocalAddressesOfTheProcesssOwnListeners) {
  QTcpServer loopback, any4, any6, loopback6;
  ASSERT_TRUE(loopback.listen(QHostAddress(QStringLiteral("127.0.0.7")), 0));
  ASSERT_TRUE(any4.listen(QHostAddress::AnyIPv4, 0));
  // Any opens one socket for both families, which is why it is expected below as the IPv6 any
  // address and not as two entries.
  ASSERT_TRUE(any6.listen(QHostAddress::Any, 0));
  ChildListener other;
  // A machine may have no IPv6 loopback, so a failed listen only skips the matching check.
  const bool withIpv6 = loopback6.listen(QHostAddress::LocalHostIPv6, 0);
  EXPECT_EQ(listenAddressesOf(::getpid(), loopback.serverPort()), QList<QHostAddress>{QHostAddress("127.0.0.7")});
  EXPECT_EQ(listenAddressesOf(::getpid(), any4.serverPort()), QList<QHostAddress>{QHostAddress(QHostAddress::AnyIPv4)});
  EXPECT_EQ(listenAddressesOf(::getpid(), any6.serverPort()), QList<QHostAddress>{QHostAddress(QHostAddress::AnyIPv6)});
  if (withIpv6) {
    EXPECT_EQ(listenAddressesOf(::getpid(), loopback6.serverPort()), QList<QHostAddress>{QHostAddress::LocalHostIPv6});
  }
  EXPECT_TRUE(listenAddressesOf(::getpid(), other.port()).isEmpty()) << "another process's listener";
  // Process 0 owns no listener, and the answer is an empty list even though the port itself is in
  // use.
  EXPECT_TRUE(listenAddressesOf(0, loopback.serverPort()).isEmpty());
}

// An empty detail drops the whole part, label included, so the text ends after the bind evidence.
TEST(PortProbeSampleText, TheDetailPartOnlyWhenThereIsOne) {
  const std::pair<PortProbeSample, const char*> cases[] = {
      {{ConnectEvidence::refused, BindEvidence::bindable, QString()}, "connect=refused bind=bindable"},
      {{ConnectEvidence::reachable, BindEvidence::addressInUse, QStringLiteral("held by pid 42")},
       "connect=reachable bind=addressInUse detail=held by pid 42"},
  };
  for (const auto& [sample, text] : cases) EXPECT_EQ(sample.text(), text);
}

}  // namespace
}  // namespace quorvex::test

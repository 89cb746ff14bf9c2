// Delay tests and the mixed port against real local servers: an HTTP origin
// (cpp-httplib on a thread) and a second core whose mixed port serves as a
// SOCKS5 upstream node.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <thread>

#include "core_harness.h"
#include "local_origin.h"

namespace devcore::test {
namespace {

// Writes the request and reads until the far end closes or the wait ends.
QByteArray exchange(quint16 port, const QByteArray& request, int timeoutMs = 5000) {
  // Returns whatever arrived, which may be a partial answer, and nothing when the connection
  // fails. An answer on a connection that the far end keeps open costs the full wait, so callers
  // that expect no close pay timeoutMs.
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, port);
  if (!s.waitForConnected(timeoutMs)) return {};
  s.write(request);
  QByteArray out;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs && s.state() == QAbstractSocket::ConnectedState) {
    if (s.waitForReadyRead(100)) out += s.readAll();
  }
  // Bytes that came in together with the close are still in the socket's buffer after the loop has
  // ended, so they are collected here.
  return out + s.readAll();
}

// May return fewer than n bytes when the time runs out, so callers check the length or compare the
// content. Bytes beyond n stay in the socket for the next read.
QByteArray readExactly(QTcpSocket& s, int n, int timeoutMs = 5000) {
  QByteArray out;
  QElapsedTimer t;
  t.start();
  while (out.size() < n && t.elapsed() < timeoutMs) {
    // waitForReadyRead waits for new data, so it is skipped while earlier bytes are still
    // buffered; otherwise a reply that came in one piece would cost an extra wait.
    if (s.bytesAvailable() == 0) s.waitForReadyRead(100);
    out += s.read(n - out.size());
  }
  return out;
}

// SOCKS5 CONNECT to host:port through the mixed port; returns the reply code.
int socksConnect(QTcpSocket& s, quint16 mixedPort, const QByteArray& host, quint16 port) {
  // Negative results tell where the exchange broke off: -1 no connection, -2 greeting not
  // accepted, -3 reply shorter than two bytes. They cannot be mistaken for a reply code, which is
  // 0 to 255. On success the socket stays connected and carries the tunnel.
  s.connectToHost(QHostAddress::LocalHost, mixedPort);
  if (!s.waitForConnected(3000)) return -1;
  // Version 5, one method offered, no authentication. The explicit lengths here and below are
  // needed because the bytes contain NUL, at which a plain C string would end.
  s.write(QByteArray("\x05\x01\x00", 3));
  if (readExactly(s, 2) != QByteArray("\x05\x00", 2)) return -2;
  QByteArray req("\x05\x01\x00\x03", 4);
  // Address type 3 is a domain name with a one-byte length in front, so the host may have at most
  // 255 bytes. The name goes to the proxy unresolved, which lets its domain rules match.
  req += static_cast<char>(host.size());
  req += host;
  // The port goes out high byte first: 80 becomes 0x00 0x50.
  req += static_cast<char>(port >> 8);
  req += static_cast<char>(port & 0xff);
  s.write(req);
  // Ten bytes are a reply with an IPv4 bound address: four of header, four of address, two of
  // port. Reading them here keeps them out of the tunnelled data that follows.
  QByteArray reply = readExactly(s, 10);
  return reply.size() >= 2 ? static_cast<unsigned char>(reply[1]) : -3;
}

// A proxy that sends all its traffic straight on; it fits the cores that play an upstream node and
// the one that competes for a port.
std::string directConfig(quint16 mixedPort) {
  return "mixed-port: " + std::to_string(mixedPort) + "\nrules:\n  - MATCH,DIRECT\n";
}

// Gives each test a fresh origin, a refusing port and an upstream core that is already listening.
// The core under test is created in the test body, so it is gone before these are torn down.
class DevcoreNetwork : public ::testing::Test {
 protected:
  // A failed assertion here makes googletest skip the test body, so tests may rely on the upstream
  // node being up.
  void SetUp() override {
    upstreamPort_ = freePort();
    ASSERT_TRUE(upstream_.startInitialized(directConfig(upstreamPort_)));
    ASSERT_EQ(upstream_.ask("startListener"), true);
  }

  std::string config(quint16 mixedPort) const {
    const quint16 closed = refusing_.port();
    return "mixed-port: " + std::to_string(mixedPort) +
           "\nlog-level: info\nproxies:\n"
           "  - {name: S, type: socks5, server: 127.0.0.1, port: " +
           std::to_string(upstreamPort_) +
           "}\n"
           "  - {name: Dead, type: socks5, server: 127.0.0.1, port: " +
           std::to_string(closed) +
           "}\n"
           "  - {name: V, type: vmess, server: 127.0.0.1, port: " +
           std::to_string(origin_.port()) +
           ", uuid: x}\n"
           "  - {name: Far, type: vmess, server: 127.0.0.1, port: " +
           std::to_string(closed) +
           ", uuid: x}\n"
           "proxy-groups:\n"
           "  - {name: Proxy, type: select, proxies: [S, Dead, V]}\n"
           "rules:\n"
           "  - DOMAIN,blocked.test,REJECT\n"
           "  - DOMAIN,localhost,Proxy\n"
           "  - DOMAIN-KEYWORD,unsupported,V\n"
           "  - IP-CIDR,127.0.0.0/8,DIRECT\n"
           "  - MATCH,DIRECT\n";
  }

  Origin origin_;
  RefusingPort refusing_;
  CoreHarness upstream_;
  quint16 upstreamPort_ = 0;
};

TEST_F(DevcoreNetwork, DelayTestsMeasureRealRequests) {
  CoreHarness core;
  ASSERT_TRUE(core.startInitialized(config(freePort())));
  struct Case {
    const char* proxy;
    std::string url;
    int timeout;
    bool expectMeasured;
  };
  // The failures differ in kind: a refusing node, a late answer, a refusing destination, the
  // REJECT policy and an unknown name. They must all end in -1 instead of an error or silence.
  const std::vector<Case> cases = {
      {"DIRECT", origin_.url("/gen204"), 5000, true},
      {"S", origin_.url("/gen204"), 5000, true},      // through the socks5 upstream
      {"Proxy", origin_.url("/gen204"), 5000, true},  // the group's current member, S
      {"Dead", origin_.url("/gen204"), 5000, false},  // upstream refuses connections
      {"V", origin_.url("/gen204"), 5000, true},      // TCP connect to the node stands in
      {"Far", origin_.url("/gen204"), 5000, false},
      {"DIRECT", origin_.url("/slow"), 500, false},  // answers after the time-out
      {"DIRECT", "http://127.0.0.1:" + std::to_string(refusing_.port()) + "/", 2000, false},
      {"REJECT", origin_.url("/gen204"), 5000, false},
      {"NoSuchNode", origin_.url("/gen204"), 5000, false},
  };
  for (const auto& c : cases) {
    json params = {{"proxy-name", c.proxy}, {"timeout", c.timeout}, {"test-url", c.url}};
    QElapsedTimer t;
    t.start();
    // The result's data is itself JSON text, hence the second parse. The 8 s wait is longer than
    // the longest time-out in the table, so the core's own verdict arrives first.
    const json answer =
        json::parse(core.ask("asyncTestDelay", params.dump(), 8000).get<std::string>());
    EXPECT_EQ(answer["name"], c.proxy);
    EXPECT_EQ(answer["url"], c.url);
    if (c.expectMeasured) {
      EXPECT_GT(answer["value"].get<int>(), 0) << c.proxy << " " << c.url;
    } else {
      EXPECT_EQ(answer["value"], -1) << c.proxy << " " << c.url;
    }
    // The slack of 1.5 s still proves the cut-off: with a 500 ms time-out the answer must come
    // within 2000 ms, sooner than /slow can reply.
    EXPECT_LT(t.elapsed(), c.timeout + 1500) << c.proxy << " answers within its time-out";
  }
  // Counted at the upstream core, so a test that bypassed the node would leave this at zero.
  const json upstreamTotal =
      json::parse(upstream_.ask("getTotalTraffic", false).get<std::string>());
  EXPECT_GT(upstreamTotal["up"].get<long long>(), 0) << "the socks5 node really carried the test";
  const json history = core.ask("getProxies")["proxies"]["S"]["history"];
  ASSERT_FALSE(history.empty());
  EXPECT_GT(history.back()["delay"].get<int>(), 0);
  EXPECT_EQ(core.ask("getProxies")["proxies"]["Dead"]["alive"], false);
}

TEST_F(DevcoreNetwork, MixedPortCarriesHttpAndSocksAndTracksThem) {
  const quint16 mixed = freePort();
  CoreHarness core;
  ASSERT_TRUE(core.startInitialized(config(mixed)));
  // Log events are asked for before any traffic, so the line about the first request is not
  // missed.
  core.ask("startLog");
  ASSERT_EQ(core.ask("startListener"), true);

  // HTTP proxy, absolute URI.
  const QByteArray viaHttp =
      exchange(mixed, "GET " + QByteArray::fromStdString(origin_.url("/hello")) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Connection: keep-alive\r\n\r\n");
  EXPECT_TRUE(viaHttp.startsWith("HTTP/1.1 200")) << viaHttp.toStdString();
  EXPECT_TRUE(viaHttp.contains("hello world"));
  auto request = core.waitEvent("request");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->at("data")["metadata"]["type"], "HTTP");
  // The rule is reported by its type name, IPCIDR, not by the configuration's spelling IP-CIDR;
  // its argument comes separately as rulePayload.
  EXPECT_EQ(request->at("data")["rule"], "IPCIDR");
  EXPECT_EQ(request->at("data")["rulePayload"], "127.0.0.0/8");
  bool tcpLogged = false;
  // Other log lines may come first, so they are skipped until one mentions [TCP]; the loop gives
  // up once 2 s pass without a log event.
  while (auto log = core.waitEvent("log", 2000)) {
    if (log->at("data")["Payload"].get<std::string>().find("[TCP]") != std::string::npos) {
      tcpLogged = true;
      break;
    }
  }
  EXPECT_TRUE(tcpLogged);

  // SOCKS5 to a domain that the rules send through the Proxy group (node S).
  QTcpSocket socks;
  ASSERT_EQ(socksConnect(socks, mixed, "localhost", static_cast<quint16>(origin_.port())), 0);
  // A CONNECT tunnel held open while the connections are listed.
  QTcpSocket tunnel;
  tunnel.connectToHost(QHostAddress::LocalHost, mixed);
  ASSERT_TRUE(tunnel.waitForConnected(3000));
  tunnel.write("CONNECT 127.0.0.1:" + QByteArray::number(origin_.port()) + " HTTP/1.1\r\n\r\n");
  // Just the start of the answer is compared; readExactly hands back what it has if fewer than 39
  // bytes come.
  ASSERT_TRUE(readExactly(tunnel, 39).startsWith("HTTP/1.1 200"));

  const json listed = json::parse(core.ask("getConnections").get<std::string>());
  // The earlier HTTP request is not counted, since its socket was destroyed when exchange
  // returned. The SOCKS and CONNECT sockets are still open, which makes two.
  ASSERT_EQ(listed["connections"].size(), 2u) << listed.dump();
  std::map<std::string, json> byType;
  // Keyed by inbound type so that the checks do not depend on the order of the list. The presence
  // check comes before the lookups because operator[] would add a null entry for a missing type.
  for (const auto& c : listed["connections"]) byType[c["metadata"]["type"]] = c;
  ASSERT_TRUE(byType.count("Socks5") && byType.count("HTTPS"));
  const json& viaNode = byType["Socks5"];
  EXPECT_EQ(viaNode["metadata"]["host"], "localhost");
  EXPECT_EQ(viaNode["metadata"]["destinationPort"], std::to_string(origin_.port()));
  EXPECT_EQ(viaNode["metadata"]["network"], "tcp");
  // The chain starts at the node that carries the connection and ends at the group the rule named.
  EXPECT_EQ(viaNode["chains"], json({"S", "Proxy"}));
  EXPECT_EQ(viaNode["rule"], "Domain");
  EXPECT_EQ(byType["HTTPS"]["chains"], json({"DIRECT"}));
  EXPECT_FALSE(byType["HTTPS"]["start"].get<std::string>().empty());
  const json upstreamConns = json::parse(upstream_.ask("getConnections").get<std::string>());
  EXPECT_EQ(upstreamConns["connections"].size(), 1u) << "the node's own port carries it";

  socks.write("GET /hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  QByteArray viaSocks;
  QElapsedTimer t;
  t.start();
  while (!viaSocks.contains("hello world") && t.elapsed() < 5000) {
    socks.waitForReadyRead(100);
    viaSocks += socks.readAll();
  }
  EXPECT_TRUE(viaSocks.contains("hello world"));

  // Closing every connection ends the open tunnel.
  EXPECT_EQ(core.ask("closeConnections"), true);
  t.restart();
  // waitForDisconnected lets the socket notice the far end's close; the loop repeats short waits
  // up to 3 s in all.
  while (tunnel.state() == QAbstractSocket::ConnectedState && t.elapsed() < 3000) {
    tunnel.waitForDisconnected(100);
  }
  EXPECT_NE(tunnel.state(), QAbstractSocket::ConnectedState);
  EXPECT_TRUE(json::parse(core.ask("getConnections").get<std::string>())["connections"].empty());

  const json total = json::parse(core.ask("getTotalTraffic", false).get<std::string>());
  EXPECT_GT(total["up"].get<long long>(), 0);
  // What the test itself received is a lower bound, as other bytes may be counted too.
  EXPECT_GE(total["down"].get<long long>(), viaHttp.size() + viaSocks.size());
  // With true the count leaves out DIRECT. The plain HTTP answer went DIRECT and the SOCKS one
  // through S, so this must be above zero yet below the total.
  const json proxiedOnly = json::parse(core.ask("getTotalTraffic", true).get<std::string>());
  EXPECT_GT(proxiedOnly["down"].get<long long>(), 0);
  EXPECT_LT(proxiedOnly["down"].get<long long>(), total["down"].get<long long>())
      << "DIRECT traffic left out";
  core.ask("resetTraffic");
  EXPECT_EQ(json::parse(core.ask("getTotalTraffic", false).get<std::string>())["down"], 0);
}

TEST_F(DevcoreNetwork, RejectedAndUnsupportedRoutesAndListenerLifecycle) {
  const quint16 mixed = freePort();
  CoreHarness core;
  ASSERT_TRUE(core.startInitialized(config(mixed)));
  ASSERT_EQ(core.ask("startListener"), true);

  QTcpSocket rejected;
  EXPECT_EQ(socksConnect(rejected, mixed, "blocked.test", 80), 2) << "not allowed by the rules";
  const QByteArray viaHttp =
      exchange(mixed, "GET http://blocked.test/ HTTP/1.1\r\nHost: blocked.test\r\n\r\n", 2000);
  EXPECT_FALSE(viaHttp.contains("200"));
  QTcpSocket unsupported;
  // The name matches the DOMAIN-KEYWORD rule and so goes to V. Reply 5 sets a node that cannot
  // carry the traffic apart from the 2 given for a rule's refusal.
  EXPECT_EQ(socksConnect(unsupported, mixed, "unsupported.test", 80), 5)
      << "a vmess node cannot carry traffic here";
  EXPECT_TRUE(json::parse(core.ask("getConnections").get<std::string>())["connections"].empty());

  // Another listener on the same port cannot bind.
  CoreHarness second;
  // Setting up with a taken port succeeds; the conflict shows when the listener is started, and it
  // is reported as false.
  ASSERT_TRUE(second.startInitialized(directConfig(mixed)));
  EXPECT_EQ(second.ask("startListener"), false);

  EXPECT_EQ(core.ask("stopListener"), true);
  QTcpSocket after;
  after.connectToHost(QHostAddress::LocalHost, mixed);
  EXPECT_FALSE(after.waitForConnected(1000));

  // A new port from updateConfig takes effect on the next start.
  const quint16 moved = freePort();
  // An empty answer means the update was accepted. Direct mode also bypasses the rules, so the
  // request below tests the new port alone.
  EXPECT_EQ(core.ask("updateConfig", json{{"mixed-port", moved}, {"mode", "direct"}}.dump()), "");
  ASSERT_EQ(core.ask("startListener"), true);
  const QByteArray direct =
      exchange(moved, "GET " + QByteArray::fromStdString(origin_.url("/hello")) +
                          " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(direct.contains("hello world"));
  EXPECT_NE(core.ask("updateConfig", json{{"mode", "sideways"}}.dump()), "");
}

}  // namespace
}  // namespace devcore::test

namespace devcore::test {
namespace {

// The chained exit: a node whose own connection goes through another node
// (dialer-proxy), so traffic leaves entry → exit → origin, and the exit's
// delay test measures the whole chain.
TEST_F(DevcoreNetwork, ADialerProxyChainsTheExitBehindTheEntry) {
  // Three cores are in play: upstream_ as the entry, this one as the exit, and the one under test,
  // which knows both as socks5 nodes.
  CoreHarness exit;
  const quint16 exitPort = freePort();
  ASSERT_TRUE(exit.startInitialized(directConfig(exitPort)));
  ASSERT_EQ(exit.ask("startListener"), true);
  const quint16 mixed = freePort();
  // Exit names the group Chain as its dialer, not the node Entry, so the chain is resolved through
  // a group's choice. Loop names itself, which is the shortest possible cycle.
  const std::string chained =
      "mixed-port: " + std::to_string(mixed) + "\nproxies:\n"
      "  - {name: Entry, type: socks5, server: 127.0.0.1, port: " + std::to_string(upstreamPort_) + "}\n"
      "  - {name: Exit, type: socks5, server: 127.0.0.1, port: " + std::to_string(exitPort) +
      ", dialer-proxy: Chain}\n"
      "  - {name: Loop, type: socks5, server: 127.0.0.1, port: " + std::to_string(exitPort) +
      ", dialer-proxy: Loop}\n"
      "proxy-groups:\n"
      "  - {name: Chain, type: select, proxies: [Entry]}\n"
      "  - {name: Main, type: select, proxies: [Exit, Entry]}\n"
      "rules:\n  - DOMAIN,loop.test,Loop\n  - MATCH,Main\n";
  CoreHarness core;
  ASSERT_TRUE(core.startInitialized(chained));
  ASSERT_EQ(core.ask("startListener"), true);

  const json delay = json::parse(
      core.ask("asyncTestDelay", json({{"proxy-name", "Exit"}, {"timeout", 5000}, {"test-url", origin_.url("/gen204")}}).dump(),
               8000)
          .get<std::string>());
  EXPECT_GT(delay["value"].get<int>(), 0);

  QTcpSocket socks;
  ASSERT_EQ(socksConnect(socks, mixed, "localhost", static_cast<quint16>(origin_.port())), 0);
  // The entry carries a connection to the exit, not to the origin.
  const json atEntry = json::parse(upstream_.ask("getConnections").get<std::string>());
  // One connection at each hop, each with a different destination: the entry sees the exit's port,
  // the exit sees the origin's. An unchained exit would leave the entry's list empty.
  ASSERT_EQ(atEntry["connections"].size(), 1u) << atEntry.dump();
  EXPECT_EQ(atEntry["connections"][0]["metadata"]["destinationPort"], std::to_string(exitPort));
  const json atExit = json::parse(exit.ask("getConnections").get<std::string>());
  ASSERT_EQ(atExit["connections"].size(), 1u) << atExit.dump();
  EXPECT_EQ(atExit["connections"][0]["metadata"]["destinationPort"], std::to_string(origin_.port()));

  socks.write("GET /hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  QByteArray answer;
  QElapsedTimer t;
  t.start();
  while (!answer.contains("hello world") && t.elapsed() < 5000) {
    socks.waitForReadyRead(100);
    answer += socks.readAll();
  }
  EXPECT_TRUE(answer.contains("hello world"));

  // A node chained through itself is refused, never dialled in a loop.
  QTcpSocket looped;
  // The same reply code as for a REJECT rule.
  EXPECT_EQ(socksConnect(looped, mixed, "loop.test", 80), 2);

  // Switched to the entry alone, the exit sees no traffic.
  socks.close();
  // The old tunnel is closed before the exit's counters are reset, so that its last bytes do not
  // count against the zero expected below.
  core.ask("closeConnections");
  exit.ask("resetTraffic");
  ASSERT_TRUE(core.ask("changeProxy", json({{"group-name", "Main"}, {"proxy-name", "Entry"}}).dump()).is_string());
  QTcpSocket direct;
  ASSERT_EQ(socksConnect(direct, mixed, "localhost", static_cast<quint16>(origin_.port())), 0);
  direct.write("GET /hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  QByteArray plain;
  t.restart();
  while (!plain.contains("hello world") && t.elapsed() < 5000) {
    direct.waitForReadyRead(100);
    plain += direct.readAll();
  }
  EXPECT_TRUE(plain.contains("hello world"));
  // The page arrived although the exit sent nothing up, so the new connection went through the
  // entry alone.
  EXPECT_EQ(json::parse(exit.ask("getTotalTraffic", false).get<std::string>())["up"], 0);
}

}  // namespace
}  // namespace devcore::test

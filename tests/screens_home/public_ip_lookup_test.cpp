// The public address lookup against a local HTTP server that plays the
// seven services, directly and through a local proxy.
#include <httplib.h>

#include <QCoreApplication>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "home_fixture.h"
#include "net_env/public_ip_lookup.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "support/local_http.h"

namespace quorvex::test {
namespace {

// One server, one path per service; each path answers as the case says.
class Services {
 public:
  Services() {
    server_.Get(R"(/s(\d+)(.*))", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = quorvex::test::serveOnThread(server_);
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Services() {
    release();
    server_.stop();
    thread_.join();
  }
  // A handler: status and body, or "hang" until release().
  struct Answer {
    int status = 404;
    std::string body;
    bool hang = false;
  };
  void set(int index, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[index] = std::move(answer);
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }
  int port() const { return port_; }
  int hits() const { return hits_; }
  QList<PublicIpService> table() const {
    const char* fields[7][2] = {{"ip", "country_code"}, {"ip", "cc"},    {"ip", "country_code"}, {"ip", "cc"},
                                {"query", "countryCode"}, {"ip", "country_code"}, {"ip", "country"}};
    QList<PublicIpService> out;
    for (int i = 0; i < 7; ++i) {
      out.append({QUrl(QStringLiteral("http://127.0.0.1:%1/s%2/json").arg(port_).arg(i)),
                  QString::fromLatin1(fields[i][0]), QString::fromLatin1(fields[i][1])});
    }
    return out;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    ++hits_;
    const int index = std::stoi(req.matches[1]);
    std::unique_lock lock(mutex_);
    const Answer a = answers_[index];
    if (a.hang) {
      wake_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
      res.status = 503;
      return;
    }
    res.status = a.status;
    if (!a.body.empty()) res.set_content(a.body, "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  std::map<int, Answer> answers_;
  std::atomic<int> hits_{0};
};

IpLookupResult run(PublicIpLookup& lookup, std::optional<CancelToken> token = std::nullopt) {
  return waitRethrow(lookup.lookup(token));
}

TEST(PublicIpLookup, FirstUsableAnswerWinsWhileTheOthersHang) {
  Services services;
  for (int i = 0; i < 7; ++i) services.set(i, {0, {}, true});
  services.set(1, {200, R"({"ip": "203.0.113.9", "cc": "JP"})"});
  PublicIpLookup lookup(services.table());
  const IpLookupResult r = run(lookup);
  services.release();
  ASSERT_TRUE(r.success());
  ASSERT_TRUE(r.data);
  EXPECT_EQ(r.data->ip, QStringLiteral("203.0.113.9"));
  EXPECT_EQ(r.data->countryCode, QStringLiteral("JP"));
  EXPECT_EQ(r.text(), QStringLiteral("Result<IpInfo>(data: IpInfo(ip: 203.0.113.9, countryCode: JP), type: "
                                     "ResultType.success, message: )"));
}

TEST(PublicIpLookup, BadAnswersFailTheirServiceOnly) {
  Services services;
  for (int i = 0; i < 7; ++i) services.set(i, {404, {}});
  services.set(0, {200, R"({"ip": 12345, "country_code": "US"})"});  // address is a number
  services.set(2, {200, "not json"});
  services.set(3, {200, R"({"ip": "198.51.100.1"})"});                // no country
  services.set(4, {200, R"({"query": "198.51.100.7", "countryCode": "DE"})"});
  PublicIpLookup lookup(services.table());
  const IpLookupResult r = run(lookup);
  ASSERT_TRUE(r.data);
  EXPECT_EQ(r.data->ip, QStringLiteral("198.51.100.7"));
  EXPECT_EQ(r.data->countryCode, QStringLiteral("DE"));
}

TEST(PublicIpLookup, AllFailedEndsAsAFailureWithoutData) {
  Services services;
  for (int i = 0; i < 7; ++i) services.set(i, {404, {}});
  services.set(6, {500, R"({"ip": "1.1.1.1", "country": "AU"})"});
  PublicIpLookup lookup(services.table());
  const IpLookupResult r = run(lookup);
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.message, QStringLiteral("no source answered"));
  EXPECT_FALSE(r.data);
  EXPECT_EQ(services.hits(), 7);
}

TEST(PublicIpLookup, CancelledFromOutsideBeforeAnyAnswer) {
  Services services;
  for (int i = 0; i < 7; ++i) services.set(i, {0, {}, true});
  PublicIpLookup lookup(services.table());
  CancelToken token;
  auto task = lookup.lookup(token);
  QMetaObject::invokeMethod(qApp, [token]() mutable { token.cancel(QStringLiteral("newer check")); },
                            Qt::QueuedConnection);
  const IpLookupResult r = waitRethrow(std::move(task));
  services.release();
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.message, QStringLiteral("cancelled"));
  EXPECT_FALSE(r.data);
}

// A plain HTTP proxy: takes the absolute request target and answers for
// the services itself, so a direct request never reaches it.
TEST(PublicIpLookup, GoesThroughTheMixedPortWhenConnected) {
  httplib::Server proxy;
  std::atomic<int> proxied{0};
  std::string target;
  std::mutex m;
  proxy.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    ++proxied;
    {
      std::lock_guard lock(m);
      target = req.target;
    }
    res.status = 200;
    res.set_content(R"({"ip": "192.0.2.50", "country_code": "SG", "cc": "SG", "country": "SG",
                        "query": "192.0.2.50", "countryCode": "SG"})",
                    "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  const int proxyPort = proxy.bind_to_any_port("127.0.0.1");
  std::thread thread = quorvex::test::serveOnThread(proxy);
  while (!proxy.is_running()) std::this_thread::yield();
  QList<PublicIpService> table{{QUrl(QStringLiteral("http://ip.example.test/json")), QStringLiteral("ip"),
                                QStringLiteral("country_code")}};
  PublicIpLookup lookup(table);
  lookup.setProxyPort(proxyPort);
  const IpLookupResult viaProxy = run(lookup);
  ASSERT_TRUE(viaProxy.data);
  EXPECT_EQ(viaProxy.data->ip, QStringLiteral("192.0.2.50"));
  EXPECT_GE(proxied.load(), 1);
  {
    std::lock_guard lock(m);
    EXPECT_NE(target.find("ip.example.test"), std::string::npos);
  }
  // Stopped: direct, the proxy is not asked (and the made-up host fails).
  const int before = proxied.load();
  lookup.setProxyPort(std::nullopt);
  const IpLookupResult direct = run(lookup);
  EXPECT_EQ(proxied.load(), before);
  EXPECT_FALSE(direct.success());
  EXPECT_FALSE(direct.data);
  proxy.stop();
  thread.join();
}

TEST(PublicIpLookup, UserAgentSanitisedAndWarnedOncePerValue) {
  AppContext context;
  LogCapture logs;
  EXPECT_EQ(sanitizeUserAgent(QStringLiteral("clash.meta")), QStringLiteral("clash.meta"));
  EXPECT_EQ(sanitizeUserAgent(QStringLiteral("caf\u00e9/1")), QStringLiteral("caf?/1"));
  EXPECT_EQ(sanitizeUserAgent(QStringLiteral("caf\u00e9/1")), QStringLiteral("caf?/1"));
  EXPECT_EQ(sanitizeUserAgent(QStringLiteral("a\U0001F600")), QStringLiteral("a??"));
  EXPECT_EQ(logs.count("[AppController] UA sanitised: contained non-ASCII bytes"), 2);
  EXPECT_TRUE(logs.contains(QStringLiteral("raw=\"caf\u00e9/1\"")));
}

}  // namespace
}  // namespace quorvex::test

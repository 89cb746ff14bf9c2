// The network detection check and item against a local HTTP server that
// plays the lookup services.
#include <httplib.h>

#include <QCoreApplication>
#include <thread>

#include "home_fixture.h"
#include "net_env/network_detection.h"
#include "screens/home/items/network_detection_item.h"
#include "net_env/public_ip_lookup.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "support/local_http.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

class IpServer {
 public:
  IpServer() {
    server_.Get("/json", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = status;
      res.set_content(R"({"ip": "203.0.113.20", "country_code": "us"})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = quorvex::test::serveOnThread(server_);
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~IpServer() {
    server_.stop();
    thread_.join();
  }
  QList<PublicIpService> table() const {
    return {{QUrl(QStringLiteral("http://127.0.0.1:%1/json").arg(port_)), QStringLiteral("ip"),
             QStringLiteral("country_code")}};
  }
  std::atomic<int> hits{0};
  std::atomic<int> status{200};

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

class NetworkDetectionTest : public HomeTest {
 protected:
  void showDetection(bool shown) {
    state.appSettingProvider.update([shown](AppSettingProps p) {
      p.dashboardWidgets = shown ? QList<DashboardWidget>{DashboardWidget::networkDetection}
                                 : defaultDashboardWidgets();
      return p;
    });
  }
  IpServer server;
  PublicIpLookup lookup{server.table()};
};

TEST_F(NetworkDetectionTest, ACheckFillsTheStateAndTheItem) {
  NetworkDetectionNotifier detection(state, derived, debouncer, lookup);
  NetworkDetectionItem item(state);
  EXPECT_TRUE(item.showsSpinner());
  LogCapture logs;
  waitRethrow(detection.checkIp());
  const NetworkDetectionState s = state.networkDetectionProvider.value();
  EXPECT_FALSE(s.isLoading);
  ASSERT_TRUE(s.ipInfo);
  EXPECT_EQ(s.ipInfo->ip, QStringLiteral("203.0.113.20"));
  EXPECT_TRUE(logs.contains("checkIp start"));
  EXPECT_TRUE(logs.contains("checkIp res: Result<IpInfo>(data: IpInfo(ip: 203.0.113.20, countryCode: us)"));
  EXPECT_EQ(item.valueText(), QStringLiteral("203.0.113.20"));
  EXPECT_EQ(item.markText(), QStringLiteral("🇺🇸"));
  EXPECT_FALSE(item.showsSpinner());
  // Stopped, last check also stopped, address known: nothing runs.
  waitRethrow(detection.checkIp());
  EXPECT_EQ(server.hits.load(), 1);
  // Started after a check without the proxy: the next check runs.
  connected();
  server.status = 404;
  lookup.setProxyPort(std::nullopt);
  waitRethrow(detection.checkIp());
  EXPECT_TRUE(detection.lastCheckWhileRunning());
  EXPECT_FALSE(state.networkDetectionProvider.value().ipInfo);
  EXPECT_FALSE(state.networkDetectionProvider.value().isLoading);
  EXPECT_EQ(item.valueText(), QStringLiteral("timeout"));
}

TEST_F(NetworkDetectionTest, NothingRunsWithoutInitOrWithoutTheItem) {
  NetworkDetectionNotifier detection(state, derived, debouncer, lookup);
  detection.watchRecheckRequests();
  state.checkIpNumProvider.set(1);  // the item is not in the default list
  clock->advance(1s);
  settle();
  EXPECT_EQ(server.hits.load(), 0);
  showDetection(true);
  state.initProvider.set(false);
  clock->advance(1s);
  state.checkIpNumProvider.set(2);
  clock->advance(1s);
  waitRethrow(detection.checkIp());
  EXPECT_EQ(server.hits.load(), 0);
  EXPECT_TRUE(state.networkDetectionProvider.value().isLoading);
}

TEST_F(NetworkDetectionTest, RecheckRequestsCollapseIntoOneCheck) {
  showDetection(true);
  NetworkDetectionNotifier detection(state, derived, debouncer, lookup);
  detection.watchRecheckRequests();
  LogCapture logs;
  state.checkIpNumProvider.set(1);
  clock->advance(100ms);
  state.checkIpNumProvider.set(2);
  clock->advance(299ms);
  EXPECT_FALSE(logs.contains("checkIp start"));
  clock->advance(1ms);
  EXPECT_EQ(logs.count("checkIp start"), 1);
}

TEST_F(NetworkDetectionTest, CountryFlags) {
  const std::pair<const char*, const char*> cases[] = {{"us", "🇺🇸"}, {"CN", "🇨🇳"}, {"USA", "USA"}, {"", ""}};
  for (const auto& [code, shown] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(countryFlag(QString::fromLatin1(code)), QString::fromUtf8(shown));
  }
}

}  // namespace
}  // namespace quorvex::test

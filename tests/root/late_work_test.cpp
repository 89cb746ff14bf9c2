// The running client against a service whose revisions are noise, and its
// end while work is still out: the announcements do not keep it fetching,
// and what answers after the client's root went touches nothing of it.
#include <gtest/gtest.h>

#include <QFile>

#include "account/account_refresh.h"
#include "api/api_client.h"
#include "client_run.h"
#include "dev_service.h"
#include "lines/line_selection.h"
#include "lines/region_failover.h"
#include "root/compose_lines.h"
#include "screens/proxies/proxies_ports.h"
#include "shop/shop_flows.h"
#include "shop/shop_services.h"
#include "state/app_lifecycle.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

const std::string kMessages = "/client-api/v1/system/messages";
const std::string kPolicy = "/client-api/v1/subscription/failover-policy";

class LateWorkTest : public TempHomeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.ok());
    run_.start(context(), service_.localRun());
  }
  void TearDown() override { run_.stop(context()); }
  AppContext& context() { return home_.context(); }
  void signIn() { run_.signIn(context(), QStringLiteral("demo@quorvex.test"), QStringLiteral("demo-password")); }
  int seen(const std::string& path) { return int(service_.requests(path).size()); }

  DevService service_;
  ClientRun run_;
};

// Every messages answer announces a newer policy revision and every policy
// answer a newer messages revision (as every other answer does both): the
// two fetches no longer feed each other.
TEST_F(LateWorkTest, RevisionsThatRiseOnEveryAnswerFetchEachKindOnceAMinute) {
  signIn();
  RegionFailoverManager& failover = context().require<RegionFailoverManager>();
  ASSERT_TRUE(eventually([&] { return failover.started() && failover.policy().fetched() && seen(kMessages) > 0; },
                         std::chrono::seconds(20)))
      << "the session's own first fetches";
  LogCapture logs;
  const int messagesBefore = seen(kMessages);
  const int policyBefore = seen(kPolicy);
  service_.control("POST", "/__control/rising-revisions", {{"messages", true}, {"policy", true}});
  // Thirty answers, each announcing two newer revisions.
  ApiClient& api = context().service<ApiClient>();
  for (int i = 0; i < 30; ++i) {
    const ApiEnvelope env = waitRethrow(api.get(QStringLiteral("/client-api/v1/user/info")));
    ASSERT_EQ(env.code, 0) << env.message.toStdString();
  }
  ASSERT_TRUE(eventually([&] {
    return logs.contains(QStringLiteral("[AppMessageCoordinator] announced revision rises on every answer")) &&
           logs.contains(QStringLiteral("[PolicyRefreshCoordinator] announced revision rises on every answer"));
  })) << "both kinds saw the announcements";
  // Within the minute: the fetch the first rise started at most, and the
  // one the minute's end runs if the answers took that long.
  EXPECT_LE(seen(kMessages) - messagesBefore, 2);
  EXPECT_LE(seen(kPolicy) - policyBefore, 2);
  EXPECT_EQ(logs.count(QStringLiteral("[AppMessageCoordinator] announced revision rises on every answer")), 1);
  EXPECT_EQ(logs.count(QStringLiteral("[PolicyRefreshCoordinator] announced revision rises on every answer")), 1);
}

// The core never answers the line switch's connection reset: the switch's
// side effects are still waiting on it when the client ends.
class ExitInFlightTest : public LateWorkTest {
 protected:
  void SetUp() override {
    const QString path = home_.root() + QStringLiteral("/core-script.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"([{"method": "closeConnections", "never": true}, {"method": "resetConnections", "never": true}])");
    file.close();
    qputenv("QUORVEX_DEVCORE_SCRIPT", QFile::encodeName(path));
    LateWorkTest::SetUp();
  }
  void TearDown() override {
    LateWorkTest::TearDown();
    qunsetenv("QUORVEX_DEVCORE_SCRIPT");
  }
};

// The exit as main() runs it, while an account refresh round, a shop probe
// and a line switch are out; their answers come after the root is gone.
TEST_F(ExitInFlightTest, AnExitWhileARefreshAProbeAndALineSwitchAreOutEndsCleanly) {
  signIn();
  ASSERT_TRUE(eventually([&] { return run_.connected(); }, std::chrono::seconds(30)));
  // The account's user record and the shop's probe hang at the service.
  const std::string user = "/client-api/v1/user/info";
  const std::string probe = "/client-api/v1/shop/pending-intent";
  service_.control("POST", "/__control/path-fault", {{"path", user}, {"mode", "hang"}, {"count", 5}});
  service_.control("POST", "/__control/path-fault", {{"path", probe}, {"mode", "hang"}, {"count", 5}});
  const int usersBefore = seen(user);
  const int probesBefore = seen(probe);

  // A purchase's refresh (the shop's flows hold it), a resume's refresh and
  // probe, a probe of the shop's own, and the user's line switch.
  ShopFlowPorts& shop = context().service<ShopFlows>().ports();
  QCoro::Task<bool> purchaseRefresh = shop.refreshAfterPurchase();
  run_.root->lifecycle()->resumed();
  SharedTask<PurchaseIntentService::Probe> probing = context().service<PurchaseIntentService>().fetchPendingIntent();
  const QList<Group> groups = run_.root->controller()->state().groupsProvider.value();
  ASSERT_FALSE(groups.isEmpty());
  QString group, line;
  for (const Group& g : groups) {
    if (g.type != GroupType::Selector || !group.isEmpty()) continue;
    for (const Proxy& p : g.all)
      if (p.name != g.now.value_or(QString()) && p.name != QStringLiteral("DIRECT")) {
        group = g.name;
        line = p.name;
        break;
      }
  }
  ASSERT_FALSE(group.isEmpty()) << "a group to switch in";
  ProxiesPorts ports;
  joinLineSelection(context(), ports);
  QCoro::Task<bool> switching = ports.changeProxy(ChangeProxyParams{group, line, std::nullopt});
  ASSERT_TRUE(eventually([&] { return seen(user) > usersBefore && seen(probe) > probesBefore; },
                         std::chrono::seconds(15)))
      << "the refresh and the probe are out";

  LogCapture logs;
  run_.stop(context());
  const int plansAtExit = seen("/client-api/v1/shop/plans");
  // The service answers now: everything still out resumes with the root gone.
  service_.reset();
  ASSERT_TRUE(eventually([&] { return probing.isReady() && purchaseRefresh.isReady(); }, std::chrono::seconds(20)))
      << "the probe and the round heard the service";
  ClientRun::settleBackground(std::chrono::milliseconds(300));
  EXPECT_TRUE(logs.contains(QStringLiteral("[AccountRefresh] closed (after-user-info) — round dropped")));
  EXPECT_EQ(seen("/client-api/v1/shop/plans"), plansAtExit) << "no round went on to the shop";
  // A context service that still holds the account refresh gets a quiet answer.
  QCoro::Task<bool> late = shop.refreshAfterPurchase();
  EXPECT_FALSE(waitRethrow(std::move(late)));
  Q_UNUSED(switching);
}

}  // namespace
}  // namespace quorvex::test

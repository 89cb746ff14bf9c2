// The proxies page against the development core over a real Unix socket: a
// delay test of a group of 200 nodes ends with the core's measured delays
// (and timeouts for the nodes nobody listens for), and choosing a node
// changes the core's selection and comes back after a restart of the core
// from the profile's selections.
#ifdef QUORVEX_DEVCORE_PATH
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include "core/core_calls.h"
#include "core/core_config_calls.h"
#include "core/core_connection.h"
#include "proxies_fixture.h"
#include "core/core_delay.h"
#include "screens/proxies/proxies_page.h"
#include "screens/proxies/proxy_node_model.h"
#include "screens/proxies/proxy_view_options.h"
#include "support/devcore/dev_core.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

bool settles(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();  // closed again when the probe goes
}

class ProxiesDevcoreTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    connection_ = context.service<CoreClient>().connectionPtr();
    ASSERT_TRUE(listening_.listen(QHostAddress::LocalHost, 0));
    // Accepted connections are dropped at once: reaching the node is all a
    // delay test of this core asks.
    QObject::connect(&listening_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = listening_.nextPendingConnection()) socket->deleteLater();
    });
    dead_ = closedPort();
    startCore();
  }
  void TearDown() override {
    stopCore();
    connection_.reset();
    ScreenTest::TearDown();
  }

  void startCore() {
    session_ = connection_->createSession(dir_.path() + "/core" + QString::number(++starts_) + ".sock",
                                          [] { return false; });
    waitRethrow(session_->bind());
    connection_->setCurrentSession(session_);
    core_ = std::make_unique<DevCoreChild>();
    ASSERT_TRUE(core_->start(*session_));
  }
  void stopCore() {
    if (core_) core_->stop();
    if (session_) waitRethrow(session_->retire());
    session_.reset();
  }

  Json call(CoreAction action, Json data) {
    return answerData(waitRethrow(invokeCoreAction(connection_, action, std::move(data), CoreInvokeOptions{10s})));
  }

  // Every tenth node points at a closed port; the others at a listener.
  void setUpGroupOf(int nodes, const SelectionMap& selected = {}) {
    std::string yaml = "mixed-port: 0\nproxies:\n";
    std::string members;
    for (int i = 0; i < nodes; ++i) {
      const std::string name = "node-" + std::to_string(i);
      const quint16 port = i % 10 == 0 ? dead_ : listening_.serverPort();
      yaml += "  - {name: " + name + ", type: vmess, server: 127.0.0.1, port: " + std::to_string(port) +
              ", uuid: 00000000-0000-0000-0000-000000000000, alterId: 0, cipher: auto}\n";
      members += (members.empty() ? "" : ", ") + name;
    }
    yaml += "proxy-groups:\n  - {name: Main, type: select, proxies: [" + members + "]}\nrules:\n  - MATCH,Main\n";
    QFile file(dir_.path() + "/config.yaml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(yaml.data(), qint64(yaml.size()));
    file.close();
    ASSERT_EQ(call(CoreAction::initClash, Json(Json{{"home-dir", dir_.path().toStdString()}, {"version", 1}}.dump())),
              Json(true));
    Json map = Json::object();
    for (const auto& [group, node] : selected) map[group.toStdString()] = node.toStdString();
    ASSERT_EQ(call(CoreAction::setupConfig, Json(Json{{"selected-map", map}, {"test-url", ""}}.dump())), Json(""));
  }

  QList<Group> coreGroups() {
    return waitRethrow(fetchProxyGroups(connection_, ProxiesSortType::none, {}, QString(), {}));
  }

  std::unique_ptr<ProxiesPage> makePage() {
    ProxiesPorts ports = coreProxiesPorts(connection_);
    std::weak_ptr<CoreConnection> link = connection_;
    joinDelays(ports, [this, link](QString proxy, QString url) -> QCoro::Task<std::optional<int>> {
      peak_ = std::max(peak_, ++inFlight_);
      const std::optional<int> delay = co_await testProxyDelay(link, proxy, url, std::chrono::milliseconds(5000),
                                                               std::chrono::milliseconds(6000));
      --inFlight_;
      co_return delay;
    });
    auto page = std::make_unique<ProxiesPage>(state, derived, ports, window.get(), clock);
    page->resize(900, 700);
    page->show();
    settle();
    return page;
  }

  int inFlight_ = 0;
  int peak_ = 0;
  QTemporaryDir dir_;
  QTcpServer listening_;
  quint16 dead_ = 0;
  int starts_ = 0;
  std::shared_ptr<CoreConnection> connection_;
  std::shared_ptr<CoreSession> session_;
  std::unique_ptr<DevCoreChild> core_;
};

TEST_F(ProxiesDevcoreTest, DelayTestOfTwoHundredNodesShowsTheCoresDelays) {
  setUpGroupOf(200);
  state.groupsProvider.set(coreGroups());
  auto page = makePage();
  ASSERT_EQ(page->model()->rowCount(), 200);

  page->testShownGroup();
  // The batch reaches the core once its first wave has gone out (a loaded
  // machine takes more than a few turns for that).
  ASSERT_TRUE(settles([&] { return peak_ > 0; }, 60000)) << "no delay test reached the core";
  // The test button is busy while the group's batch runs, and only then.
  ASSERT_FALSE(delays->runningBatches.value().isEmpty());
  EXPECT_FALSE(page->delayTestButton()->isEnabled());
  // The silent nodes' retries wait on the fake clock, the core's answers on
  // its own: time moves only while no test waits for the core.
  ASSERT_TRUE(settles(
      [&] {
        if (inFlight_ == 0) clock->advance(std::chrono::milliseconds(100));
        return delays->runningBatches.value().isEmpty();
      },
      60000));
  settle();
  EXPECT_TRUE(page->delayTestButton()->isEnabled());
  page->flushDelays();

  int measured = 0;
  int timeouts = 0;
  for (int row = 0; row < 200; ++row) {
    const QModelIndex index = page->model()->index(row);
    const QString name = index.data(ProxyNodeModel::NameRole).toString();
    const QVariant delay = index.data(ProxyNodeModel::DelayRole);
    ASSERT_TRUE(delay.isValid()) << name.toStdString();
    const DelayLook look = delayLook(delay.toInt());
    if (name.mid(5).toInt() % 10 == 0) {
      EXPECT_EQ(look.kind, DelayLook::Kind::timeout) << name.toStdString();
      ++timeouts;
    } else {
      EXPECT_EQ(look.kind, DelayLook::Kind::value) << name.toStdString();
      EXPECT_GE(delay.toInt(), 1);
      EXPECT_EQ(look.text, QString::number(delay.toInt()) + " ms");
      ++measured;
    }
  }
  EXPECT_EQ(timeouts, 20);
  EXPECT_EQ(measured, 180);
  EXPECT_LE(peak_, DelayAutoManager::kWave);
}

TEST_F(ProxiesDevcoreTest, ChoosingANodeChangesTheCoresSelectionAndSurvivesARestart) {
  setUpGroupOf(20);
  state.groupsProvider.set(coreGroups());
  auto page = makePage();
  QStringList chosen;
  QObject::connect(page.get(), &ProxiesPage::nodeChosen,
                   [&chosen](const QString& group, const QString& node) { chosen << group + "=" + node; });
  page->chooseNode(QStringLiteral("node-13"));
  ASSERT_TRUE(settles([&] { return !chosen.isEmpty(); }, 10000));
  EXPECT_EQ(chosen, QStringList{"Main=node-13"});
  EXPECT_EQ(coreGroups().first().now, QString("node-13"));

  // The core's refusal of a node it does not know reads as not taken.
  EXPECT_FALSE(waitRethrow(coreProxiesPorts(connection_).changeProxy(
      ChangeProxyParams{QStringLiteral("Main"), QStringLiteral("node-99"), std::nullopt})));
  EXPECT_EQ(coreGroups().first().now, QString("node-13"));

  // A new core gets the profile's selections with its configuration.
  stopCore();
  startCore();
  setUpGroupOf(20, derived.selectedMapProvider.value());
  EXPECT_EQ(coreGroups().first().now, QString("node-13"));
}

}  // namespace
}  // namespace quorvex::test
#endif

// Another program's desktop proxy: found by who listens on its port, and
// cleared only when nobody does.
#include "tun_proxy/residual_proxy.h"

#include <QTcpServer>

#include "proxy_test_fixture.h"
#include "support/local_ports.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "tun_proxy/linux_system_proxy_writer.h"

namespace quorvex::test {
namespace {

class ResidualProxyTest : public SystemProxyTest {
 protected:
  ResidualProxyProbe& probe() {
    AppContext& context = home_.context();
    if (context.has<ResidualProxyProbe>()) return context.require<ResidualProxyProbe>();
    ResidualProxyProbe::Ports ports;
    ports.ownCores = [] { return std::vector<qint64>{}; };
    ports.ownPort = [this] { return ownPort_; };
    return context.install<ResidualProxyProbe>(std::make_unique<ResidualProxyProbe>(context, ports));
  }
  std::optional<int> ownPort_;
};

TEST_F(ResidualProxyTest, OnlyADeadLoopbackProxyOfAnotherProgramIsClearedAndReadBack) {
  QTcpServer live;
  ASSERT_TRUE(live.listen(QHostAddress::LocalHost, 0));
  // Claimed below the kernel's range for this process alone: a port the
  // kernel just freed could go to a test running beside this one.
  const int deadPort = freePort();
  struct Case {
    const char* name;
    QString host;
    int port;
    std::optional<int> ownPort;
    ConflictState state;
    ResidualCleanOutcome clean;
  };
  const Case cases[] = {
      {"nobody listens", "127.0.0.1", deadPort, std::nullopt, ConflictState::residualThirdParty,
       ResidualCleanOutcome::cleared},
      {"localhost counts as loopback", "localhost", deadPort, std::nullopt, ConflictState::residualThirdParty,
       ResidualCleanOutcome::cleared},
      {"another program listens", "127.0.0.1", live.serverPort(), std::nullopt, ConflictState::coexisting,
       ResidualCleanOutcome::noActionNeeded},
      {"a remote proxy", "10.20.30.40", 3128, std::nullopt, ConflictState::clean, ResidualCleanOutcome::noActionNeeded},
      {"this client's own port while on", "127.0.0.1", deadPort, deadPort, ConflictState::clean,
       ResidualCleanOutcome::noActionNeeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    setForeignProxy(c.host, c.port);
    ownPort_ = c.ownPort;
    const QString before = gnomeState();
    const ResidualProxyFinding found = waitRethrow(probe().probe());
    EXPECT_EQ(found.state, c.state);
    EXPECT_EQ(probe().lastState(), c.state);
    EXPECT_EQ(waitRethrow(probe().cleanResidual()), c.clean);
    if (c.clean == ResidualCleanOutcome::cleared) {
      EXPECT_TRUE(gnomeState().startsWith("none")) << gnomeState().toStdString();
      EXPECT_TRUE(logs.contains(QStringLiteral("clearing a residual desktop proxy %1:%2").arg(c.host).arg(c.port)));
      EXPECT_EQ(probe().lastState(), ConflictState::clean);
    } else {
      EXPECT_EQ(gnomeState(), before);
    }
  }
}

TEST_F(ResidualProxyTest, AClearThatDoesNotTakeIsUnresolved) {
  const int port = freePort();
  setForeignProxy("127.0.0.1", port);
  tools_.failWhen("set org.gnome.system.proxy mode");
  EXPECT_EQ(waitRethrow(probe().cleanResidual()), ResidualCleanOutcome::needsAdminUnresolved);
  EXPECT_TRUE(gnomeState().startsWith("manual"));
}

}  // namespace
}  // namespace quorvex::test

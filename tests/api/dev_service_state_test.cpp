// The local run's double keeps its accounts across runs when asked, so a
// returning user of scripts/run finds the account again; without the flag
// every run starts fresh.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "dev_service.h"

namespace quorvex::test {
namespace {

TEST(DevServiceState, AccountsOutliveARunOnlyWithKeepState) {
  struct Case {
    const char* name;
    QStringList arguments;
    bool kept;
  };
  for (const Case& c : {Case{"kept", {"--keep-state"}, true}, Case{"fresh", {}, false}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString folder = dir.path() + "/service";
    const DevService::json user = {{"email", "returning@quorvex.test"}, {"password", "pw-123456"}};
    {
      DevService first({"127.0.0.2"}, c.arguments, folder);
      ASSERT_TRUE(first.ok());
      EXPECT_FALSE(first.control("POST", "/__control/user", user).contains("error"));
      first.stop();
    }
    EXPECT_EQ(QFileInfo::exists(folder + "/state.json"), c.kept);
    if (c.kept) {
      EXPECT_EQ(QFileInfo(folder + "/state.json").permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    }
    DevService second({"127.0.0.2"}, c.arguments, folder);
    ASSERT_TRUE(second.ok());
    // The address is taken once the account came back.
    EXPECT_EQ(second.control("POST", "/__control/user", user).contains("error"), c.kept);
  }
}

// The profile a client kept from the first run names the node's port: the
// second run listens there again, and where that port was taken meanwhile
// every subscription gets a new revision, so the client fetches the new one.
TEST(DevServiceState, ASecondRunKeepsItsNodePortOrRenewsTheSubscriptions) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "port taken meanwhile" : "port free again");
    QTemporaryDir dir;
    const QString folder = dir.path() + "/service";
    const DevService::json demo = {{"email", "demo@quorvex.test"}};
    int firstPort = 0;
    int firstSecondPort = 0;
    long long firstRevision = 0;
    {
      DevService first({"127.0.0.2"}, {"--keep-state"}, folder);
      ASSERT_TRUE(first.ok());
      firstPort = first.nodePort();
      firstSecondPort = first.secondNodePort();
      ASSERT_GT(firstPort, 0);
      ASSERT_GT(firstSecondPort, 0);
      EXPECT_NE(firstPort, firstSecondPort) << "each demo line has a node of its own";
      firstRevision = first.control("POST", "/__control/revision", demo).value("subscription_revision", 0LL);
      first.stop();
    }
    QTcpServer squatter;
    if (taken) {
      ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, quint16(firstPort)));
    }
    DevService second({"127.0.0.2"}, {"--keep-state"}, folder);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.nodePort() == firstPort, !taken);
    EXPECT_EQ(second.secondNodePort(), firstSecondPort);
    // One increment of this run's own, plus one when the node moved.
    EXPECT_EQ(second.control("POST", "/__control/revision", demo).value("subscription_revision", 0LL),
              firstRevision + (taken ? 2 : 1));
  }
}

// A stopped line's node refuses its clients, the other line's keeps
// answering, and the node listens on its port again once started.
TEST(DevServiceState, OneLinesNodeStopsAndStartsWithoutTheOther) {
  DevService service({"127.0.0.2"});
  ASSERT_TRUE(service.ok());
  auto accepts = [](int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(3000);
  };
  ASSERT_TRUE(accepts(service.nodePort()));
  ASSERT_TRUE(accepts(service.secondNodePort()));
  service.setNodeRunning("香港 01", false);
  EXPECT_FALSE(accepts(service.nodePort()));
  EXPECT_TRUE(accepts(service.secondNodePort()));
  service.setNodeRunning("香港 01", true);
  EXPECT_TRUE(accepts(service.nodePort()));
  EXPECT_EQ(service.control("POST", "/__control/node", {{"line", "nowhere"}, {"running", false}}).value("error", ""),
            "unknown line");
}

}  // namespace
}  // namespace quorvex::test

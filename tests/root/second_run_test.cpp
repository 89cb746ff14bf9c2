// A user who starts the client again with the local service double: the
// double keeps its accounts and its node between runs, the client starts
// from what it kept (signed in, the last profile), and the lines it shows
// answer without a manual refresh. Where the node's old port was taken in
// between, the double hands out a new profile revision and the client
// fetches it.
#include <gtest/gtest.h>

#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>

#include "client_run.h"
#include "dev_service.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

TEST(SecondRun, TheLinesOfTheKeptProfileAnswerOnTheNextStart) {
  for (const bool portTaken : {false, true}) {
    SCOPED_TRACE(portTaken ? "the node's port was taken in between" : "the node's port is free again");
    // The double's kept state lives apart from the client's home, as the
    // local run keeps it in the build tree.
    QTemporaryDir kept(QDir::tempPath() + QStringLiteral("/second-run-double-XXXXXX"));
    ASSERT_TRUE(kept.isValid());
    TempHome home;
    const QString folder = kept.path() + QStringLiteral("/service");
    int firstNodePort = 0;
    {
      DevService service({"127.0.0.2", "127.0.0.3"}, {"--keep-state"}, folder);
      ASSERT_TRUE(service.ok());
      firstNodePort = service.nodePort();
      ClientRun run;
      run.start(home.context(), service.localRun());
      run.signIn(home.context(), QStringLiteral("demo@quorvex.test"), QStringLiteral("demo-password"));
      ASSERT_TRUE(eventually([&] { return run.connected(); }, std::chrono::milliseconds(20000)));
      EXPECT_GE(run.measureShownLines(home.context(), service.testUrl()), 1) << "first run";
      run.stop(home.context());
      service.stop();
    }
    QTcpServer squatter;
    if (portTaken) {
      ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, quint16(firstNodePort)));
    }
    home.restartContext();
    DevService service({"127.0.0.2", "127.0.0.3"}, {"--keep-state"}, folder);
    ASSERT_TRUE(service.ok());
    ASSERT_EQ(service.nodePort() == firstNodePort, !portTaken);
    ClientRun run;
    run.start(home.context(), service.localRun());
    // Still signed in from the first run: no sign-in page on the way.
    ASSERT_TRUE(eventually([&] { return run.root->shell() != nullptr && run.connected(); },
                           std::chrono::milliseconds(30000)));
    // A moved node reaches the client with the next profile it fetches; a
    // test before that may still read the old port, so it is repeated.
    int answered = -1;
    for (int round = 0; round < 4 && answered < 1; ++round)
      answered = run.measureShownLines(home.context(), service.testUrl());
    EXPECT_GE(answered, 1) << "the second run's lines answer without a refresh by hand";
    run.stop(home.context());
  }
}

}  // namespace
}  // namespace quorvex::test

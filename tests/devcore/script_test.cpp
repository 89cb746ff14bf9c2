// The test script and start-up switches that let client tests stage a slow,
// silent, lying or crashing core.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>

#include "core_harness.h"

namespace devcore::test {
namespace {

// The harness is created but not started, so that each test can set the environment first; the
// core gets its script path from there when it starts.
class DevcoreScript : public ::testing::Test {
 protected:
  void useScript(const json& steps) {
    const QString path = core_.dir() + "/script.json";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(steps.dump()));
    // Closing writes out buffered data, so the core finds the complete script when it starts.
    file.close();
    core_.env().insert("QUORVEX_DEVCORE_SCRIPT", path);
  }
  CoreHarness core_;
};

TEST_F(DevcoreScript, LateNeverAndGivenAnswers) {
  // Steps are picked by method name. The one with nth 2 applies to the second getRunTime call
  // alone, so the first and third are answered as usual.
  useScript({{{"method", "getProxies"}, {"delayMs", 800}},
             {{"method", "getMemory"}, {"never", true}},
             {{"method", "validateConfig"}, {"answer", "scripted refusal"}, {"code", -1}},
             {{"method", "getRunTime"}, {"nth", 2}, {"never", true}}});
  ASSERT_TRUE(core_.start());

  // send gives back the request's id without waiting, so one request can be awaited twice: 300 ms
  // ends before the 800 ms delay, and the second wait is long enough to see the answer arrive.
  const std::string late = core_.send("getProxies", nullptr);
  EXPECT_FALSE(core_.awaitId(late, 300)) << "not before the delay";
  EXPECT_TRUE(core_.awaitId(late, 3000)) << "but after it";

  EXPECT_FALSE(core_.call("getMemory", nullptr, 800));
  // Both the data and the code come from the script's step.
  auto given = core_.call("validateConfig", "/nowhere.yaml");
  ASSERT_TRUE(given);
  EXPECT_EQ((*given)["data"], "scripted refusal");
  EXPECT_EQ((*given)["code"], -1);

  EXPECT_TRUE(core_.call("getRunTime"));
  EXPECT_FALSE(core_.call("getRunTime", nullptr, 500)) << "only the second call is dropped";
  EXPECT_TRUE(core_.call("getRunTime"));
}

TEST_F(DevcoreScript, NeverWithApplyStillCarriesTheActionOut) {
  useScript({{{"method", "initClash"}, {"never", true}, {"apply", true}}});
  ASSERT_TRUE(core_.start());
  // The caller sees only silence, as with a plain "never", but "apply" still lets the core
  // initialise itself.
  EXPECT_FALSE(core_.call("initClash", json{{"home-dir", core_.home().toStdString()}}.dump(), 500));
  // The core was started without being initialised, so true here can only come from the unanswered
  // initClash.
  EXPECT_EQ(core_.ask("getIsInit"), true);
}

TEST_F(DevcoreScript, CrashesByAbortOrExitCode) {
  // The code is compared only after a normal exit; the -1 in the abort case is a filler.
  struct Case {
    json step;
    QProcess::ExitStatus status;
    int code;
  };
  const std::vector<Case> cases = {
      {{{"method", "getProxies"}, {"crash", "abort"}}, QProcess::CrashExit, -1},
      {{{"method", "getProxies"}, {"crash", "exit"}, {"exitCode", 7}, {"delayMs", 100}},
       QProcess::NormalExit,
       7},
  };
  for (const auto& c : cases) {
    // Each case ends its core process, so each gets a harness of its own and the fixture's stays
    // unused.
    CoreHarness core;
    const QString path = core.dir() + "/script.json";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A script is a list of steps, so the single step is wrapped in an array.
    file.write(QByteArray::fromStdString(json::array({c.step}).dump()));
    file.close();
    core.env().insert("QUORVEX_DEVCORE_SCRIPT", path);
    ASSERT_TRUE(core.start());
    // Called before the crashing method, to show that the script leaves other actions alone while
    // the core is still running.
    EXPECT_TRUE(core.call("getRunTime")) << "other actions are answered";
    EXPECT_FALSE(core.call("getProxies", nullptr, 1000));
    // The exit status and code are meaningful only once the process has ended, so the wait has to
    // come first.
    ASSERT_TRUE(core.waitExit());
    EXPECT_EQ(core.process().exitStatus(), c.status) << c.step.dump();
    if (c.status == QProcess::NormalExit) {
      EXPECT_EQ(core.process().exitCode(), c.code);
    }
  }
}

TEST_F(DevcoreScript, BrokenScriptStopsTheStart) {
  QFile file(core_.dir() + "/script.json");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // This is valid JSON, but its step names no method. The core has to refuse it at start with exit
  // code 2 and never connect.
  file.write("[{\"delayMs\": 5}]");
  file.close();
  core_.env().insert("QUORVEX_DEVCORE_SCRIPT", core_.dir() + "/script.json");
  EXPECT_FALSE(core_.start(1500));
  ASSERT_TRUE(core_.waitExit());
  EXPECT_EQ(core_.process().exitCode(), 2);
}

TEST(DevcoreStartSwitches, ExitAtStartWritesPidAndArguments) {
  CoreHarness core;
  const QString pidFile = core.dir() + "/pid.json";
  core.env().insert("QUORVEX_DEVCORE_PID_FILE", pidFile);
  // The value is the exit code to end with, so 4 has to come back from the process. The pid file
  // is still written before the exit.
  core.env().insert("QUORVEX_DEVCORE_EXIT_AT_START", "4");
  EXPECT_FALSE(core.start(1500));
  ASSERT_TRUE(core.waitExit());
  EXPECT_EQ(core.process().exitCode(), 4);
  QFile file(pidFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  json doc = json::parse(file.readAll().toStdString());
  EXPECT_EQ(doc["pid"], core.pid());
  // The first argument is the program itself and the second the path of the socket the core is to
  // connect to.
  ASSERT_EQ(doc["argv"].size(), 2u);
  EXPECT_EQ(doc["argv"][1], (core.dir() + "/core.sock").toStdString());
}

TEST(DevcoreStartSwitches, NoConnectKeepsRunningWithoutALink) {
  CoreHarness core;
  core.env().insert("QUORVEX_DEVCORE_NO_CONNECT", "1");
  // start reports failure because no link comes up within the limit. The check on the process
  // state tells this apart from a core that ended at start.
  EXPECT_FALSE(core.start(1000));
  EXPECT_EQ(core.process().state(), QProcess::Running);
}

TEST(DevcoreStartSwitches, ExitsWhenTheClientClosesTheLink) {
  CoreHarness core;
  ASSERT_TRUE(core.start());
  // Losing the link is the signal to end, and it counts as a normal end with code 0.
  core.closeLink();
  ASSERT_TRUE(core.waitExit());
  EXPECT_EQ(core.process().exitCode(), 0);
}

}  // namespace
}  // namespace devcore::test

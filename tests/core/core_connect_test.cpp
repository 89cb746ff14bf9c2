// Connect, capability handshake and initialisation against the development
// core.
#include "core/core_connect.h"
#include "core/core_start_tracker.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include "core/core_calls.h"
#include "core/core_capabilities.h"
#include "core/core_launch_support.h"
#include "foundation/app_context.h"
#include "support/fake_clock.h"
#include "support/wait.h"
#include "support/local_ports.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

class CoreConnectTest : public DevcoreFixture {
 protected:
  // Each asset contains its own name, so a copy written under the wrong name shows up in the
  // comparison.
  void writeAllGeoAssets() {
    for (const QString& name : kGeoDataFiles) writeAsset(name, ("asset " + name).toUtf8());
  }
  QString supportFile(const QString& name) const { return home_.supportDir() + "/" + name; }
  // A missing or unreadable file reads as empty, which differs from every asset's content, so a
  // failed copy ends in a failed comparison.
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // The slot the handshake publishes to. It has no value until a handshake succeeds, so tests
  // check it before reading through it.
  PublishedCapabilitiesSlot& caps() { return home_.context().service<PublishedCapabilitiesSlot>(); }
};

TEST_F(CoreConnectTest, ConnectHandshakeInitAndListenersBringTheCoreIntoService) {
  writeAllGeoAssets();
  EXPECT_EQ(waitRethrow(_connectCore(true)), ConnectCoreResult::connected);
  trackCurrentProcess();
  EXPECT_EQ(status(), CoreStatus::connected);
  EXPECT_TRUE(logs_->contains("[connect-core] enter"));
  EXPECT_TRUE(logs_->contains("[connect-core] connected"));

  waitRethrow(_initCore());
  for (const QString& name : kGeoDataFiles)
    EXPECT_EQ(read(supportFile(name)), ("asset " + name).toUtf8()) << name.toStdString();
  auto connection = launcher_->connectionPtr();
  ASSERT_TRUE(caps().value());
  // Capabilities are bound to the connection they were learned on, so the published token has to
  // be the session's current one.
  EXPECT_EQ(caps().value()->sessionToken, connection.lock()->currentSessionToken());
  EXPECT_TRUE(logs_->contains("[caps] published caps(handoff: {1, 2}, vault: {1})"));
  EXPECT_EQ(groupRefreshes_, 0);  // a fresh core is initialised, not refreshed

  // A second run finds the core initialised: it re-learns the capabilities
  // on this connection and refreshes the groups instead.
  waitRethrow(_initCore());
  // The old capabilities are withdrawn as the run begins, before the new ones are known, so nobody
  // relies on stale ones in between. The count of two below is one publish from each run.
  EXPECT_TRUE(logs_->contains("[caps] invalidated (reason=initCore-entry)"));
  EXPECT_EQ(logs_->count("[caps] published caps(handoff: {1, 2}, vault: {1})"), 2);
  EXPECT_EQ(groupRefreshes_, 1);

  const quint16 port = freePort();
  // The inner Json is the object; its dumped text is wrapped in a Json string, since the action
  // takes its data as JSON text. The port has to be configured before the listener starts, as that
  // is the port probed next.
  auto update = waitRethrow(invokeCoreAction(connection, CoreAction::updateConfig,
                                             Json(Json{{"mixed-port", port}}.dump())));
  ASSERT_EQ(answerData(update), Json(""));
  EXPECT_TRUE(waitRethrow(startCoreListener(connection)));
  EXPECT_TRUE(portAccepts(port));
  EXPECT_TRUE(waitRethrow(stopCoreListener(connection)));
  EXPECT_FALSE(portAccepts(port));
}

TEST_F(CoreConnectTest, InitialisationThatTheCoreRefusesFailsWithATimeOutAndPublishesNothing) {
  // Set before the connect, because the core process takes its environment when it is launched.
  ScopedEnv script(
      "QUORVEX_DEVCORE_SCRIPT",
      writeScript(home_.root(), Json::array({{{"method", "initClash"}, {"answer", false}}}))
          .toLocal8Bit());
  ASSERT_EQ(waitRethrow(_connectCore(true)), ConnectCoreResult::connected);
  trackCurrentProcess();
  try {
    waitRethrow(_initCore());
    ADD_FAILURE() << "initialisation succeeded";
  } catch (const CoreTimeoutError& e) {
    // A plain false from the core surfaces as the timeout error, carrying 5000 ms, so callers
    // handle a refusal and a missing answer in one place.
    EXPECT_STREQ(e.what(), "_initCore: init() returned false (likely IPC null/timeout)");
    EXPECT_EQ(e.duration(), 5000ms);
  }
  // Publishing comes after a successful initialisation, so a refused one leaves the slot empty.
  EXPECT_FALSE(caps().value());
}

TEST_F(CoreConnectTest, GeodataCopyLeavesPresentFilesAndStopsAtTheFirstFailure) {
  writeAllGeoAssets();
  QDir().mkpath(home_.supportDir());
  // GEOIP.dat is left out of this list on purpose of the check: it is the one file the first copy
  // has to write, while the three marked "mine" must survive it.
  for (const QString& name : {QStringLiteral("GEOIP.metadb"), QStringLiteral("GEOSITE.dat"),
                              QStringLiteral("ASN.mmdb")}) {
    QFile file(supportFile(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("mine");
  }
  waitRethrow(initGeo());
  EXPECT_EQ(read(supportFile("GEOIP.dat")), QByteArray("asset GEOIP.dat"));
  EXPECT_EQ(read(supportFile("GEOIP.metadb")), QByteArray("mine"));
  EXPECT_EQ(read(supportFile("ASN.mmdb")), QByteArray("mine"));

  // A missing asset ends the copy there; later files are not written.
  QFile::remove(supportFile("GEOSITE.dat"));
  QFile::remove(supportFile("ASN.mmdb"));
  // The asset for ASN.mmdb stays in place, so if that file is missing afterwards, it is because
  // the copy stopped at GEOSITE.dat and not because its own source was gone.
  QFile::remove(assetRoot() + "/assets/data/GEOSITE.dat");
  // The failure is logged and not thrown; waitRethrow would pass an exception on and fail the test
  // here.
  waitRethrow(initGeo());
  EXPECT_TRUE(
      logs_->contains("[initGeo] Failed to write geo assets: asset not found: "
                      "assets/data/GEOSITE.dat"));
  EXPECT_FALSE(QFileInfo::exists(supportFile("GEOSITE.dat")));
  EXPECT_FALSE(QFileInfo::exists(supportFile("ASN.mmdb")));
  // Nothing half-written is left behind.
  EXPECT_EQ(QDir(home_.supportDir()).entryList(QDir::Files).size(), 2);
}

TEST_F(CoreConnectTest, SecondConnectMakesTheFirstStaleAndOnlyTheSecondWritesTheStatus) {
  // QCoro tasks start when called, so the first connect is already under way when the second
  // begins and takes the next generation, 2 after 1.
  QCoro::Task<ConnectCoreResult> first = _connectCore(true);
  QCoro::Task<ConnectCoreResult> second = _connectCore(false);
  EXPECT_EQ(waitRethrow(std::move(second)), ConnectCoreResult::connected);
  // The superseded run returns stale and leaves the status alone, so the connected state written
  // by the second one stands.
  EXPECT_EQ(waitRethrow(std::move(first)), ConnectCoreResult::stale);
  trackCurrentProcess();
  EXPECT_EQ(status(), CoreStatus::connected);
  EXPECT_TRUE(logs_->contains("[connect-core] stale launch superseded (StaleLaunch(gen=1 cur=2)"));
}

TEST_F(CoreConnectTest, OwnerGoneAtEntryConnectsNothing) {
  // Set by hand to a known value, so that any status written by the refused run would show.
  home_.context().service<CoreStatusProvider>().status = CoreStatus::disconnected;
  EXPECT_EQ(waitRethrow(_connectCore(true, [] { return false; })), ConnectCoreResult::stale);
  EXPECT_TRUE(logs_->contains("[connect-core] owner already superseded at entry"));
  EXPECT_EQ(status(), CoreStatus::disconnected);
  // No attempt means the owner check came before the launch, with no process to clean up.
  EXPECT_EQ(launcher_->currentAttempt(), nullptr);
}

TEST_F(CoreConnectTest, CoreThatNeverConnectsBackEndsDisconnectedAfterTheTimeOut) {
  // Installed before the connect starts, so that its thirty-second limit is measured on this
  // clock.
  auto& clock = FakeClock::install(home_.context());
  ScopedEnv noConnect("QUORVEX_DEVCORE_NO_CONNECT", "1");
  // A shared task can be polled with isReady while the test moves the clock, and its result taken
  // afterwards.
  auto connecting = SharedTask<ConnectCoreResult>::start(_connectCore(true));
  // This wait runs in real time while the fake clock stands still: the process must really be up
  // before the limit is allowed to pass.
  ASSERT_TRUE(eventually([&] { return trackCurrentProcess() && readPidFile(pidFile_); }, 5000ms));
  const auto process = trackCurrentProcess();
  // Copied now, while the attempt still exists, to check after the end that the folder was
  // removed.
  const QString folder = *launcher_->currentAttempt()->folder();
  EXPECT_EQ(status(), CoreStatus::connecting);

  clock.advance(30s);
  ASSERT_TRUE(eventually([&] { return connecting.isReady(); }, 3000ms));
  EXPECT_EQ(waitRethrow(connecting.wait()), ConnectCoreResult::disconnected);
  EXPECT_EQ(status(), CoreStatus::disconnected);
  EXPECT_TRUE(logs_->contains(
      "_connectCore error: [core-start] core did not connect back within 0:00:30.000000"));
  // The core is a real process and needs real time to exit, so this limit does not depend on the
  // fake clock.
  EXPECT_TRUE(eventually([&] { return !process->isRunning(); }, 8000ms));
  EXPECT_FALSE(QFileInfo::exists(folder));
}

// A start nobody waits for any more ends at once, quietly: its core goes
// and no failure is reported for the recovery to retry.
TEST_F(CoreConnectTest, AnAbandonedStartEndsAtOnceWithItsCoreRetiredAndNoFailure) {
  CoreStartTracker& tracker = home_.context().service<CoreStartTracker>();
  // With no start pending there is nothing to abandon, and the return value says so.
  EXPECT_FALSE(tracker.abandonPendingStart()) << "nothing pending yet";
  ScopedEnv noConnect("QUORVEX_DEVCORE_NO_CONNECT", "1");
  auto connecting = SharedTask<ConnectCoreResult>::start(_connectCore(true));
  ASSERT_TRUE(eventually([&] { return trackCurrentProcess() && readPidFile(pidFile_); }, 5000ms));
  const auto process = trackCurrentProcess();
  const QString folder = *launcher_->currentAttempt()->folder();
  ASSERT_TRUE(tracker.hasPendingStart());

  EXPECT_TRUE(tracker.abandonPendingStart());
  // No fake clock is installed here. Five real seconds are well short of the thirty-second connect
  // limit, so becoming ready in time is due to the abandon and not to the timeout.
  ASSERT_TRUE(eventually([&] { return connecting.isReady(); }, 5000ms)) << "the connect still waits for the core";
  // The caller gets stale and not disconnected, although the status reads disconnected: stale
  // marks an end that needs no recovery.
  EXPECT_EQ(waitRethrow(connecting.wait()), ConnectCoreResult::stale);
  EXPECT_EQ(status(), CoreStatus::disconnected);
  EXPECT_FALSE(tracker.hasPendingStart());
  EXPECT_TRUE(eventually([&] { return !process->isRunning(); }, 8000ms));
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_EQ(recoveryRequests_, 0);
  EXPECT_FALSE(logs_->contains("_connectCore error: "));
}

TEST_F(CoreConnectTest, MissingCoreEndsDisconnectedWithTheStartFailureRecorded) {
  // The path does not exist, so the failure comes from launching the process and not from waiting
  // for it to connect.
  launcher_->setExecutableResolver([this] { return home_.root() + "/none/QuorvexCore"; });
  EXPECT_EQ(waitRethrow(_connectCore(true)), ConnectCoreResult::disconnected);
  EXPECT_EQ(status(), CoreStatus::disconnected);
  ASSERT_TRUE(launcher_->lastLaunchFailure().value());
  EXPECT_EQ(launcher_->lastLaunchFailure().value()->osErrorCode, 2);
  // A failed launch must not leave its attempt folder behind.
  EXPECT_TRUE(attemptFolders().isEmpty());
}

TEST_F(CoreConnectTest, CoreDyingInsideTheConnectWindowIsReportedAsACrashNotAsConnected) {
  // The core connects first and exits 20 ms later, so the connect sees a good connection before
  // the loss and has to notice it before reporting success.
  ScopedEnv die("QUORVEX_DEVCORE_EXIT_AFTER_CONNECT_MS", "20");
  EXPECT_EQ(waitRethrow(_connectCore(true)), ConnectCoreResult::disconnected);
  trackCurrentProcess();
  EXPECT_EQ(status(), CoreStatus::disconnected);
  // Exactly one report: a dying core ends both its process and its socket, and the two signs must
  // not count as two crashes.
  EXPECT_EQ(logs_->count("[core-crash] raw=\"socket done\""), 1);
  EXPECT_EQ(notices_, QStringList({QStringLiteral("正在优化连接")}));
  // Recovery is asked for later from the event loop, so it is waited for and not read at once.
  ASSERT_TRUE(eventually([&] { return recoveryRequests_ == 1; }, 3000ms));
  EXPECT_TRUE(logs_->contains("reason=explicit shutdown isUser=false"));
  EXPECT_FALSE(logs_->contains("[connect-core] connected"));
}

// --- handshake pieces ------------------------------------------------------

struct InitStatusCase {
  const char* name;
  Json answer;
  QString text;
};

class InitStatusParseTest : public ::testing::TestWithParam<InitStatusCase> {};

// Init is true in two cases: the answer is a bare true, or it is a map whose init is the boolean
// true. The text "true", the number 1, null and a JSON text that was not parsed all read as false.
TEST_P(InitStatusParseTest, AnswerReadsAsInitStatus) {
  EXPECT_EQ(parseCoreInitStatus(GetParam().answer).text(), GetParam().text);
}

// Caps that are not a map read as null, while a map with a missing or unusable list gives an empty
// set for it. From [2,1,"x",1.5,2] the integers stay in first-seen order without repeats, giving
// {2, 1}. Members are kept in 32 bits: 4294967297 is 2^32 + 1 and comes out as 1.
INSTANTIATE_TEST_SUITE_P(
    Answers, InitStatusParseTest,
    ::testing::Values(
        InitStatusCase{"BareTrue", Json(true), "CoreInitStatus(init: true, caps: null)"},
        InitStatusCase{"NoAnswer", Json(), "CoreInitStatus(init: false, caps: null)"},
        InitStatusCase{"Text", Json("{\"init\":true}"), "CoreInitStatus(init: false, caps: null)"},
        InitStatusCase{"InitNotExactlyTrue", Json{{"init", "true"}},
                       "CoreInitStatus(init: false, caps: null)"},
        InitStatusCase{
            "CapsWithStrays",
            Json::parse(R"({"init":false,"caps":{"handoff":[2,1,"x",1.5,2],"vault":[1]}})"),
            "CoreInitStatus(init: false, caps: CoreCapabilityVersions(handoff: {2, 1}, vault: "
            "{1}))"},
        InitStatusCase{"CapsNotLists", Json::parse(R"({"init":true,"caps":{"handoff":1}})"),
                       "CoreInitStatus(init: true, caps: CoreCapabilityVersions(handoff: {}, "
                       "vault: {}))"},
        InitStatusCase{"CapsNotAMap", Json::parse(R"({"init":true,"caps":[1]})"),
                       "CoreInitStatus(init: true, caps: null)"},
        InitStatusCase{"Nulls", Json::parse(R"({"init":null,"caps":null})"),
                       "CoreInitStatus(init: false, caps: null)"},
        InitStatusCase{"NullLists", Json::parse(R"({"init":true,"caps":{"handoff":null}})"),
                       "CoreInitStatus(init: true, caps: CoreCapabilityVersions(handoff: {}, "
                       "vault: {}))"},
        InitStatusCase{"ExtraKeys",
                       Json::parse(R"({"version":"1.2","init":true,"caps":{"vault":[3],"x":[9]}})"),
                       "CoreInitStatus(init: true, caps: CoreCapabilityVersions(handoff: {}, "
                       "vault: {3}))"},
        InitStatusCase{"NumberForInit", Json::parse(R"({"init":1})"),
                       "CoreInitStatus(init: false, caps: null)"},
        InitStatusCase{"SignedAndLargeMembers",
                       Json::parse(R"({"caps":{"handoff":[-1,0,2147483647,4294967297]}})"),
                       "CoreInitStatus(init: false, caps: CoreCapabilityVersions(handoff: {-1, 0, "
                       "2147483647, 1}, vault: {}))"}),
    [](const auto& info) { return std::string(info.param.name); });

// Describes an attempt at two moments, when the handshake begins and when it publishes; the two
// need not agree.
struct PublishCase {
  const char* name;
  bool currentAtEntry;
  bool currentAtPublish;
  bool withCaps;
  int tokenAtEntry;  // 0: none, else which token
  int tokenAtPublish;
  QString logLine;  // empty: published
};

class CapsPublishTest : public TempHomeTest, public ::testing::WithParamInterface<PublishCase> {};

TEST_P(CapsPublishTest, PublishesOnlyForTheConnectionItLearnedOn) {
  const auto& c = GetParam();
  LogCapture logs;
  // Index 0 is no connection; 1 and 2 are separate objects, so they differ by identity although
  // they hold the same content.
  const SessionToken tokens[] = {nullptr, std::make_shared<CoreSessionTokenTag>(),
                                 std::make_shared<CoreSessionTokenTag>()};
  bool current = c.currentAtEntry;
  SessionToken token = tokens[c.tokenAtEntry];
  std::optional<PublishedCoreCapabilities> published;
  int invalidations = 0;
  // The callbacks read current and token by reference, so changing those variables later is what
  // the handshake sees when it publishes.
  CapsAttemptTicket ticket{[&] { return current; }, [&] { return token; },
                           [&](const QString&) { ++invalidations; },
                           [&](PublishedCoreCapabilities p) { published = std::move(p); }};
  CapsHandshake handshake = beginCapsHandshake(ticket);
  // A superseded attempt must not invalidate: the slot may already hold what its successor
  // published.
  EXPECT_EQ(invalidations, c.currentAtEntry ? 1 : 0);
  current = c.currentAtPublish;
  token = tokens[c.tokenAtPublish];
  handshake.status = CoreInitStatus{
      true, c.withCaps ? std::optional(CoreCapabilityVersions{{1, 2}, {1}}) : std::nullopt};
  publishCapabilities(handshake);
  if (c.logLine.isEmpty()) {
    ASSERT_TRUE(published);
    EXPECT_EQ(published->sessionToken, tokens[c.tokenAtPublish]);
    EXPECT_EQ(published->text(), "caps(handoff: {1, 2}, vault: {1})");
    // Once only.
    published.reset();
    publishCapabilities(handshake);
    EXPECT_FALSE(published);
  } else {
    EXPECT_FALSE(published);
    EXPECT_TRUE(logs.contains(c.logLine)) << logs.lines().join("\n").toStdString();
  }
}

// StaleAtEntry is current again by the time it publishes and is still skipped, so a stale entry
// cannot be made good later. Reconnected has a token at both moments, 1 and then 2, which shows
// that having a token is not enough: it must be the same one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapsPublishTest,
    ::testing::Values(
        PublishCase{"SameConnection", true, true, true, 1, 1, ""},
        PublishCase{"StaleAtEntry", false, true, true, 1, 1,
                    "[caps] publish skipped: attempt superseded"},
        PublishCase{"StaleLater", true, false, true, 1, 1,
                    "[caps] publish skipped: attempt superseded"},
        PublishCase{"LegacyCore", true, true, false, 1, 1,
                    "[caps] publish skipped: caps absent (legacy core path)"},
        PublishCase{"NoTokenYet", true, true, true, 0, 1,
                    "[caps] publish skipped: connection token null (before=false now=true)"},
        PublishCase{"TokenGone", true, true, true, 1, 0,
                    "[caps] publish skipped: connection token null (before=true now=false)"},
        PublishCase{"Reconnected", true, true, true, 1, 2,
                    "[caps] publish skipped: connection generation changed during probe"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::test

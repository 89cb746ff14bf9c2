// The mobile core-service channel's dispatch and the one-time IPC transport
// clean-up of the preferences.
#include "core/core_service_channel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/core_ipc_migration.h"
#include "core/core_test_support.h"
#include "platform/preferences_store.h"
#include "support/wait.h"

namespace quorvex::test {
namespace {

// Every delivery written down as one line.
class RecordingListener : public CoreServiceListener {
 public:
  void onEvent(const CoreEvent& event) override {
    calls << QStringLiteral("event %1 %2").arg(memberName(event.type)).arg(jsonText(event.data));
  }
  void onCrash(const QString& message) override { calls << QStringLiteral("crash ") + message; }
  void onRunState(const QString& state, const std::optional<QDateTime>& start) override {
    calls << QStringLiteral("runState %1 %2")
                 .arg(state,
                      start ? QString::number(start->toMSecsSinceEpoch()) : QStringLiteral("none"));
    if (start) {
      EXPECT_EQ(start->timeSpec(), Qt::LocalTime);
    }
  }
  void onNativeReadyStage(const QString& stage, qint64 timestamp) override {
    calls << QStringLiteral("ready %1 %2").arg(stage).arg(timestamp);
  }
  void onVpnStartDiag(const QString& stage, const Json& detail) override {
    calls << QStringLiteral("vpn %1 %2").arg(stage, jsonText(detail));
  }
  QStringList calls;
};

struct ChannelCase {
  const char* name;
  const char* method;
  Json arguments;
  QString delivered;  // empty: not implemented
};

class CoreServiceChannelTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(CoreServiceChannelTest, CallReachesEveryListenerAsTheNativeSideMeantIt) {
  const ChannelCase& c = GetParam();
  CoreServiceChannel channel;
  RecordingListener first, second;
  channel.addListener(&first);
  channel.addListener(&second);
  const bool implemented = channel.handle(QString::fromLatin1(c.method), c.arguments);
  EXPECT_EQ(implemented, !c.delivered.isEmpty());
  const QStringList expected = c.delivered.isEmpty() ? QStringList() : QStringList{c.delivered};
  EXPECT_EQ(first.calls, expected);
  EXPECT_EQ(second.calls, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CoreServiceChannelTest,
    ::testing::Values(
        ChannelCase{"Event", "event",
                    Json(R"({"method":"message","id":"","data":{"type":"log","data":{"x":1}}})"),
                    QStringLiteral(R"(event log {"x":1})")},
        ChannelCase{"Crash", "crash", Json("socket done"), QStringLiteral("crash socket done")},
        ChannelCase{"CrashWithoutText", "crash", Json(), QStringLiteral("crash ")},
        ChannelCase{"RunStateZeroTimeIsNone", "runState",
                    Json::parse(R"({"state":"running","runTime":0})"),
                    QStringLiteral("runState running none")},
        ChannelCase{"RunStateTimeIsTruncated", "runState",
                    Json::parse(R"({"state":"running","runTime":1700000000123.9})"),
                    QStringLiteral("runState running 1700000000123")},
        ChannelCase{"RunStateTimeOfAnotherKind", "runState",
                    Json::parse(R"({"state":"stopped","runTime":"1700000000123"})"),
                    QStringLiteral("runState stopped none")},
        ChannelCase{"RunStateNotAMap", "runState", Json("running"),
                    QStringLiteral("runState  none")},
        ChannelCase{"ReadyStageTimestampTruncated", "nativeReadyStage",
                    Json::parse(R"({"stage":"bound","timestamp":1.7e12})"),
                    QStringLiteral("ready bound 1700000000000")},
        ChannelCase{"ReadyStageOutOfRangeTimestamp", "nativeReadyStage",
                    Json::parse(R"({"stage":"bound","timestamp":1e300})"),
                    QStringLiteral("ready bound 0")},
        ChannelCase{"ReadyStageNotAMap", "nativeReadyStage", Json::array(),
                    QStringLiteral("ready  0")},
        ChannelCase{"VpnDiagWithDetail", "vpnStartDiag",
                    Json::parse(R"({"stage":"tun","detail":{"fd":3}})"),
                    QStringLiteral(R"(vpn tun {"fd":3})")},
        ChannelCase{"VpnDiagDetailNotAMap", "vpnStartDiag",
                    Json::parse(R"({"stage":"tun","detail":[1]})"), QStringLiteral("vpn tun {}")},
        ChannelCase{"VpnDiagNotAMap", "vpnStartDiag", Json(), QStringLiteral("vpn  {}")},
        ChannelCase{"OtherMethod", "startVpn", Json::object(), QString()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoreServiceChannelDelivery, ListChangedByAListenerTakesEffectOnTheNextCall) {
  CoreServiceChannel channel;
  RecordingListener late;
  struct Adder : RecordingListener {
    CoreServiceChannel* channel;
    RecordingListener* late;
    void onCrash(const QString& m) override {
      RecordingListener::onCrash(m);
      channel->addListener(late);
      channel->removeListener(this);
    }
  } adder;
  adder.channel = &channel;
  adder.late = &late;
  channel.addListener(&adder);
  channel.handle(QStringLiteral("crash"), Json("one"));
  channel.handle(QStringLiteral("crash"), Json("two"));
  EXPECT_EQ(adder.calls, QStringList{QStringLiteral("crash one")});
  EXPECT_EQ(late.calls, QStringList{QStringLiteral("crash two")});
}

TEST(CoreServiceChannelDelivery, UnreadableEventFailsWithoutReachingListeners) {
  CoreServiceChannel channel;
  RecordingListener listener;
  channel.addListener(&listener);
  EXPECT_THROW(channel.handle(QStringLiteral("event"), Json()), JsonReadError);
  EXPECT_THROW(channel.handle(QStringLiteral("event"),
                              Json(R"({"method":"message","data":{"type":"nope"}})")),
               JsonReadError);
  EXPECT_TRUE(listener.calls.isEmpty());
}

// --- IPC transport migration, on the real preferences file ------------------

struct MigrationCase {
  const char* name;
  std::optional<bool> migrated;      // the flag before
  std::optional<QString> transport;  // the cached intent before
  std::optional<QString> transportAfter;
  bool clearedLine;
};

class IpcMigrationTest : public TempHomeTest,
                         public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(IpcMigrationTest, CachedTcpIntentIsClearedOnceAndTheFlagSet) {
  const MigrationCase& c = GetParam();
  {
    auto& prefs = home_.context().service<PreferencesStore>();
    waitRethrow(prefs.open());
    if (c.migrated) {
      ASSERT_TRUE(waitRethrow(prefs.setBool("client_block3_ipc_migrated", *c.migrated)));
    }
    if (c.transport) {
      ASSERT_TRUE(waitRethrow(prefs.setString("client_windows_ipc_transport", *c.transport)));
    }
  }
  LogCapture logs;
  waitRethrow(migrateIpcTransportPreference());

  // What a later start reads: the file itself.
  QFile file(home_.supportDir() + u'/' + PreferencesStore::fileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Json stored = Json::parse(file.readAll().toStdString());
  EXPECT_EQ(stored.value("quorvex.client_block3_ipc_migrated", Json()), Json(true));
  const Json transport = stored.value("quorvex.client_windows_ipc_transport", Json());
  EXPECT_EQ(transport, c.transportAfter ? Json(c.transportAfter->toStdString()) : Json());
  EXPECT_EQ(logs.count(QStringLiteral(
                "[ipc-transport] Block3 migration: cleared pre-Block3 cached \"tcp\" (let server "
                "re-assert current intent on next heartbeat)")),
            c.clearedLine ? 1 : 0);
  EXPECT_FALSE(logs.contains(QStringLiteral("Block3 migration failed")));
}

INSTANTIATE_TEST_SUITE_P(
    Preferences, IpcMigrationTest,
    ::testing::Values(MigrationCase{"Tcp", std::nullopt, QStringLiteral("tcp"), std::nullopt, true},
                      MigrationCase{"Udp", std::nullopt, QStringLiteral("udp"),
                                    QStringLiteral("udp"), false},
                      MigrationCase{"Nothing", std::nullopt, std::nullopt, std::nullopt, false},
                      MigrationCase{"FlagFalse", false, QStringLiteral("tcp"), std::nullopt, true},
                      MigrationCase{"AlreadyMigrated", true, QStringLiteral("tcp"),
                                    QStringLiteral("tcp"), false}),
    [](const auto& info) { return std::string(info.param.name); });

using IpcMigrationFailureTest = TempHomeTest;

TEST_F(IpcMigrationFailureTest, StoreThatCannotBeOpenedIsLoggedAndNothingThrows) {
  // A folder where the preferences file should be: the store cannot be read.
  ASSERT_TRUE(QDir().mkpath(home_.supportDir() + u'/' + PreferencesStore::fileName()));
  LogCapture logs;
  waitRethrow(migrateIpcTransportPreference());
  EXPECT_TRUE(logs.contains(
      QStringLiteral("[ipc-transport] Block3 migration failed (non-fatal, retry next launch): ")));
}

}  // namespace
}  // namespace quorvex::test

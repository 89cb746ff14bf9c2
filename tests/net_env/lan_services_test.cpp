// The LAN services: their starting state, the LAN count the heartbeat
// reports, the address test and snapshot, the tracker's polling with LAN
// access, the enforcer's quota with its holds and kicks, the pinned
// clients and the remembered consent.
#include "net_env/lan_services.h"

#include <gtest/gtest.h>

#include "foundation/app_context.h"
#include "platform/preferences_store.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "state/state_container.h"
#include "support/fake_clock.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Checks the LAN services from the single functions up to the whole chain. In the fixture, a list
// of connections answers the tracker's fetch, the tracker groups it by source address into a
// snapshot, and the enforcer weighs that snapshot against the account's device limit and the
// pinned addresses. The connections of blocked clients are then closed through a port that records
// their ids. LAN access must be on before a snapshot appears, and time in the fixture passes
// through the fake clock, with settle() letting queued work finish.
TEST(LanServicesTest, AReadBeforeAnyOperationSeesTheStartingState) {
  TempHome home;
  AppContext& context = home.context();

  installLanServices(context);
  LanClientTracker& tracker = context.require<LanClientTracker>();
  EXPECT_TRUE(tracker.snapshot.value().isEmpty());
  EXPECT_FALSE(tracker.running || tracker.paused || tracker.polling);
  EXPECT_EQ(tracker.lastReportedCount(), 0);

  // Installed once: a later install keeps the same objects.
  auto& e = context.require<LanQuotaEnforcer>();
  installLanServices(context);
  EXPECT_EQ(&context.require<LanClientTracker>(), &tracker);
  EXPECT_EQ(&context.require<LanQuotaEnforcer>(), &e);
  EXPECT_EQ(e.state.value(), LanQuotaState{});
  EXPECT_TRUE(e.state.value().blockedAddresses.isEmpty());
  EXPECT_FALSE(e.running || e.paused || e.kicking || e.evaluating);
  EXPECT_TRUE(e.overQuotaHolds.isEmpty() && e.closeFailures.isEmpty());
  EXPECT_FALSE(e.recheckTimerArmed());
}

TEST(LanServicesTest, TheHeartbeatReportsADropToNoClientsOnce) {
  // No clock and no ports are needed here: the count comes from the snapshot and the number
  // reported last, both set by hand.
  LanClientTracker tracker;
  EXPECT_EQ(tracker.lanCountForReport(), std::nullopt);  // never reported, none now

  const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1704067200000);
  LanClientSnapshot three;
  for (const char* address : {"192.168.1.20", "192.168.1.21", "192.168.1.22"})
    three.append({QString::fromLatin1(address), t0, t0, 10, 20});
  tracker.snapshot.set(three);
  ASSERT_EQ(tracker.lanCountForReport(), 3);
  tracker.setLastReportedCount(3);

  // After a report of 3, an empty snapshot still gives 0, so the drop is reported. Once 0 is noted
  // as the last report, the same empty snapshot gives nothing to send.
  tracker.snapshot.set({});
  ASSERT_EQ(tracker.lanCountForReport(), 0);
  tracker.setLastReportedCount(0);
  EXPECT_EQ(tracker.lanCountForReport(), std::nullopt);

  // A snapshot's size cannot be negative, so the stored count is kept at 0 or above to stay
  // comparable with it.
  tracker.setLastReportedCount(-4);  // stored as 0
  EXPECT_EQ(tracker.lastReportedCount(), 0);
  EXPECT_EQ(tracker.lanCountForReport(), std::nullopt);
}

TEST(LanServicesTest, LanSnapshotsCompareTimesByInstantAndKind) {
  // QDateTime's own == compares instants alone and would call these two equal; the record also
  // compares whether the time is UTC or local.
  const QDateTime utc = QDateTime::fromMSecsSinceEpoch(1704067200000, Qt::UTC);
  const QDateTime local = utc.toLocalTime();  // the same instant, local
  const LanClientRecord a{QStringLiteral("10.0.0.2"), utc, utc, 1, 2};
  LanClientRecord b = a;
  EXPECT_EQ(LanClientSnapshot{a}, LanClientSnapshot{b});
  b.lastSeen = local;
  EXPECT_NE(a, b);
  // Starting again from a leaves the byte count as the one difference.
  b = a;
  b.downloadBytes = 3;
  EXPECT_NE(a, b);
  EXPECT_NE(LanClientSnapshot{a}, (LanClientSnapshot{a, a}));
}


// Gives a local time. Records compare the kind of time too, so expected values must be built the
// same way.
QDateTime at(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms); }

TrackerInfo connection(QString id, QString source, qint64 up = 0, qint64 down = 0) {
  TrackerInfo c;
  c.id = std::move(id);
  c.metadata.sourceIP = std::move(source);
  c.upload = up;
  c.download = down;
  return c;
}

TEST(LanAddressTest, OnlyOtherMachinesCountAsClients) {
  const QSet<QString> own{QStringLiteral("192.168.1.5"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
  const struct {
    const char* address;
    bool client;
  } cases[] = {
      {"", false},           {"127.0.0.1", false},       {"127.8.9.10", false},    {"::1", false},
      {"169.254.3.4", false}, {"fe80::1", false},         {"FE80::abcd", false},    {"198.18.0.1", false},
      {"198.19.255.255", false}, {"192.168.1.5", false},  {"198.20.0.1", true},     {"198.17.255.255", true},
      {"10.0.0.5", true},    {"fd00::2", true},           {"192.168.1.300", true},  // not IPv4: a host name form
  };
  for (const auto& c : cases)
    EXPECT_EQ(isLanClientAddress(QString::fromLatin1(c.address), own), c.client) << c.address;
}

TEST(LanSnapshotTest, ClientsKeepTheirFirstSightingAndLingerFifteenMinutes) {
  const QSet<QString> own{QStringLiteral("127.0.0.1")};
  const QDateTime t0 = at(1704067200000);
  // Two connections of one client (its source padded) add up.
  LanClientSnapshot s = buildClientSnapshot(
      own, t0, {},
      {connection("a", " 10.0.0.7 ", 10, 20), connection("b", "10.0.0.7", 1, 2), connection("c", "127.0.0.1", 5, 5)});
  ASSERT_EQ(s.size(), 1);
  // Trimming joins the two sources, giving 10 + 1 = 11 up and 20 + 2 = 22 down. The loopback
  // connection adds no client.
  EXPECT_EQ(s[0], (LanClientRecord{QStringLiteral("10.0.0.7"), t0, t0, 11, 22}));

  const QDateTime t1 = t0.addSecs(60);
  s = buildClientSnapshot(own, t1, s, {connection("d", "10.0.0.8", 3, 4), connection("e", "10.0.0.7", 7, 7)});
  ASSERT_EQ(s.size(), 2);
  // The bytes are the sum over the present connections, 7 and 7, and are not added to the 11 and
  // 22 of the snapshot before.
  EXPECT_EQ(s[0], (LanClientRecord{QStringLiteral("10.0.0.7"), t0, t1, 7, 7}));  // first seen kept
  EXPECT_EQ(s[1].address, QStringLiteral("10.0.0.8"));

  // 10.0.0.7 leaves: listed unchanged until 15 minutes after its last sighting.
  LanClientSnapshot later = buildClientSnapshot(own, t1.addSecs(899), s, {connection("d", "10.0.0.8")});
  ASSERT_EQ(later.size(), 2);
  EXPECT_EQ(later[0], s[0]);
  // The age still counts from t1, although the client was carried over in between: at 899 s it is
  // listed, at exactly 900 s it is gone.
  later = buildClientSnapshot(own, t1.addSecs(900), later, {connection("d", "10.0.0.8")});
  ASSERT_EQ(later.size(), 1);
  EXPECT_EQ(later[0].address, QStringLiteral("10.0.0.8"));
}

// The effective count follows the plain count unless given. A test gives it to put the account
// over its limit while its plain count leaves room.
UserInfo account(qint64 id, qint64 limit, qint64 count, std::optional<qint64> effective = std::nullopt) {
  UserInfo u;
  u.id = id;
  u.deviceLimit = limit;
  u.deviceCount = count;
  u.effectiveDeviceCount = effective.value_or(count);
  return u;
}

// The ports capture this and read the fields when called, so a test changes a field and the next
// poll or evaluation sees it. The clock and the data come before the services that use them, and
// the enforcer comes last because it points to the tracker and the pins; destruction runs the
// other way round.
struct LanServicesFixture : ::testing::Test {
  TempHome home;
  FakeClock& clock = FakeClock::install(home.context());
  StateContainer container;
  QList<TrackerInfo> connections;
  bool fetchOk = true;
  int fetches = 0;
  QStringList interfaces{QStringLiteral("192.168.1.5")};
  bool interfacesFail = false;
  std::optional<UserInfo> user;
  // Empty until the enforcer subscribes through listenAccount; calling it earlier would throw
  // std::bad_function_call.
  std::function<void()> accountChanged;
  QStringList closed;
  QSet<QString> failingCloses;
  // Separate from user: the pins ask for this id, the enforcer for the account. Tests that need
  // both set both.
  std::optional<qint64> signedInId;

  LanClientTracker tracker{&clock, trackerPorts()};
  LanPinnedIpStore pins{&home.context().service<PreferencesStore>(), [this] { return signedInId; }};
  LanQuotaEnforcer enforcer{&clock, &tracker, &pins, enforcerPorts()};

  LanClientTracker::Ports trackerPorts() {
    LanClientTracker::Ports p;
    p.fetchConnections = [this]() -> QCoro::Task<ConnectionsFetch> {
      ++fetches;
      // A failed fetch has an empty list and a false flag, so the tracker must look at the flag to
      // tell it from a network without clients.
      co_return ConnectionsFetch{fetchOk ? connections : QList<TrackerInfo>{}, fetchOk, {}};
    };
    p.interfaceAddresses = [this] {
      if (interfacesFail) throw std::runtime_error("no interfaces");
      return interfaces;
    };
    return p;
  }
  LanQuotaEnforcer::Ports enforcerPorts() {
    LanQuotaEnforcer::Ports p;
    p.account = [this] { return user; };
    p.listenAccount = [this](std::function<void()> changed) -> std::shared_ptr<void> {
      accountChanged = std::move(changed);
      // The token is a placeholder for the subscription; accountChanged stays callable whatever
      // happens to it.
      return std::make_shared<int>(0);
    };
    p.fetchConnections = [this]() -> QCoro::Task<ConnectionsFetch> { co_return ConnectionsFetch{connections, true, {}}; };
    p.closeConnection = [this](QString id) -> QCoro::Task<bool> {
      // Thrown inside the coroutine, the error reaches the enforcer where it awaits the close. The
      // id is not recorded, so closed lists just the closes that succeeded.
      if (failingCloses.contains(id)) throw std::runtime_error("core link down");
      closed << id;
      co_return true;
    };
    return p;
  }
  void allowLan(bool on) {
    container.patchClashConfigProvider.update([on](ClashConfig c) {
      c.allowLan = on;
      return c;
    });
  }
  // Advancing the clock fires timers, but work queued on Qt's event loop runs when events are
  // processed, so tests call this before they look at the results.
  void settle() { QCoreApplication::processEvents(); }
};

TEST_F(LanServicesFixture, TheTrackerPollsEveryFiveSecondsOnlyWhileLanAccessIsOn) {
  // The second connection comes from the machine's own address and must not show up as a client.
  connections = {connection("a", "192.168.1.20"), connection("own", "192.168.1.5")};
  tracker.start(&container);
  EXPECT_EQ(fetches, 0) << "LAN access is off";
  allowLan(true);
  EXPECT_EQ(fetches, 1) << "at once";
  ASSERT_EQ(tracker.snapshot.value().size(), 1);
  EXPECT_EQ(tracker.snapshot.value()[0].address, QStringLiteral("192.168.1.20"));
  // One poll at switch-on and one each at 5 s and 10 s make three.
  clock.advance(10s);
  EXPECT_EQ(fetches, 3);
  tracker.start(&container);  // running: nothing new
  // One more poll, not two: the second start() has set up no second timer.
  clock.advance(5s);
  EXPECT_EQ(fetches, 4);

  // An unusable answer publishes nothing.
  fetchOk = false;
  clock.advance(5s);
  EXPECT_EQ(tracker.snapshot.value().size(), 1);

  // Switching LAN access off empties the snapshot at once and ends the polling, so the count stays
  // at 5, the failed fetch included.
  allowLan(false);
  EXPECT_TRUE(tracker.snapshot.value().isEmpty());
  clock.advance(30s);
  EXPECT_EQ(fetches, 5);

  // The fetch still fails at this moment: the immediate poll counts as the sixth but publishes
  // nothing.
  allowLan(true);
  fetchOk = true;
  tracker.setLastReportedCount(1);
  // stop() also forgets the last reported count and lets go of the container, so a later start
  // begins afresh.
  tracker.stop();
  EXPECT_TRUE(tracker.snapshot.value().isEmpty());
  EXPECT_EQ(tracker.lastReportedCount(), 0);
  EXPECT_EQ(tracker.container, nullptr);
  EXPECT_FALSE(tracker.pollTimerArmed());
  allowLan(false);
  allowLan(true);
  EXPECT_EQ(fetches, 6) << "stopped: no longer follows LAN access";
}

TEST_F(LanServicesFixture, OwnAddressesAreListedOnceAMinuteAndAFailedListingKeepsTheLastSet) {
  interfacesFail = true;
  // A failed first listing leaves the two loopback addresses, which are there without asking the
  // system.
  EXPECT_EQ(tracker.collectLocalAddresses(), (QSet<QString>{"127.0.0.1", "::1"}));
  interfacesFail = false;
  // The failure is cached as well: at 59 s the interface that works again is still unseen, at 60 s
  // the listing is repeated.
  clock.advance(59s);
  EXPECT_EQ(tracker.collectLocalAddresses().size(), 2) << "cached for a minute";
  clock.advance(1s);
  EXPECT_EQ(tracker.collectLocalAddresses(), (QSet<QString>{"127.0.0.1", "::1", "192.168.1.5"}));
  interfacesFail = true;
  // The cache has run out and the new listing fails, so the set found before is kept, with the
  // machine's address in it.
  clock.advance(61s);
  EXPECT_EQ(tracker.collectLocalAddresses(), (QSet<QString>{"127.0.0.1", "::1", "192.168.1.5"}));
}

// Limit 3, two devices signed in, two LAN clients: one fits. The pinned
// one stays, the other is blocked and its connections close from the
// enforcer's first minute on, every 3 s, its padded source included.
TEST_F(LanServicesFixture, OverTheLimitThePinnedClientStaysAndTheOtherIsClosedAfterTheFirstMinute) {
  user = account(7, 3, 2);
  // Set before pinning, because a pin made while no account is known is dropped.
  signedInId = 7;
  waitRethrow(pins.setPinned(QStringLiteral("192.168.1.21"), true));
  connections = {connection("old-1", "192.168.1.20"), connection("old-2", " 192.168.1.20 "),
                 connection("new-1", "192.168.1.21")};
  tracker.start(&container);
  allowLan(true);
  clock.advance(5s);  // the newer client is seen later
  enforcer.start();
  settle();
  ASSERT_EQ(tracker.snapshot.value().size(), 2);
  const LanQuotaState s = enforcer.state.value();
  EXPECT_EQ(s.planDeviceLimit, 3);
  // Two signed-in devices and two LAN clients make 4 against a limit of 3; the room for LAN
  // clients is 3 - 2 = 1.
  EXPECT_EQ(s.totalDevices, 4);
  EXPECT_EQ(s.localLanCount, 2);
  EXPECT_EQ(s.allowedLanCount, 1);
  EXPECT_EQ(s.blockedAddresses, (QSet<QString>{"192.168.1.20"}));
  EXPECT_TRUE(enforcer.recheckTimerArmed());

  // The last 3 s step before the minute is over; the next one, at 60 s, is the first that may
  // close.
  clock.advance(57s);
  settle();
  EXPECT_TRUE(closed.isEmpty()) << "nothing closes in the first minute";
  clock.advance(3s);
  settle();
  EXPECT_EQ(closed, (QStringList{"old-1", "old-2"}));
  clock.advance(3s);
  settle();
  // The fake list still holds the closed connections, so the next round closes the same two again:
  // 2 + 2 = 4.
  EXPECT_EQ(closed.size(), 4);
  EXPECT_FALSE(closed.contains("new-1"));

  // Unpinned, the older client would fit, yet it stays blocked for its hold.
  waitRethrow(pins.setPinned(QStringLiteral("192.168.1.21"), false));
  EXPECT_TRUE(enforcer.state.value().blockedAddresses.contains(QStringLiteral("192.168.1.20")))
      << "held for 5 minutes while the account is over its limit";

  // Back within the limit: every hold goes at once.
  user = account(7, 5, 2);
  accountChanged();
  settle();
  EXPECT_TRUE(enforcer.state.value().blockedAddresses.isEmpty());
  EXPECT_TRUE(enforcer.overQuotaHolds.isEmpty());
  EXPECT_FALSE(enforcer.recheckTimerArmed());

  // Stopping resets the published state and clears the pins and their account from memory.
  enforcer.stop();
  EXPECT_EQ(enforcer.state.value(), LanQuotaState{});
  EXPECT_TRUE(pins.pinned.value().isEmpty());
  EXPECT_EQ(pins.accountId(), std::nullopt);
}

TEST_F(LanServicesFixture, WithoutADeviceLimitNobodyIsBlocked) {
  // A limit of 0 means no limit. Taken as a number it would leave no room with 9 devices; instead
  // both clients are allowed.
  user = account(7, 0, 9);
  connections = {connection("a", "10.0.0.2"), connection("b", "10.0.0.3")};
  tracker.start(&container);
  allowLan(true);
  enforcer.start();
  const LanQuotaState s = enforcer.state.value();
  EXPECT_EQ(s.localLanCount, 2);
  EXPECT_EQ(s.allowedLanCount, 2);
  EXPECT_TRUE(s.blockedAddresses.isEmpty());
  EXPECT_FALSE(enforcer.recheckTimerArmed());
}

TEST_F(LanServicesFixture, AClientStaysHeldFiveMinutesAfterItWasLastOverTheQuota) {
  user = account(7, 2, 2);  // no room at all
  connections = {connection("a", "10.0.0.2")};
  tracker.start(&container);
  allowLan(true);
  enforcer.start();
  EXPECT_EQ(enforcer.state.value().blockedAddresses, (QSet<QString>{"10.0.0.2"}));
  // overQuotaHolds maps an address to the time its hold ends, here 300000 ms, or five minutes,
  // after the evaluation.
  const QDateTime until = enforcer.overQuotaHolds.value(QStringLiteral("10.0.0.2"));
  EXPECT_EQ(until.toMSecsSinceEpoch() - clock.nowMs(), 300000);

  // Another device signs out: room for one, yet still over the limit with
  // a second client: the first one selected stays held.
  clock.advance(5s);
  connections = {connection("a", "10.0.0.2"), connection("b", "10.0.0.3")};
  // Room is 2 - 1 = 1, but the effective count of 3 exceeds the limit of 2, so the holds are not
  // released.
  user = account(7, 2, 1, 3);
  clock.advance(5s);
  settle();
  ASSERT_EQ(tracker.snapshot.value().size(), 2);
  EXPECT_TRUE(enforcer.state.value().blockedAddresses.contains(QStringLiteral("10.0.0.2")));
}

TEST_F(LanServicesFixture, ACoreThatKeepsFailingToCloseIsAskedAtMostFiveTimesAMinutePerClient) {
  user = account(7, 2, 2);
  connections = {connection("a", "10.0.0.2")};
  failingCloses = {QStringLiteral("a")};
  tracker.start(&container);
  allowLan(true);
  enforcer.start();
  LogCapture logs;
  clock.advance(60s);  // the first kick is allowed now
  settle();
  // Ten more rounds could bring eleven failures. The client is left alone after those at 60, 63,
  // 66, 69 and 72 s, and five remain on record.
  for (int i = 0; i < 10; ++i) {
    clock.advance(3s);
    settle();
  }
  EXPECT_EQ(enforcer.closeFailures.value(QStringLiteral("10.0.0.2")).size(), 5);
  // This leads to 135 s, when those five are more than a minute old. Newer tries have taken their
  // place, again five at most, and at least one shows that trying went on.
  clock.advance(45s);  // the oldest failures expire
  settle();
  EXPECT_LE(enforcer.closeFailures.value(QStringLiteral("10.0.0.2")).size(), 5);
  EXPECT_GE(enforcer.closeFailures.value(QStringLiteral("10.0.0.2")).size(), 1);
  EXPECT_FALSE(logs.contains("[LanQuotaEnforcer] scan failed")) << "a failed close is no scan failure";
}

TEST_F(LanServicesFixture, PinsBelongToTheirAccountAndAreStoredSortedAsText) {
  waitRethrow(pins.setPinned(QStringLiteral("10.0.0.9"), true));
  EXPECT_TRUE(pins.pinned.value().isEmpty()) << "no account known";

  signedInId = 7;
  waitRethrow(pins.setPinned(QStringLiteral("10.0.0.9"), true));
  waitRethrow(pins.setPinned(QStringLiteral("10.0.0.10"), true));
  PreferencesStore& prefs = home.context().service<PreferencesStore>();
  EXPECT_EQ(prefs.getStringList(QStringLiteral("client_lan_pinned_ips_v1_7")),
            (QStringList{"10.0.0.10", "10.0.0.9"}));

  // load() replaces the set in memory with that of the new account, which is empty; the list of
  // account 7 stays stored and comes back below.
  signedInId = 8;
  waitRethrow(pins.load());
  EXPECT_TRUE(pins.pinned.value().isEmpty());
  signedInId = 7;
  waitRethrow(pins.load());
  EXPECT_EQ(pins.pinned.value(), (QSet<QString>{"10.0.0.9", "10.0.0.10"}));
}

TEST_F(LanServicesFixture, TheSharingConsentIsRememberedOnceGiven) {
  PreferencesStore* prefs = &home.context().service<PreferencesStore>();
  EXPECT_FALSE(waitRethrow(readLanShareAcknowledged(prefs)));
  waitRethrow(setLanShareAcknowledged(prefs));
  EXPECT_TRUE(waitRethrow(readLanShareAcknowledged(prefs)));
  // The key is part of what is stored: under another name, a consent given earlier would read as
  // not given.
  EXPECT_EQ(prefs->getBool(QStringLiteral("client_lan_share_acknowledged_v1")), true);
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

TEST(LanListenerFitTest, TheListenerIsJudgedAgainstTheSharingTheCoreWasTold) {
  const QHostAddress any(QHostAddress::AnyIPv4), any6(QHostAddress::AnyIPv6), loop(QHostAddress::LocalHost);
  const QHostAddress lan(QStringLiteral("192.168.1.5"));
  struct Case {
    const char* name;
    QList<QHostAddress> listening;
    bool shared;
    LanListenerFit fit;
  };
  // Without sharing, one address beyond loopback is enough for exposed, even next to a loopback
  // listener. With sharing, one such address is enough to fit, and loopback alone is closed to the
  // LAN.
  const Case cases[] = {
      {"not listening", {}, true, LanListenerFit::notListening},
      {"unshared on loopback", {loop}, false, LanListenerFit::fits},
      {"unshared on every address", {any}, false, LanListenerFit::exposed},
      {"unshared on IPv6's every address", {loop, any6}, false, LanListenerFit::exposed},
      {"unshared on one LAN address", {lan}, false, LanListenerFit::exposed},
      {"shared on every address", {any6}, true, LanListenerFit::fits},
      {"shared on a bind address", {lan}, true, LanListenerFit::fits},
      {"shared but loopback only", {loop}, true, LanListenerFit::closedToTheLan},
  };
  for (const Case& c : cases) EXPECT_EQ(lanListenerFit(c.listening, c.shared), c.fit) << c.name;
}

// The tracker looks at the core's listener on every poll and when sharing
// goes off: a listener that stays open to the LAN is logged and the
// setting sent again; one that closes within the settling time is fine.
TEST_F(LanServicesFixture, AListenerLeftOpenToTheLanAfterSharingWentOffIsToldAgain) {
  // The ports hold references to this list and to resent, so both are declared before the tracker
  // that uses them.
  QList<QHostAddress> listening{QHostAddress(QHostAddress::AnyIPv4)};
  int resent = 0;
  LanClientTracker::Ports ports = trackerPorts();
  ports.listenAddresses = [&] { return listening; };
  ports.resendSetting = [&] { ++resent; };
  LanClientTracker watched{&clock, ports};
  // Sharing counts as told to the core once the consent is given as well as LAN access switched
  // on, so the consent comes first.
  container.lanShareAcknowledgedProvider.set(true);
  watched.start(&container);
  LogCapture logs;
  allowLan(true);
  settle();
  EXPECT_EQ(watched.listenerFit, LanListenerFit::fits) << "shared and open";

  // Off, and the core closes its outside listener a second later.
  allowLan(false);
  // The listener is still open for this second, which lies within the settling time: no warning
  // state and no resend follow.
  clock.advance(1000ms);
  listening = {QHostAddress(QHostAddress::LocalHost)};
  clock.advance(LanClientTracker::kListenerLook);
  EXPECT_EQ(watched.listenerFit, LanListenerFit::fits);
  EXPECT_EQ(resent, 0);

  // On and off again, and this time the core keeps listening everywhere.
  listening = {QHostAddress(QHostAddress::AnyIPv4)};
  allowLan(true);
  settle();
  allowLan(false);
  // Past the settling time plus one look, the open listener counts as exposed and the setting is
  // sent again, once.
  clock.advance(LanClientTracker::kListenerSettle + LanClientTracker::kListenerLook);
  EXPECT_EQ(watched.listenerFit, LanListenerFit::exposed);
  EXPECT_EQ(resent, 1);
  EXPECT_TRUE(logs.contains(QStringLiteral("[allow-lan] the core's port listens on 0.0.0.0 while LAN sharing is off"),
                            LogLevel::warning))
      << logs.lines().join('\n').toStdString();

  // Switched on before the consent: the core was not told, so loopback fits.
  container.lanShareAcknowledgedProvider.set(false);
  listening = {QHostAddress(QHostAddress::LocalHost)};
  allowLan(true);
  settle();
  EXPECT_EQ(watched.listenerFit, LanListenerFit::fits);
  watched.stop();
}

}  // namespace
}  // namespace quorvex::test

// The restricted-network detector on a fake clock: what makes it suspect,
// what arms the banner 120 s later, and what clears either.
#include <gtest/gtest.h>

#include "lines/region_failover.h"
#include "net_env/restricted_network.h"
#include "state/derived_state.h"
#include "state/state_container.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// The ports are lambdas over this fixture's members, so a test changes what the detector sees just
// by assigning to failure_, success_ or critical_. The constructor leaves the detector running
// with the core connected, Wi-Fi up, a failure stamped now and no success, so no-candidate events
// are the only thing still missing for suspicion.
class RestrictedNetworkTest : public TempHomeTest {
 public:
  RestrictedNetworkTest() {
    RestrictedNetworkPorts ports;
    ports.lastNoCandidateAt = [this] { return noCandidate_.value(); };
    ports.listenNoCandidate = [this](std::function<void()> f) {
      const int id = noCandidate_.subscribe([f](const std::optional<QDateTime>&) { f(); });
      // The handle carries a null pointer; its deleter does the work, removing the subscription
      // when the handle is released.
      return ListenHandle(nullptr, [this, id](void*) { noCandidate_.unsubscribe(id); });
    };
    ports.lastSuccessAt = [this] { return success_; };
    ports.lastFailureAt = [this] { return failure_; };
    ports.listenApiSuccess = [this](std::function<void()> f) {
      // Only the latest callback is kept, and dropping the dummy handle does not clear it, so a
      // restarted detector replaces it by listening again.
      onSuccess_ = std::move(f);
      return ListenHandle(std::make_shared<int>(0));
    };
    ports.network = &network_;
    ports.criticalBlockerFound = [this] { return critical_; };
    ports.scanManually = [this] { ++scans_; };
    detector_ = std::make_unique<RestrictedNetworkDetector>(ports, clock_);
    state_.coreStatusProvider.set(CoreStatus::connected);
    failure_ = now();
    detector_->start(state_, derived_);
  }
  QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(clock_.nowMs()); }
  void event() { noCandidate_.set(now()); }
  void apiSucceeds() {
    // The time is stored before the callback runs, since a listener reads it back through
    // lastSuccessAt.
    success_ = now();
    if (onSuccess_) onSuccess_();
  }
  // Two events 60 s apart, then the 120 s wait.
  void armBanner() {
    // The events fall at 0 s and 60 s and the wait ends at 180 s. A failure stamped just before
    // the call is then 180 s old, so stretching either step would bring it to the 181 s that the
    // idle cases treat as too old.
    event();
    clock_.advance(60s);
    event();
    // A fatal assertion here ends only this helper; the calling test carries on.
    ASSERT_TRUE(detector_->suspect());
    clock_.advance(120s);
    ASSERT_TRUE(detector_->bannerArmed.value());
  }

  // Declaration order matters in this block: derived_ is built from state_, and detector_ comes
  // last so that it is destroyed first, while the values its handles and ports refer to still
  // exist.
  FakeClock& clock_ = FakeClock::install(home_.context());
  StateContainer state_;
  DerivedState derived_{state_};
  ObservableValue<std::optional<QDateTime>> noCandidate_{std::nullopt};
  ObservableValue<NetworkKinds> network_{{NetworkKind::wifi}};
  std::optional<QDateTime> success_, failure_;
  bool critical_ = false;
  int scans_ = 0;
  std::function<void()> onSuccess_;
  std::unique_ptr<RestrictedNetworkDetector> detector_;
};

// The events arrive at 0 s, 181 s and 361 s. The first gap is 181 s and does not count; the second
// is exactly 180 s and does, so the limit is inclusive. The banner then follows at 481 s and not
// at 480 s.
TEST_F(RestrictedNetworkTest, TwoEventsWithin180sMakeItSuspectAnd120sLaterArmTheBanner) {
  LogCapture logs;
  event();
  EXPECT_FALSE(detector_->suspect()) << "one event alone";
  clock_.advance(181s);
  // The failure is renewed along with the clock, otherwise its own age could explain the idle
  // result instead of the gap between events.
  failure_ = now();
  event();
  EXPECT_FALSE(detector_->suspect()) << "the first event is 181 s old";
  clock_.advance(180s);
  failure_ = now();
  event();
  ASSERT_TRUE(detector_->suspect());
  EXPECT_TRUE(logs.contains("[net-env-restricted] entered suspect (2 no_candidate events; await 120s)"));
  clock_.advance(119s);
  EXPECT_FALSE(detector_->bannerArmed.value());
  clock_.advance(1s);
  EXPECT_TRUE(detector_->bannerArmed.value());
  EXPECT_TRUE(logs.contains("[net-env-restricted] confirmed → banner armed"));
  // Arming the banner itself runs one scan.
  EXPECT_EQ(scans_, 1);
}

// Each case spoils a single precondition and then sends two events. The same two events at one
// instant do raise suspicion in the confirmation test, so the spoiled precondition is what keeps
// the detector idle here.
TEST_F(RestrictedNetworkTest, AnyMissingPreconditionKeepsItIdle) {
  using Setup = std::function<void(RestrictedNetworkTest&)>;
  const struct {
    const char* label;
    Setup setup;
  } cases[] = {
      {"a critical blocker", [](RestrictedNetworkTest& t) { t.critical_ = true; }},
      {"the core connecting", [](RestrictedNetworkTest& t) { t.state_.coreStatusProvider.set(CoreStatus::connecting); }},
      {"a trusted Wi-Fi pause",
       [](RestrictedNetworkTest& t) {
         t.state_.excludeSSIDsProvider.set({QStringLiteral("home")});
         t.state_.currentSSIDProvider.set(QStringLiteral("home"));
       }},
      {"no network", [](RestrictedNetworkTest& t) { t.network_.set({NetworkKind::none}); }},
      {"no failure to reach the service", [](RestrictedNetworkTest& t) { t.failure_.reset(); }},
      {"a failure 181 s ago",
       [](RestrictedNetworkTest& t) { t.failure_ = t.now().addMSecs(-181000); }},
      {"a success after the failure, 40 s ago",
       [](RestrictedNetworkTest& t) {
         // The success is newer than the failure (40 s against 60 s ago), so its place after the
         // failure is what counts, not its closeness to now.
         t.failure_ = t.now().addSecs(-60);
         t.success_ = t.now().addSecs(-40);
       }},
      {"a success 20 s ago, before the failure",
       [](RestrictedNetworkTest& t) { t.success_ = t.now().addSecs(-20); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The detector is stopped while the inputs are put back, so it does not react to the reset
    // itself.
    detector_->stop();
    state_.coreStatusProvider.set(CoreStatus::connected);
    // The pause case leaves "home" in the excluded list; clearing the current name is enough to
    // end that pause for the later cases.
    state_.currentSSIDProvider.set(std::nullopt);
    network_.set({NetworkKind::wifi});
    critical_ = false;
    success_.reset();
    failure_ = now();
    detector_->start(state_, derived_);
    // The setup runs after start, so the detector has to notice a condition that changes while it
    // is already listening.
    c.setup(*this);
    event();
    event();
    EXPECT_FALSE(detector_->suspect());
  }
}

TEST_F(RestrictedNetworkTest, AtConfirmationStaleEvidenceOrFailingPreconditionsReturnToIdle) {
  LogCapture logs;
  event();
  event();
  ASSERT_TRUE(detector_->suspect());
  // A plain flag notifies nobody, so the blocker goes unnoticed until the preconditions are
  // checked again when the 120 s are over.
  critical_ = true;
  clock_.advance(120s);
  EXPECT_FALSE(detector_->suspect());
  EXPECT_TRUE(logs.contains("[net-env-restricted] suspect cleared (preconditions_failed_at_confirm)"));

  critical_ = false;
  // The earlier failure is 120 s old by now and would be 240 s old at the next confirmation, which
  // would fail the preconditions before staleness could be seen.
  failure_ = now();
  event();
  // The last event time now reads 200 s back and will be 320 s old at confirmation.
  noCandidate_.set(now().addSecs(-200));  // an event whose time is already old
  ASSERT_TRUE(detector_->suspect());
  clock_.advance(120s);
  EXPECT_FALSE(detector_->bannerArmed.value());
  EXPECT_TRUE(logs.contains("[net-env-restricted] suspect cleared (no_candidate_stale_at_confirm)"));
  EXPECT_EQ(scans_, 0) << "clearing a mere suspicion scans nothing";
}

// Every healing sign takes effect without the clock moving. The log line says "cleared" rather
// than "suspect cleared", because the banner was already armed.
TEST_F(RestrictedNetworkTest, SignsOfHealthClearTheBannerWithOneScan) {
  using Heal = std::function<void(RestrictedNetworkTest&)>;
  const struct {
    const char* line;
    Heal heal;
  } cases[] = {
      {"[net-env-restricted] cleared (api_success)", [](RestrictedNetworkTest& t) { t.apiSucceeds(); }},
      {"[net-env-restricted] cleared (core_status_disconnected)",
       [](RestrictedNetworkTest& t) { t.state_.coreStatusProvider.set(CoreStatus::disconnected); }},
      {"[net-env-restricted] cleared (connectivity_lost)",
       [](RestrictedNetworkTest& t) { t.network_.set({NetworkKind::none}); }},
      {"[net-env-restricted] cleared (trusted_wifi_pause)",
       [](RestrictedNetworkTest& t) {
         t.state_.excludeSSIDsProvider.set({QStringLiteral("home")});
         t.state_.currentSSIDProvider.set(QStringLiteral("home"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture logs;
    state_.coreStatusProvider.set(CoreStatus::connected);
    state_.currentSSIDProvider.set(std::nullopt);
    network_.set({NetworkKind::wifi});
    success_.reset();
    // The 200 s push the previous case's events out of the 180 s window, so armBanner starts its
    // count afresh.
    clock_.advance(200s);
    failure_ = now();
    armBanner();
    // Arming has already scanned once; zeroing the count leaves only the scan made by the
    // clearing.
    scans_ = 0;
    c.heal(*this);
    EXPECT_FALSE(detector_->bannerArmed.value());
    EXPECT_FALSE(detector_->suspect());
    EXPECT_TRUE(logs.contains(c.line));
    EXPECT_EQ(scans_, 1);
  }
}

TEST_F(RestrictedNetworkTest, AnOldSuccessClearsNothingAndStopClearsSilently) {
  armBanner();
  success_ = now().addSecs(-31);
  // The callback is called directly because apiSucceeds() would stamp the success as now; at 31 s
  // old it is too old to clear the banner.
  onSuccess_();
  EXPECT_TRUE(detector_->bannerArmed.value());
  // The capture begins after arming, whose own lines carry the same prefix and would spoil the
  // last check.
  LogCapture logs;
  scans_ = 0;
  detector_->stop();
  EXPECT_FALSE(detector_->bannerArmed.value());
  EXPECT_EQ(scans_, 0);
  EXPECT_FALSE(logs.contains("[net-env-restricted]"));
}

// The evidence comes from the failover engine itself: two groups whose
// lines and fallback are all dead give two no-candidate events at once,
// and 120 s later the banner is armed.
TEST_F(RestrictedNetworkTest, TheFailoverEnginesNoCandidateEventsArmTheBanner) {
  RegionFailoverPorts failover;
  // Every probe reports a dead line, so neither the selected lines nor the fallback can qualify.
  failover.probe = [this](QString, QStringList, qint64) -> QCoro::Task<ProbeVerdict> {
    co_return ProbeVerdict{false, std::nullopt, {}, clock_.nowMs()};
  };
  failover.select = [](QString, QString, std::function<bool()>) -> QCoro::Task<SelectOutcome> {
    co_return SelectOutcome::switched;
  };
  failover.proxyRunning = [] { return true; };
  failover.random = [](int, int) { return 0; };
  FailoverScopeInputs inputs;
  for (const auto& [group, line] : {std::pair{"节点选择", "HK-01"}, std::pair{"流媒体", "JP-02"}}) {
    Group g;
    g.name = group;
    for (const char* name : {line, "SG-03"}) {
      Proxy p;
      p.name = name;
      g.all << p;
    }
    g.now = line;
    inputs.groups << g;
    inputs.selectedMap.insert(group, line);
  }
  failover.scopeInputs = [inputs] { return inputs; };
  RegionFailoverManager manager(clock_, std::move(failover));

  // The fixture's detector listens to noCandidate_, not to the manager, and shares scans_ and the
  // state, so it is put out of play first.
  detector_->stop();
  RestrictedNetworkPorts ports;
  ports.lastNoCandidateAt = [&manager] { return manager.lastNoCandidateAt.value(); };
  ports.listenNoCandidate = [&manager](std::function<void()> f) {
    const int id = manager.lastNoCandidateAt.subscribe([f](const std::optional<QDateTime>&) { f(); });
    return ListenHandle(nullptr, [&manager, id](void*) { manager.lastNoCandidateAt.unsubscribe(id); });
  };
  ports.lastSuccessAt = [this] { return success_; };
  ports.lastFailureAt = [this] { return failure_; };
  ports.listenApiSuccess = [](std::function<void()>) { return ListenHandle(std::make_shared<int>(0)); };
  ports.network = &network_;
  ports.criticalBlockerFound = [] { return false; };
  ports.scanManually = [this] { ++scans_; };
  // Declared after the manager, the detector is destroyed before it, so its handle can still
  // unsubscribe from a live lastNoCandidateAt.
  RestrictedNetworkDetector detector(ports, clock_);
  detector.start(state_, derived_);

  manager.start();
  manager.setPolicy(parseFailoverPolicy(
      Json::parse(R"({"policy_revision":4,"global":{"enabled":true,"fallback_candidates":[{"line_id":3}]}})"), 100, 0,
      clock_.nowMs()));
  manager.updateSidecarMap({{"HK-01", 1}, {"JP-02", 2}, {"SG-03", 3}});
  clock_.advance(61s);  // out of the post-start quiet
  // Stamped after the quiet period: a failure from before it could reach 61 + 30 + 120 = 211 s by
  // confirmation, past the 180 s limit.
  failure_ = now();
  manager.evaluateWhenActive(QStringLiteral("network_change"));
  // One-second steps stop as soon as suspicion starts, so the 120 s below are measured from that
  // moment.
  for (int i = 0; i < 30 && !detector.suspect(); ++i) clock_.advance(1s);
  ASSERT_TRUE(detector.suspect()) << "two no-candidate events";
  clock_.advance(120s);
  EXPECT_TRUE(detector.bannerArmed.value());
  // The detector stops listening before the manager resets the values it watches.
  detector.stop();
  manager.resetForSignOut();
}

}  // namespace
}  // namespace quorvex::test

/*
 * Drives CoreRecoveryManager through ports that a Rig answers from plain fields, and checks how
 * failures, crashes, network returns, cancels and manual retries move it between idle, recovering
 * and failed. Time comes from a fake clock, so a script advances it by an exact delay and then
 * lets the event loop deliver what is queued. Each rig first hears that core and runtime are down;
 * the script then sets fields, calls the manager and reads its snapshot, the log, the outcomes and
 * the rig's counters. The fake clock must be in the context before a rig is made, because the rig
 * casts the context's clock to it.
 */
#include "diagnostics/recovery/core_recovery_manager.h"
#include "core/core_start_tracker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using St = CoreRecoveryUiState;
using R = StartupFailureReason;
using O = RecoveryOutcome;

// Comparing with at(state) also asserts that the snapshot carries no reason.
CoreRecoveryUiSnapshot at(St state, std::optional<R> reason = std::nullopt) { return {state, reason}; }

// A manager of its own with a restart and a controller the row scripts.
struct Rig {
  explicit Rig(AppContext& context) : manager(context, joins()), starts(context.service<CoreStartTracker>()) {
    heard = manager.listenOutcomes([this](O told) { outcomes << told; });
    announcing = manager.listenAnnouncedSuccess([this] { ++announced; });
  }
  // The joins read the rig's fields when called, not when made.
  CoreRecoveryManager::Ports joins() {
    CoreRecoveryManager::Ports ports;
    ports.restartCore = [this]() -> QCoro::Task<std::optional<StartRequestOutcome>> {
      // Counted before any waiting, so a run still in flight already shows in restarts.
      ++restarts;
      // With takes at zero the coroutine never suspends, and a script can check the result right
      // after the call that started the run.
      if (takes.count() > 0) co_await clock.sleep(takes);
      // The success flag is read after the wait, and a failed run also marks core and runtime as
      // down.
      connected = started = succeeds;
      co_return succeeds ? std::optional(StartRequestOutcome::accepted)
                         : std::optional(StartRequestOutcome::notReady);
    };
    ports.desired = [this] { return desired; };
    ports.attached = [] { return true; };
    ports.coreConnected = [this] { return connected; };
    ports.isStart = [this] { return started; };
    ports.missingCoreProbe = [this]() -> std::optional<StartupFailureAnalysis> {
      // Throwing comes before the missing flag, so a script can break the probe while missing
      // stays true.
      if (probeThrows) throw std::runtime_error("probe broke");
      if (missing) return coreMissingAdvice();
      return std::nullopt;
    };
    ports.serving = [] { return true; };
    ports.ownersInFlight = [this] { return owners; };
    // The manager changes the wish through this port, so a script can both set desired beforehand
    // and check what the manager made of it.
    ports.setDesired = [this](bool wanted, const QString&) { desired = wanted; };
    ports.stopProxy = [this]() -> QCoro::Task<> {
      ++stops;
      // Clearing both flags lets a script see that a core which came up was taken down again.
      connected = started = false;
      co_return;
    };
    return ports;
  }
  void run(std::chrono::milliseconds by) {
    // Advancing the clock alone does not deliver queued events. run(0ms) moves no time and only
    // drains the queue.
    clock.advance(by);
    QCoreApplication::processEvents();
  }
  // The core's and the runtime's listeners, as the composition feeds them.
  void coreUp(bool withRuntime) {
    // The fields change before the manager is told, so that a port it calls while handling the
    // news already gives the new state.
    connected = true;
    started = withRuntime;
    manager.coreStatusChanged(true);
    manager.runtimeChanged(withRuntime);
  }

  // The cast is valid only with a FakeClock in the current context, which the fixture's clock_
  // member installs before any rig is built.
  test::FakeClock& clock = static_cast<test::FakeClock&>(AppContext::current().service<ClockService>().clock());
  test::LogCapture logs;
  CoreRecoveryManager manager;
  // The tracker belongs to the context, so the rigs of one test share it, while each has a manager
  // of its own.
  CoreStartTracker& starts;
  int restarts = 0;
  int stops = 0;
  int announced = 0;
  bool succeeds = true;
  bool connected = false;
  bool started = false;
  bool desired = true;
  bool missing = false;
  bool probeThrows = false;
  RecoveryOwnersInFlight owners;
  std::chrono::milliseconds takes{0};
  QList<O> outcomes;
  // The two listener handles are declared last and so are released first, before the outcomes and
  // the manager they refer to.
  std::shared_ptr<void> heard;
  std::shared_ptr<void> announcing;
};

class CoreRecoveryManagerTest : public test::TempHomeTest {
 protected:
  test::FakeClock& clock_ = test::FakeClock::install();
  // The rig lives on the heap because its ports and listeners capture its address. The two calls
  // give the manager a known starting point, with core and runtime down.
  std::unique_ptr<Rig> rig() {
    auto made = std::make_unique<Rig>(home_.context());
    made->manager.coreStatusChanged(false);
    made->manager.runtimeChanged(false);
    return made;
  }
};

// The episode rules, one scripted setup per row, each on a fresh manager.
TEST_F(CoreRecoveryManagerTest, EpisodeRules) {
  struct Row {
    const char* name;
    std::function<void(Rig&)> script;
  };
  const Row rows[] = {
      {"a failed start gets one retry after five seconds",
       [](Rig& r) {
         r.manager.markStartupFailed(R::coreDisconnected);
         EXPECT_EQ(r.manager.snapshot(), at(St::recovering));
         // One millisecond short of the five seconds nothing may have run; the next millisecond
         // triggers the restart.
         r.run(4999ms);
         EXPECT_EQ(r.restarts, 0);
         r.run(1ms);
         EXPECT_EQ(r.restarts, 1);
         EXPECT_EQ(r.manager.snapshot(), at(St::idle));
         EXPECT_EQ(r.outcomes, QList<O>{O::success});
       }},
      {"reasons without an automatic retry fail at once",
       [](Rig& r) {
         for (R reason : {R::startupIpcTimeout, R::retryFailed}) {
           // The second reason replaces the first although the manager has already failed.
           r.manager.markStartupFailed(reason);
           EXPECT_EQ(r.manager.snapshot(), at(St::failed, reason));
           EXPECT_FALSE(r.manager.retryPending());
         }
         r.run(10s);
         EXPECT_EQ(r.restarts, 0);
       }},
      {"the missing core is not retried and its advice is kept",
       [](Rig& r) {
         // The same reason gets a retry in the first row. Here the last argument, false, is what
         // rules it out.
         r.manager.markStartupFailed(R::coreDisconnected, coreMissingAdvice(), false);
         EXPECT_EQ(r.manager.snapshot(), at(St::failed, R::coreDisconnected));
         EXPECT_EQ(r.manager.advice(), coreMissingAdvice());
         r.run(10s);
         EXPECT_EQ(r.restarts, 0);
       }},
      {"two crashes within five seconds schedule one retry",
       [](Rig& r) {
         // The second crash comes 3 s into the wait. By 13 s both requests together have produced
         // a single restart.
         r.manager.scheduleAutoRecovery();
         r.run(3s);
         r.manager.scheduleAutoRecovery();
         EXPECT_TRUE(r.logs.contains("[recovery] already scheduled, ignoring duplicate"));
         r.run(10s);
         EXPECT_EQ(r.restarts, 1);
       }},
      {"a crash after the episode's failed retry goes straight to failed",
       [](Rig& r) {
         // The automatic retry at 5 s fails and uses up the episode's only one. After that neither
         // a new crash nor coreDisconnected, which otherwise earns a retry, schedules another,
         // even over a further minute.
         r.succeeds = false;
         r.manager.scheduleAutoRecovery();
         r.run(5s);
         EXPECT_EQ(r.manager.snapshot(), at(St::failed, R::retryFailed));
         r.manager.scheduleAutoRecovery();
         EXPECT_TRUE(r.logs.contains("[recovery] auto-retry quota exhausted, jumping to failed"));
         EXPECT_FALSE(r.manager.retryPending());
         r.manager.markStartupFailed(R::coreDisconnected);
         EXPECT_EQ(r.manager.snapshot(), at(St::failed, R::coreDisconnected));
         r.run(60s);
         EXPECT_EQ(r.restarts, 1);
       }},
      {"a crash without the wish does nothing but a silent reset",
       [](Rig& r) {
         r.desired = false;
         r.manager.scheduleAutoRecovery();
         EXPECT_EQ(r.manager.snapshot(), at(St::idle));
         EXPECT_EQ(r.outcomes, QList<O>{O::silentReset});
         r.run(10s);
         EXPECT_EQ(r.restarts, 0);
       }},
      {"a connected core does not heal a protected failure",
       [](Rig& r) {
         // Core and runtime are both up here, which would heal an unprotected reason; the failure
         // stays because of its reason alone.
         r.manager.markStartupFailed(R::startupIpcTimeout);
         r.coreUp(true);
         EXPECT_EQ(r.manager.snapshot(), at(St::failed, R::startupIpcTimeout));
         EXPECT_EQ(r.manager.autoRetryAttempts(), 0);
         EXPECT_TRUE(r.logs.contains("passive-heal-protected reason — NOT auto-healing"));
       }},
      {"a connected, started core heals any other failure",
       [](Rig& r) {
         // Healing clears more than the state: the advice goes and the episode ends with it.
         r.manager.markStartupFailed(R::coreDisconnected, coreMissingAdvice(), false);
         r.coreUp(true);
         EXPECT_EQ(r.manager.snapshot(), at(St::idle));
         EXPECT_FALSE(r.manager.advice());
         EXPECT_FALSE(r.manager.episodeStartedAt());
         EXPECT_TRUE(r.logs.contains("[recovery] reset on coreStatus=connected (prev "
                                     "reason=StartupFailureReason.coreDisconnected)"));
       }},
      {"a half-open core keeps the armed retry, which ends the recovering",
       [](Rig& r) {
         r.manager.scheduleAutoRecovery();
         // The core is connected but the runtime is not started, and healing needs both, so the
         // timer stays armed and its restart settles the state.
         r.coreUp(false);
         EXPECT_EQ(r.manager.snapshot(), at(St::recovering));
         EXPECT_TRUE(r.manager.retryPending());
         r.run(5s);
         EXPECT_EQ(r.restarts, 1);
         EXPECT_EQ(r.manager.snapshot(), at(St::idle));
       }},
      {"the runtime stopping without the wish drops the pending retry",
       [](Rig& r) {
         r.coreUp(true);
         r.manager.scheduleAutoRecovery();
         // The wish is withdrawn before the runtime is reported down. With desired still true, as
         // in the next row, the same report keeps the retry.
         r.desired = false;
         r.started = false;
         r.manager.runtimeChanged(false);
         EXPECT_TRUE(r.logs.contains("[recovery] pending auto-retry cancelled"));
         EXPECT_EQ(r.manager.snapshot(), at(St::idle));
         EXPECT_EQ(r.outcomes, QList<O>{O::silentReset});
         r.run(10s);
         EXPECT_EQ(r.restarts, 0);
       }},
      {"the runtime lost while wished keeps the recovery pending",
       [](Rig& r) {
         r.coreUp(true);
         r.manager.scheduleAutoRecovery();
         r.manager.runtimeChanged(false);
         EXPECT_TRUE(r.logs.contains("runtime lost while desired=true"));
         EXPECT_TRUE(r.manager.retryPending());
       }},
      {"network flaps: one retry per episode, 30 s apart",
       [](Rig& r) {
         // The first network retry runs at once and fails. At 29,999 ms the next return is held
         // back by the throttle; at 30,000 ms the throttle lets it through and the episode's spent
         // quota stops it.
         r.succeeds = false;
         r.manager.markStartupFailed(R::retryFailed);
         r.manager.onNetworkRecovered();
         r.run(0ms);
         EXPECT_EQ(r.restarts, 1);
         EXPECT_EQ(r.manager.snapshot(), at(St::failed, R::retryFailed));
         r.run(29999ms);
         r.manager.onNetworkRecovered();
         EXPECT_TRUE(r.logs.contains("[recovery] onNetworkRecovered suppressed by 30s throttle"));
         r.run(1ms);
         r.manager.onNetworkRecovered();
         EXPECT_TRUE(r.logs.contains("[recovery] onNetworkRecovered suppressed: episode quota exhausted"));
         EXPECT_EQ(r.restarts, 1);
         // A new failure report frees the network retry again.
         r.manager.markStartupFailed(R::retryFailed);
         // The 30 s since the first network retry have already passed, so the quota is what the
         // new report had to free.
         r.manager.onNetworkRecovered();
         EXPECT_EQ(r.restarts, 2);
       }},
      {"a network retry yields to a start already bringing the core up",
       [](Rig& r) {
         r.manager.markStartupFailed(R::retryFailed);
         r.owners.restartStartupInFlight = true;
         r.manager.onNetworkRecovered();
         EXPECT_TRUE(r.logs.contains("coordinatorConnecting=false, restartStartupInFlight=true, "
                                     "restartCoreBodyInFlight=false); throttle/quota NOT consumed"));
         r.owners = {};
         // No time passes between the two calls, so this restart shows that the yielded attempt
         // used up neither throttle nor quota.
         r.manager.onNetworkRecovered();
         EXPECT_EQ(r.restarts, 1);
         EXPECT_EQ(r.manager.snapshot(), at(St::idle));
       }},
      {"the network coming back while not failed does nothing",
       [](Rig& r) {
         // Both other states are covered: idle at the first call, recovering at the last.
         r.manager.onNetworkRecovered();
         r.manager.scheduleAutoRecovery();
         r.manager.onNetworkRecovered();
         EXPECT_EQ(r.restarts, 0);
       }},
      {"over the 60 s limit a manual run adds to the streak, an automatic one not",
       [](Rig& r) {
         // The run starts at 5 s and its restart needs 61 s, so at 65 s the port is still asleep
         // and the limit itself ends the run. The automatic run leaves the streak at 0; the manual
         // one after it makes it 1.
         r.takes = 61s;
         r.manager.scheduleAutoRecovery();
         r.run(5s);
         EXPECT_TRUE(r.manager.executing());
         r.run(60s);
         EXPECT_FALSE(r.manager.executing());
         EXPECT_EQ(r.manager.snapshot(), at(St::failed, R::startupIpcTimeout));
         EXPECT_EQ(r.manager.manualFailureStreak(), 0);
         r.manager.userManualRetry();
         r.run(60s);
         EXPECT_EQ(r.manager.snapshot(), at(St::failed, R::startupIpcTimeout));
         EXPECT_EQ(r.manager.manualFailureStreak(), 1);
         EXPECT_EQ(r.logs.count("[recovery] restartCore exceeded 60s"), 2);
       }},
      {"a failed manual run counts its streak; a success clears it",
       [](Rig& r) {
         r.succeeds = false;
         r.manager.userManualRetry();
         // The 3 s let the manual cool-down pass; without them the second retry would be
         // suppressed and the streak would stay at 1.
         r.run(3s);
         r.manager.userManualRetry();
         EXPECT_EQ(r.manager.manualFailureStreak(), 2);
         EXPECT_TRUE(r.logs.contains("[recovery] failed (userManual) — manualFailureStreak now 2"));
         r.succeeds = true;
         r.run(3s);
         r.manager.userManualRetry();
         EXPECT_EQ(r.manager.manualFailureStreak(), 0);
         EXPECT_EQ(r.manager.snapshot(), at(St::idle));
       }},
      {"a cancel during a run is deferred, then stops what came up",
       [](Rig& r) {
         // The run starts at 5 s and lasts until 15 s, so at 6 s the cancel falls in its middle.
         r.takes = 10s;
         r.manager.scheduleAutoRecovery();
         r.run(6s);
         // A failed ASSERT leaves only this row's script; the remaining rows still run.
         ASSERT_TRUE(r.manager.executing());
         // The run's core start, waiting for its core to connect back.
         const CoreStartTracker::Pending start = r.starts.beginPendingStart();
         r.manager.cancelRecovery();
         EXPECT_TRUE(start.abandoned.isReady() && !start.abandoned.hasFailed()) << "the start is still waited for";
         EXPECT_FALSE(r.starts.hasPendingStart());
         EXPECT_TRUE(r.logs.contains("[recovery] cancel requested during _executing — deferred"));
         EXPECT_EQ(r.stops, 0);
         EXPECT_EQ(r.manager.snapshot(), at(St::recovering));
         r.run(10s);
         // The restart still succeeds at 15 s, and only then is the proxy stopped, once. The
         // listener hears userCanceled and no success.
         EXPECT_EQ(r.stops, 1);
         EXPECT_FALSE(r.connected);
         EXPECT_EQ(r.manager.snapshot(), at(St::idle));
         EXPECT_EQ(r.outcomes, QList<O>{O::userCanceled});
         EXPECT_TRUE(r.logs.contains("[recovery] finishing as canceled (post-restart (coreOk=true))"));
       }},
      {"a cancel in the wait window ends the recovering and the pending retry",
       [](Rig& r) {
         r.manager.scheduleAutoRecovery();
         r.manager.cancelRecovery();
         // A cancel also withdraws the wish, through the setDesired port.
         EXPECT_FALSE(r.desired);
         EXPECT_EQ(r.manager.snapshot(), at(St::idle));
         EXPECT_EQ(r.outcomes, QList<O>{O::userCanceled});
         r.run(10s);
         EXPECT_EQ(r.restarts, 0);
       }},
      {"after a failed retry a present core clears a stale missing advice only",
       [](Rig& r) {
         r.succeeds = false;
         // After the failed retry the probe finds the core present, so the advice that it is
         // missing is dropped.
         r.manager.markStartupFailed(R::coreDisconnected, coreMissingAdvice());
         r.run(5s);
         EXPECT_FALSE(r.manager.advice());
         StartupFailureAnalysis other = coreMissingAdvice();
         // Differing in the digest alone is enough for the advice to be taken as another one, and
         // the probe's finding leaves it in place.
         other.redactedDigest = QStringLiteral("something else");
         r.manager.markStartupFailed(R::retryFailed, other);
         r.manager.userManualRetry();
         EXPECT_EQ(r.manager.advice(), other);
         // With the core really missing, a failed run replaces whatever advice was there. When the
         // probe throws, the advice stays as it was and the error is only logged.
         r.missing = true;
         r.run(3s);
         r.manager.userManualRetry();
         EXPECT_EQ(r.manager.advice(), coreMissingAdvice());
         r.probeThrows = true;
         r.run(3s);
         r.manager.userManualRetry();
         EXPECT_EQ(r.manager.advice(), coreMissingAdvice());
         EXPECT_TRUE(r.logs.contains("[recovery] retry-failure binary-probe threw"));
       }},
      {"an announced success is told once; a cancel drops the ask",
       [](Rig& r) {
         // The first ask is used up by the retry that succeeds at 5 s. The second is dropped by
         // the cancel, so the later manual success is reported as an outcome but not announced.
         r.manager.requestSuccessAnnouncement();
         r.manager.scheduleAutoRecovery();
         r.run(5s);
         EXPECT_EQ(r.announced, 1);
         r.manager.requestSuccessAnnouncement();
         r.manager.cancelRecovery();
         r.manager.userManualRetry();
         EXPECT_EQ(r.outcomes, (QList<O>{O::success, O::userCanceled, O::success}));
         EXPECT_EQ(r.announced, 1);
       }},
      {"the account reset clears everything and is silent",
       [](Rig& r) {
         r.succeeds = false;
         r.manager.userManualRetry();
         r.manager.reset();
         EXPECT_EQ(r.manager.snapshot(), at(St::idle));
         EXPECT_EQ(r.manager.manualFailureStreak(), 0);
         EXPECT_FALSE(r.manager.episodeStartedAt());
         // The failed manual run gave no outcome of its own; the reset accounts for the single
         // entry.
         EXPECT_EQ(r.outcomes, QList<O>{O::silentReset});
         // The cool-down went with it.
         r.manager.userManualRetry();
         EXPECT_EQ(r.restarts, 2);
       }},
      {"exiting stops a pending retry and refuses new ones",
       [](Rig& r) {
         r.manager.scheduleAutoRecovery();
         // The retry already armed must not fire either, so 10 s pass before the count is checked.
         r.manager.setExiting();
         r.run(10s);
         EXPECT_EQ(r.restarts, 0);
         r.manager.scheduleAutoRecovery();
         EXPECT_TRUE(r.logs.contains("[recovery] app exiting, refuse to schedule"));
       }},
  };
  // Each row gets a fresh rig, but the clock is the fixture's and runs on from row to row, so
  // scripts may rely on elapsed time only.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto made = rig();
    row.script(*made);
  }
}

// The user's retry waits 3 s after the last accepted one; the retry after
// a one-click fix never waits.
TEST_F(CoreRecoveryManagerTest, ManualRetryCooldown) {
  struct Row {
    std::chrono::milliseconds gap;
    bool bypass;
    int runs;
  };
  // The limit is inclusive: 2900 ms after the first retry the second is suppressed, at exactly
  // 3000 ms it runs. With the bypass it runs with no gap at all.
  for (const Row& row : {Row{2900ms, false, 1}, Row{3000ms, false, 2}, Row{0ms, true, 2}}) {
    SCOPED_TRACE(row.gap.count());
    auto r = rig();
    // The wish starts out withdrawn, to show that a manual retry restores it.
    r->desired = false;
    r->manager.userManualRetry();
    EXPECT_TRUE(r->desired);
    r->run(row.gap);
    r->manager.userManualRetry(row.bypass);
    EXPECT_EQ(r->restarts, row.runs);
    EXPECT_EQ(r->logs.contains("[recovery] manual retry suppressed by cooldown"), row.runs == 1);
    EXPECT_EQ(r->logs.contains("(bypass cooldown — post-fix path)"), row.bypass);
  }
  // Measured from the last accepted retry, not from a suppressed one.
  auto r = rig();
  r->manager.userManualRetry();
  r->run(2000ms);
  r->manager.userManualRetry();
  // The third call comes 3 s after the accepted retry but only 1 s after the suppressed one, so it
  // runs only if the suppressed call did not restart the cool-down.
  r->run(1000ms);
  r->manager.userManualRetry();
  EXPECT_EQ(r->restarts, 2);
}

// A second run while one is in flight is dropped, not queued.
TEST_F(CoreRecoveryManagerTest, OneRunAtATime) {
  auto r = rig();
  r->takes = 2s;
  // Both calls bypass the cool-down, so only the run in flight can turn the second away.
  r->manager.userManualRetry(true);
  r->manager.userManualRetry(true);
  EXPECT_TRUE(r->logs.contains("[recovery] another execute in flight, skipping"));
  r->run(2s);
  // Once the first run has ended at 2 s, the count is still 1: the dropped call was not kept for
  // later.
  EXPECT_EQ(r->restarts, 1);
  EXPECT_FALSE(r->manager.executing());
}

}  // namespace
}  // namespace quorvex

// The post-update marker at start-up: which markers show the notice,
// which are removed and which stay for a later launch.
#include "update/post_update_notice.h"

#include <gtest/gtest.h>

#include "platform/preferences_store.h"
#include "secure_storage/crypto/machine_identity.h"
#include "secure_storage/secure_storage.h"
#include "storage_test_support.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "update/update_services.h"
#include "update/update_state_store.h"

namespace quorvex {
namespace {

using test::await;

class PostUpdateNoticeTest : public test::StorageHomeTest {
 protected:
  void SetUp() override {
    // The identity is read from a file in the test's own home, so the result does not depend on
    // the machine the test runs on.
    const QString machineId = home_.root() + "/machine-id";
    test::writeFileBytes(machineId, "00112233445566778899aabbccddeeff\n");
    home_.context().install<MachineIdentity>(std::make_unique<MachineIdentity>(machineId));
    store_ = std::make_shared<UpdateStateStore>(home_.context().service<SecureStorage>().sharedBase());
    clock_ = &test::FakeClock::install(home_.context());
  }
  PreferencesStore& prefs() { return home_.context().service<PreferencesStore>(); }
  // Reads the raw preference past the update store, which shows whether the text is still there
  // even when the store treats it as absent.
  std::optional<QString> stored() { return prefs().getString("client_post_update_notice"); }

  std::shared_ptr<UpdateStateStore> store_;
  // Not owned: it points at the clock installed in the context.
  test::FakeClock* clock_ = nullptr;
  test::LogCapture logs_;
};

TEST_F(PostUpdateNoticeTest, TheMarkerShowsKeepsOrGoesByAgeSourceAndRunningBuild) {
  // The fake clock moves only when told to, so the ages below are exact to the millisecond.
  const qint64 now = clock_->nowMs();
  // A marker is kept when a later launch may still need it: its time lies ahead, the build is not
  // yet on the target or is unknown. It is removed when it can no longer be true: too old, nothing
  // changed, or already superseded. Showing does not remove it.
  struct Case {
    const char* what;
    qint64 ageMs;
    std::optional<qint64> source;
    std::optional<qint64> current;
    bool shown;
    bool kept;
    const char* line;
  } cases[] = {
      {"exactly 14 days", kPostUpdateMarkerTtlMs, 40, 50, true, true, "[post-update] shown: 已更新完成 1.5.0 (build 50"},
      {"1 ms more", kPostUpdateMarkerTtlMs + 1, 40, 50, false, false, "[post-update] marker cleared: stale marker (age="},
      {"in the future", -5, 40, 50, false, true, "[post-update] armed_at is in the future (age=-5ms"},
      {"source = target", 10, 50, 50, false, false, "[post-update] marker cleared: same-version overwrite"},
      {"current above", 10, 40, 51, false, false, "[post-update] marker cleared: current build 51 > target 50 (superseded)"},
      {"current below", 10, 40, 49, false, true, "[post-update] not yet on target (current 49 < 50)"},
      {"no current build", 10, 40, std::nullopt, false, true, "[post-update] current build not parseable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The age is subtracted from now, so -5 sets a time 5 ms ahead. The limit is inclusive: a
    // marker of exactly kPostUpdateMarkerTtlMs still shows.
    Json marker = {{"schema_version", 1}, {"target_build", 50}, {"target_version", "1.5.0+50"}, {"armed_at", now - c.ageMs}};
    if (c.source) marker["source_build"] = *c.source;
    ASSERT_TRUE(await(prefs().setString("client_post_update_notice", QString::fromStdString(marker.dump()))));
    // Each round takes a new controller, because one controller decides only once.
    PostUpdateNoticeController notice(store_, nullptr);
    notice.setRunningBuild([&] { return c.current; }, [] { return QStringLiteral("1.5.0"); });
    await(notice.maybeShow());
    EXPECT_EQ(notice.visible(), c.shown);
    EXPECT_EQ(stored().has_value(), c.kept);
    // The log gathers the lines of all rounds, so each case needs a line that no other case
    // writes.
    EXPECT_TRUE(logs_.contains(c.line)) << logs_.lines().join("\n").toStdString();
  }
}

TEST_F(PostUpdateNoticeTest, AnInvalidMarkerIsAbsentAndStaysStored) {
  // The texts are a wrong schema version, a build of 0, an empty version name, JSON that is not an
  // object and JSON that does not parse.
  for (const char* text : {R"({"schema_version":2,"target_build":5,"target_version":"x","armed_at":1})",
                           R"({"schema_version":1,"target_build":0,"target_version":"x","armed_at":1})",
                           R"({"schema_version":1,"target_build":5,"target_version":"","armed_at":1})", "[1]", "{broken"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(await(prefs().setString("client_post_update_notice", text)));
    EXPECT_FALSE(await(store_->getPostUpdateNotice()).has_value());
    // Reading must not tidy up: the text is still there unchanged after it was judged invalid.
    EXPECT_EQ(stored(), QString(text));
  }
}

TEST_F(PostUpdateNoticeTest, ARevokedTargetIsClearedAndAShownNoticeGoesWithItsDismissal) {
  UpdateRevocationRegistry registry;
  await(registry.onEnvelope({{"schema", 2},
                             {"site", "quorvex"},
                             {"platform", "linux"},
                             {"revoked", {{{"version_code", 50}, {"version_name", "1.5.0+50"}, {"revoked_at", 1}}}}}));
  // The marker has no source_build. It still shows in the second half, so that field is optional.
  const Json marker = {{"schema_version", 1}, {"target_build", 50}, {"target_version", "1.5.0+50"}, {"armed_at", clock_->nowMs()}};
  ASSERT_TRUE(await(prefs().setString("client_post_update_notice", QString::fromStdString(marker.dump()))));
  // The running build matches the target, so without the registry this marker would show; the
  // revocation comes first and clears it.
  PostUpdateNoticeController revoked(store_, &registry);
  revoked.setRunningBuild([] { return qint64(50); }, [] { return QStringLiteral("1.5.0"); });
  await(revoked.maybeShow());
  EXPECT_FALSE(revoked.visible());
  EXPECT_FALSE(stored().has_value());
  EXPECT_TRUE(logs_.contains("[post-update] marker cleared: revoked (build 50, compare-and-clear)"));

  ASSERT_TRUE(await(prefs().setString("client_post_update_notice", QString::fromStdString(marker.dump()))));
  // The same marker with no registry is shown, which leaves the revocation as the only difference
  // between the two halves.
  PostUpdateNoticeController shown(store_, nullptr);
  shown.setRunningBuild([] { return qint64(50); }, [] { return QStringLiteral("1.5.0"); });
  await(shown.maybeShow());
  ASSERT_TRUE(shown.visible());
  await(shown.maybeShow());  // once per process
  // Clearing does both things at once: it hides the notice and removes the stored marker.
  EXPECT_TRUE(await(shown.clearPostUpdateMarker("user dismissed")));
  EXPECT_FALSE(shown.visible());
  EXPECT_FALSE(stored().has_value());
}


// The exposure count on the fake clock: what a tick counts, the budget's
// consume, and what hiding, re-attaching and an older host's detach do.
class ExposureTest : public PostUpdateNoticeTest {
 protected:
  // A notice shown for build 50, and its tracker with a window shown.
  std::unique_ptr<PostUpdateNoticeController> shownNotice(std::optional<bool> window = true) {
    Json marker = {{"schema_version", 1}, {"target_build", 50}, {"target_version", "1.5.0+50"}, {"armed_at", clock_->nowMs()}};
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(await(prefs().setString("client_post_update_notice", QString::fromStdString(marker.dump()))));
    auto notice = std::make_unique<PostUpdateNoticeController>(store_, nullptr);
    notice->setRunningBuild([] { return std::optional<qint64>(50); }, [] { return QStringLiteral("1.5.0"); });
    await(notice->maybeShow());
    EXPECT_TRUE(notice->visible());
    // With nullopt the visibility is left unreported, which is a state of its own and not the same
    // as hidden.
    if (window) notice->exposure().setWindowVisibility(*window);
    return notice;
  }
  // Moves the clock by whole ticks; one tick counts 1000 ms, so three give the 3000 expected
  // below.
  void ticks(int n) { clock_->advance(std::chrono::milliseconds(n * PostUpdateExposureTracker::kTickMs)); }
};

TEST_F(ExposureTest, ATickCountsOnlyWhileTheWindowIsShownTheAppAwakeAndHalfTheCardSeen) {
  // A tick counts only if all three conditions hold. Each failing case breaks just one of them,
  // and one half is the inclusive limit for the seen part.
  struct Case {
    const char* what;
    std::optional<bool> window;
    AppLifecycleState lifecycle;
    std::optional<double> fraction;
    bool counts;
  } cases[] = {
      {"shown, fully seen", true, AppLifecycleState::resumed, 1.0, true},
      {"exactly half", true, AppLifecycleState::resumed, 0.5, true},
      {"less than half", true, AppLifecycleState::resumed, 0.49, false},
      {"minimized or hidden", false, AppLifecycleState::resumed, 1.0, false},
      {"not reported yet", std::nullopt, AppLifecycleState::resumed, 1.0, false},
      {"app hidden", true, AppLifecycleState::hidden, 1.0, false},
      {"app paused", true, AppLifecycleState::paused, 1.0, false},
      {"no fraction", true, AppLifecycleState::resumed, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto notice = shownNotice(c.window);
    PostUpdateExposureTracker& tracker = notice->exposure();
    // The tracker asks this callback for the visible part and does not keep a value from the
    // attach.
    tracker.attachBanner([&] { return c.fraction; });
    tracker.recordLifecycle(c.lifecycle);
    ticks(3);
    EXPECT_EQ(tracker.exposedMs(), c.counts ? 3000 : 0);
    EXPECT_TRUE(notice->visible()) << "the count stays below the budget";
  }
}

TEST_F(ExposureTest, TenCountedTicksInAnySpreadConsumeTheNoticeOnce) {
  auto notice = shownNotice();
  PostUpdateExposureTracker& tracker = notice->exposure();
  // Captured by reference, so a change here is what the next tick sees, as if the card had been
  // scrolled.
  double fraction = 1.0;
  tracker.attachBanner([&] { return fraction; });
  ticks(6);
  fraction = 0.2;  // scrolled away: not counted, the count stays
  ticks(4);
  EXPECT_EQ(tracker.exposedMs(), 6000);
  fraction = 0.9;
  // 6 + 3 counted ticks make 9000 ms, one short of the 10000 budget, so the notice is still there;
  // the next tick uses it up.
  ticks(3);
  EXPECT_TRUE(notice->visible());
  ticks(1);
  EXPECT_FALSE(notice->visible());
  EXPECT_FALSE(stored().has_value()) << "the marker of the shown build is removed";
  EXPECT_EQ(logs_.count("[post-update-exposure] budget reached (10000ms ≥ 10000ms"), 1);
  // The line may be written after the notice is already hidden, so it is waited for and not
  // checked at once.
  EXPECT_TRUE(test::eventually([&] { return logs_.contains("[post-update] marker cleared: exposed"); },
                               std::chrono::milliseconds(10000)));
  EXPECT_FALSE(tracker.ticking());
  // More time after the budget must not use it up again; the count of the log line stays at 1.
  ticks(5);
  EXPECT_EQ(logs_.count("[post-update-exposure] budget reached"), 1);
}

TEST_F(ExposureTest, HidingResetsTheCountAReattachKeepsItAndAnOlderHostsDetachIsIgnored) {
  auto notice = shownNotice();
  PostUpdateExposureTracker& tracker = notice->exposure();
  // Each attach returns a generation number, and a detach has to name the one it ends.
  const int first = tracker.attachBanner([] { return 1.0; });
  ticks(4);
  tracker.detachBanner(first);
  ticks(3);
  EXPECT_EQ(tracker.exposedMs(), 4000) << "detached: no ticks, the count stays";
  const int second = tracker.attachBanner([] { return 1.0; });
  // A new host can attach before the old one has let go. The banner then belongs to the newest
  // generation, so the late detach of the second must not stop the third.
  const int third = tracker.attachBanner([] { return 1.0; });
  tracker.detachBanner(second);
  EXPECT_TRUE(logs_.contains(QStringLiteral("[post-update-exposure] detach of generation %1 ignored (generation %2 owns "
                                            "the banner)").arg(second).arg(third)));
  EXPECT_TRUE(tracker.attached());
  // 4000 + 2 * 1000 gives 6000, so the two attaches in a row neither reset the count nor made the
  // ticks count twice.
  ticks(2);
  EXPECT_EQ(tracker.exposedMs(), 6000);
  await(notice->clearPostUpdateMarker(QStringLiteral("user dismissed")));
  EXPECT_EQ(tracker.exposedMs(), 0) << "a hidden notice starts from nothing";
  EXPECT_FALSE(tracker.ticking());
}
}  // namespace
}  // namespace quorvex

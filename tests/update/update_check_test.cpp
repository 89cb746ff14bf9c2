// The update check: version order, the offer's bounded reading, the
// installer address choice, and the check's outcomes with its single
// flight, the lagging-service demote and the revoked-build gate.
#include "update/update_check.h"

#include <gtest/gtest.h>

#include "foundation/async/shared_task.h"
#include "secure_storage/crypto/machine_identity.h"
#include "secure_storage/secure_storage.h"
#include "storage_test_support.h"
#include "platform/preferences_store.h"
#include <QCoreApplication>

#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "update/update_status.h"
#include "update/update_services.h"
#include "update/update_state_store.h"

namespace quorvex {
namespace {

using test::await;

TEST(UpdateVersionTest, NamesCompareByNumberThenBuild) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"2.0", "1.9.9+300", 1},      {"1.10.0", "1.9.0", 1},   {"1.4.2+87", "1.4.2+88", -1},
      {"1.4.2", "1.4.2+0", 0},      {"1.4", "1.4.0.9", 0},    {"1.4.2+87", "1.4.2+87", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareVersionNames(c.a, c.b), c.expected);
    // Swapping the two names must flip the sign and leave 0 as it is, so each row tests both
    // directions.
    EXPECT_EQ(compareVersionNames(c.b, c.a), -c.expected);
  }
  // A name that cannot be read throws and is not ranked as the lowest version. The check turns
  // this into a failed outcome, as the "a bad name" row further down shows.
  for (const char* bad : {"1.x.0", "", "1..2", "1.2+x", "-1.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(compareVersionNames(bad, "1.0.0"), UpdateCheckException);
  }
}

TEST(UpdateVersionTest, UrgencyRanksAndNormalises) {
  EXPECT_EQ(urgencyRank("CRITICAL"), 3);
  EXPECT_EQ(urgencyRank("urgent"), 2);
  EXPECT_EQ(urgencyRank("normal"), 1);
  // An unknown word ranks 0, below "normal", yet normaliseUrgency maps such a word to "normal".
  // The rank therefore depends on whether the text was normalised first.
  EXPECT_EQ(urgencyRank("soon"), 0);
  EXPECT_EQ(normaliseUrgency("Urgent"), "urgent");
  EXPECT_EQ(normaliseUrgency("whenever"), "normal");
}

// A usable offer of build 90, above the 87 that the controller fixture runs as. The extra keys
// replace top-level ones, so a test names just the fields it cares about.
Json offer(Json extra = Json::object()) {
  Json data = {{"has_update", true}, {"version", "1.5.0+90"}, {"version_code", 90}};
  data.update(extra);
  return data;
}

TEST(UpdateInfoTest, AnOfferIsReadWithItsDefaultsAndBounds) {
  const UpdateInfo info = parseUpdateInfo(offer({{"version_code", "87"},
                                                 {"changelog", std::string(40000, 'x')},
                                                 {"download",
                                                  {{"url", "javascript:alert(1)"},
                                                   {"mirrors", {"", "https://m.example/q.deb", 5}},
                                                   {"file_size", "12"}}},
                                                 {"fallback_page", "file:///etc/passwd"},
                                                 {"arch_downloads",
                                                  {{"linux-x64", {{"url", "https://a.example/x.deb"}}},
                                                   {"linux-arm64", {{"url", ""}, {"mirrors", {"https://m"}}}},
                                                   {"odd", 3}}}}));
  EXPECT_EQ(info.version_code, 87);
  EXPECT_EQ(info.update_type, "recommended");
  // 40000 characters are cut to 16384; an overlong changelog does not spoil the offer.
  EXPECT_EQ(info.changelog.size(), 16 * 1024) << "outside text is bounded";
  EXPECT_EQ(info.url, "") << "only web addresses are kept";
  // Entries that are no usable address become empty strings and keep their place, the number 5
  // included. Whoever picks a mirror has to skip the empty ones.
  EXPECT_EQ(info.mirrors, (QStringList{"", "https://m.example/q.deb", ""}));
  EXPECT_EQ(info.file_size, 12);
  EXPECT_EQ(info.fallback_page, "");
  // The arm64 entry goes although it has a mirror, since its own url is empty, and "odd" goes
  // because it is no object. One bad architecture does not refuse the offer.
  ASSERT_EQ(info.arch_downloads.size(), 1u) << "entries without url are dropped";
  EXPECT_EQ(info.arch_downloads.begin()->first, "linux-x64");
}

TEST(UpdateInfoTest, AnAnswerThatIsNoUsableOfferIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    Json data;
    // Searched for anywhere in the message, so the wording around it may change.
    const char* reason;
  } cases[] = {
      {"not an object", Json::array({1}), "not an object"},
      {"version does not parse", offer({{"version", "1.x.0"}}), "does not parse"},
      {"no version", offer({{"version", 3}}), "no usable version"},
      {"code as 8a", offer({{"version_code", "8a"}}), "below 1"},
      {"code 0", offer({{"version_code", 0}}), "below 1"},
      {"unknown type", offer({{"update_type", "forced-now"}}), "unknown update type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      parseUpdateInfo(c.data);
      // Reached when parseUpdateInfo returns instead of throwing, which would otherwise let the
      // case pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const UpdateCheckException& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(UpdateInfoTest, TheInstallerAddressFollowsItsOrder) {
  UpdateInfo info;
  info.fallback_page = "https://site.example/download";
  // No address of its own and an empty first mirror, so the pick must walk on to the second
  // mirror.
  const ArchDownload arch{"", "", {"", "https://arch.example/m.deb"}};
  struct Case {
    const char* what;
    UpdateInfo info;
    std::optional<ArchDownload> arch;
    bool portable;
    InstallerAddress expected;
  } cases[] = {
      {"only the page", info, std::nullopt, false, {RecoveryUrlSource::fallbackPage, info.fallback_page}},
      {"an arch mirror", info, arch, false, {RecoveryUrlSource::arch, "https://arch.example/m.deb"}},
      {"nothing", UpdateInfo{}, std::nullopt, true, {RecoveryUrlSource::none, ""}},
  };
  UpdateInfo mirrors = info;
  mirrors.mirrors = {"", "https://m.example/p.deb"};
  UpdateInfo portable = mirrors;
  portable.portableUrl = "https://p.example/p.tar";
  // Copied before the digest is set on the next line, so the two differ in the digest alone.
  // Swapping these lines would give both a digest and void the last expectation.
  UpdateInfo portableNoDigest = portable;
  portable.portableSha256 = "ab";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pickInstallerUrl(c.info, c.arch, c.portable), c.expected);
  }
  EXPECT_EQ(pickInstallerUrl(mirrors, std::nullopt, false),
            (InstallerAddress{RecoveryUrlSource::download, "https://m.example/p.deb"}));
  // With the portable flag set and a digest present, the portable package wins over the
  // architecture's mirror and the general one.
  EXPECT_EQ(pickInstallerUrl(portable, arch, true),
            (InstallerAddress{RecoveryUrlSource::portable, "https://p.example/p.tar"}));
  // A portable package without its digest is passed over, even for a portable client, and the
  // choice falls to the ordinary download mirror.
  EXPECT_EQ(pickInstallerUrl(portableNoDigest, std::nullopt, true).source, RecoveryUrlSource::download);
}

TEST(UpdateInfoTest, OnlyWebAddressesPassAndLoggedOnesLoseTheirSecrets) {
  for (const char* bad : {"file:///tmp/x", "javascript:alert(1)", "ftp://h/x", "https://", "relative/page"})
    EXPECT_FALSE(isWebAddress(bad)) << bad;
  EXPECT_TRUE(isWebAddress("HTTPS://site.example/d"));
  // User name, password, query and fragment are dropped, while scheme, host and path stay readable
  // in the log.
  EXPECT_EQ(redactedAddress("https://u:p@site.example/d?token=1#frag"), "https://site.example/d");
}

// Runs a real controller over a real store, with the request to the service replaced by a function
// the test steers through answer_ and gate_. The registry has no store attached at first, so
// revoke() works in memory unless a test attaches one.
class UpdateControllerTest : public test::StorageHomeTest {
 protected:
  void SetUp() override {
    const QString machineId = home_.root() + "/machine-id";
    test::writeFileBytes(machineId, "00112233445566778899aabbccddeeff\n");
    home_.context().install<MachineIdentity>(std::make_unique<MachineIdentity>(machineId));
    store_ = std::make_shared<UpdateStateStore>(home_.context().service<SecureStorage>().sharedBase());
    UpdateControllerJoins joins;
    joins.supportUrl = [] { return QStringLiteral("https://quorvex.test"); };
    joins.notice = [this](QString text) { notices_ << text; };
    controller_ = std::make_unique<UpdateController>(store_, &registry_, std::move(joins));
    // The build code is read from build_ when the controller asks for it, so a test can change the
    // running build without making a new controller.
    controller_->setRunningBuild([] { return QStringLiteral("1.4.2"); }, [this] { return build_; });
    controller_->setRequest([this](bool latest) -> QCoro::Task<ApiEnvelope> {
      // Counted before the gate is reached, so a request still waiting there shows up in
      // requests_.
      ++requests_;
      lastLatest_ = latest;
      ApiEnvelope answer = answer_;  // a co_return of a member would move it away
      // With no gate the request answers at once. A test that sets one holds the check in flight
      // until it completes the gate.
      if (gate_) co_await gate_->task();
      co_return answer;
    });
  }
  void answer(Json data) {
    // Starts from a new envelope, so the code and message of an earlier failure cannot leak into
    // this answer.
    answer_ = ApiEnvelope{};
    answer_.code = 0;
    answer_.data = std::move(data);
  }
  UpdateCheckOutcome check() { return await(controller_->checkForUpdateOutcome()); }
  // Revokes by way of a whole envelope, as the service would. The assertion ends just this helper
  // when it fails, not the calling test.
  void revoke(qint64 code) {
    await(registry_.onEnvelope({{"schema", 2},
                                {"site", "quorvex"},
                                {"platform", "linux"},
                                {"revoked", {{{"version_code", code}, {"version_name", "x"}, {"revoked_at", 1}}}}}));
    ASSERT_TRUE(registry_.isRevokedInMemory(code));
  }

  test::LogCapture logs_;
  std::shared_ptr<UpdateStateStore> store_;
  // Declared before the controller, which keeps a plain pointer to it. Members are destroyed in
  // reverse order, so the registry outlives the controller.
  UpdateRevocationRegistry registry_;
  std::unique_ptr<UpdateController> controller_;
  ApiEnvelope answer_;
  // Set while a test wants requests to wait; empty in the other tests.
  std::optional<Completer<void>> gate_;
  QString build_ = QStringLiteral("87");
  int requests_ = 0;
  QStringList notices_;
  bool lastLatest_ = false;
};

TEST_F(UpdateControllerTest, TheOfferIsNewerOnlyAboveTheRunningBuild) {
  struct Case {
    const char* what;
    Json data;
    UpdateCheckKind kind;
    // The confirmed build code expected after the check. The rows share one controller, so the 0
    // of "an older name" also shows that a plain noUpdate clears the 88 of the row before it.
    qint64 confirmed;
  } cases[] = {
      {"same name, same code", offer({{"version", "1.4.2"}, {"version_code", 87}}), UpdateCheckKind::noUpdate, 0},
      {"same name, one higher", offer({{"version", "1.4.2"}, {"version_code", 88}}),
       UpdateCheckKind::updateAvailable, 88},
      {"an older name", offer({{"version", "1.3.9"}, {"version_code", 99}}), UpdateCheckKind::noUpdate, 0},
      {"has_update as text", offer({{"has_update", "true"}}), UpdateCheckKind::noUpdate, 0},
      {"no data", nullptr, UpdateCheckKind::noUpdate, 0},
      {"a bad name", offer({{"version", "1.x.0"}}), UpdateCheckKind::updateCheckFailed, 0},
      {"a list body", Json::array(), UpdateCheckKind::updateCheckFailed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer(c.data);
    const UpdateCheckOutcome outcome = check();
    EXPECT_EQ(outcome.kind, c.kind) << outcome.error.toStdString();
    EXPECT_EQ(outcome.info.has_value(), c.kind == UpdateCheckKind::updateAvailable);
    // The confirmed code is left unchecked after a failed check; the 0 in those rows is a filler.
    if (c.kind != UpdateCheckKind::updateCheckFailed) {
      EXPECT_EQ(controller_->latestConfirmedVersionCode(), c.confirmed);
    }
  }
  // The ordinary check passes false to the request, where fetchLatestInfo in the next test passes
  // true.
  EXPECT_FALSE(lastLatest_);
  // An error answer of the service gives a failed outcome with the service's own message, ready to
  // be shown and logged.
  answer_ = ApiEnvelope::failure("维护中", 5003);
  const UpdateCheckOutcome failed = check();
  EXPECT_EQ(failed.kind, UpdateCheckKind::updateCheckFailed);
  EXPECT_EQ(failed.error, "维护中");
  EXPECT_TRUE(logs_.contains("[UpdateService] checkForUpdateOutcome failed: 维护中"));
}

TEST_F(UpdateControllerTest, ARevokedOfferIsNoUpdateAndLatestInfoIsNone) {
  answer(offer());
  // Fetched before the revocation. The test later reads build 90 from this result to show that the
  // same offer was usable until then.
  const std::optional<UpdateInfo> before = await(controller_->fetchLatestInfo());
  EXPECT_TRUE(lastLatest_);
  revoke(90);
  EXPECT_EQ(check().kind, UpdateCheckKind::noUpdate);
  // The service still answers with build 90. The gate applies to both ways of asking: the check
  // reports no update, the latest-info call reports nothing.
  EXPECT_EQ(await(controller_->fetchLatestInfo()), std::nullopt);
  const std::optional<UpdateInfo> latest = before;
  ASSERT_TRUE(latest.has_value()) << logs_.lines().join("\n").toStdString();
  EXPECT_EQ(latest->version_code, 90);
}

TEST_F(UpdateControllerTest, NoUpdateWithAHigherHintIsADemoteThatKeepsTheConfirmedBuild) {
  answer(offer());
  ASSERT_EQ(check().kind, UpdateCheckKind::updateAvailable);
  // The hint names build 90 and the running build is 87, so a plain "no update" contradicts what
  // is already known. The check reports a demote and keeps 90 as confirmed.
  await(store_->savePendingUpdateHint("urgent", 90));
  answer({{"has_update", false}});
  EXPECT_EQ(check().kind, UpdateCheckKind::nonAuthoritativeDemote);
  EXPECT_EQ(controller_->latestConfirmedVersionCode(), 90);

  build_ = QString();  // a running build of 0 never demotes
  EXPECT_EQ(check().kind, UpdateCheckKind::noUpdate);
  build_ = QStringLiteral("87");
  // Raises the confirmed code to 91 first, so the 0 at the end shows a real reset and not a value
  // left over from before.
  answer(offer({{"version", "1.5.0+91"}, {"version_code", 91}}));
  ASSERT_EQ(check().kind, UpdateCheckKind::updateAvailable);
  revoke(90);  // a revoked hint build is no higher build
  answer({{"has_update", false}});
  EXPECT_EQ(check().kind, UpdateCheckKind::noUpdate);
  EXPECT_EQ(controller_->latestConfirmedVersionCode(), 0);
}

TEST_F(UpdateControllerTest, CallersDuringACheckShareItsRequestAndOutcome) {
  answer(offer());
  gate_.emplace();
  // Both calls are made before either is awaited. The first starts at once and stops at the gate,
  // and the second then finds it in flight and joins it.
  auto first = controller_->checkForUpdateOutcome();
  auto second = controller_->checkForUpdateOutcome();
  EXPECT_TRUE(controller_->checkInFlight());
  gate_->complete();
  // Each caller awaits its own task, although one request stands behind both.
  const UpdateCheckOutcome a = await(std::move(first));
  const UpdateCheckOutcome b = await(std::move(second));
  EXPECT_EQ(requests_, 1);
  EXPECT_EQ(a.kind, UpdateCheckKind::updateAvailable);
  EXPECT_EQ(a.info, b.info);
  gate_.reset();
  check();
  EXPECT_EQ(requests_, 2) << "a finished flight is not reused";
}

TEST_F(UpdateControllerTest, TheFallbackPageOpensOnlyAsAWebAddressOfAnUnrevokedBuild) {
  QStringList opened;
  // Records each address it is asked to open and reports success, so a false result below must
  // come from the controller's own refusal.
  controller_->setLauncher([&](QString address) -> QCoro::Task<bool> {
    opened << address;
    co_return true;
  });
  controller_->setLinkHosts([] { return LinkHosts{{"site.example", "dl.example"}, false}; });
  UpdateInfo info;
  info.version_code = 90;
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "http://evil.example/fallback",
                          "http://site.example/download", "https://evil.example/fallback",
                          "https://site.example@evil.example/d", "https://10.0.0.1/d", "HTTP://127.0.0.1:631/admin"}) {
    info.fallback_page = bad;
    EXPECT_FALSE(await(controller_->openFallbackPage(info))) << bad;
    EXPECT_FALSE(controller_->isOpenableAddress(bad)) << bad;
  }
  // The query is part of the address handed to the browser but must not reach the log, which the
  // last line checks by its value "secret".
  info.fallback_page = "https://site.example/download?t=secret";
  EXPECT_TRUE(await(controller_->openFallbackPage(info)));
  revoke(90);
  EXPECT_FALSE(await(controller_->openFallbackPage(info)));
  // One entry in all: neither the refused addresses nor the page of the revoked build reached the
  // launcher.
  EXPECT_EQ(opened, QStringList{info.fallback_page});
  EXPECT_FALSE(logs_.contains("secret"));
}

// Start-up: a stored snapshot is dropped (nothing here writes one), the
// stored revocations are cleaned again, and the automatic check asks once,
// 30 s plus the random part after the refreshes it waits for.
TEST_F(UpdateControllerTest, TheStartUpDropsTheSnapshotReconcilesAndChecksOnceAfterItsDelay) {
  test::FakeClock& clock = test::FakeClock::install(home_.context());
  // Written directly through the preferences to stand for a snapshot left by an earlier run.
  await(home_.context().service<PreferencesStore>().setString("client_pending_download_meta", "{\"version_code\":91}"));
  await(store_->savePendingUpdateHint("normal", 95));
  registry_.attach(store_);
  // Put in the store behind the registry's back, which has not loaded yet. startupStep must load
  // build 95 itself, and then clean the hint saved for it above.
  await(store_->saveUpdateRevocationRegistryRaw(
      R"({"schema":2,"entries":[{"version_code":95,"version_name":"1.5.0+95","revoked_at":1}]})"));
  UpdateStatus status;
  controller_->attachRevocations(&status);
  await(controller_->startupStep());
  EXPECT_EQ(await(store_->getPendingDownloadMetaRaw()), std::nullopt);
  EXPECT_EQ(await(store_->loadPendingUpdateHint()), std::nullopt) << "the revoked build's hint is cleaned";
  EXPECT_TRUE(logs_.contains("[update-revoke] startup reconcile over 1 tombstone(s)"));

  answer(offer());
  // The delay starts once the account and the service's hosts are fresh.
  Completer<void> refreshed;
  controller_->refreshesBeforeCheck = [&refreshed]() -> QCoro::Task<> { co_await refreshed.task(); };
  // The random part is asked for within 0 to 149 seconds, and 100 is returned. The request is thus
  // due 30 + 100 = 130 seconds after the refreshes end.
  auto check = controller_->autoCheckUpdate([](int lo, int hi) {
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 149);
    return 100;
  });
  // More than twice the whole delay passes while the refreshes are still open. If the delay ran
  // from the call itself, the request would have gone out at 130 seconds.
  clock.advance(std::chrono::seconds(300));
  EXPECT_EQ(requests_, 0) << "asked before the refreshes ended";
  refreshed.complete();
  // One second short of the 130, then the last second, which pins the delay from both sides.
  clock.advance(std::chrono::seconds(129));
  EXPECT_EQ(requests_, 0);
  clock.advance(std::chrono::seconds(1));
  await(std::move(check));
  EXPECT_EQ(requests_, 1);
  EXPECT_TRUE(status.state().available);
  // The automatic check also stores its offer as the pending hint, in the place where the revoked
  // 95 had been cleaned away.
  EXPECT_EQ(await(store_->loadPendingUpdateHint())->versionCode, 90);
}

// A hint kept from before: gone once this build reached it, held while
// the window is hidden, offered from the offer this process kept (with the
// cache notice) or after a fresh check; a required update is not shown.
TEST_F(UpdateControllerTest, AStoredHintIsClearedOnceReachedElseOfferedAgain) {
  // One opened dialog: which build it offered, and whether the offer came from the one kept in
  // this process.
  struct Shown {
    qint64 code;
    bool fromCache;
    bool operator==(const Shown&) const = default;
  };
  struct Case {
    const char* what;
    qint64 hint;
    bool visible;
    // Whether the process already holds an offer of build 90 when the hint is consumed; with one,
    // no request is expected.
    bool cached;
    std::optional<Json> answer;  // none: the check fails
    bool refreshFails;
    int requests;
    std::optional<qint64> hintAfter;
    QList<Shown> shown;
  } cases[] = {
      {"this build reached it", 87, true, false, offer(), false, 0, std::nullopt, {}},
      {"an older build's", 50, true, false, offer(), false, 0, std::nullopt, {}},
      {"window hidden", 90, false, false, offer(), false, 0, 90, {}},
      {"kept offer", 90, true, true, offer(), false, 0, 90, {{90, true}}},
      {"fresh check", 90, true, false, offer(), false, 1, 90, {{90, false}}},
      {"no update while the hint names a higher build", 90, true, false, Json(nullptr), false, 1, 90, {}},
      {"check fails", 90, true, false, std::nullopt, false, 1, 90, {}},
      {"refreshes fail", 90, true, false, offer(), true, 0, 90, {}},
      {"required", 90, true, false, offer({{"update_type", "required"}}), false, 1, 90, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    requests_ = 0;
    controller_->cachedUpdateInfo.reset();
    // The rows share one controller. Without releasing the dialog mark and dropping the kept
    // offer, a dialog shown in one row would suppress or feed the next.
    controller_->releaseDialog(90);
    await(store_->savePendingUpdateHint("urgent", c.hint));
    QList<Shown> shown;
    controller_->showUpdateDialog = [&](UpdateInfo info, bool fromCache) { shown.append({info.version_code, fromCache}); };
    controller_->windowVisible = [&] { return c.visible; };
    controller_->refreshesBeforeCheck = [&]() -> QCoro::Task<> {
      // Thrown inside the coroutine, so it surfaces where the controller awaits the refreshes. The
      // hint must survive it and no request may go out.
      if (c.refreshFails) throw std::runtime_error("account refresh threw");
      co_return;
    };
    if (c.cached) controller_->cachedUpdateInfo = parseUpdateInfo(offer());
    if (c.answer) {
      answer(*c.answer);
    } else {
      answer_ = ApiEnvelope{};
      answer_.code = -1;
      answer_.message = QStringLiteral("offline");
    }
    await(controller_->consumePendingUpdateHintIfAny());
    EXPECT_EQ(requests_, c.requests);
    const std::optional<PendingUpdateHint> hint = await(store_->loadPendingUpdateHint());
    // An absent hint and a code compare in one step, with nullopt standing for a cleared hint.
    EXPECT_EQ(hint ? std::optional<qint64>(hint->versionCode) : std::nullopt, c.hintAfter);
    if (hint) {
      EXPECT_EQ(hint->urgency, "urgent") << "re-saved with its own urgency";
    }
    EXPECT_EQ(shown.size(), c.shown.size());
    // Bounded by the shorter list, because the size check above does not stop the test and the
    // lists may differ in length.
    for (int i = 0; i < std::min(shown.size(), c.shown.size()); ++i) EXPECT_TRUE(shown[i] == c.shown[i]) << i;
  }
  EXPECT_TRUE(logs_.contains("[controller] consume check failed: offline; leaving pendingUpdateHint intact"));
  EXPECT_TRUE(logs_.contains("[controller] consume check failed: account refresh threw"));
}

// An offer reaches the dialog only when it is not silent, not skipped,
// the window is shown and no dialog of that build stands; the mark goes
// with the dialog. The start-up check dispatches its offer the same way.
TEST_F(UpdateControllerTest, AnOfferOpensTheDialogOnlyWhenNothingSuppressesIt) {
  UpdateInfo info;
  info.version = QStringLiteral("2.4.1");
  info.version_code = 241;
  bool visible = true;
  QList<qint64> shown;
  controller_->windowVisible = [&] { return visible; };
  // Without a dialog to call, the dispatch fails and leaves no mark: the same build still opens a
  // dialog in the third row below.
  EXPECT_EQ(controller_->dispatchOffer(info), DispatchOutcome::failed) << "no dialog joined";
  controller_->showUpdateDialog = [&](UpdateInfo offer, bool) { shown << offer.version_code; };
  struct Case {
    const char* what;
    QString type, skipped;
    bool visible;
    DispatchOutcome outcome;
  } cases[] = {
      {"silent", "silent", "", true, DispatchOutcome::suppressedSilent},
      {"skipped with its code", "recommended", "2.4.1+241", true, DispatchOutcome::suppressedSkipped},
      {"the name alone is another key", "recommended", "2.4.1", true, DispatchOutcome::shown},
      {"hidden window", "recommended", "", false, DispatchOutcome::suppressedHidden},
      {"already shown", "recommended", "", true, DispatchOutcome::suppressedDedup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    info.update_type = c.type;
    controller_->skippedVersionTag = c.skipped;
    visible = c.visible;
    EXPECT_EQ(controller_->dispatchOffer(info), c.outcome);
  }
  // Five rows, one dialog: the suppressed offers did not reach the callback.
  EXPECT_EQ(shown, QList<qint64>{241});
  // Once the dialog is released the same offer opens again. The values left by the last row,
  // visible and not skipped, let it through.
  controller_->releaseDialog(241);
  EXPECT_EQ(controller_->dispatchOffer(info), DispatchOutcome::shown);
  EXPECT_EQ(shown, QList<qint64>({241, 241}));
}

// The local rescue's installer link: the best address of the latest build,
// else the support site; a revoked build or a browser that does not open
// is told to the user.
TEST_F(UpdateControllerTest, TheRecoveryOpensTheInstallerOrTheSupportSiteAndTellsAFailure) {
  QStringList opened;
  const QStringList& notices = notices_;
  // What the browser reports back. It turns false for the last call, to reach the notice to the
  // user.
  bool opens = true;
  controller_->setLauncher([&](QString address) -> QCoro::Task<bool> {
    opened << address;
    co_return opens;
  });
  controller_->setLinkHosts([] { return LinkHosts{{"quorvex.test", "dl.example"}, false}; });
  answer(offer({{"download", {{"url", "https://dl.example/q.deb"}}}}));
  await(controller_->recoveryOpenLatestInstaller());
  answer_ = ApiEnvelope::failure("unreachable");
  await(controller_->recoveryOpenLatestInstaller());
  // An installer address outside the service's hosts gives the support site.
  answer(offer({{"download", {{"url", "http://evil.example/q.deb"}}}}));
  await(controller_->recoveryOpenLatestInstaller());
  // In order: the installer address itself, then the support site after a failed request, then the
  // support site again for an installer on a foreign host. All three opened, so no notice was due.
  EXPECT_EQ(opened, (QStringList{"https://dl.example/q.deb", "https://quorvex.test", "https://quorvex.test"}));
  EXPECT_TRUE(notices.isEmpty());

  // The answer names an allowed installer again, so the support site opened below can be explained
  // by the revocation alone.
  revoke(90);
  answer(offer({{"download", {{"url", "https://dl.example/q.deb"}}}}));
  opens = false;
  await(controller_->recoveryOpenLatestInstaller());
  EXPECT_EQ(opened.last(), "https://quorvex.test") << "fetchLatestInfo drops the revoked build";
  EXPECT_EQ(notices, QStringList{"浏览器打开失败,请前往官网下载安装包"});
}

// The hint path on a fake clock: one check after the urgency's delay and
// one dispatch; a repeat within a day is deduplicated; a hidden window
// leaves no mark; a failed dispatch blocks hints for a minute; a sign-out
// during the delay checks nothing and the next start listens again.
TEST_F(UpdateControllerTest, AHintGivesOneDelayedCheckAndDispatchMarkedAsItsOutcomeSays) {
  test::FakeClock& clock = test::FakeClock::install(home_.context());
  UpdateStatus status;
  controller_->attachRevocations(&status);
  UpdateRefreshCoordinator hints;
  hints.controller = controller_.get();
  // Half of whatever range is asked for, which gives each delay a fixed value that can be worked
  // out from the urgency's window.
  hints.random = [](int lo, int hi) {
    EXPECT_EQ(lo, 0);
    return hi / 2;
  };
  QList<DispatchOutcome> outcomes;
  int dispatched = 0;
  // Takes the next prepared outcome, or shown when none is left, so a test step sets an outcome
  // just where it wants something else.
  hints.start(87, [&](UpdateInfo) -> QCoro::Task<DispatchOutcome> {
    ++dispatched;
    co_return outcomes.isEmpty() ? DispatchOutcome::shown : outcomes.takeFirst();
  });
  answer(offer());
  // Moving the clock makes timers due, but the work behind them continues through the event loop.
  // The few rounds let it run before the test looks at the result.
  auto settle = [&](std::chrono::milliseconds by) {
    clock.advance(by);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };

  await(hints.onHintReceived(90, "critical"));
  EXPECT_EQ(hints.scheduledVersion(), 90);
  EXPECT_TRUE(status.state().available) << "the stored hint shows at once";
  // Critical waits 5 to 10 minutes: 300000 ms plus half of the 300000 ms window is 450000 ms. One
  // millisecond less must ask nothing.
  settle(std::chrono::milliseconds(450000 - 1));  // 5 min + half of the 5-min window
  EXPECT_EQ(requests_, 0);
  settle(std::chrono::milliseconds(1));
  EXPECT_EQ(requests_, 1);
  // The dispatch count rises before the hint's work is over, so the test also waits for
  // fetchInFlight to drop before it reads the stored mark.
  ASSERT_TRUE(test::eventually([&] { return dispatched == 1 && !hints.fetchInFlight; }));
  EXPECT_EQ(await(store_->getLastUpdateHintHandled())->versionCode, 90);

  await(hints.onHintReceived(90, "critical"));
  EXPECT_EQ(hints.scheduledVersion(), std::nullopt) << "the same hint within a day";

  // A newer build while the window is hidden: dispatched, not marked.
  answer(offer({{"version", "1.6.0+95"}, {"version_code", 95}}));
  outcomes = {DispatchOutcome::suppressedHidden};
  await(hints.onHintReceived(95, "urgent"));
  // Urgent has a window of 5 to 15 minutes, so the delay is 5 + 5 = 10 minutes and 15 are enough
  // to pass it.
  settle(std::chrono::minutes(15));
  ASSERT_TRUE(test::eventually([&] { return dispatched == 2 && !hints.fetchInFlight; }));
  // Still the mark of the earlier build. Because 95 was not marked as handled, a later hint for it
  // is not taken for a repeat.
  EXPECT_EQ(await(store_->getLastUpdateHintHandled())->versionCode, 90);
  // Shown again, the window gets the offer the check kept, marked as such,
  // once and without asking the service again.
  QList<std::pair<qint64, bool>> dialogs;
  controller_->showUpdateDialog = [&](UpdateInfo info, bool fromCache) { dialogs.append({info.version_code, fromCache}); };
  const int before = requests_;
  hints.onWindowShown();
  ASSERT_TRUE(test::eventually([&] { return !dialogs.isEmpty(); }));
  EXPECT_EQ(dialogs, (QList<std::pair<qint64, bool>>{{95, true}}));
  // Releasing the dialog rules out its mark as the cause. The second call opens nothing because
  // the window gets the kept offer once.
  controller_->releaseDialog(95);
  hints.onWindowShown();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(dialogs.size(), 1);
  EXPECT_EQ(requests_, before);

  // A failed dispatch: hints wait a minute.
  outcomes = {DispatchOutcome::failed};
  // Build 95 is accepted again since the hidden window left it unmarked. Critical waits 7.5
  // minutes here, inside the 10 that pass next.
  await(hints.onHintReceived(95, "critical"));
  settle(std::chrono::minutes(10));
  ASSERT_TRUE(test::eventually([&] { return dispatched == 3 && !hints.fetchInFlight; }));
  await(hints.onHintReceived(96, "critical"));
  EXPECT_EQ(hints.scheduledVersion(), std::nullopt) << "cooling down";
  // Passes the one-minute pause, so the next hint for the same build 96 is scheduled where the
  // last one was turned away.
  settle(std::chrono::seconds(61));

  // Signed out during the delay: no check; the next start handles hints.
  await(hints.onHintReceived(96, "critical"));
  // The hint must really be waiting, or the missing request after stop() would prove nothing.
  ASSERT_EQ(hints.scheduledVersion(), 96);
  const int asked = requests_;
  hints.stop();
  settle(std::chrono::minutes(30));
  EXPECT_EQ(requests_, asked);
  await(hints.onHintReceived(97, "critical"));
  EXPECT_EQ(hints.scheduledVersion(), std::nullopt) << "not started";
  // An empty dispatch function is enough here: the clock is not moved again, and the test looks
  // just at whether the hint gets scheduled.
  hints.start(87, {});
  await(hints.onHintReceived(97, "critical"));
  EXPECT_EQ(hints.scheduledVersion(), 97);
}

TEST(UpdateHintTest, JitterWindowsFollowTheUrgency) {
  // Lower and upper bound in minutes, with the urgency read in any letter case. An unknown word
  // gets the long window of 15 to 30 and is not refused.
  EXPECT_EQ(UpdateRefreshCoordinator::jitterMinutes("critical"), (std::pair<int, int>{5, 10}));
  EXPECT_EQ(UpdateRefreshCoordinator::jitterMinutes("URGENT"), (std::pair<int, int>{5, 15}));
  EXPECT_EQ(UpdateRefreshCoordinator::jitterMinutes("soon"), (std::pair<int, int>{15, 30}));
}

}  // namespace
}  // namespace quorvex

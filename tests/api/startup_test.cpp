// Start-up and working-domain restore, the catalogues, the entry pool and
// the revision hand-off, web links and the status-card fetch.
#include "api/domain_resolver.h"
#include "api/endpoint_service.h"
#include "api/entry_pool.h"
#include "api/status_card_fetch.h"
#include "api_test_support.h"
#include "foundation/async/clock.h"
#include "l10n/localized_message.h"
#include "platform/preferences_store.h"
#include "support/log_capture.h"

namespace quorvex::test {
namespace {

// Runs the client's start-up path against the local service double: restoring or rediscovering the
// working domain, adopting catalogues and entry pools, reacting to revisions, opening web links
// and fetching the status card. Tests prepare stored preferences or faults on the double, drive
// one service through its awaited calls, then check its memory, the preferences store, the
// captured log and the requests the double received. Services come from one context and share its
// preferences store, so a value written by one can be read back through another. Commits and
// revisions carry the coordinator's epoch, so the coordinator is started before they are sent.
class Startup : public ApiDoubleTest {
 protected:
  PreferencesStore& prefs() { return context().service<PreferencesStore>(); }
  // Writes what a previous run would have left behind. The age is subtracted from the app clock,
  // so ageMs = 1000 means a success one second ago. The default build "0" equals the running
  // build, so a test that leaves it out does not trigger the build-change rule.
  void storeLastDomain(const QString& host, qint64 ageMs, const QString& build = "0") {
    waitRethrow(prefs().open());
    waitRethrow(prefs().setString("client_last_domain", host));
    waitRethrow(prefs().setInt("client_last_domain_success_at", appClock().nowMs() - ageMs));
    waitRethrow(prefs().setString("client_last_app_build", build));
  }
};

TEST_F(Startup, RestoresAFreshPersistedDomainWithoutProbing) {
  // That is 86,395,000 ms against a limit of 86,400,000; the five seconds of slack cover the time
  // that passes before initialize() reads the clock.
  storeLastDomain(host(2), 24LL * 3600 * 1000 - 5000);  // just inside the 24 h
  waitRethrow(api().initialize());
  EXPECT_EQ(api().workingDomain(), host(2));
  // No probe request reached the double, so the domain can only have come from the store.
  EXPECT_TRUE(service().requests("/client-api/v1/system/app-config").empty());
  ASSERT_TRUE(api().headerValues().deviceInfo);
  EXPECT_TRUE(api().headerValues().deviceInfo->contains("\"os_version\""));
}

TEST_F(Startup, DropsAStaleOrForeignDomainAndDiscoversAgain) {
  struct Case {
    const char* what;
    QString host;
    qint64 ageMs;
    QString build;
    const char* log;
  };
  // Each row breaks one rule and keeps the others: 25 h is 90,000,000 ms, over the 86,400,000
  // limit, while the other two rows are one second old so that age cannot be what rejects them.
  // The log text tells which rule fired.
  const Case cases[] = {
      {"25 h old", "127.0.0.4", 25LL * 3600 * 1000, "0", "min old (>24h); invalidating"},
      {"not allowed", "evil.example", 1000, "0", "likely cross-site pollution"},
      {"other build", "127.0.0.4", 1000, "77", "App build changed (77 -> 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A home per case gives each one its own context, store and client; a client that had already
    // initialized would not show the restore again.
    TempHome home;
    auto& ctx = home.context();
    clientIn(home);
    auto& prefs = ctx.service<PreferencesStore>();
    waitRethrow(prefs.open());
    waitRethrow(prefs.setString("client_last_domain", c.host));
    waitRethrow(prefs.setInt("client_last_domain_success_at", appClock().nowMs() - c.ageMs));
    waitRethrow(prefs.setString("client_last_app_build", c.build));
    service().setFault(host(2), "refuse");  // 127.0.0.4 is dead: rediscovery must go elsewhere
    LogCapture logs;
    auto& api = withStoredSession(ctx);
    waitRethrow(api.initialize());
    EXPECT_TRUE(logs.contains(c.log));
    ASSERT_TRUE(api.workingDomain());
    EXPECT_NE(*api.workingDomain(), c.host);
    // In the last case this shows that the stored 77 was replaced by the running build; in the
    // others the value was 0 from the start.
    EXPECT_EQ(prefs.getString("client_last_app_build"), QString("0"));
    // The double belongs to the fixture and outlives the case's home, so it has to be reset
    // separately.
    service().reset();
  }
}

TEST_F(Startup, ConcurrentInitializeCallsShareOneRun) {
  // Both calls are started before either is awaited, so the second arrives while the first may
  // still be running.
  auto a = SharedTask<void>::start(api().initialize());
  auto b = SharedTask<void>::start(api().initialize());
  waitRethrow(a.wait());
  waitRethrow(b.wait());
  // One discovery round: at most one probe per host.
  EXPECT_LE(service().requests("/client-api/v1/system/app-config").size(), 4u);
  EXPECT_TRUE(api().workingDomain());
}

TEST_F(Startup, ProbeStoresTheCatalogueAndServerTime) {
  // Putting the service 200 s behind gives a stored offset of about +200,000 ms: local time minus
  // server time. The 5,000 ms tolerance below absorbs the duration of the exchange, and a missing
  // offset reads as 0 and fails.
  service().control("POST", "/__control/clock", {{"offset_ms", -200000}});
  ASSERT_TRUE(waitRethrow(context().service<DomainResolver>().probe(host(1))));
  auto& endpoints = context().service<EndpointService>();
  EXPECT_EQ(endpoints.catalog().siteUrls.size(), 4);
  EXPECT_TRUE(prefs().getString("client_endpoint_catalog"));
  EXPECT_NEAR(double(prefs().getInt("client_server_time_offset").value_or(0)), 200000.0, 5000.0);
  EXPECT_EQ(prefs().getString("client_last_domain"), host(1));
  // Over two minutes of skew, measured just now: the notice shows once.
  EXPECT_TRUE(api().clockSkewNotice());
  // Asking for the notice uses it up, so a caller has to show it when it gets true.
  EXPECT_FALSE(api().clockSkewNotice());
}

TEST_F(Startup, CatalogueOfTheSameVersionOrWithoutEntriesIsIgnored) {
  auto& endpoints = context().service<EndpointService>();
  EndpointCatalog one{5, 86400, {{"a", "https://a.example/x"}}};
  waitRethrow(endpoints.updateFromServer(one));
  // Same version but another entry: had it been adopted, the comparison with the first catalogue
  // would fail.
  EndpointCatalog same{5, 86400, {{"b", "https://b.example"}}};
  waitRethrow(endpoints.updateFromServer(same));
  EXPECT_EQ(endpoints.catalog(), one);
  // The version is newer here, so the empty entry list is the one reason left to ignore it.
  waitRethrow(endpoints.updateFromServer(EndpointCatalog{6, 86400, {}}));
  EXPECT_EQ(endpoints.catalog(), one);
  EXPECT_TRUE(endpoints.knownWebHosts().contains("a.example"));
}

// The opposite of the endpoint catalogue's rule: here an empty host list is an instruction, and it
// removes both the stored copy and the hosts in memory.
TEST_F(Startup, DownloadCatalogueWithoutHostsClearsTheStoredOne) {
  auto& dl = context().service<DlEndpointResolver>();
  auto cat = DownloadCatalog::fromJson(Json::parse(R"({"version":"v1","hosts":[{"host":"m.example","tier":1}]})"));
  waitRethrow(dl.updateFromServer(*cat));
  EXPECT_TRUE(prefs().getString("client_dl_catalog"));
  DownloadCatalog empty;
  empty.version = "v2";
  waitRethrow(dl.updateFromServer(empty));
  EXPECT_FALSE(prefs().getString("client_dl_catalog"));
  EXPECT_TRUE(dl.hosts().isEmpty());
}

TEST_F(Startup, ApiDomainsReplaceTheCacheAndDropAForeignLastDomain) {
  auto& pool = context().service<DomainResolver>();
  waitRethrow(pool.ensureLoaded());
  waitRethrow(pool.rememberSuccess("old.example"));
  // The new list replaces the old one, keeps its order and loses "bad/host", which is not a plain
  // host. "old.example" is not in it, so the remembered last domain goes too, in memory and in the
  // store.
  waitRethrow(pool.updateCachedDomains({"127.0.0.9", "bad/host", "127.0.0.8"}));
  EXPECT_EQ(pool.cachedDomains(), (QStringList{"127.0.0.9", "127.0.0.8"}));
  EXPECT_FALSE(pool.lastDomain());
  EXPECT_FALSE(prefs().getString("client_last_domain"));
}

TEST_F(Startup, CandidatesTakeLastCachedAndOneHostPerTier) {
  auto& pool = context().service<DomainResolver>();
  // The fixture works as a local run; this must be lifted before loading for the built-in
  // endpoints to take part.
  settings().setLocalRun(std::nullopt);  // the built-in list
  waitRethrow(pool.ensureLoaded());
  waitRethrow(pool.rememberSuccess("last.example"));
  // "last.example" is listed so that the update does not drop it as foreign. The round then reads
  // last.example, c1.example, one tier 1 host and one tier 2 host: four entries, with c2.example
  // left out and the last domain not repeated.
  waitRethrow(pool.updateCachedDomains({"c1.example", "c2.example", "last.example"}));
  const QStringList round1 = pool.candidates(true, false);
  ASSERT_EQ(round1.size(), 4);
  EXPECT_EQ(round1[0], "last.example");
  EXPECT_EQ(round1[1], "c1.example");
  const auto builtIn = pool.builtInEndpoints();
  EXPECT_EQ(round1[2], builtIn[0].host);  // tier 1
  for (const auto& e : builtIn) {
    if (e.host == round1[3]) {
      EXPECT_EQ(e.tier, 2);
    }
  }
  // With each host penalized the first kind of round has nothing to offer, while the second still
  // returns four, so penalties do not leave the client without a candidate.
  for (const auto& h : pool.allHosts()) pool.penalize(h);
  EXPECT_TRUE(pool.candidates(true, false).isEmpty());
  EXPECT_EQ(pool.candidates(false, true).size(), 4);
  for (const auto& e : builtIn) EXPECT_TRUE(!e.site || *e.site == "quorvex");
}

TEST_F(Startup, EntryPoolAdoptsInOrderAndDropsLateAnswers) {
  LogCapture logs;
  auto& sink = context().service<EntryPoolSink>();
  auto& coordinator = context().service<Coordinator>();
  int rounds = 0;
  coordinator.setRefreshRound([&](qint64, std::optional<QStringList>, bool) { ++rounds; });
  coordinator.start();
  waitRethrow(sink.queueEntryCommit(5, coordinator.epoch, QStringList{"1.1.1.1", "2.2.2.2"}, false));
  // Sequence 4 arrives after 5 was adopted, so it is older news: the pool stays as it was and no
  // round starts.
  waitRethrow(sink.queueEntryCommit(4, coordinator.epoch, QStringList{"9.9.9.9"}, false));
  EXPECT_EQ(prefs().getStringList("client_entry_server_ips"), (QStringList{"1.1.1.1", "2.2.2.2"}));
  EXPECT_TRUE(logs.contains("丢弃迟到响应的入口池写入(seq=4 <= 已采纳 5)"));
  EXPECT_EQ(rounds, 1);
  // An empty list clears the pool; a second change within 300 s waits as pending.
  waitRethrow(sink.queueEntryCommit(6, coordinator.epoch, QStringList{}, false));
  EXPECT_TRUE(logs.contains("[entry-ips] cleared by server (was 2)"));
  EXPECT_EQ(rounds, 1);
  // The held value is an empty list, which differs from having nothing pending: the clearing still
  // has to be announced later.
  EXPECT_EQ(coordinator.pendingEntryPool, QStringList{});
  // A pool from a request issued before the session ended is dropped.
  coordinator.stop();
  coordinator.start();
  // Sequence 7 is above the adopted 6, so its order would let it through; the earlier epoch is
  // what gets it dropped.
  waitRethrow(sink.queueEntryCommit(7, coordinator.epoch - 1, QStringList{"3.3.3.3"}, false));
  EXPECT_TRUE(logs.contains("丢弃跨会话的入口池写入"));
}

TEST_F(Startup, EntryPoolCommitWhoseStoreGoesWithTheContextStopsThere) {
  // The commit waits on the store's first read when the context goes: it must
  // neither read the gone store nor adopt the pool nor start a round.
  LogCapture logs;
  // Held by pointer so that the whole context can be destroyed while the commit is still
  // suspended.
  auto home = std::make_unique<TempHome>();
  auto& ctx = home->context();
  auto& sink = ctx.service<EntryPoolSink>();
  auto& coordinator = ctx.service<Coordinator>();
  int rounds = 0;
  coordinator.setRefreshRound([&](qint64, std::optional<QStringList>, bool) { ++rounds; });
  coordinator.start();
  QCoro::Task<> commit = sink.queueEntryCommit(1, coordinator.epoch, QStringList{"1.1.1.1"}, false);
  // These two checks guard the set-up: the store must exist but not be open yet, or the commit
  // would not be waiting at the point this test is about.
  ASSERT_TRUE(ctx.has<PreferencesStore>());
  ASSERT_FALSE(ctx.service<PreferencesStore>().isOpen());
  // The sink, coordinator and store go with the home, so the references taken above must not be
  // used from here on.
  home.reset();
  // The wait rethrows what the task throws, so getting past it means the closed store was handled
  // inside the commit.
  waitRethrow(std::move(commit));
  EXPECT_EQ(rounds, 0);
  EXPECT_TRUE(logs.contains("入口池提交失败,不推进水位(下个响应会重试): preferences store closed"));
  EXPECT_FALSE(logs.contains("落盘失败"));
}

TEST_F(Startup, RevisionFirstStoredThenHigherStartsARound) {
  auto& coordinator = context().service<Coordinator>();
  std::vector<qint64> rounds;
  coordinator.setRefreshRound([&](qint64 r, std::optional<QStringList>, bool announced) {
    EXPECT_TRUE(announced);
    rounds.push_back(r);
  });
  coordinator.start();
  // The first revision, 3, is stored without a round; 3 again changes nothing; 4 is higher and
  // starts one; 9 carries an earlier epoch and is dropped although it is higher. Hence the single
  // entry 4.
  waitRethrow(coordinator.observeRevision(3, coordinator.epoch));
  EXPECT_EQ(coordinator.storedRevision, 3);
  EXPECT_EQ(prefs().getInt("client_subscription_revision"), 3);
  waitRethrow(coordinator.observeRevision(3, coordinator.epoch));
  waitRethrow(coordinator.observeRevision(4, coordinator.epoch));
  LogCapture logs;
  waitRethrow(coordinator.observeRevision(9, coordinator.epoch - 1));
  EXPECT_EQ(rounds, std::vector<qint64>{4});
  EXPECT_TRUE(logs.contains("丢弃跨会话的迟到 revision=9"));
}

TEST_F(Startup, MetaOfAnAnswerReachesThePoolCoordinatorAndRegion) {
  signIn();
  auto& coordinator = context().service<Coordinator>();
  coordinator.start();
  // Seven entries go in and three come out in their order: IPv4, IPv6 and host names pass, while
  // entries with a slash or shell characters are left out one by one without rejecting the list.
  service().control("POST", "/__control/account",
                    {{"email", "demo@quorvex.test"},
                     {"entry_server_ips",
                      {"10.0.0.1", "a/b", "$(id)", "`id`", "e.example;rm", "2001:db8::1", "entry.example"}}});
  ApiEnvelope env = waitRethrow(api().get("/client-api/v1/user/info"));
  ASSERT_EQ(env.code, 0);
  EXPECT_EQ(prefs().getStringList("client_entry_server_ips"),
            (QStringList{"10.0.0.1", "2001:db8::1", "entry.example"}));
  EXPECT_EQ(context().service<DomainResolver>().cachedDomains(), service().hosts());
  EXPECT_EQ(coordinator.storedRevision, 1);
  EXPECT_EQ(prefs().getString("client_default_region"), QString("香港"));
}

TEST_F(Startup, WebLinksOpenOnAProbedHostKeepingPathQueryAndFragment) {
  auto& endpoints = context().service<EndpointService>();
  QStringList opened;
  // Stands in for the system browser and records each address; returning true reports a successful
  // launch.
  endpoints.setBrowserLauncher([&](const QUrl& u) {
    opened << u.toString();
    return true;
  });
  service().setFault(host(0), "refuse");  // the web domain of a local run is its first host
  const QString link = "https://" + host(0) + "/user/shop?tab=1#traffic-plans";
  EXPECT_TRUE(waitRethrow(endpoints.launchUrlViaWorkingDomain(link)));
  ASSERT_EQ(opened.size(), 1);
  // Only the web domain is known before a catalogue arrives, so it is the
  // only candidate and is used even when it does not answer.
  EXPECT_EQ(opened[0], "https://" + host(0) + ":" + QString::number(service().port()) +
                           "/user/shop?tab=1#traffic-plans");
  // The host a link last opened on stays in force for 24 h.
  EXPECT_EQ(endpoints.rememberedWebHost(), host(0));
  waitRethrow(context().service<DomainResolver>().probe(host(1)));  // brings the catalogue
  // Without this the remembered host(0) would still be in force and the link would open there
  // again, hiding the choice among the catalogue's hosts.
  endpoints.setRememberedWebHost(std::nullopt, 0);
  EXPECT_TRUE(waitRethrow(endpoints.launchUrlViaWorkingDomain(link)));
  EXPECT_NE(opened[1].indexOf("://127.0.0."), -1);
  EXPECT_FALSE(opened[1].startsWith("https://" + host(0) + ":"));
  // Outside links open unchanged; other schemes never.
  EXPECT_TRUE(waitRethrow(endpoints.launchUrlViaWorkingDomain("https://example.org/a?b#c")));
  EXPECT_EQ(opened.last(), "https://example.org/a?b#c");
  EXPECT_FALSE(waitRethrow(endpoints.launchUrlViaWorkingDomain("file:///etc/passwd")));
  EXPECT_FALSE(waitRethrow(endpoints.launchUrlViaWorkingDomain("javascript:alert(1)")));
}

TEST_F(Startup, OpenUrlFallsBackToTheClipboardWithANotice) {
  // A launcher that reports failure forces the clipboard path.
  context().service<EndpointService>().setBrowserLauncher([](const QUrl&) { return false; });
  QString notice, copied;
  auto r = waitRethrow(OpenUrlHelper::openUrl(
      "https://example.org/x", true, [&](const QString& t, int ms) {
        notice = t;
        EXPECT_EQ(ms, 3000);
      },
      [&](const QString& t) {
        copied = t;
        return true;
      }));
  EXPECT_EQ(r, OpenUrlResult::copiedLink);
  EXPECT_EQ(copied, "https://example.org/x");
  EXPECT_EQ(notice, "Could not open the browser; the website link was copied, paste it into your browser");
  // The same call after switching the catalogue gives the Chinese text, so the notice is looked up
  // when it is shown.
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  waitRethrow(OpenUrlHelper::openUrl(
      "https://example.org/x", true, [&](const QString& t, int) { notice = t; },
      [](const QString&) { return true; }));
  EXPECT_EQ(notice, "无法打开浏览器，已复制官网链接，可在浏览器中粘贴打开");
}

TEST_F(Startup, StatusCardFetchOutcomes) {
  LogCapture logs;
  EXPECT_EQ(waitRethrow(fetchStatusCard(&api())).text(), "no_host");
  EXPECT_TRUE(logs.contains("reason=no_working_domain"));
  signIn();
  const ApiOutcome active = waitRethrow(fetchStatusCard(&api()));
  EXPECT_EQ(active.text(), "ok");
  EXPECT_EQ(active.data["primary"]["key"], "plan-active");
  // The local run's card follows the plan: an expired one reads expired.
  service().control("POST", "/__control/account",
                    {{"email", "demo@quorvex.test"}, {"plan_expire", appClock().nowMs() / 1000 - 60}});
  const ApiOutcome expired = waitRethrow(fetchStatusCard(&api()));
  EXPECT_EQ(expired.data["primary"]["key"], "plan-expired");
  EXPECT_EQ(expired.data["primary"]["tone"], "error");
  // The redirect is reported as an outcome with its status and not followed; its target goes to
  // the log.
  service().setFault(host(0), "redirect");
  EXPECT_EQ(waitRethrow(fetchStatusCard(&api())).text(), "unusable:redirect@302");
  EXPECT_TRUE(logs.contains(" location=https://"));
  service().setFault(host(0), "html");
  EXPECT_EQ(waitRethrow(fetchStatusCard(&api())).text(), "unusable:html@200");
  // The page fault has to be lifted first, or it would answer in place of the token rejection.
  service().setFault(host(0), "none");
  service().control("POST", "/__control/expire-tokens");
  // Never renews the session: the rejection is the outcome.
  EXPECT_EQ(waitRethrow(fetchStatusCard(&api())).text(), "auth:1001");
  EXPECT_TRUE(service().requests("/client-api/v1/auth/refresh").empty());
}

}  // namespace
}  // namespace quorvex::test

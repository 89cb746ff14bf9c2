// The apply of a stored profile end to end, against the development core: a
// real child process on a real socket that opens the sealed hand-off file or
// reads the fixed file, then carries real HTTP traffic on its mixed port.
// The apply reads the real controller's holders and the real services.
#include "apply/apply_pipeline.h"

#include <gtest/gtest.h>

#include "database/app_database.h"
#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>

#include "account/auth_service.h"
#include "apply/apply_dispatch.h"
#include "apply/config_preview.h"
#include "config_build/yaml_reader.h"
#include "apply/config_update.h"
#include "state/state_observers.h"
#include "apply_rig.h"
#include "profiles/subscription_service.h"
#include "profiles/user_rule_service.h"
#include "settings/controller_secret.h"
#include "state/skipped_rules_holder.h"
#include "tun_proxy/tun_authorization.h"
#include "traffic/connections_sampler.h"
#include "config_build/handoff_channel.h"
#include "core/core_calls.h"
#include "foundation/async/debounce.h"
#include "platform/preferences_store.h"
#include "proxy_chain/internal_network_service.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/legacy_plaintext.h"
#include "secure_storage/vault/profile_background.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "support/local_http.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// A local HTTP server on its own thread.
class LocalServer {
 public:
  LocalServer() {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello through the core", "text/plain");
    });
    server_.Get("/profile.yaml", [this](const httplib::Request&, httplib::Response& res) {
      ++profileGets;
      res.set_content(directConfig().toStdString(), "text/yaml");
    });
    // The listener looks up from its accept every 100 ms: a stop that comes
    // while it blocks (or after its socket's number was taken again) still
    // ends it, so the test never hangs in the join below.
    server_.set_idle_interval(0, 100'000);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = quorvex::test::serveOnThread(server_);
  }
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::atomic<int> profileGets{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class Apply : public ApplyRig {
 protected:
  void TearDown() override {
    auto& jobs = home_.context().service<ProfileBackgroundJobs>();
    EXPECT_TRUE(eventually([&] { return jobs.pending() == 0; }, 15000ms));
    ApplyRig::TearDown();
  }

  HandoffChannel& channel() { return home_.context().service<HandoffChannel>(); }
  SecureProfileStore& store() { return home_.context().service<SecureProfileStore>(); }

  void storeProfile(const QByteArray& yaml) {
    waitRethrow(store().saveProfile(kProfile, yaml, QStringLiteral("cid-save"), WriteOwner{}, true,
                                    SaveValidationFallbackPolicy::compatibilityForCreateOrRepair));
  }
  // The stored file's time moves on, as a new write of it would move it.
  void bumpStoredProfileTime() {
    QFile file(profileBinPath(waitRethrow(profilesFolderPath()), kProfile));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(60),
                                 QFileDevice::FileModificationTime));
  }
  ConfigApplyReceipt apply(ApplyOptions options = {}) {
    options.force = true;
    return waitRethrow(pipeline().applyProfile(options));
  }
  Json call(CoreAction action, Json data = nullptr) {
    const auto answer = waitRethrow(invokeCoreAction(link(), action, std::move(data),
                                                     CoreInvokeOptions{std::chrono::seconds(5)}));
    return answerData(answer);
  }
  Json proxies() {
    const Json text = call(CoreAction::getProxies);
    return text.is_string() ? Json::parse(text.get<std::string>()) : text;
  }
  // Files below the data and temporary folders whose content holds the
  // profile in plaintext.
  QStringList plaintextCopies() {
    QStringList out;
    for (const QString& root : {homeDir(), home_.tmp()}) {
      for (const QString& rel : filesBelow(root)) {
        if (readFile(root + "/" + rel).contains("aes-128-gcm")) out << root + "/" + rel;
      }
    }
    return out;
  }
  int groupRefreshes() const { return logs_->lines().filter("] updateGroups end in").size(); }
  // The profile's added rules as the rules page stores them (first line
  // first), replacing those set before; the apply reads them from there.
  void setAddedRules(std::vector<QString> lines) {
    AppDatabase& db = home_.context().service<AppDatabase>();
    // The rules hang off the profile's row.
    QList<Profile> rows = waitRethrow(db.profilesAccessor().profilesInOrder());
    if (std::none_of(rows.cbegin(), rows.cend(), [](const Profile& p) { return p.id == kProfile; })) {
      Profile row;
      row.id = kProfile;
      for (const Profile& shown : state().profilesProvider.value())
        if (shown.id == kProfile) row = shown;
      rows.append(row);
      waitRethrow(db.profilesAccessor().replaceAllProfiles(rows));
    }
    RulesAccessor& stored = db.rulesAccessor();
    if (!addedIds_.isEmpty()) waitRethrow(stored.removeRules(addedIds_));
    addedIds_.clear();
    QList<Rule> rules;
    qint64 id = 40;
    for (const QString& line : lines) {
      const QString order = QStringLiteral("a%1").arg(999 - int(rules.size()), 3, 10, QLatin1Char('0'));
      rules.append(Rule{++id, line, order});
      addedIds_ << id;
      waitRethrow(stored.putRule(rules.last(), kProfile));
    }
    state().profileAddedRulesProvider.member(kProfile).set(AsyncValue<QList<Rule>>::loaded(rules));
  }
  QList<qint64> addedIds_;
};

TEST_F(Apply, AStoredProfileGoesThroughTheHandoffAndCarriesTraffic) {
  startCore();
  storeProfile(directConfig());
  const ConfigApplyReceipt r = apply();
  EXPECT_EQ(r.outcome, ConfigApplyOutcome::appliedHandoff) << r.text().toStdString();
  EXPECT_EQ(r.profileId, kProfile);
  EXPECT_EQ(r.seq, 1);
  EXPECT_EQ(recorded_, std::vector<ConfigApplyOutcome>{ConfigApplyOutcome::appliedHandoff});
  EXPECT_EQ(preparingFlips_, (std::vector<bool>{true, false}));
  EXPECT_EQ(groupRefreshes(), 1);
  EXPECT_TRUE(toasts_.isEmpty()) << toasts_.join("; ").toStdString();
  // The groups the controller now holds are the core's.
  EXPECT_FALSE(state().groupsProvider.value().isEmpty());
  EXPECT_TRUE(channel().isCapableFor(currentToken()));
  EXPECT_EQ(proxies()["proxies"]["Proxy"]["type"], "Selector");

  // No plaintext anywhere on disk: no fixed file, no temporary copy.
  EXPECT_FALSE(QFileInfo::exists(fixedPath()));
  EXPECT_TRUE(plaintextCopies().isEmpty()) << plaintextCopies().join(", ").toStdString();

  // The core's mixed port carries a request to a local server.
  LocalServer server;
  call(CoreAction::startListener);
  httplib::Client client("127.0.0.1", server.port());
  client.set_proxy("127.0.0.1", mixedPort_);
  client.set_connection_timeout(5);
  const auto response = client.Get("/hello");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello through the core");
}

// The user's own direct rule reaches the core: a request through the mixed
// port to its address is matched by it and goes DIRECT, as the connections
// page reads the core's list.
TEST_F(Apply, ACustomDirectRuleRoutesARequestThroughTheMixedPortDirect) {
  startCore();
  // Without the rule the line's group decides (its first member is DIRECT too,
  // so the rule is what tells them apart).
  storeProfile(directConfig());
  UserRuleService& rules = home_.context().service<UserRuleService>();
  waitRethrow(rules.ensureLoaded());
  ASSERT_TRUE(waitRethrow(rules.addRule(true, UserRuleMatch::ipcidr, QStringLiteral("127.0.0.1/32"),
                                        UserRuleTarget::direct)));
  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  LocalServer server;
  call(CoreAction::startListener);
  // A tunnel through the mixed port stays listed while it is open.
  QTcpSocket tunnel;
  tunnel.connectToHost(QStringLiteral("127.0.0.1"), quint16(mixedPort_));
  ASSERT_TRUE(tunnel.waitForConnected(5000));
  tunnel.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n")
                   .arg(server.port())
                   .toLatin1());
  ASSERT_TRUE(tunnel.waitForReadyRead(5000));
  EXPECT_TRUE(tunnel.readAll().contains(" 200 "));

  RateLimitedWarning warnings(QStringLiteral("[test] "));
  const QString listed = waitRethrow(fetchConnectionsText(link()));
  const ConnectionsFetch fetched =
      parseConnectionsPayload(listed, home_.context().service<ClockService>().clock(), warnings);
  ASSERT_TRUE(fetched.ok);
  const auto it = std::find_if(fetched.connections.begin(), fetched.connections.end(), [&](const TrackerInfo& c) {
    return c.metadata.destinationPort == QString::number(server.port());
  });
  ASSERT_NE(it, fetched.connections.end()) << "the request is listed while its connection stays open: "
                                           << listed.toStdString();
  EXPECT_EQ(it->rule, "IPCIDR");
  EXPECT_EQ(it->rulePayload, "127.0.0.1/32");
  EXPECT_EQ(it->chains, QList<QString>{"DIRECT"});
}

// Grants TUN as asked, while the account moves on (a sign-in elsewhere).
class AccountMovingAuthorizer : public TunAuthorizer {
 public:
  explicit AccountMovingAuthorizer(AuthService& auth) : auth_(&auth) {}
  QCoro::Task<TunRequestResult> requestAdminForTun(bool desired, bool, std::optional<StartupAttemptToken>) override {
    auth_->bumpAuthGeneration(QStringLiteral("test:account-moved"));
    co_return TunRequestResult::success(desired);
  }

 private:
  AuthService* auth_;
};

// An apply whose account moved on before the read reads nothing, sends
// nothing, and leaves the set-up state as it was, so the next apply under
// the current account sets up again.
TEST_F(Apply, AnAccountThatMovesOnMidApplyStopsItBeforeTheCore) {
  startCore();
  storeProfile(directConfig());
  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  const std::optional<SetupState> before = pipeline().lastSetupState();
  ASSERT_TRUE(before.has_value());
  setAddedRules({"DOMAIN,moved.example,DIRECT"});
  AccountMovingAuthorizer moving(home_.context().service<AuthService>());
  pipeline().neighbours().useTunAuthorizer(&moving);
  const ConfigApplyReceipt lost = apply();
  EXPECT_EQ(lost.outcome, ConfigApplyOutcome::notApplied);
  EXPECT_EQ(lost.reason, "auth-owner-lost-before-read");
  EXPECT_EQ(pipeline().lastSetupState(), before);
  EXPECT_EQ(recorded_.size(), 1u);
  EXPECT_FALSE(QFileInfo::exists(fixedPath()));

  pipeline().neighbours().useTunAuthorizer(&home_.context().service<TunAuthorizationService>());
  EXPECT_TRUE(waitRethrow(pipeline().isSetupNeeded()));
  EXPECT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
}

// Before the sign-in state is known, an apply downloads a profile from an
// address only when its file is missing: one that has its file keeps it
// until the user or its update interval refreshes it.
TEST_F(Apply, AnAddressProfileWithItsFileIsNotDownloadedAgainByEachApply) {
  startCore();
  LocalServer server;
  storeProfile(directConfig());
  Profile profile = state().profilesProvider.value().first();
  profile.url = QStringLiteral("http://127.0.0.1:%1/profile.yaml").arg(server.port());
  state().profilesProvider.set({profile});
  signIn(AuthState::unknown);
  for (int i = 0; i < 3; ++i) {
    const ConfigApplyReceipt r = apply();
    EXPECT_EQ(r.outcome, ConfigApplyOutcome::appliedHandoff) << i << ": " << r.text().toStdString();
  }
  EXPECT_EQ(server.profileGets.load(), 0);
}

TEST_F(Apply, ACoreWithoutHandoffTakesTheFixedFileWhichIsThenRemoved) {
  startCore(Json::array(), false);
  storeProfile(directConfig());
  const ConfigApplyReceipt r = apply();
  EXPECT_EQ(r.outcome, ConfigApplyOutcome::appliedLegacy) << r.text().toStdString();
  EXPECT_EQ(channel().capability(), HandoffState::disabled);
  EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(fixedPath()); }, 5000ms))
      << "the fixed file is released after the apply";
  EXPECT_EQ(proxies()["proxies"]["Proxy"]["type"], "Selector");
  // The next apply writes only the fixed file and still lands.
  EXPECT_EQ(apply().outcome, ConfigApplyOutcome::appliedLegacy);
  EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(fixedPath()); }, 5000ms));
}

TEST_F(Apply, ARefusedConfigurationKeepsTheRunningOneAndSaysWhy) {
  startCore(Json::array({Json{{"method", "setupConfig"},
                              {"nth", 2},
                              {"answer", "rules[0] [DOMAIN,zzz,P] error: proxy [P] not found"}}}));
  storeProfile(directConfig());
  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  const std::optional<SetupState> applied = pipeline().lastSetupState();

  const ConfigApplyReceipt refused = apply();
  EXPECT_NE(refused.outcome, ConfigApplyOutcome::appliedHandoff);
  EXPECT_NE(refused.outcome, ConfigApplyOutcome::appliedLegacy);
  EXPECT_EQ(refused.reason, "loading-run-swallowed") << refused.text().toStdString();
  ASSERT_EQ(toasts_.size(), 1);
  EXPECT_EQ(toasts_[0], "配置没能加载，请查看完整错误并联系客服；若是本机规则，请先检查规则。");
  EXPECT_TRUE(retries_.empty());
  EXPECT_EQ(recorded_.size(), 1u) << "no success is recorded for the refusal";
  EXPECT_TRUE(logs_->contains("[setup-config] core returned error: rules[0]"));
  // The core still runs what it had, and nothing of the refused apply stays.
  EXPECT_EQ(proxies()["proxies"]["Proxy"]["type"], "Selector");
  EXPECT_TRUE(plaintextCopies().isEmpty());
  EXPECT_EQ(pipeline().lastSetupState(), applied);

  // With rethrow the caller gets the classified failure itself.
  ApplyOptions rethrowing;
  rethrowing.rethrow = true;
  EXPECT_EQ(apply(rethrowing).outcome, ConfigApplyOutcome::appliedHandoff)
      << "the script refuses only the second setup";
}

// A failure worth retrying says so with a "重试" action, which applies
// again; a refusal the user has to look at offers none.
TEST_F(Apply, ANoticeWorthRetryingOffersARetryThatAppliesAgain) {
  startCore(Json::array({Json{{"method", "setupConfig"},
                              {"nth", 2},
                              {"answer", "dns.fake-ip-range must be a valid CIDR"}}}));
  storeProfile(directConfig());
  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  EXPECT_EQ(apply().reason, "loading-run-swallowed");
  ASSERT_EQ(toasts_.size(), 1);
  ASSERT_EQ(retries_.size(), 1u) << toasts_.join("; ").toStdString();
  retries_.front()();
  EXPECT_TRUE(eventually([&] { return recorded_.size() == 2; }, 10000ms));
  EXPECT_EQ(recorded_.back(), ConfigApplyOutcome::appliedHandoff);
}

// A changed runtime setting reaches the running core through the apply's
// push: its failure is told, never thrown; after a failed attach nothing is
// pushed at all.
TEST_F(Apply, AChangedSettingIsPushedToTheCoreWithFeedback) {
  startCore(Json::array({Json{{"method", "updateConfig"}, {"answer", "mode: refused by the core"}}}));
  storeProfile(directConfig());
  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  ApplyNeighbours* neighbours = &pipeline().neighbours();
  ObserverPorts ports;
  ports.pushUpdate = [neighbours] { return pushConfigUpdateWithFeedback(neighbours); };
  StateObservers observers(controller_, std::move(ports));
  toasts_.clear();

  setPatch([](ClashConfig& c) { c.mode = Mode::global; });
  ASSERT_TRUE(eventually([&] { return !toasts_.isEmpty(); }, 10000ms));
  EXPECT_EQ(toasts_.front(), "线路配置未能应用，请稍后重试");
  EXPECT_TRUE(logs_->contains("mode: refused by the core"));

  toasts_.clear();
  attachFailed_ = true;
  setPatch([](ClashConfig& c) { c.mode = Mode::direct; });
  EXPECT_TRUE(eventually([&] { return logs_->contains("config update"); }, 10000ms));
  spinFor(500ms);
  EXPECT_TRUE(toasts_.isEmpty()) << toasts_.join("; ").toStdString();
  attachFailed_ = false;
}

TEST_F(Apply, RefusalsBeforeAnythingIsRead) {
  struct Case {
    const char* name;
    std::function<void(Apply&)> arrange;
    ApplyOptions options;
    ConfigApplyOutcome outcome;
    const char* reason;
  };
  ApplyOptions plain;
  ApplyOptions forced;
  forced.force = true;
  ApplyOptions staleLease = forced;
  staleLease.lease = [] { return false; };
  const std::vector<Case> cases = {
      {"no setup before a first one", [](Apply&) {}, plain, ConfigApplyOutcome::notApplied,
       "need-setup-false"},
      {"no profile", [](Apply& t) { t.setCurrent(std::nullopt); }, forced,
       ConfigApplyOutcome::notApplied, "no-profile-selected"},
      {"signed out", [](Apply& t) { t.signIn(AuthState::unauthenticated); }, forced,
       ConfigApplyOutcome::notApplied, "unauthenticated"},
      {"stale start-up attempt", [](Apply&) {}, staleLease, ConfigApplyOutcome::superseded,
       "startup-attempt-superseded-after-lock"},
  };
  for (const Case& c : cases) {
    setCurrent(kProfile);
    signIn(AuthState::authenticated);
    preparingFlips_.clear();
    c.arrange(*this);
    const ConfigApplyReceipt r = waitRethrow(pipeline().applyProfile(c.options));
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
    EXPECT_EQ(preparingFlips_, (std::vector<bool>{true, false})) << c.name;
    EXPECT_FALSE(pipeline().isLockHeld()) << c.name;
  }
  EXPECT_TRUE(filesBelow(homeDir()).filter("config.yaml").isEmpty());
}

TEST_F(Apply, AMissingProfileFileOnACriticalApplyIsNotFetched) {
  ApplyOptions critical;
  critical.force = true;
  critical.critical = true;
  EXPECT_EQ(waitRethrow(pipeline().applyProfile(critical)).reason, "bin-missing-critical-path");
  EXPECT_EQ(subscriptionFetches_, 0);
  // An ordinary apply fetches once through the subscription service and
  // reports the failed fetch.
  EXPECT_EQ(apply().reason, "auto-recover-in-flight");
  EXPECT_EQ(subscriptionFetches_, 1);
  EXPECT_TRUE(toasts_.contains("线路配置更新失败，请检查网络后重试"));
  // A failed self-repair leaves the next apply free to try again.
  EXPECT_FALSE(pipeline().selfHealing());
  EXPECT_EQ(apply().reason, "auto-recover-in-flight");
  EXPECT_EQ(subscriptionFetches_, 2);
}

TEST_F(Apply, EachAppliedConfigurationPublishesTheLocalRulesItLeftOut) {
  startCore(Json::array({Json{{"method", "setupConfig"},
                              {"nth", 3},
                              {"answer", "rules[0] [DOMAIN,zzz,P] error: proxy [P] not found"}}}));
  storeProfile(directConfig());
  auto& holder = home_.context().service<SkippedRulesNoticeHolder>();
  std::vector<SkippedNoticePtr> published;
  QObject::connect(&holder, &SkippedRulesNoticeHolder::changed,
                   [&] { published.push_back(holder.current()); });
  setAddedRules({"DOMAIN,gone.example,Missing", "DOMAIN,kept.example,Proxy",
                 "IP-CIDR,10.9.0.0/16,Vanished,no-resolve"});

  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  ASSERT_EQ(published.size(), 1u);
  ASSERT_TRUE(published[0]);
  std::vector<std::string> lines;
  for (const auto& rule : published[0]->rules) lines.push_back(rule.line);
  EXPECT_EQ(lines, (std::vector<std::string>{"DOMAIN,gone.example,Missing",
                                             "IP-CIDR,10.9.0.0/16,Vanished,no-resolve"}));
  EXPECT_EQ(published[0]->authOwner,
            static_cast<qint64>(home_.context().service<AuthService>().currentGeneration()));
  EXPECT_EQ(published[0]->profileId, kProfile);

  // The next apply that leaves nothing out clears the notice.
  setAddedRules({"DOMAIN,kept.example,Proxy"});
  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_FALSE(published[1]);

  // A configuration the core refused publishes nothing: the last notice stands.
  setAddedRules({"DOMAIN,gone.example,Missing"});
  const ConfigApplyReceipt refused = apply();
  EXPECT_NE(refused.outcome, ConfigApplyOutcome::appliedHandoff) << refused.text().toStdString();
  EXPECT_EQ(published.size(), 2u);
}

TEST_F(Apply, ASecondApplyWaitsForTheLockAndADispatchGoesToTheDebouncer) {
  startCore(Json::array({Json{{"method", "setupConfig"}, {"nth", 1}, {"delayMs", 400}}}));
  storeProfile(directConfig());
  ApplyOptions forced;
  forced.force = true;
  auto first = SharedTask<ConfigApplyReceipt>::start(pipeline().applyProfile(forced));
  auto second = SharedTask<ConfigApplyReceipt>::start(pipeline().applyProfile(forced));
  ASSERT_TRUE(eventually([&] { return pipeline().isLockHeld(); }, 5000ms));

  // A dispatch while the lock is held queues a forced apply behind it.
  std::vector<std::pair<ApplyObservation, QString>> seen;
  DispatchRequest request;
  request.apply = true;
  request.cid = "D1";
  request.observer = [&seen](ApplyObservation o, const QString& reason) {
    seen.emplace_back(o, reason);
    throw std::runtime_error("observer trouble");  // never changes the dispatch
  };
  // The subscription service's stored profile.
  waitRethrow(home_.context().service<PreferencesStore>().open());
  waitRethrow(home_.context().service<PreferencesStore>().setInt(
      QStringLiteral("client_profile_id"), kProfile));
  // Stored anew since the running apply read it: not the same text.
  bumpStoredProfileTime();
  EXPECT_TRUE(waitRethrow(dispatchApply(request)));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, ApplyObservation::notObserved);
  EXPECT_EQ(seen[0].second, "dispatched-to-debounce");
  EXPECT_TRUE(logs_->contains("[apply cid=D1] dispatched_to_debounce (queued behind in-flight)"));
  EXPECT_TRUE(home_.context().service<KeyedDebouncer>().isPending("applyProfile"));

  const ConfigApplyReceipt a = waitRethrow(first.wait());
  const ConfigApplyReceipt b = waitRethrow(second.wait());
  EXPECT_EQ(a.outcome, ConfigApplyOutcome::appliedHandoff);
  EXPECT_EQ(b.outcome, ConfigApplyOutcome::appliedHandoff);
  EXPECT_EQ(b.seq, a.seq + 1);
  EXPECT_TRUE(logs_->contains("lockHeld=true"));
  // The queued apply runs about 600 ms later, forced and silent.
  EXPECT_TRUE(
      eventually([&] { return pipeline().applySeq() == 3 && !pipeline().isLockHeld(); }, 5000ms));
  EXPECT_TRUE(eventually([&] { return recorded_.size() == 3; }, 5000ms));
}

// The selection of a new profile starts a forced apply of it; the fetch's
// dispatch of the same text while it runs joins it instead of queueing a
// second one.
TEST_F(Apply, ADispatchJoinsARunningForcedApplyOfTheSameText) {
  startCore(Json::array({Json{{"method", "setupConfig"}, {"nth", 1}, {"delayMs", 800}}}));
  storeProfile(directConfig());
  waitRethrow(home_.context().service<PreferencesStore>().open());
  waitRethrow(home_.context().service<PreferencesStore>().setInt(QStringLiteral("client_profile_id"), kProfile));
  ApplyOptions forced;
  forced.force = true;
  auto running = SharedTask<ConfigApplyReceipt>::start(pipeline().applyProfile(forced));
  ASSERT_TRUE(eventually([&] { return pipeline().isLockHeld(); }, 5000ms));
  std::vector<std::pair<ApplyObservation, QString>> seen;
  DispatchRequest request;
  request.apply = true;
  request.cid = "D1";
  request.observer = [&seen](ApplyObservation o, const QString& reason) { seen.emplace_back(o, reason); };
  EXPECT_TRUE(waitRethrow(dispatchApply(request)));
  const ConfigApplyReceipt receipt = waitRethrow(running.wait());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, ApplyObservation::applied) << seen[0].second.toStdString();
  EXPECT_EQ(receipt.outcome, ConfigApplyOutcome::appliedHandoff);
  EXPECT_TRUE(logs_->contains("[apply cid=D1] joined the running apply of the same profile"));
  EXPECT_FALSE(home_.context().service<KeyedDebouncer>().isPending("applyProfile"));
  EXPECT_EQ(pipeline().applySeq(), 1) << "one apply for both";
  EXPECT_EQ(recorded_.size(), 1u);
}

// Every sign-in dispatches the stored profile twice: the second dispatch of
// the same, unchanged profile while the first runs joins it (one apply, one
// receipt for both); once the stored file changed it queues an apply of its
// own behind the running one.
TEST_F(Apply, ADispatchOfTheSameProfileJoinsTheRunningOneAndAChangedOneQueues) {
  // The core takes its time over each configuration, so the second
  // dispatch finds the first one running even on a loaded machine.
  startCore(Json::array({Json{{"method", "setupConfig"}, {"delayMs", 1500}}}));
  storeProfile(directConfig());
  waitRethrow(home_.context().service<PreferencesStore>().open());
  waitRethrow(home_.context().service<PreferencesStore>().setInt(
      QStringLiteral("client_profile_id"), kProfile));
  struct Seen {
    std::vector<std::pair<ApplyObservation, QString>> list;
  };
  auto dispatch = [](const char* cid, Seen* seen) {
    DispatchRequest request;
    request.apply = true;
    request.cid = QString::fromLatin1(cid);
    request.observer = [seen](ApplyObservation o, const QString& reason) { seen->list.emplace_back(o, reason); };
    return SharedTask<bool>::start(dispatchApply(std::move(request)));
  };
  Seen first, second, changed;
  auto a = dispatch("D1", &first);
  ASSERT_TRUE(eventually([&] { return pipeline().isLockHeld(); }, 5000ms));
  auto b = dispatch("D2", &second);
  EXPECT_TRUE(waitRethrow(a.wait()));
  EXPECT_TRUE(waitRethrow(b.wait()));
  ASSERT_EQ(first.list.size(), 1u);
  ASSERT_EQ(second.list.size(), 1u);
  EXPECT_EQ(first.list[0].first, ApplyObservation::applied);
  EXPECT_EQ(second.list, first.list);
  EXPECT_EQ(pipeline().applySeq(), 1) << "one apply for both";
  EXPECT_TRUE(logs_->contains("[apply cid=D2] joined the running apply of the same profile"));
  EXPECT_FALSE(home_.context().service<KeyedDebouncer>().isPending("applyProfile"));

  // The profile stored anew while an apply of the old one runs (its file's
  // time moves on): what it holds now must reach the core too.
  auto c = dispatch("D3", &first);
  ASSERT_TRUE(eventually([&] { return pipeline().isLockHeld(); }, 5000ms));
  const QString bin = profileBinPath(waitRethrow(profilesFolderPath()), kProfile);
  {
    QFile file(bin);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(60),
                                 QFileDevice::FileModificationTime));
  }
  auto d = dispatch("D4", &changed);
  EXPECT_TRUE(waitRethrow(d.wait()));
  ASSERT_EQ(changed.list.size(), 1u);
  EXPECT_EQ(changed.list[0].second, "dispatched-to-debounce");
  EXPECT_TRUE(waitRethrow(c.wait()));
  EXPECT_TRUE(eventually([&] { return pipeline().applySeq() == 3 && !pipeline().isLockHeld(); }, 10000ms));
}

TEST_F(Apply, ACoreThatDiesMidApplyLeavesNothingAfterTheNextStartupSweep) {
  startCore(Json::array({Json{{"method", "setupConfig"}, {"crash", "abort"}}}), false);
  storeProfile(directConfig());
  const ConfigApplyReceipt r = apply();
  EXPECT_NE(r.outcome, ConfigApplyOutcome::appliedHandoff);
  EXPECT_NE(r.outcome, ConfigApplyOutcome::appliedLegacy);
  EXPECT_FALSE(toasts_.isEmpty()) << "the user hears that the apply did not land";
  coreStarted_ = false;  // it is gone
  EXPECT_TRUE(QFileInfo::exists(fixedPath())) << "the unanswered apply could not release it";

  // Whatever the interrupted apply left, the next start-up removes.
  writeFile(homeDir() + "/.handoff-0123456789abcdef01234567.bin", "left by a crash");
  waitRethrow(startupSecureStoreCleanup(true));
  EXPECT_FALSE(QFileInfo::exists(fixedPath()));
  EXPECT_TRUE(plaintextCopies().isEmpty()) << plaintextCopies().join(", ").toStdString();
  for (const QString& name : handoffFiles())
    EXPECT_TRUE(store().isActiveHandoffSource(homeDir() + "/" + name)) << name.toStdString();
  EXPECT_FALSE(QFileInfo::exists(homeDir() + "/.handoff-0123456789abcdef01234567.bin"));
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

class ProfileRead : public Apply {
 protected:
  void SetUp() override {
    Apply::SetUp();
    setAddedRules({"DOMAIN,added.example,DIRECT"});
    UserRule local;
    local.id = 1;
    local.pattern = "local.example";
    local.match = UserRuleMatch::exact;
    local.target = UserRuleTarget::proxy;
    home_.context().service<UserRuleService>().publishFromScopeSwitch(std::vector<UserRule>{local},
                                                                      false);
  }
  // The read as the setup step makes it, from what the state holds now;
  // `beforeRead` runs between preparing the read and reading.
  ConfigValue read(OverwriteType type = OverwriteType::standard,
                   std::function<void()> beforeRead = {}) {
    Profile p;
    p.id = kProfile;
    p.overwriteType = type;
    state().profilesProvider.set({p});
    ApplyNeighbours& n = pipeline().neighbours();
    const ApplyInput input = waitRethrow(n.gatherInput(kProfile));
    ProfileReadRequest request;
    request.state = setupStateFor(input);
    request.patch = input.config.patchClashConfig;
    request.holder = std::make_shared<LocalRulesHolder>();
    request.token = waitRethrow(store().prepareForCoreRead(
        kProfile, 1, {}, home_.context().service<CoreVaultLink>().currentCoreCarrier()));
    preparedFromVault_ = request.token && request.token->isReady();
    if (beforeRead) beforeRead();
    return waitRethrow(getProfile(input, waitRethrow(n.localRules()), std::move(request)));
  }
  bool preparedFromVault_ = false;
  static std::vector<std::string> rules(const ConfigValue& config) {
    std::vector<std::string> out;
    for (const auto& r : config["rules"]) out.push_back(r.get<std::string>());
    return out;
  }
};

TEST_F(ProfileRead, TheFinalConfigurationKeepsListenersAndControllerSafe) {
  startCore();
  storeProfile(directConfig());
  state().overrideDnsProvider.set(true);
  setPatch([](ClashConfig& c) { c.externalController = ExternalControllerStatus::open; });
  // Signed in, the controller stays closed and gets no secret.
  const ConfigValue signedIn = read();
  EXPECT_EQ(signedIn["external-controller"], "") << "signed in, no controller";
  EXPECT_FALSE(signedIn.contains("secret"));
  EXPECT_EQ(signedIn["dns"]["listen"], "127.0.0.1:1053");

  // Signed out, opening it makes a secret, kept sealed, and the core's
  // configuration carries it.
  signIn(AuthState::unauthenticated);
  const ConfigValue opened = read();
  const QString secret = home_.context().service<ControllerSecret>().cached();
  ASSERT_EQ(secret.size(), 32);
  EXPECT_EQ(opened["external-controller"], "127.0.0.1:9090");
  EXPECT_EQ(opened["secret"], secret.toStdString());
  EXPECT_EQ(read()["secret"], secret.toStdString()) << "the stored secret is used again";
  EXPECT_FALSE(readFile(homeDir() + "/shared_preferences.json").contains(secret.toUtf8()));
  EXPECT_TRUE(readFile(homeDir() + "/shared_preferences.json")
                  .contains("client_external_controller_secret"));

  setPatch([](ClashConfig& c) { c.allowLan = true; });
  EXPECT_EQ(read()["dns"]["listen"], "127.0.0.1:1053") << "LAN access without the sharing consent";
  state().lanShareAcknowledgedProvider.set(true);
  EXPECT_EQ(read()["dns"]["listen"], "0.0.0.0:1053") << "LAN access opens the listener";
  EXPECT_FALSE(logs_->mentions(secret));
}

TEST_F(ProfileRead, RuleLinesInFrontOfTheProfilesOwn) {
  startCore();
  storeProfile(directConfig());
  // Local rules first with MATCH resolved to the profile's final target,
  // then the added rules, then the profile's.
  const std::vector<std::string> standard = rules(read());
  ASSERT_GE(standard.size(), 3u);
  EXPECT_EQ(standard[0], "DOMAIN,local.example,Proxy");
  EXPECT_EQ(standard[1], "DOMAIN,added.example,DIRECT");
  EXPECT_EQ(standard.back(), "MATCH,Proxy");
  // A script profile is applied from its stored configuration: no added
  // rules, the local ones still.
  const std::vector<std::string> scripted = rules(read(OverwriteType::script));
  EXPECT_EQ(scripted[0], "DOMAIN,local.example,Proxy");
  EXPECT_EQ(std::count(scripted.begin(), scripted.end(), "DOMAIN,added.example,DIRECT"), 0);
  EXPECT_TRUE(logs_->contains("覆写脚本已停用"));
}

TEST_F(ProfileRead, TheStoredInternalNetworkGoesDirectAheadOfTheProfilesRules) {
  startCore();
  storeProfile(directConfig());
  InternalNetworkService& network = home_.context().service<InternalNetworkService>();
  ASSERT_TRUE(waitRethrow(network.addDomainSuffix(QStringLiteral("corp.example"))));
  ASSERT_TRUE(waitRethrow(network.addCidr(QStringLiteral("10.20.0.0/16"))));
  const std::vector<std::string> lines = rules(read());
  const auto at = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  ASSERT_LT(at("DOMAIN-SUFFIX,corp.example,DIRECT"), lines.size());
  ASSERT_LT(at("IP-CIDR,10.20.0.0/16,DIRECT,no-resolve"), lines.size());
  EXPECT_LT(at("DOMAIN-SUFFIX,corp.example,DIRECT"), at("MATCH,Proxy"));
}

TEST_F(ProfileRead, APackMadeForAnEarlierConnectionIsReadAgainAsPlaintext) {
  startCore();
  storeProfile(directConfig());
  // The core restarts between preparing the pack and reading it: the send
  // gate refuses the stale pack and the same read goes the plaintext way.
  const ConfigValue config = read(OverwriteType::standard, [this] {
    stopCore();
    startCore();
  });
  ASSERT_TRUE(preparedFromVault_) << "the first read must have been prepared through the vault";
  EXPECT_EQ(rules(config).back(), "MATCH,Proxy");
  EXPECT_TRUE(logs_->contains("[vault] pre-send gate vetoed (HandoffNotSentException("));
  EXPECT_TRUE(logs_->contains("同次回退明文腿(不熔断)"));
  EXPECT_TRUE(plaintextCopies().isEmpty()) << plaintextCopies().join(", ").toStdString();
}

TEST_F(ProfileRead, APreviewIsWhatAnApplyBuildsAndHandsTheCoreNothing) {
  startCore();
  storeProfile(directConfig());
  Profile p;
  p.id = kProfile;
  state().profilesProvider.set({p});
  const std::optional<SetupState> before = pipeline().lastSetupState();
  const QString yaml = waitRethrow(buildPreviewConfigText(&pipeline().neighbours(), kProfile));
  const ConfigValue preview = parseYaml(yaml.toStdString());
  // The same lines as the apply's read, in the same order.
  EXPECT_EQ(rules(preview), rules(read()));
  ASSERT_GE(rules(preview).size(), 3u);
  EXPECT_EQ(rules(preview)[1], "DOMAIN,added.example,DIRECT");
  EXPECT_EQ(pipeline().lastSetupState(), before);
  EXPECT_FALSE(logs_->contains("setup ===>"));
  EXPECT_TRUE(plaintextCopies().isEmpty()) << plaintextCopies().join(", ").toStdString();

  // A profile without stored text is an error, never an empty configuration.
  Profile other;
  other.id = kProfile + 1;
  state().profilesProvider.set({p, other});
  EXPECT_THROW(waitRethrow(buildPreviewConfigText(&pipeline().neighbours(), kProfile + 1)), std::exception);
}

TEST_F(ProfileRead, ARestartDeferredBehindTheApplyAnswersForIt) {
  startCore(Json::array({Json{{"method", "setupConfig"}, {"nth", 1}, {"delayMs", 300}}}));
  storeProfile(directConfig());
  ApplyOptions forced;
  forced.force = true;
  auto running = SharedTask<ConfigApplyReceipt>::start(pipeline().applyProfile(forced));
  ASSERT_TRUE(eventually([&] { return pipeline().isLockHeld(); }, 5000ms));
  const ConfigApplyReceipt restartReceipt{ConfigApplyOutcome::appliedLegacy, kProfile, 0, 99,
                                          std::nullopt};
  Completer<std::optional<ConfigApplyReceipt>> restart;
  ASSERT_TRUE(pipeline().registerRestartHandoff([restart] { return restart.task(); }));
  QTimer::singleShot(500,
                     [restart, restartReceipt]() mutable { restart.complete(restartReceipt); });
  EXPECT_EQ(waitRethrow(running.wait()), restartReceipt);
  EXPECT_TRUE(logs_->contains("awaiting 1 restart handoff(s) (critical=false)"));
}

}  // namespace
}  // namespace quorvex::test

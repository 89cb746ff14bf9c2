// The apply of a stored profile end to end, against the development core: a
// real child process on a real socket that opens the sealed hand-off file or
// reads the fixed file, then carries real HTTP traffic on its mixed port.
#include "config_build/apply_pipeline.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <thread>

#include "apply_test_support.h"
#include "config_build/apply_dispatch.h"
#include "config_build/handoff_channel.h"
#include "core/core_calls.h"
#include "foundation/async/debounce.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/legacy_plaintext.h"
#include "secure_storage/vault/profile_background.h"
#include "secure_storage/vault/secure_profile_store.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Asking for port 0 lets the system choose an unused port. The probe closes when it goes out of
// scope, which leaves the port for the core to bind later.
quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// A local HTTP server on its own thread.
class LocalServer {
 public:
  // The route is set and the port bound before the thread starts, so port() is valid as soon as
  // the constructor returns.
  LocalServer() {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello through the core", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The thread sits in listen_after_bind until the server is stopped, so stop() has to come before
  // join() or the join would wait forever.
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

constexpr qint64 kProfile = 7;

// Fixture for applies through the real pipeline. It plays the application side: the host callbacks
// answer from the members below and record what the pipeline reports, and the tests then compare
// those records.
class Apply : public ApplyTest {
 protected:
  void SetUp() override {
    ApplyTest::SetUp();
    // The port is picked before any apply, because host.config hands it to the pipeline as the
    // mixed port that the traffic test later connects to.
    mixedPort_ = freePort();
    installHost();
  }
  void TearDown() override {
    auto& jobs = home_.context().service<ProfileBackgroundJobs>();
    // Saves and applies can leave background jobs behind. They have to drain before the base
    // fixture tears down what they work on.
    EXPECT_TRUE(eventually([&] { return jobs.pending() == 0; }, 15000ms));
    ApplyTest::TearDown();
  }

  // The callbacks capture this and read the members when called, so a test can change current_
  // without installing a new host. A test that needs other callbacks copies *pipeline().host(),
  // replaces the ones it cares about and calls setHost again.
  void installHost() {
    ApplyHost host;
    host.authState = [] { return AuthState::authenticated; };
    host.currentProfileId = [this] { return current_; };
    host.setCurrentProfileId = [this](std::optional<qint64> id) { current_ = id; };
    // Answers for whatever id is asked, so an unknown profile is not a case these tests cover
    // through this host.
    host.profile = [](qint64 id) {
      Profile p;
      p.id = id;
      p.label = "test";
      return std::optional<Profile>(p);
    };
    host.config = [this] {
      Config c;
      c.patchClashConfig.mixedPort = mixedPort_;
      return c;
    };
    host.setApplyPreparing = [this](bool on) { preparingFlips_.push_back(on); };
    host.showToast = [this](const QString& t) { toasts_ << t; };
    host.showNotice = [this](const QString& t, std::function<void()> retry) {
      notices_ << t;
      // Notes only whether a retry callback came with the notice; the callback itself is never
      // run.
      retryOffered_ = bool(retry);
    };
    // Does no refresh, only counts the requests, so a test can tell that a landed apply asked for
    // one.
    host.updateGroups = [this](CurrentCheck) -> QCoro::Task<> {
      ++groupRefreshes_;
      co_return;
    };
    host.recordSuccessfulApply = [this](ConfigApplyOutcome o) { recorded_.push_back(o); };
    pipeline().setHost(std::move(host));
  }

  ApplyPipeline& pipeline() { return home_.context().service<ApplyPipeline>(); }
  HandoffChannel& channel() { return home_.context().service<HandoffChannel>(); }
  SecureProfileStore& store() { return home_.context().service<SecureProfileStore>(); }

  // Runs the save to its end before returning, so that an apply started afterwards finds the
  // profile in the store.
  void storeProfile(const QByteArray& yaml) {
    waitRethrow(store().saveProfile(kProfile, yaml, QStringLiteral("cid-save"), WriteOwner{}, true,
                                    SaveValidationFallbackPolicy::compatibilityForCreateOrRepair));
  }
  // Sets force whatever the caller passed. A test of an unforced apply has to call the pipeline
  // directly, as the table of early refusals does.
  ConfigApplyReceipt apply(ApplyOptions options = {}) {
    options.force = true;
    return waitRethrow(pipeline().applyProfile(options));
  }
  // Sends one action to the core, waits for at most five seconds and returns the data part of the
  // answer.
  Json call(CoreAction action, Json data = nullptr) {
    const auto answer = waitRethrow(invokeCoreAction(link(), action, std::move(data),
                                                     CoreInvokeOptions{std::chrono::seconds(5)}));
    return answerData(answer);
  }
  // The core may answer with JSON text or with a finished value; text is parsed so that callers
  // can index either form.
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
        // The cipher name serves as the marker for plaintext. An empty result therefore means
        // something only if the stored profile contains that text.
        if (readFile(root + "/" + rel).contains("aes-128-gcm")) out << root + "/" + rel;
      }
    }
    return out;
  }

  int mixedPort_ = 0;

 public:
  // Public because the case table in RefusalsBeforeAnythingIsRead resets it through an Apply&. A
  // test class derived from Apply may not reach a protected member through a reference to its
  // base.
  std::optional<qint64> current_ = kProfile;

 protected:
  // Every value passed to setApplyPreparing, in order. One complete apply leaves true, then false;
  // a missing false would mean the preparing state stayed on.
  std::vector<bool> preparingFlips_;
  QStringList toasts_;
  QStringList notices_;
  bool retryOffered_ = false;
  int groupRefreshes_ = 0;
  // Outcomes of applies reported as successful. Refused ones must add nothing here.
  std::vector<ConfigApplyOutcome> recorded_;
};

TEST_F(Apply, AStoredProfileGoesThroughTheHandoffAndCarriesTraffic) {
  startCore();
  storeProfile(directConfig());
  const ConfigApplyReceipt r = apply();
  EXPECT_EQ(r.outcome, ConfigApplyOutcome::appliedHandoff) << r.text().toStdString();
  EXPECT_EQ(r.profileId, kProfile);
  // The sequence starts at 1 for the first apply of a fresh pipeline.
  EXPECT_EQ(r.seq, 1);
  EXPECT_EQ(recorded_, std::vector<ConfigApplyOutcome>{ConfigApplyOutcome::appliedHandoff});
  EXPECT_EQ(preparingFlips_, (std::vector<bool>{true, false}));
  EXPECT_EQ(groupRefreshes_, 1);
  EXPECT_TRUE(notices_.isEmpty()) << notices_.join("; ").toStdString();
  EXPECT_TRUE(channel().isCapableFor(currentToken()));
  // This answer comes from the core itself, so it shows that the configuration was loaded there
  // and not merely reported as applied.
  EXPECT_EQ(proxies()["proxies"]["Proxy"]["type"], "Selector");

  // No plaintext anywhere on disk: no fixed file, no temporary copy.
  EXPECT_FALSE(QFileInfo::exists(fixedPath()));
  EXPECT_TRUE(plaintextCopies().isEmpty()) << plaintextCopies().join(", ").toStdString();

  // The core's mixed port carries a request to a local server.
  LocalServer server;
  // The listeners are started explicitly before the client connects to the mixed port.
  call(CoreAction::startListener);
  httplib::Client client("127.0.0.1", server.port());
  // The request is addressed to the local server but sent to the mixed port, so a reply can arrive
  // only through the core.
  client.set_proxy("127.0.0.1", mixedPort_);
  client.set_connection_timeout(5);
  const auto response = client.Get("/hello");
  // Has to stop the test on failure, since the lines after it dereference the response.
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello through the core");
}

TEST_F(Apply, ACoreWithoutHandoffTakesTheFixedFileWhichIsThenRemoved) {
  // The empty array scripts no special answers, and false starts a core that does not take the
  // hand-off, which forces the fixed-file way.
  startCore(Json::array(), false);
  storeProfile(directConfig());
  const ConfigApplyReceipt r = apply();
  EXPECT_EQ(r.outcome, ConfigApplyOutcome::appliedLegacy) << r.text().toStdString();
  EXPECT_EQ(channel().capability(), HandoffState::disabled);
  // The file may outlive the receipt for a moment, so its removal is polled for up to five seconds
  // instead of being checked once.
  EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(fixedPath()); }, 5000ms))
      << "the fixed file is released after the apply";
  EXPECT_EQ(proxies()["proxies"]["Proxy"]["type"], "Selector");
  // The next apply writes only the fixed file and still lands.
  EXPECT_EQ(apply().outcome, ConfigApplyOutcome::appliedLegacy);
  EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(fixedPath()); }, 5000ms));
}

TEST_F(Apply, ARefusedConfigurationKeepsTheRunningOneAndSaysWhy) {
  // The script counts setupConfig calls: the first is answered normally, the second gets this
  // error text. The test thus has a running configuration before the refusal.
  startCore(Json::array({Json{{"method", "setupConfig"},
                              {"nth", 2},
                              {"answer", "rules[0] [DOMAIN,zzz,P] error: proxy [P] not found"}}}));
  storeProfile(directConfig());
  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  // Taken after the successful apply, so that the end of the test can show the refusal did not
  // replace it.
  const std::optional<SetupState> applied = pipeline().lastSetupState();

  const ConfigApplyReceipt refused = apply();
  EXPECT_NE(refused.outcome, ConfigApplyOutcome::appliedHandoff);
  EXPECT_NE(refused.outcome, ConfigApplyOutcome::appliedLegacy);
  // The refusal comes back as a reason in the receipt, because this apply did not ask for rethrow.
  EXPECT_EQ(refused.reason, "loading-run-swallowed") << refused.text().toStdString();
  // Stops the test unless there is exactly one notice, since the next line reads the first.
  ASSERT_EQ(notices_.size(), 1);
  EXPECT_EQ(notices_[0], "配置没能加载，请查看完整错误并联系客服；若是本机规则，请先检查规则。");
  EXPECT_FALSE(retryOffered_);
  EXPECT_EQ(recorded_.size(), 1u) << "no success is recorded for the refusal";
  EXPECT_TRUE(logs_->contains("[setup-config] core returned error: rules[0]"));
  // The core still runs what it had, and nothing of the refused apply stays.
  EXPECT_EQ(proxies()["proxies"]["Proxy"]["type"], "Selector");
  EXPECT_TRUE(plaintextCopies().isEmpty());
  // Were the refused state stored as the last one, the pipeline would remember a setup that the
  // core never took.
  EXPECT_EQ(pipeline().lastSetupState(), applied);

  // With rethrow the caller gets the classified failure itself.
  ApplyOptions rethrowing;
  rethrowing.rethrow = true;
  EXPECT_EQ(apply(rethrowing).outcome, ConfigApplyOutcome::appliedHandoff)
      << "the script refuses only the second setup";
}

// Neither a core nor a stored profile exists in this test, so each case must be turned away before
// either is needed.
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
  // A lease that answers false stands for a start-up attempt that has been replaced. The expected
  // reason shows that it is asked once the lock is held.
  staleLease.lease = [] { return false; };
  const std::vector<Case> cases = {
      {"no setup before a first one", [](Apply&) {}, plain, ConfigApplyOutcome::notApplied,
       "need-setup-false"},
      {"no profile", [](Apply& t) { t.current_.reset(); }, forced, ConfigApplyOutcome::notApplied,
       "no-profile-selected"},
      {"stale start-up attempt", [](Apply&) {}, staleLease, ConfigApplyOutcome::superseded,
       "startup-attempt-superseded-after-lock"},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, and the second clears current_, so both members are put back
    // before each case is arranged.
    current_ = kProfile;
    preparingFlips_.clear();
    c.arrange(*this);
    const ConfigApplyReceipt r = waitRethrow(pipeline().applyProfile(c.options));
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
    // Even an apply refused at once must switch the preparing state on and off again, and release
    // its lock.
    EXPECT_EQ(preparingFlips_, (std::vector<bool>{true, false})) << c.name;
    EXPECT_FALSE(pipeline().isLockHeld()) << c.name;
  }
  EXPECT_TRUE(filesBelow(homeDir()).filter("config.yaml").isEmpty());
}

// No profile is stored here, so both applies find the file missing. Only the critical flag decides
// whether a fetch is tried.
TEST_F(Apply, AMissingProfileFileOnACriticalApplyIsNotFetched) {
  bool fetched = false;
  ApplyHost host = *pipeline().host();
  // The returned text stands for a failed fetch. The flag is set first, so the test can tell
  // whether the callback ran at all.
  host.fetchSubscription = [&fetched]() -> QCoro::Task<std::optional<QString>> {
    fetched = true;
    co_return QStringLiteral("offline");
  };
  pipeline().setHost(host);
  ApplyOptions critical;
  critical.force = true;
  critical.critical = true;
  EXPECT_EQ(waitRethrow(pipeline().applyProfile(critical)).reason, "bin-missing-critical-path");
  EXPECT_FALSE(fetched);
  // An ordinary apply fetches once and reports the failed fetch.
  EXPECT_EQ(apply().reason, "auto-recover-in-flight");
  EXPECT_TRUE(fetched);
  EXPECT_TRUE(toasts_.contains("线路配置更新失败，请检查网络后重试"));
}

TEST_F(Apply, EachAppliedConfigurationPublishesTheLocalRulesItLeftOut) {
  // Calls one and two succeed and the third is refused, matching the three applies below: rules
  // left out, nothing left out, configuration refused.
  startCore(Json::array({Json{{"method", "setupConfig"},
                              {"nth", 3},
                              {"answer", "rules[0] [DOMAIN,zzz,P] error: proxy [P] not found"}}}));
  storeProfile(directConfig());
  // Missing and Vanished are no targets in the profile, while Proxy is, so only the middle rule
  // can be kept. In the last rule the target is the third field and not the final one, as
  // no-resolve follows it.
  std::vector<std::string> localRules{"DOMAIN,gone.example,Missing", "DOMAIN,kept.example,Proxy",
                                      "IP-CIDR,10.9.0.0/16,Vanished,no-resolve"};
  std::vector<std::optional<OmittedRulesNotice>> published;
  ApplyHost host = *pipeline().host();
  host.authGeneration = [] { return qint64(4); };
  // The list is captured by reference, so assigning to localRules further down changes what the
  // next apply compiles.
  host.compileLocalRules = [&localRules](bool) -> QCoro::Task<std::vector<std::string>> { co_return localRules; };
  host.publishOmittedRules = [&published](std::optional<OmittedRulesNotice> notice) { published.push_back(notice); };
  pipeline().setHost(host);

  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  ASSERT_EQ(published.size(), 1u);
  // Stops the test on an empty notice, because the checks below read through it.
  ASSERT_TRUE(published[0]);
  EXPECT_EQ(published[0]->lines,
            (std::vector<std::string>{"DOMAIN,gone.example,Missing", "IP-CIDR,10.9.0.0/16,Vanished,no-resolve"}));
  // The notice carries the value of authGeneration, 4 here, and the profile id, which tie it to
  // the sign-in and profile it was made for.
  EXPECT_EQ(published[0]->authOwner, 4);
  EXPECT_EQ(published[0]->profileId, kProfile);

  // The next apply that leaves nothing out clears the notice.
  localRules = {"DOMAIN,kept.example,Proxy"};
  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  ASSERT_EQ(published.size(), 2u);
  // An empty optional is the signal to clear the notice; it is published explicitly, which is why
  // the count rises to 2.
  EXPECT_FALSE(published[1]);

  // A configuration the core refused publishes nothing: the last notice stands.
  localRules = {"DOMAIN,gone.example,Missing"};
  const ConfigApplyReceipt refused = apply();
  EXPECT_NE(refused.outcome, ConfigApplyOutcome::appliedHandoff) << refused.text().toStdString();
  EXPECT_EQ(published.size(), 2u);
}

TEST_F(Apply, ASecondApplyWaitsForTheLockAndADispatchGoesToTheDebouncer) {
  // The 400 ms delay on the first setup keeps the lock held while the second apply and the
  // dispatch arrive.
  startCore(Json::array({Json{{"method", "setupConfig"}, {"nth", 1}, {"delayMs", 400}}}));
  storeProfile(directConfig());
  ApplyOptions forced;
  forced.force = true;
  // Both tasks are started before either is awaited, so that the second meets a lock already
  // taken.
  auto first = SharedTask<ConfigApplyReceipt>::start(pipeline().applyProfile(forced));
  auto second = SharedTask<ConfigApplyReceipt>::start(pipeline().applyProfile(forced));
  ASSERT_TRUE(eventually([&] { return pipeline().isLockHeld(); }, 5000ms));

  // A dispatch while the lock is held queues a forced apply behind it.
  std::vector<std::pair<ApplyObservation, QString>> seen;
  DispatchRequest request;
  request.apply = true;
  request.cid = "D1";
  // The observer records first and then throws, so the test sees both that it was called and that
  // its exception does not reach the dispatch.
  request.observer = [&seen](ApplyObservation o, const QString& reason) {
    seen.emplace_back(o, reason);
    throw std::runtime_error("observer trouble");  // never changes the dispatch
  };
  ApplyHost host = *pipeline().host();
  // The dispatch gets its profile id from this callback, so the host is replaced before the
  // dispatch is made.
  host.storedProfileId = []() -> QCoro::Task<std::optional<qint64>> { co_return kProfile; };
  pipeline().setHost(host);
  EXPECT_TRUE(waitRethrow(dispatchApply(request)));
  ASSERT_EQ(seen.size(), 1u);
  // The dispatch returns before its queued apply has run, so it cannot report a result yet, only
  // that the work was passed on.
  EXPECT_EQ(seen[0].first, ApplyObservation::notObserved);
  EXPECT_EQ(seen[0].second, "dispatched-to-debounce");
  EXPECT_TRUE(logs_->contains("[apply cid=D1] dispatched_to_debounce (queued behind in-flight)"));
  EXPECT_TRUE(home_.context().service<KeyedDebouncer>().isPending("applyProfile"));

  const ConfigApplyReceipt a = waitRethrow(first.wait());
  const ConfigApplyReceipt b = waitRethrow(second.wait());
  EXPECT_EQ(a.outcome, ConfigApplyOutcome::appliedHandoff);
  EXPECT_EQ(b.outcome, ConfigApplyOutcome::appliedHandoff);
  // Consecutive numbers show that the second apply ran right after the first and that the queued
  // one did not slip in between.
  EXPECT_EQ(b.seq, a.seq + 1);
  EXPECT_TRUE(logs_->contains("lockHeld=true"));
  // The queued apply runs about 600 ms later, forced and silent.
  EXPECT_TRUE(
      eventually([&] { return pipeline().applySeq() == 3 && !pipeline().isLockHeld(); }, 5000ms));
  // Three successes in all: the two direct applies and the one that waited in the debouncer.
  EXPECT_TRUE(eventually([&] { return recorded_.size() == 3; }, 5000ms));
}

TEST_F(Apply, ACoreThatDiesMidApplyLeavesNothingAfterTheNextStartupSweep) {
  // The core aborts when it receives setupConfig. It is started without the hand-off, so the
  // profile lies in the fixed file at that moment.
  startCore(Json::array({Json{{"method", "setupConfig"}, {"crash", "abort"}}}), false);
  storeProfile(directConfig());
  const ConfigApplyReceipt r = apply();
  EXPECT_NE(r.outcome, ConfigApplyOutcome::appliedHandoff);
  EXPECT_NE(r.outcome, ConfigApplyOutcome::appliedLegacy);
  EXPECT_FALSE(notices_.isEmpty()) << "the user hears that the apply did not land";
  coreStarted_ = false;  // it is gone
  EXPECT_TRUE(QFileInfo::exists(fixedPath())) << "the unanswered apply could not release it";

  // Whatever the interrupted apply left, the next start-up removes.
  writeFile(homeDir() + "/.handoff-0123456789abcdef01234567.bin", "left by a crash");
  waitRethrow(startupSecureStoreCleanup(true));
  EXPECT_FALSE(QFileInfo::exists(fixedPath()));
  EXPECT_TRUE(plaintextCopies().isEmpty()) << plaintextCopies().join(", ").toStdString();
  // The sweep may keep hand-off files, but only those the store still counts as active sources.
  for (const QString& name : handoffFiles())
    EXPECT_TRUE(store().isActiveHandoffSource(homeDir() + "/" + name)) << name.toStdString();
  EXPECT_FALSE(QFileInfo::exists(homeDir() + "/.handoff-0123456789abcdef01234567.bin"));
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// Builds the final configuration through getProfile without sending it to the core, so tests can
// look at its contents directly. It reuses the Apply host and swaps in settings, rules and a
// profile type for each read.
class ProfileRead : public Apply {
 protected:
  // `beforeRead` runs between preparing the read and reading.
  ConfigValue read(Config settings, OverwriteType type = OverwriteType::standard,
                   std::string secret = {}, std::function<void()> beforeRead = {}) {
    ApplyHost host = *pipeline().host();
    host.config = [settings] { return settings; };
    host.controllerSecret = [secret] { return secret; };
    // The added rule and the local rule name different domains, so the tests can tell the two
    // sources apart in the final list.
    host.addedRules = [](qint64) {
      return std::vector<Rule>{Rule{41, "DOMAIN,added.example,DIRECT", std::nullopt}};
    };
    host.compileLocalRules = [](bool) -> QCoro::Task<std::vector<std::string>> {
      co_return std::vector<std::string>{"DOMAIN,local.example,MATCH"};
    };
    host.profile = [type](qint64 id) {
      Profile p;
      p.id = id;
      p.overwriteType = type;
      return std::optional<Profile>(p);
    };
    pipeline().setHost(host);
    // Fetched after setHost, so that the setup state and the read both work with the callbacks
    // just installed.
    auto shared = pipeline().host();
    ProfileReadRequest request;
    request.state = setupStateFor(*shared, kProfile);
    request.patch = settings.patchClashConfig;
    request.holder = std::make_shared<LocalRulesHolder>();
    // The token is prepared for the core connection that is current now. If the core restarts
    // after this call, the token belongs to an earlier connection.
    request.token = waitRethrow(store().prepareForCoreRead(
        kProfile, 1, {}, home_.context().service<CoreVaultLink>().currentCoreCarrier()));
    // Recorded here because the request, token included, is moved into getProfile below.
    preparedFromVault_ = request.token && request.token->isReady();
    if (beforeRead) beforeRead();
    return waitRethrow(getProfile(shared, std::move(request)));
  }
  bool preparedFromVault_ = false;
  // Flattens the rules list into strings, keeping its order, which the rule tests depend on.
  static std::vector<std::string> rules(const ConfigValue& config) {
    std::vector<std::string> out;
    for (const auto& r : config["rules"]) out.push_back(r.get<std::string>());
    return out;
  }
};

TEST_F(ProfileRead, TheFinalConfigurationKeepsListenersAndControllerSafe) {
  startCore();
  storeProfile(directConfig());
  Config settings;
  settings.overrideDns = true;
  settings.patchClashConfig.externalController = ExternalControllerStatus::open;
  // The controller is switched on in the settings but the secret is empty, so the address must
  // come out as an empty string and no secret key may appear.
  const ConfigValue withoutSecret = read(settings);
  EXPECT_EQ(withoutSecret["external-controller"], "") << "no secret, no controller";
  EXPECT_FALSE(withoutSecret.contains("secret"));
  EXPECT_EQ(withoutSecret["dns"]["listen"], "127.0.0.1:1053");

  const ConfigValue withSecret = read(settings, OverwriteType::standard, "s3cret");
  EXPECT_EQ(withSecret["external-controller"], "127.0.0.1:9090");
  EXPECT_EQ(withSecret["secret"], "s3cret");

  settings.patchClashConfig.allowLan = true;
  EXPECT_EQ(read(settings)["dns"]["listen"], "0.0.0.0:1053") << "LAN access opens the listener";
  // The secret belongs in the configuration but must not turn up in the log.
  EXPECT_FALSE(logs_->mentions("s3cret"));
}

TEST_F(ProfileRead, RuleLinesInFrontOfTheProfilesOwn) {
  startCore();
  storeProfile(directConfig());
  // Local rules first with MATCH resolved to the profile's final target,
  // then the added rules, then the profile's.
  const std::vector<std::string> standard = rules(read(Config{}));
  // Three entries are the least that can hold one local rule, one added rule and the profile's
  // last, and the checks below index into the list.
  ASSERT_GE(standard.size(), 3u);
  // The local rule was compiled with the target MATCH. The profile ends in MATCH,Proxy, so the
  // target becomes Proxy.
  EXPECT_EQ(standard[0], "DOMAIN,local.example,Proxy");
  EXPECT_EQ(standard[1], "DOMAIN,added.example,DIRECT");
  EXPECT_EQ(standard.back(), "MATCH,Proxy");
  // A script profile is applied from its stored configuration: no added
  // rules, the local ones still.
  const std::vector<std::string> scripted = rules(read(Config{}, OverwriteType::script));
  EXPECT_EQ(scripted[0], "DOMAIN,local.example,Proxy");
  // Counts over the whole list, so the added rule is shown to be absent and not merely moved
  // elsewhere.
  EXPECT_EQ(std::count(scripted.begin(), scripted.end(), "DOMAIN,added.example,DIRECT"), 0);
  EXPECT_TRUE(logs_->contains("覆写脚本已停用"));
}

TEST_F(ProfileRead, APackMadeForAnEarlierConnectionIsReadAgainAsPlaintext) {
  startCore();
  storeProfile(directConfig());
  // The core restarts between preparing the pack and reading it: the send
  // gate refuses the stale pack and the same read goes the plaintext way.
  const ConfigValue config = read(Config{}, OverwriteType::standard, {}, [this] {
    // Stopping and starting the core replaces the connection for which the token was prepared a
    // moment earlier.
    stopCore();
    startCore();
  });
  // Without this check the test could pass for the wrong reason: a read that never used the vault
  // would also end in plaintext with the same rules.
  ASSERT_TRUE(preparedFromVault_) << "the first read must have been prepared through the vault";
  EXPECT_EQ(rules(config).back(), "MATCH,Proxy");
  EXPECT_TRUE(logs_->contains("[vault] pre-send gate vetoed (HandoffNotSentException("));
  EXPECT_TRUE(logs_->contains("同次回退明文腿(不熔断)"));
  EXPECT_TRUE(plaintextCopies().isEmpty()) << plaintextCopies().join(", ").toStdString();
}

TEST_F(ProfileRead, ARestartDeferredBehindTheApplyAnswersForIt) {
  // The 300 ms delay keeps the apply running long enough for a restart to be registered behind it.
  startCore(Json::array({Json{{"method", "setupConfig"}, {"nth", 1}, {"delayMs", 300}}}));
  storeProfile(directConfig());
  ApplyOptions forced;
  forced.force = true;
  auto running = SharedTask<ConfigApplyReceipt>::start(pipeline().applyProfile(forced));
  ASSERT_TRUE(eventually([&] { return pipeline().isLockHeld(); }, 5000ms));
  // Uses appliedLegacy, which differs from the appliedHandoff that this apply would reach by
  // itself, so the final comparison shows whose receipt was returned.
  const ConfigApplyReceipt restartReceipt{ConfigApplyOutcome::appliedLegacy, kProfile, 0, 99,
                                          std::nullopt};
  Completer<std::optional<ConfigApplyReceipt>> restart;
  // Must be accepted while the lock is held; the apply then has to wait for the task this callback
  // returns.
  ASSERT_TRUE(pipeline().registerRestartHandoff([restart] { return restart.task(); }));
  // Completes later than the 300 ms setup delay, so the apply has to go on waiting for the restart
  // once its own setup is answered.
  QTimer::singleShot(500,
                     [restart, restartReceipt]() mutable { restart.complete(restartReceipt); });
  EXPECT_EQ(waitRethrow(running.wait()), restartReceipt);
  EXPECT_TRUE(logs_->contains("awaiting 1 restart handoff(s) (critical=false)"));
}

}  // namespace
}  // namespace quorvex::test

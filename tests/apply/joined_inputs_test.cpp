// What the apply takes from its neighbours in the running client, each
// through the real service: the TUN authorization, the start-up
// coordinator's record, the line selection session, the stored internal
// network and override script.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include "apply_rig.h"
#include "config_build/dns_repair.h"
#include "core/core_calls.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "proxy_chain/internal_network_service.h"
#include "secure_storage/vault/profile_background.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "startup/startup_coordinator.h"
#include "lines/line_selection_session.h"
#include "tun_proxy/tun_authorization.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// Adds to the rig what these tests share: saving a profile under the id the rig has selected,
// running a forced apply, and sending a fenced line selection straight to the core.
class JoinedInputs : public ApplyRig {
 protected:
  // Background profile jobs still use the context, so they get up to 15 seconds to finish before
  // the rig is taken down. A time-out is recorded as a failure, but the rest of the tear-down
  // still runs.
  void TearDown() override {
    auto& jobs = home_.context().service<ProfileBackgroundJobs>();
    EXPECT_TRUE(eventually([&] { return jobs.pending() == 0; }, 15000ms));
    ApplyRig::TearDown();
  }
  // The extra text is appended to the end of the configuration, so it has to be made of complete
  // top-level YAML blocks, like the dns block used further below.
  void storeProfile(const QByteArray& extra = {}) {
    waitRethrow(home_.context().service<SecureProfileStore>().saveProfile(
        kProfile, directConfig() + extra, QStringLiteral("cid-save"), WriteOwner{}, true,
        SaveValidationFallbackPolicy::compatibilityForCreateOrRepair));
  }
  // Forced, because some tests apply the same settings twice and expect the second apply to reach
  // the core as well.
  ConfigApplyReceipt apply() {
    ApplyOptions options;
    options.force = true;
    return waitRethrow(pipeline().applyProfile(options));
  }
  // The fence ties the selection to a session and a sequence number, which the core compares with
  // what the last configuration carried. The answer may be plain text or an object; both come back
  // as text, so a caller can compare it with the superseded marker.
  std::string changeProxy(const QString& sid, qint64 seq) {
    const Json fence{{"v", 1}, {"sid", sid.toStdString()}, {"seq", seq}, {"epoch", ""}};
    const Json request{{"group-name", "Proxy"}, {"proxy-name", "node-a"}, {"fence", fence}};
    const auto answer = waitRethrow(invokeCoreAction(link(), CoreAction::changeProxy,
                                                     Json(request.dump()),
                                                     CoreInvokeOptions{std::chrono::seconds(5)}));
    const Json data = answerData(answer);
    return data.is_string() ? data.get<std::string>() : data.dump();
  }
};

// A TUN authorization that answers as the test says.
struct TunStandIn : TunAuthorizer {
  // Refuses until a test sets another answer, which then holds for the requests that follow.
  TunRequestResult answer = TunRequestResult::error(QStringLiteral("refused"));
  // Keeps the wanted TUN state of each request in order, so a test can check both how often it was
  // asked and for what.
  std::vector<bool> asked;
  QCoro::Task<TunRequestResult> requestAdminForTun(bool desired, bool,
                                                   std::optional<StartupAttemptToken>) override {
    asked.push_back(desired);
    co_return answer;
  }
};

// An error from the authorization ends the apply before the set-up: the receipt names the reason,
// no success is recorded and no last setup state is left behind.
TEST_F(JoinedInputs, AnApplyWithTunOnAsksTheAuthorizationAndARefusalStopsIt) {
  startCore();
  storeProfile();
  TunStandIn standIn;
  pipeline().neighbours().useTunAuthorizer(&standIn);
  setPatch([](ClashConfig& c) { c.tun.enable = true; });
  const ConfigApplyReceipt refused = apply();
  EXPECT_EQ(refused.outcome, ConfigApplyOutcome::notApplied);
  EXPECT_EQ(refused.reason, "request-admin-error");
  EXPECT_EQ(standIn.asked, std::vector<bool>{true});
  EXPECT_TRUE(logs_->contains("TUN authorization refused the set-up: refused"));
  EXPECT_TRUE(recorded_.empty());
  EXPECT_EQ(pipeline().lastSetupState(), std::nullopt) << "nothing was set up";

  // Granted, the same apply goes through with TUN on.
  standIn.answer = TunRequestResult::success(true);
  // The test authorizer just answers and does not touch the state, so the test itself sets the
  // real TUN state that a grant goes with.
  state().realTunEnableProvider.set(true);
  EXPECT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  EXPECT_EQ(standIn.asked, (std::vector<bool>{true, true}));
}

// Unlike the error in the test before, a missing authorization does not stop the apply. The TUN
// switch is turned back off and the configuration is applied without it, so the outcome is still
// appliedHandoff.
TEST_F(JoinedInputs, TheRealAuthorizationTurnsAnUnauthorizedTunOffAndSaysWhy) {
  startCore();
  storeProfile();
  TunAuthorizationPorts& ports = home_.context().service<TunAuthorizationService>().ports();
  // The core file here has no capabilities: the probe says it is not authorized.
  ports.corePath = [] { return QStringLiteral(QUORVEX_DEVCORE_PATH); };
  // The core is not where an installed client keeps it: the user is shown
  // the authorization dialog in its unsupported-location form.
  std::vector<bool> dialogs;
  // Keeps the location flag of each dialog shown. The final check thus covers two things: there
  // was exactly one dialog, and it had the unsupported-location form.
  ports.showDialog = [&dialogs](std::function<void()>, bool unsupportedLocation) {
    dialogs.push_back(unsupportedLocation);
  };
  setPatch([](ClashConfig& c) { c.tun.enable = true; });
  const ConfigApplyReceipt r = apply();
  EXPECT_EQ(r.outcome, ConfigApplyOutcome::appliedHandoff) << r.text().toStdString();
  EXPECT_FALSE(state().patchClashConfigProvider.value().tun.enable) << "the switch went back off";
  EXPECT_FALSE(state().realTunEnableProvider.value());
  EXPECT_TRUE(logs_->contains("[tun-auth] route=probeOnly source=setupConfig"));
  EXPECT_TRUE(logs_->contains("[TUN] authorize failed, reverted tun.enable to false"));
  EXPECT_EQ(dialogs, std::vector<bool>{true});
}

TEST_F(JoinedInputs, ASuccessfulApplyOverturnsTheStartUpVerdict) {
  startCore();
  storeProfile();
  AppContext& context = home_.context();
  StartupCoordinator& coordinator =
      context.install<StartupCoordinator>(std::make_unique<StartupCoordinator>(context));
  // Joined before the apply, since the coordinator learns of a success through the pipeline's
  // report and would miss one made earlier.
  followSuccessfulApplies(pipeline(), coordinator);
  StartupConfigFact notPushed;
  notPushed.kind = StartupConfigDisposition::notPushed;
  // Puts the coordinator in a ready state whose record says that the configuration was not pushed.
  // It passes the coordinator's current epoch, and the test can't go on unless the update is
  // accepted.
  ASSERT_TRUE(coordinator.tryUpdateState(
      coordinator.epoch(), CoordinatorState::ready(std::chrono::milliseconds(5), notPushed),
      QStringLiteral("test")));
  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  const CoordinatorState now = coordinator.state();
  ASSERT_TRUE(now.configFact);
  EXPECT_EQ(now.configFact->kind, StartupConfigDisposition::applied);
  EXPECT_TRUE(logs_->contains("[startup-coord] 启动时的配置结论被一次成功的 apply 推翻,已改写为 applied"));
}

// An applied configuration carries the session's id and sequence number, and the core then treats
// that number as a floor. If the apply sent 1, a selection with 1 is superseded and one with 2 is
// not.
TEST_F(JoinedInputs, TheCoreLearnsTheSelectionSessionsFloor) {
  startCore();
  storeProfile();
  LineSelectionSession& session = home_.context().service<LineSelectionSession>();
  ASSERT_EQ(session.sid().size(), 32);
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(session.sid()).hasMatch());
  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  const qint64 sent = session.seq();
  ASSERT_GE(sent, 1);
  // A selection no newer than what the configuration carried is stale.
  EXPECT_EQ(changeProxy(session.sid(), sent), "@select:v1:superseded");
  EXPECT_NE(changeProxy(session.sid(), session.nextSeq()), "@select:v1:superseded");
  // Every send takes the next value.
  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  // The selection above already took sent + 1, so an apply that takes a value of its own has to
  // end beyond that. With sent at 1, the selection used 2 and the second apply brings the session
  // to at least 3.
  EXPECT_GT(session.seq(), sent + 1);
}

// LAN access reaches the configuration only once the user agreed to share.
TEST_F(JoinedInputs, LanAccessIsGatheredOnlyAfterTheSharingConsent) {
  // The user's own setting stays on through both gatherings. What changes in between is the
  // consent, so the first result shows a setting held back from the input and not one that was
  // lost.
  state().patchClashConfigProvider.update([](ClashConfig c) {
    c.allowLan = true;
    return c;
  });
  EXPECT_FALSE(waitRethrow(pipeline().neighbours().gatherInput(kProfile)).config.patchClashConfig.allowLan);
  state().lanShareAcknowledgedProvider.set(true);
  EXPECT_TRUE(waitRethrow(pipeline().neighbours().gatherInput(kProfile)).config.patchClashConfig.allowLan);
}

TEST_F(JoinedInputs, TheStoredInternalNetworkIsGathered) {
  PreferencesStore& prefs = home_.context().service<PreferencesStore>();
  waitRethrow(prefs.open());
  EXPECT_FALSE(waitRethrow(pipeline().neighbours().gatherInput(kProfile)).internalNetwork)
      << "nothing stored, nothing injected";
  // Its one writer, the service, which the apply asks.
  InternalNetworkService& network = home_.context().service<InternalNetworkService>();
  ASSERT_TRUE(waitRethrow(network.addDomainSuffix(QStringLiteral("corp.example"))));
  ASSERT_TRUE(waitRethrow(network.addCidr(QStringLiteral("10.20.0.0/16"))));
  waitRethrow(network.setUseSystemDns(false));
  // Gathered anew, because the input returned earlier was taken before anything was stored.
  const ApplyInput input = waitRethrow(pipeline().neighbours().gatherInput(kProfile));
  ASSERT_TRUE(input.internalNetwork);
  EXPECT_EQ(input.internalNetwork->domainSuffixes, std::vector<std::string>{"corp.example"});
  EXPECT_EQ(input.internalNetwork->cidrs, std::vector<std::string>{"10.20.0.0/16"});
  EXPECT_FALSE(input.internalNetwork->useSystemDns);
}

// The script's text is part of the setup state. Editing the file is therefore enough to ask for a
// new setup, even though the profile and its script id stay the same and the script has no effect
// on the applied configuration.
TEST_F(JoinedInputs, AChangedOverrideScriptAsksForANewSetupButIsNeverRun) {
  startCore();
  storeProfile();
  const QString folder = waitRethrow(AppPaths::instance().supportDirPath().wait()) + "/scripts";
  QDir().mkpath(folder);
  // The file name comes from the script id: the profile below has scriptId 5, so its script is
  // read from 5.js.
  writeFile(folder + "/5.js", "function main(config) { return config; }");
  Profile profile;
  profile.id = kProfile;
  profile.overwriteType = OverwriteType::script;
  profile.scriptId = 5;
  // Replaces the rig's profile of the same id. This comes before the first apply, so that the
  // setup state it leaves already holds the script's text.
  state().profilesProvider.set({profile});
  ASSERT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  ASSERT_TRUE(pipeline().lastSetupState());
  EXPECT_EQ(pipeline().lastSetupState()->script, "function main(config) { return config; }");
  EXPECT_FALSE(waitRethrow(pipeline().isSetupNeeded()));
  writeFile(folder + "/5.js", "function main(config) { config.rules = []; return config; }");
  EXPECT_TRUE(waitRethrow(pipeline().isSetupNeeded()));
  EXPECT_TRUE(logs_->contains("覆写脚本已停用(客户端不带脚本引擎),按原始配置应用"));
}


// A start whose configuration the development core refuses ends failed with
// the refused configuration's error; the repair it suggests, once made,
// lets the next apply through. Both of the core's DNS refusals.
TEST_F(JoinedInputs, ARefusedDnsOrHostsSettingEndsTheStartFailedAndItsRepairLetsTheNextApplyThrough) {
  startCore();
  // The line's own DNS, which stands in once the override is off.
  storeProfile("dns:\n  enable: true\n  nameserver: [223.5.5.5]\n");
  StartupCoordinator::Ports ports;
  // Answers that the core was shut down without touching it, so the core is still running for the
  // repaired apply and for the next case.
  ports.shutdownCore = [](bool) -> QCoro::Task<bool> { co_return true; };
  AppContext& context = home_.context();
  StartupCoordinator& coordinator =
      context.install<StartupCoordinator>(std::make_unique<StartupCoordinator>(context, std::move(ports)));
  coordinator.bindRunner([this]() -> QCoro::Task<RunnerResult> {
    ApplyOptions options;
    options.force = true;
    options.critical = true;
    // With rethrow a refused configuration leaves the apply as an exception. It passes through the
    // runner to the coordinator, which can then keep the core's error; the successful result below
    // is reached only if nothing was thrown.
    options.rethrow = true;
    auto applying = pipeline().applyProfile(options);
    co_await std::move(applying);
    co_return RunnerResult{true, std::nullopt};
  });
  struct Case {
    const char* name;
    std::function<void()> spoil;
    CoreDnsErrorKind kind;
    DnsRepairKind repair;
  };
  // Each case mixes a good entry with a bad one: a.test beside router.test, and a plain address
  // beside a URL with a misspelt scheme. The repairs differ in reach, since one removes the bad
  // host alone and the other switches off the whole DNS override.
  const Case cases[] = {
      {"hosts value lan",
       [this] {
         setPatch([](ClashConfig& c) {
           c.hosts.insert("a.test", "192.0.2.1");
           c.hosts.insert("router.test", "lan");
         });
       },
       CoreDnsErrorKind::hosts, DnsRepairKind::removeHosts},
      {"unreadable nameserver",
       [this] {
         state().overrideDnsProvider.set(true);
         setPatch([](ClashConfig& c) {
           c.dns.enable = true;
           c.dns.nameserver = {"223.5.5.5", "htps://resolver.test"};
         });
       },
       CoreDnsErrorKind::dns, DnsRepairKind::disableDns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    // Drops the verdict of the case before, so that ensureReady runs the bound runner again with
    // the settings just spoiled.
    coordinator.invalidate(QStringLiteral("test"), QStringLiteral("next case"));
    // Read after the invalidation, so a higher version later on is due to the failed start itself.
    const quint64 before = coordinator.stateVersion();
    EXPECT_FALSE(waitRethrow(coordinator.ensureReady().wait()));
    const CoordinatorState failed = coordinator.state();
    ASSERT_TRUE(failed.isFailed());
    ASSERT_TRUE(failed.configError) << "the refusal stays with the failure";
    EXPECT_EQ(failed.configError->dnsKind, c.kind) << failed.configError->message;
    EXPECT_EQ(failed.configError->profileId, std::optional<int64_t>(kProfile));
    EXPECT_GT(coordinator.stateVersion(), before);

    // The repair is worked out from the stored error together with the current settings, so it has
    // to be computed before either of them changes.
    const auto repair = computeDnsRepair(*failed.configError, state().patchClashConfigProvider.value(),
                                         state().overrideDnsProvider.value());
    ASSERT_TRUE(repair);
    EXPECT_EQ(repair->kind, c.repair);
    if (repair->kind == DnsRepairKind::removeHosts) {
      EXPECT_EQ(repair->entries.keys(), QStringList{"router.test"});
      state().patchClashConfigProvider.set(withoutRepairedHosts(state().patchClashConfigProvider.value(), *repair));
    } else {
      // The unreadable nameserver stays in the patch. With the override off it is no longer used,
      // and the DNS block saved with the profile takes its place.
      state().overrideDnsProvider.set(false);
    }
    EXPECT_EQ(apply().outcome, ConfigApplyOutcome::appliedHandoff);
  }
  // The hosts of the first case are still in the patch after the second one, which shows that the
  // repair took out the refused entry and left the good one.
  EXPECT_EQ(state().patchClashConfigProvider.value().hosts.keys(), QStringList{"a.test"});
}

}  // namespace
}  // namespace quorvex::test

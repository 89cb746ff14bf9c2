// The small rules around an apply: when a setup is needed, which notice a
// failure gets, what an observer is told, the settlement of deferred
// restarts, and the controller security policy with the system DNS switch.
#include <gtest/gtest.h>

#include "apply_test_support.h"
#include "account/auth_service.h"
#include "apply/apply_dispatch.h"
#include "apply/apply_pipeline.h"
#include "apply/config_update.h"
#include "apply/security_policy.h"
#include "config_build/core_config_error.h"
#include "config_build/handoff_files.h"
#include "core/core_calls.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/files/managed_temp.h"
#include "l10n/localized_message.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "state/app_controller.h"
#include "support/controller_ports.h"

namespace quorvex::test {
namespace {

using namespace std::chrono_literals;

// The update date is fixed at 1000, so two states built with the same id and type are equal until
// a test changes a field.
SetupState state(qint64 id, OverwriteType type = OverwriteType::standard) {
  SetupState s;
  s.profileId = id;
  s.profileLastUpdateDate = 1000;
  s.overwriteType = type;
  return s;
}

// Each case copies base, applies one change and compares the result with last. The false rows
// matter as much as the true ones: a changed field asks for another setup only if it has an effect
// under the state's type and switches.
TEST(SetupNeed, WhatMakesAnotherSetupNecessary) {
  const SetupState base = state(1);
  Rule rule{5, "DOMAIN,a.com,DIRECT", std::nullopt};
  struct Case {
    const char* name;
    std::function<void(SetupState&)> change;
    std::optional<SetupState> last;
    bool needed;
  };
  // With no earlier setup the expected answer is false. The check reports a difference from the
  // last setup, so a caller can't rely on it to ask for the first one.
  const std::vector<Case> cases = {
      {"no setup yet", [](SetupState&) {}, std::nullopt, false},
      {"same state", [](SetupState&) {}, base, false},
      {"other profile", [](SetupState& s) { s.profileId = 2; }, base, true},
      {"profile updated", [](SetupState& s) { s.profileLastUpdateDate = 2000; }, base, true},
      {"added rule", [&](SetupState& s) { s.addedRules = {rule}; }, base, true},
      {"script of a standard profile", [](SetupState& s) { s.script = "x"; }, base, false},
      {"dns override switched", [](SetupState& s) { s.overrideDns = true; }, base, true},
      {"dns block changed without override", [](SetupState& s) { s.dns.ipv6 = true; }, base, false},
  };
  for (const Case& c : cases) {
    SetupState next = base;
    c.change(next);
    EXPECT_EQ(needsSetup(next, c.last), c.needed) << c.name;
  }
  // Script profiles compare their script, not their added rules.
  SetupState scripted = state(1, OverwriteType::script);
  // The added rule is the sole difference at first and does not count, although the same rule
  // counted for the standard profile above. Changing the script on top of it then turns the answer
  // to true.
  SetupState withRules = scripted;
  withRules.addedRules = {rule};
  EXPECT_FALSE(needsSetup(withRules, scripted));
  withRules.script = "changed";
  EXPECT_TRUE(needsSetup(withRules, scripted));
  // With the override on, the DNS block counts.
  SetupState overriding = base;
  // Both sides have the override on, so the switch itself is no difference and the ipv6 flag alone
  // decides. The table holds the opposite case, where the same flag changes with the override off.
  overriding.overrideDns = true;
  SetupState changedDns = overriding;
  changedDns.dns.ipv6 = true;
  EXPECT_TRUE(needsSetup(changedDns, overriding));
  // A type change compares both.
  EXPECT_FALSE(needsSetup(state(1, OverwriteType::script), base));
}

// The pointer holds the exception under its concrete type E, which is what the classifier has to
// go on, since it receives nothing but the pointer and the mode.
template <class E>
std::exception_ptr make(E e) {
  return std::make_exception_ptr(std::move(e));
}

// The catalog is loaded before the table is checked because the expected texts are the Chinese
// ones. The error's type, its DNS kind and the caller's mode together decide the notice.
TEST(FailureNotice, EachFailureGetsItsWords) {
  AppContext context;
  loadMessageCatalog({QStringLiteral("zh"), std::nullopt, QStringLiteral("CN")});
  CoreConfigError rule;
  rule.message = "rules[0] [X] error: format invalid";
  // A copy of the rule error, so both refusals carry the same message. The DNS notice therefore
  // comes from the exception type and dnsKind, not from the wording of the core's message.
  CoreConfigError dns = rule;
  dns.dnsKind = CoreDnsErrorKind::dns;
  struct Case {
    const char* name;
    std::exception_ptr error;
    NoticeMode mode;
    ApplyFailureNotice notice;
  };
  // A default notice speaks no words. The modes show who speaks: a core time-out is silent under
  // outerTimeoutOnly and spoken under inner, while a staging time-out is spoken even under
  // outerTimeoutOnly.
  const ApplyFailureNotice silent{};
  const std::vector<Case> cases = {
      {"owner lost", make(HandoffOwnerLostException("x")), NoticeMode::inner, silent},
      {"caller shows all", make(std::runtime_error("x")), NoticeMode::outerAll, silent},
      {"caller shows time-outs", make(CoreTimeoutError("t", 30s)), NoticeMode::outerTimeoutOnly,
       silent},
      {"refused configuration",
       make(CoreConfigRejectedException(rule)),
       NoticeMode::inner,
       {ApplyNoticeVoice::speak,
        "配置没能加载，请查看完整错误并联系客服；若是本机规则，请先检查规则。", false}},
      {"refused dns",
       make(CoreDnsConfigRejectedException(dns)),
       NoticeMode::inner,
       {ApplyNoticeVoice::speak, "线路配置未能应用，请稍后重试", true}},
      {"temporary write",
       make(ManagedTempWriteTimeout("/t/w", 10ms)),
       NoticeMode::inner,
       {ApplyNoticeVoice::speak, "线路配置暂时无法准备，请稍后重试", true}},
      {"no usable source",
       make(HandoffNoUsableSourceException("gate-a-fallback-failed", "/f")),
       NoticeMode::inner,
       {ApplyNoticeVoice::speak, "暂时找不到可用的线路配置，请刷新线路或重新登录", false}},
      {"staging time-out",
       make(HandoffStagingTimeoutException("x-indeterminate", "/f")),
       NoticeMode::outerTimeoutOnly,
       {ApplyNoticeVoice::speak, "线路配置这次没能准备好，请稍后重试", true}},
      {"core time-out",
       make(CoreTimeoutError("t", 30s)),
       NoticeMode::inner,
       {ApplyNoticeVoice::speak, "线路配置应用超时，请稍后重试", true}},
      {"anything else",
       make(std::runtime_error("boom")),
       NoticeMode::inner,
       {ApplyNoticeVoice::speak, "线路配置未能应用，请稍后重试", true}},
  };
  for (const Case& c : cases) EXPECT_EQ(classifyApplyFailure(c.error, c.mode), c.notice) << c.name;
}

// Same error and mode as the core time-out row above, with another catalog loaded, so a difference
// in the text can come from the language alone.
TEST(FailureNotice, WordsFollowTheCurrentLanguage) {
  AppContext context;
  loadMessageCatalog({QStringLiteral("en"), std::nullopt, std::nullopt});
  const ApplyFailureNotice expected{ApplyNoticeVoice::speak,
                                    "Applying the line configuration timed out; please try again later", true};
  EXPECT_EQ(classifyApplyFailure(make(CoreTimeoutError("t", 30s)), NoticeMode::inner), expected);
}

// The two optional fields print differently when empty: a missing reason drops its whole part of
// the text, while a missing profile stays as profile=null.
TEST(Receipt, TextAndObservation) {
  ConfigApplyReceipt r{ConfigApplyOutcome::notApplied, 7, 2, 9, "no-profile-selected"};
  EXPECT_EQ(
      r.text(),
      "ConfigApplyReceipt(notApplied, profile=7, authGen=2, seq=9, reason=no-profile-selected)");
  r.reason.reset();
  r.profileId.reset();
  EXPECT_EQ(r.text(), "ConfigApplyReceipt(notApplied, profile=null, authGen=2, seq=9)");
  // A superseded apply is reported to observers as applied, and both ways of applying give the
  // same observation, so an observer can't tell these three outcomes apart.
  const std::pair<ConfigApplyOutcome, ApplyObservation> map[] = {
      {ConfigApplyOutcome::appliedHandoff, ApplyObservation::applied},
      {ConfigApplyOutcome::appliedLegacy, ApplyObservation::applied},
      {ConfigApplyOutcome::superseded, ApplyObservation::applied},
      {ConfigApplyOutcome::notApplied, ApplyObservation::notApplied},
      {ConfigApplyOutcome::indeterminate, ApplyObservation::indeterminate},
  };
  for (const auto& [outcome, observation] : map) {
    r.outcome = outcome;
    EXPECT_EQ(observationOf(r), observation) << memberName(outcome).toStdString();
  }
}

class Restarts : public ApplyTest {};

// Receipts are taken in list order and empty slots are passed over: a, b, empty gives b, and a,
// empty gives a. An empty list gives no receipt at all.
TEST_F(Restarts, TheLastReceiptWinsAndANonCriticalWaitGivesUp) {
  using Slot = SharedTask<std::optional<ConfigApplyReceipt>>;
  const ConfigApplyReceipt a{ConfigApplyOutcome::appliedHandoff, 1, 1, 5, std::nullopt};
  const ConfigApplyReceipt b{ConfigApplyOutcome::appliedLegacy, 1, 1, 6, std::nullopt};
  std::vector<Slot> list = {Slot::ready(a), Slot::ready(b), Slot::ready(std::nullopt)};
  EXPECT_EQ(waitRethrow(settleRestartHandoffs(list, false, {})), b);
  EXPECT_EQ(waitRethrow(settleRestartHandoffs({Slot::ready(a), Slot::ready(std::nullopt)}, true, {})), a);
  EXPECT_EQ(waitRethrow(settleRestartHandoffs({}, false, {})), std::nullopt);

  // Registering needs an apply holding the lock.
  auto& pipeline = home_.context().install<ApplyPipeline>(std::make_unique<ApplyPipeline>(home_.context()));
  EXPECT_FALSE(pipeline.registerRestartHandoff([a] { return Slot::ready(a); }));
}

// The observer counts before it throws, so one call means that it was reached and not tried again.
// Its exception stays inside the report and leaves a log line with the observation and the reason,
// so a broken observer can't turn a finished apply into a failure.
TEST_F(Restarts, ObserverFailuresAreSwallowed) {
  int calls = 0;
  reportApplyObservation(
      [&calls](ApplyObservation, const QString&) {
        ++calls;
        throw std::runtime_error("bad observer");
      },
      ApplyObservation::applied, "ok");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(logs_->contains(
      "[apply-observe] 观测回调抛错(已吞,绝不冒充 apply 失败): observation=applied reason=ok"));
}

// --- security policy ---------------------------------------------------------

class ControllerPolicy : public ApplyTest {};

// Each round builds a new controller from a configuration with the external controller open, so
// the signed-out round does not inherit the closed setting from the signed-in one.
TEST_F(ControllerPolicy, ASignedInUserGetsTheControllerClosed) {
  AuthService& auth = home_.context().service<AuthService>();
  for (AuthState signedIn : {AuthState::authenticated, AuthState::unauthenticated}) {
    Config config;
    config.patchClashConfig.externalController = ExternalControllerStatus::open;
    config.patchClashConfig.mixedPort = 7999;
    auto controller = AppController::create(home_.context(), initialAppState(Brightness::light, 1),
                                            config, test::standaloneControllerPorts(home_.context()));
    int writes = 0;
    // Listening starts before the sign-in state changes, so a write caused by that change would be
    // counted together with those of the enforcement.
    auto watch = controller->state().patchClashConfigProvider.listen(
        [&writes](const ClashConfig&, const ClashConfig&) { ++writes; });
    auth.setAuthState(signedIn);
    enforceExternalControllerClosed(auth, *controller);
    const ClashConfig after = controller->state().patchClashConfigProvider.value();
    if (signedIn == AuthState::authenticated) {
      EXPECT_EQ(writes, 1);
      EXPECT_EQ(after.externalController, ExternalControllerStatus::close);
      EXPECT_EQ(after.mixedPort, 7999) << "only the controller changes";
    } else {
      EXPECT_EQ(writes, 0) << "a signed-out client leaves it alone";
      EXPECT_EQ(after.externalController, ExternalControllerStatus::open);
    }
  }
}

// Builds switch pages whose ports are played by the fixture and record what the switch asked for.
// A page starts with the switch off and not busy unless a test changes it.
class DnsSwitch : public ApplyTest {
 protected:
  // An empty rebuild means that the rebuild succeeded, and a text is its error. An empty
  // observation means that the observer is not called at all, which differs from calling it with
  // notObserved.
  std::shared_ptr<SystemDnsSwitchPage> page(std::optional<QString> rebuild,
                                            std::optional<ApplyObservation> observation,
                                            bool rollbackWorks = true) {
    auto p = std::make_shared<SystemDnsSwitchPage>();
    p->value = false;
    p->confirm = [this]() -> QCoro::Task<bool> {
      ++confirms_;
      co_return true;
    };
    p->showMessage = [this](const QString& t, std::chrono::milliseconds) { messages_ << t; };
    p->writeStripDnsRescue = [this, rollbackWorks](bool v) -> QCoro::Task<bool> {
      writes_.push_back(v);
      // The size is read after the push, so the first write succeeds and later ones return
      // rollbackWorks. With rollbackWorks false, switching on gives true for the first write and
      // false for the one that restores the old value.
      co_return writes_.size() == 1 || rollbackWorks;
    };
    p->rebuildFromRawCopy = [rebuild,
                             observation](ApplyObserver o) -> QCoro::Task<std::optional<QString>> {
      // The observer is told before the rebuild returns, so the observation is already known when
      // the switch looks at the result.
      if (observation) o(*observation, "r");
      co_return rebuild;
    };
    // This one reports applied and returns no error, so a test that reaches it ends as a success
    // whatever the rebuild answered.
    p->refetchSubscription = [this](ApplyObserver o) -> QCoro::Task<std::optional<QString>> {
      ++refetches_;
      o(ApplyObservation::applied, "refetch");
      co_return std::nullopt;
    };
    return p;
  }
  int confirms_ = 0;
  int refetches_ = 0;
  std::vector<bool> writes_;
  QStringList messages_;
};

TEST_F(DnsSwitch, OutcomesAndTheirMessages) {
  struct Case {
    const char* name;
    bool enable;
    std::optional<QString> rebuild;
    std::optional<ApplyObservation> observation;
    bool rollbackWorks;
    bool finalValue;
    QString message;
  };
  // A rebuild without an error keeps the new value even if the apply did not get through; the
  // message alone tells the difference. A rebuild error puts the value back to off, also when the
  // restoring write fails.
  const std::vector<Case> cases = {
      {"on and applied", true, std::nullopt, ApplyObservation::applied, true, true,
       "已切换到系统 DNS。离开受限网络后请记得关闭，恢复 DNS 防污染。"},
      {"off without dialog", false, std::nullopt, std::nullopt, true, false,
       "已关闭系统 DNS 模式，已恢复完整 DNS 配置。"},
      {"saved, not applied", true, std::nullopt, ApplyObservation::notApplied, true, true,
       "设置已保存，但未能应用到内核。请稍后重试，或重启客户端后生效。"},
      {"saved, unconfirmed", true, std::nullopt, ApplyObservation::notObserved, true, true,
       "设置已保存，应用状态待确认。若未生效，请重启客户端。"},
      {"failed, rolled back", true, QString("no nodes"), std::nullopt, true, false,
       "应用失败，已恢复原状态：no nodes"},
      {"failed, rollback failed", true, QString("no nodes"), std::nullopt, false, false,
       "应用失败，且恢复原状态可能未成功，请重新进入本页确认开关状态：no nodes"},
  };
  for (const Case& c : cases) {
    // The recorders belong to the fixture and outlast a case. Without clearing writes_, the first
    // write of the next case would count as a later one and take the rollback's answer.
    confirms_ = 0;
    writes_.clear();
    messages_.clear();
    auto p = page(c.rebuild, c.observation, c.rollbackWorks);
    waitRethrow(runSystemDnsSwitch(p, c.enable));
    EXPECT_EQ(confirms_, c.enable ? 1 : 0) << c.name;
    EXPECT_EQ(p->value, c.finalValue) << c.name;
    EXPECT_FALSE(p->busy) << c.name;
    EXPECT_EQ(messages_, QStringList{c.message}) << c.name;
    // Two writes are expected after a failure: the wanted value, then false, which is the value
    // the page started with.
    if (c.rebuild) {
      EXPECT_EQ(writes_, (std::vector<bool>{c.enable, false})) << c.name;
    }
  }
}

// This text comes back where an error would, but it is a signal to fetch and not a failure to
// show. The rebuild here reports no observation, so apply=applied in the log comes from the fetch.
TEST_F(DnsSwitch, WithoutARawCopyTheSubscriptionIsFetchedAgain) {
  auto p = page(QString("__NO_RAW_CACHE__"), std::nullopt);
  waitRethrow(runSystemDnsSwitch(p, true));
  EXPECT_EQ(refetches_, 1);
  EXPECT_EQ(p->value, true);
  EXPECT_TRUE(logs_->contains("[user-action] system_dns_rescue false→true apply=applied"));
}

// The first run stops at the dialog, before anything is written. The second switches off, which
// needs no dialog, so the busy flag is the one thing left that can stop it.
TEST_F(DnsSwitch, ARefusedDialogOrABusyPageChangesNothing) {
  auto p = page(std::nullopt, std::nullopt);
  p->confirm = []() -> QCoro::Task<bool> { co_return false; };
  waitRethrow(runSystemDnsSwitch(p, true));
  EXPECT_TRUE(writes_.empty());
  p->busy = true;
  waitRethrow(runSystemDnsSwitch(p, false));
  EXPECT_TRUE(writes_.empty());
}

}  // namespace
}  // namespace quorvex::test

namespace quorvex::test {
namespace {

// The arguments after the patch are the real TUN state and whether the user is signed in, and both
// win over the patch: it has TUN on and the controller open, yet the result has enable false and
// an empty controller address. The route address set in the patch doesn't show up in the result
// either.
TEST(UpdateParams, TheRunningCoreGetsTheRealTunStateAndAClosedController) {
  ClashConfig patch;
  patch.tun.enable = true;
  patch.tun.routeAddress = {"10.0.0.0/8"};
  patch.externalController = ExternalControllerStatus::open;
  const Json signedIn = updateParamsOf(patch, false, true);
  // The expected text is parsed and dumped again, so both sides come from the same serializer and
  // spacing can't make them differ.
  EXPECT_EQ(
      signedIn.dump(),
      Json::parse(
          R"({"tun":{"enable":false,"device":"Tandrel","auto-route":true,"stack":"mixed",)"
          R"("dns-hijack":["any:53"],"route-address":[]},"mixed-port":7890,"allow-lan":false,)"
          R"("find-process-mode":"always","mode":"rule","log-level":"error","ipv6":false,)"
          R"("tcp-concurrent":true,"external-controller":"","unified-delay":true})")
          .dump());
  // Both arguments reversed with the same patch: signed out, the open controller gets its local
  // address, and the real TUN state turns enable on.
  EXPECT_EQ(updateParamsOf(patch, true, false)["external-controller"], "127.0.0.1:9090");
  EXPECT_EQ(updateParamsOf(patch, true, false)["tun"]["enable"], true);
}

}  // namespace
}  // namespace quorvex::test

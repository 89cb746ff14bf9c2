// The setup step of an apply: the profile's local copy, the TUN
// authorization, the setup state recorded optimistically, the configuration
// built and encoded, the hand-off prepared and sent, the core's answer read,
// and every way out turned into a receipt.
#include "apply/apply_dispatch.h"
#include "apply/apply_pipeline.h"
#include "config_build/core_config_error.h"
#include "config_build/handoff_channel.h"
#include "config_build/yaml_emitter.h"
#include "core/core_calls.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/vault/handoff_file_side.h"

namespace quorvex {

namespace {

QString whatOf(const std::exception_ptr& error) {
  return describeException(error);
}

QString cut(const QString& text) {
  return text.size() > 400 ? text.left(400) + QStringLiteral("...") : text;
}

using Answer = std::optional<ConfigApplyReceipt>;

// One setup on its way through the steps of setupConfig: what the steps
// hand on to each other, and the helpers they share.
struct SetupFlow {
  ApplyPipeline* self = nullptr;
  const ApplyNeighbours* n = nullptr;
  std::shared_ptr<ApplyRun> run;
  HandoffChannel* channel = nullptr;
  std::weak_ptr<CoreConnection> link;

  std::optional<Profile> profile;
  Config settings;
  ApplyInput input;
  SetupState state;
  std::optional<SetupState> saved;  // the setup state before this one
  std::shared_ptr<LocalRulesHolder> holder = std::make_shared<LocalRulesHolder>();
  std::optional<LocalRulesSourceProof> proof;
  std::string yaml;
  PreparedHandoff prepared;
  ConfigApplyOutcome applied = ConfigApplyOutcome::appliedLegacy;

  ConfigApplyReceipt make(ConfigApplyOutcome outcome, std::optional<QString> reason) const {
    return ConfigApplyReceipt{outcome, run->profileId, run->authGen, run->seq, std::move(reason)};
  }
  ConfigApplyReceipt superseded(const QString& where) const {
    return make(ConfigApplyOutcome::superseded, QStringLiteral("startup-attempt-superseded-") + where);
  }
  // The one "still current?" checkpoint: a superseded answer once the
  // start-up attempt is no longer current; after the setup state was
  // recorded, the recorded one is put back first.
  Answer checkpoint(const char* where, bool restoring = false) {
    if (run->leaseCurrent()) return std::nullopt;
    if (restoring) restore();
    return superseded(QString::fromLatin1(where));
  }
  void restore() { self->setLastSetupState(saved); }
  SessionToken currentToken() const {
    auto c = link.lock();
    return c ? c->currentSessionToken() : SessionToken();
  }
  bool ownerCurrent() const {
    return channel->isHandoffOwnerCurrent(run->authGen) && run->leaseCurrent();
  }
};

using SetupPtr = std::shared_ptr<SetupFlow>;

// What goes on while the configuration is sent: the leg it is on and the
// hand-off that waits for the core's answer.
struct SendState {
  PreparedHandoff prepared;
  std::optional<PreparedHandoff> inFlight;
  HandoffConsumption consumption = HandoffConsumption::indeterminate;
};
using SendPtr = std::shared_ptr<SendState>;

// ---- the steps of one setup, in order; each answers to stop or none to go on ----

QCoro::Task<Answer> enterSetup(SetupPtr f) {
  if (auto stale = f->checkpoint("setup-entry")) co_return stale;
  appLog(QStringLiteral("setup ===>"));
  co_return std::nullopt;
}

// Signed out, a profile from an address gets its file first.
QCoro::Task<Answer> copyProfile(SetupPtr f) {
  const std::shared_ptr<ApplyRun>& run = f->run;
  f->profile = run->profileId ? f->n->profile(*run->profileId) : std::nullopt;
  if (f->n->authState() != AuthState::authenticated && f->profile) {
    auto ensuring = f->n->ensureProfileFileReady(*f->profile);
    const std::optional<Profile> updated = co_await std::move(ensuring);
    if (auto stale = f->checkpoint("after-profile-copy")) co_return stale;
    if (updated) {
      f->n->storeProfile(*updated);
      f->profile = updated;
    }
  }
  f->settings = f->n->config();
  co_return std::nullopt;
}

// The TUN the user wants is authorized before anything reaches the core.
QCoro::Task<Answer> authorizeTun(SetupPtr f) {
  if (auto stale = f->checkpoint("before-request-admin")) co_return stale;
  auto authorizing = f->n->requestAdminForTun(f->settings.patchClashConfig.tun.enable);
  const bool authorized = co_await std::move(authorizing);
  if (auto stale = f->checkpoint("after-request-admin")) co_return stale;
  if (!authorized)
    co_return f->make(ConfigApplyOutcome::notApplied, QStringLiteral("request-admin-error"));
  co_return std::nullopt;
}

// The inputs gathered, the setup state recorded optimistically (put back
// on every way out that did not apply).
QCoro::Task<Answer> recordSetupState(SetupPtr f) {
  auto gathering = f->n->gatherInput(f->run->profileId);
  f->input = co_await std::move(gathering);
  f->state = setupStateFor(f->input);
  if (auto stale = f->checkpoint("after-setup-state")) co_return stale;
  f->saved = f->self->lastSetupState();
  f->self->setLastSetupState(f->state);
  co_return std::nullopt;
}

// Which local rules the core's lines came from, for its error messages.
void proveLocalRules(SetupFlow& f, const ConfigValue& config) {
  try {
    const ConfigValue* rules = config::find(config, "rules");
    f.proof = f.holder->state ? verifyLocalRulesSource(*f.holder->state, rules ? *rules : ConfigValue())
                              : std::nullopt;
    if (!f.proof)
      appLog(QStringLiteral("[local-rules] source proof unknown profile=%1 seq=%2")
                 .arg(f.run->profileId.value_or(0))
                 .arg(f.run->seq),
             LogLevel::warning);
  } catch (...) {
    appLog(QStringLiteral("[local-rules] source proof failed profile=%1 seq=%2 error=%3")
               .arg(f.run->profileId.value_or(0))
               .arg(f.run->seq)
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
    f.proof.reset();
  }
}

// Read, transform, encode and stage the configuration.
QCoro::Task<Answer> buildAndStage(SetupPtr f) {
  const std::shared_ptr<ApplyRun>& run = f->run;
  HandoffChannel* channel = f->channel;
  ClashConfig effectivePatch = f->input.config.patchClashConfig;
  effectivePatch.tun.enable = f->input.realTunEnable;
  ProfileReadRequest request{f->state,    effectivePatch, run->options.lease,
                             run->authGen, f->holder,     run->token};
  auto loadingRules = f->n->localRules();
  LocalRulesInput localRules = co_await std::move(loadingRules);
  auto reading = getProfile(f->input, std::move(localRules), std::move(request));
  ConfigValue config = co_await std::move(reading);
  if (f->holder->compiled) f->n->settleLocalRules(*f->holder->compiled);
  if (auto stale = f->checkpoint("after-profile-read", true)) co_return stale;
  proveLocalRules(*f, config);
  auto encoding = toYamlTextAsync(std::move(config));
  f->yaml = co_await std::move(encoding);
  if (auto stale = f->checkpoint("after-yaml-encode", true)) co_return stale;
  HandoffChannel::AttemptCheck attempt;
  if (run->options.lease)
    attempt = [run]() -> std::optional<bool> { return run->leaseCurrent(); };
  auto preparing = channel->prepareHandoff(run->authGen, f->currentToken(), attempt, f->yaml);
  f->prepared = co_await std::move(preparing);
  if (f->ownerCurrent()) co_return std::nullopt;
  const bool stale = !run->leaseCurrent();
  channel->abandonPreparedHandoff(
      f->prepared, stale ? QStringLiteral("startup attempt superseded after prepare")
                         : QStringLiteral("auth owner lost after prepare"));
  f->restore();
  co_return stale ? f->superseded(QStringLiteral("after-handoff-prepare"))
                  : f->make(ConfigApplyOutcome::notApplied,
                            QStringLiteral("auth-owner-lost-after-handoff-prepare"));
}

// buildAndStage with its failures: the setup state put back, an ownership
// loss answered, everything else thrown on.
QCoro::Task<Answer> build(SetupPtr f) {
  std::exception_ptr buildError;
  Answer answer;
  try {
    auto building = buildAndStage(f);
    answer = co_await std::move(building);
  } catch (...) {
    buildError = std::current_exception();
  }
  if (!buildError) co_return answer;
  f->restore();
  if (isTransientConfigIo(buildError)) std::rethrow_exception(buildError);
  try {
    std::rethrow_exception(buildError);
  } catch (const HandoffOwnerLostException& e) {
    const bool stale = !f->run->leaseCurrent();
    appLog(
        QStringLiteral("[setup-config] 调 core 之前发现%1归属已变更(%2)→ 本次不读、不写、不发送")
            .arg(stale ? QStringLiteral("startup attempt") : QStringLiteral("账号"),
                 QString::fromUtf8(e.what())),
        LogLevel::warning);
    co_return stale ? f->superseded(QStringLiteral("before-read"))
                    : f->make(ConfigApplyOutcome::notApplied,
                              QStringLiteral("auth-owner-lost-before-read"));
  } catch (...) {
    appLog(QStringLiteral("[setup-config] 调 core 之前失败,已还原 lastSetupState "
                          "(profileId=%1 configPath=%2): %3")
               .arg(f->state.profileId ? QString::number(*f->state.profileId)
                                       : QStringLiteral("null"),
                    readTokenText(f->run->token), describeException(buildError)),
           LogLevel::warning);
    throw;
  }
}

// A staging that cannot hand the core anything safe stops here, keeping
// the configuration the core runs.
QCoro::Task<Answer> refuseUnusableStaging(SetupPtr f) {
  auto fixedPathTask = f->channel->fixed().resolveFixedConfigPath();
  const QString fixedPath = co_await std::move(fixedPathTask);
  const auto reason = handoffFailureReason(f->prepared);
  if (!reason) co_return std::nullopt;
  appLog(QStringLiteral(
             "[handoff] 本次 apply 无法安全交付内核(reason=%1 fixed=%2),中止以保住现役配置")
             .arg(*reason, fixedPath),
         LogLevel::warning);
  f->restore();
  f->channel->abandonPreparedHandoff(f->prepared, QStringLiteral("staging failed"));
  if (reason->endsWith(QStringLiteral("-indeterminate")))
    throw HandoffStagingTimeoutException(*reason, fixedPath);
  throw HandoffNoUsableSourceException(*reason, fixedPath);
}

// The send of one configuration, with its fallbacks to the fixed file
// (gate A, gate B, a core that asks for the legacy leg) and the reading of
// the core's answer.
class Sender {
 public:
  Sender(SetupPtr f, SendPtr send) : f_(std::move(f)), send_(std::move(send)) {
    HandoffChannel* channel = f_->channel;
    std::shared_ptr<ApplyRun> run = f_->run;
    const ApplyNeighbours* n = f_->n;
    guard_ = [channel, run, n] {
      return channel->isHandoffOwnerCurrent(run->authGen) && run->leaseCurrent() &&
             !n->refuseAfterFailedAttach(QStringLiteral("config send"));
    };
    selection_ = n->selection(f_->settings.appSettingProps.testUrl);
  }

  // The answer when the apply stops here; none when it applied.
  QCoro::Task<Answer> run();
  // An ownership loss at `point`: the setup state is put back.
  ConfigApplyReceipt lossAt(const char* point, const QString& cause) const;
  FixedConfigFile& fixed() const { return f_->channel->fixed(); }

 private:
  QCoro::Task<PreparedHandoff> fallBack(const char* gate) {
    SetupPtr f = f_;
    return f->channel->fallBackToFixedFile(
        send_->prepared, [f] { return f->ownerCurrent(); }, f->yaml, QString::fromLatin1(gate),
        [f] { f->restore(); });
  }
  QCoro::Task<QString> sendNow(bool bindConnection) {
    const PreparedHandoff& p = send_->prepared;
    SetupSelection s = selection_;
    s.floorSeq = f_->n->nextSelectionSeq();
    std::optional<SessionToken> expected;
    if (bindConnection && p.descriptor && p.fixedClaim == 0) expected = p.connection;
    return f_->channel->sendSetupConfig(f_->link, s, p.descriptor, guard_, expected);
  }
  void settleFixed(bool took, const char* place) {
    if (took)
      fixed().deleteFixedConfigAfterApply(send_->prepared.fixedClaim);
    else
      fixed().deleteFixedByClaimInBackground(send_->prepared.fixedClaim, QString::fromUtf8(place));
  }
  QCoro::Task<QString> sendThroughGates();
  QCoro::Task<Answer> resendLegacy(QString* answer, HandoffReply* cls);
  Answer settleReply(const QString& answer, HandoffReply cls);

  SetupPtr f_;
  SendPtr send_;
  CurrentCheck guard_;
  SetupSelection selection_;
};

ConfigApplyReceipt Sender::lossAt(const char* point, const QString& cause) const {
  send_->inFlight.reset();
  const bool stale = !f_->run->leaseCurrent();
  appLog(QStringLiteral("[handoff] %1 发现%2归属已变更(%3)→ 停止本次控制面提交")
             .arg(QString::fromLatin1(point),
                  stale ? QStringLiteral("startup attempt") : QStringLiteral("账号"), cause),
         LogLevel::warning);
  f_->restore();
  return stale ? f_->superseded(QString::fromLatin1(point))
               : f_->make(ConfigApplyOutcome::notApplied,
                          QStringLiteral("auth-owner-lost-") + point);
}

// Gate A (the connection changed after prepare) and gate B (the send gate
// refused the descriptor) both fall back to the fixed file in place.
QCoro::Task<QString> Sender::sendThroughGates() {
  SendPtr send = send_;
  if (send->prepared.descriptor && send->prepared.fixedClaim == 0 &&
      f_->currentToken() != send->prepared.connection) {
    appLog(QStringLiteral("[handoff] 闸 A:prepare 之后连接已换代 → 就地降级为 legacy"),
           LogLevel::warning);
    auto falling = fallBack("gate-a");
    send->prepared = co_await std::move(falling);
  }
  send->inFlight = send->prepared;
  QString answer;
  bool notSent = false;
  try {
    auto sending = sendNow(true);
    answer = co_await std::move(sending);
  } catch (const HandoffNotSentException& e) {
    notSent = true;
    send->inFlight.reset();
    appLog(QStringLiteral("[handoff] 闸 B 否决(%1)→ 同次补写固定文件后以 legacy 重发一次")
               .arg(QString::fromUtf8(e.what())),
           LogLevel::warning);
  }
  if (notSent) {
    auto falling = fallBack("gate-b");
    send->prepared = co_await std::move(falling);
    send->inFlight = send->prepared;
    auto sending = sendNow(false);
    answer = co_await std::move(sending);
  }
  co_return answer;
}

// A core that answers legacy-required gets the same configuration again
// through the fixed file.
QCoro::Task<Answer> Sender::resendLegacy(QString* answer, HandoffReply* cls) {
  SendPtr send = send_;
  appLog(QStringLiteral("[handoff] core 回 legacy-required → 同次补写固定文件后以 legacy 重发一次"),
         LogLevel::warning);
  send->consumption = HandoffConsumption::notConsumed;
  send->inFlight.reset();
  auto falling = fallBack("legacy-required");
  send->prepared = co_await std::move(falling);
  send->inFlight = send->prepared;
  auto sending = sendNow(false);
  *answer = co_await std::move(sending);
  const HandoffTake take = HandoffChannel::readHandoffTake(*answer, send->prepared);
  send->consumption = take.consumption;
  if (!f_->ownerCurrent()) {
    settleFixed(take.tookConfig, "归属在 core 回复后失效后");
    co_return lossAt("after-send", QStringLiteral("owner-superseded-while-legacy-fallback-replied"));
  }
  *cls = f_->channel->classifyCoreReply(*answer, send->prepared, f_->currentToken());
  if (*cls == HandoffReply::legacyRequired)
    throw std::runtime_error("重发 legacy 之后 core 仍回 legacy-required(固定文件刚写好)");
  co_return std::nullopt;
}

// The core's classified answer: applied on one leg, superseded, or its
// refusal thrown as the classified rejection.
Answer Sender::settleReply(const QString& answer, HandoffReply cls) {
  SendPtr send = send_;
  const std::shared_ptr<ApplyRun>& run = f_->run;
  switch (cls) {
    case HandoffReply::error: {
      send->consumption = HandoffConsumption::notConsumed;
      appLog(QStringLiteral("[setup-config] core returned error: ") + cut(answer),
             LogLevel::warning);
      fixed().deleteFixedByClaimInBackground(send->prepared.fixedClaim,
                                             QStringLiteral("error 之后"));
      const std::string text = answer.toStdString();
      auto rejected = translateCoreConfigError(text, run->authGen,
                                               f_->proof ? &*f_->proof : nullptr, run->profileId);
      if (!rejected) throw std::runtime_error(text);
      if (rejected->isDns()) throw CoreDnsConfigRejectedException(rejected->error());
      throw CoreConfigRejectedException(rejected->error());
    }
    case HandoffReply::legacyRequired:
      throw std::logic_error("legacyRequired 未被上游消费 —— 同次 legacy 重发那段被移除了?");
    case HandoffReply::markerAbsent:
      send->consumption = HandoffConsumption::notConsumed;
      fixed().deleteFixedConfigAfterApply(send->prepared.fixedClaim);
      f_->applied = ConfigApplyOutcome::appliedLegacy;
      break;
    case HandoffReply::superseded:
      send->consumption = HandoffConsumption::notConsumed;
      appLog(QStringLiteral("[setup-config] superseded —— 本次 apply 被更新的一次取代,不做任何提升"));
      return f_->make(ConfigApplyOutcome::superseded, std::nullopt);
    case HandoffReply::consumed:
      send->consumption = HandoffConsumption::consumed;
      fixed().deleteFixedConfigAfterApply(send->prepared.fixedClaim);
      f_->applied = ConfigApplyOutcome::appliedHandoff;
      break;
  }
  if (!f_->ownerCurrent())
    return lossAt("after-send", QStringLiteral("owner-superseded-before-apply-commit"));
  f_->n->bumpCheckIp();
  return std::nullopt;
}

QCoro::Task<Answer> Sender::run() {
  auto sending = sendThroughGates();
  QString answer = co_await std::move(sending);
  const HandoffTake take = HandoffChannel::readHandoffTake(answer, send_->prepared);
  send_->consumption = take.consumption;
  if (!f_->ownerCurrent()) {
    settleFixed(take.tookConfig, "归属在 core 回复后失效后");
    co_return lossAt("after-send", QStringLiteral("owner-superseded-while-core-replied"));
  }
  HandoffReply cls = f_->channel->classifyCoreReply(answer, send_->prepared, f_->currentToken());
  if (cls == HandoffReply::legacyRequired) {
    auto resending = resendLegacy(&answer, &cls);
    const Answer lost = co_await std::move(resending);
    if (lost) co_return lost;
  }
  co_return settleReply(answer, cls);
}

// The send and its failures: a send that got no answer on the same
// connection trips the no-reply fuse; an ownership loss is an answer; the
// own hand-off file goes in every case.
QCoro::Task<Answer> sendToCore(SetupPtr f) {
  auto send = std::make_shared<SendState>();
  send->prepared = f->prepared;
  const PreparedHandoff original = f->prepared;
  Sender sender(f, send);
  Answer answer;
  std::exception_ptr sendError;
  try {
    auto running = sender.run();
    answer = co_await std::move(running);
  } catch (...) {
    sendError = std::current_exception();
  }
  if (sendError) {
    if (isTimeout(sendError) && send->inFlight) {
      const bool owner = f->ownerCurrent();
      const bool sameConnection = f->currentToken() == send->inFlight->connection;
      if (owner && sameConnection)
        f->channel->tripNoReplyFuse(*send->inFlight);
      else
        appLog(QStringLiteral("[handoff] ignore stale no-reply fuse update (ownerCurrent=%1 "
                              "connectionCurrent=%2)")
                   .arg(owner ? "true" : "false", sameConnection ? "true" : "false"),
               LogLevel::warning);
    }
    if (failedWith<HandoffOwnerLostException>(sendError)) {
      send->consumption = HandoffConsumption::notConsumed;
      sender.fixed().deleteFixedByClaimInBackground(send->prepared.fixedClaim,
                                                    QStringLiteral("归属在发送前失效后"));
      answer = sender.lossAt("before-send", whatOf(sendError));
      sendError = nullptr;
    }
  }
  auto removing = f->channel->removeOwnHandoffFile(original);
  co_await std::move(removing);
  if (sendError) std::rethrow_exception(sendError);
  co_return answer;
}

// The applied receipt, and the local rules it left out for the hint.
QCoro::Task<Answer> finishApplied(SetupPtr f) {
  if (auto stale = f->checkpoint("before-applied-receipt", true)) co_return stale;
  const std::shared_ptr<ApplyRun>& run = f->run;
  if (f->ownerCurrent() && f->n->currentProfileId() == run->profileId) {
    try {
      std::vector<std::string> lines;
      if (f->holder->state)
        for (const auto& omitted : f->holder->state->omitted) lines.push_back(omitted.line);
      f->n->publishOmittedRules(omittedRulesNoticeOf(lines, run->authGen, run->profileId));
    } catch (...) {
      appLog(QStringLiteral("[local-rules] applied notice failed profile=%1 seq=%2 error=%3")
                 .arg(run->profileId.value_or(0))
                 .arg(run->seq)
                 .arg(describeException(std::current_exception())),
             LogLevel::warning);
    }
  }
  co_return f->make(f->applied, std::nullopt);
}

using SetupStep = QCoro::Task<Answer> (*)(SetupPtr);
constexpr SetupStep kSetupSteps[] = {enterSetup,           copyProfile, authorizeTun,
                                     recordSetupState,     build,       refuseUnusableStaging,
                                     sendToCore,           finishApplied};

}  // namespace

QCoro::Task<ConfigApplyReceipt> setupConfig(ApplyPipeline* self, std::shared_ptr<ApplyRun> run) {
  auto flow = std::make_shared<SetupFlow>();
  flow->self = self;
  flow->n = &self->neighbours_;
  flow->run = run;
  flow->channel = &self->context_.service<HandoffChannel>();
  flow->link = self->context_.service<CoreClient>().connectionPtr();
  for (SetupStep step : kSetupSteps) {
    auto stepping = step(flow);
    const Answer answer = co_await std::move(stepping);
    if (answer) co_return *answer;
  }
  // finishApplied always answers.
  throw std::logic_error("setupConfig ended without a receipt");
}

}  // namespace quorvex

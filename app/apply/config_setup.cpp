// The setup step of an apply: the profile's local copy, the TUN
// authorization, the setup state recorded optimistically, the configuration
// built and encoded, the hand-off prepared and sent, the core's answer read,
// and every way out turned into a receipt.
#include <QElapsedTimer>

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

struct SendState {
  PreparedHandoff prepared;
  std::optional<PreparedHandoff> inFlight;
  HandoffConsumption consumption = HandoffConsumption::indeterminate;
};

struct SendEnd {
  std::optional<ConfigApplyReceipt> answer;  // an early answer (ownership loss, superseded)
  ConfigApplyOutcome applied = ConfigApplyOutcome::appliedLegacy;
};

QString whatOf(const std::exception_ptr& error) {
  return describeException(error);
}

QString cut(const QString& text) {
  return text.size() > 400 ? text.left(400) + QStringLiteral("...") : text;
}

}  // namespace

QCoro::Task<ConfigApplyReceipt> setupConfig(ApplyPipeline* self, std::shared_ptr<ApplyRun> run) {
  const ApplyNeighbours* n = &self->neighbours_;
  AppContext& context = self->context_;
  HandoffChannel* channel = &context.service<HandoffChannel>();
  std::weak_ptr<CoreConnection> link = context.service<CoreClient>().connectionPtr();
  auto currentToken = [link]() -> SessionToken {
    auto c = link.lock();
    return c ? c->currentSessionToken() : SessionToken();
  };
  auto make = [run](ConfigApplyOutcome outcome, std::optional<QString> reason) {
    return ConfigApplyReceipt{outcome, run->profileId, run->authGen, run->seq, std::move(reason)};
  };
  auto superseded = [&make](const char* reason) {
    return make(ConfigApplyOutcome::superseded, QString::fromLatin1(reason));
  };
  auto ownerCurrent = [channel, run] {
    return channel->isHandoffOwnerCurrent(run->authGen) && run->leaseCurrent();
  };
  const QString tag = QStringLiteral("[apply cid=%1] ").arg(run->cid);

  if (!run->leaseCurrent()) co_return superseded("startup-attempt-superseded-setup-entry");
  appLog(QStringLiteral("setup ===>"));
  std::optional<Profile> profile = run->profileId ? n->profile(*run->profileId) : std::nullopt;
  if (n->authState() != AuthState::authenticated && profile) {
    auto ensuring = n->ensureProfileFileReady(*profile);
    const std::optional<Profile> updated = co_await std::move(ensuring);
    if (!run->leaseCurrent()) co_return superseded("startup-attempt-superseded-after-profile-copy");
    if (updated) {
      n->storeProfile(*updated);
      profile = updated;
    }
  }
  const Config settings = n->config();
  const bool tunEnable = settings.patchClashConfig.tun.enable;
  if (!run->leaseCurrent()) co_return superseded("startup-attempt-superseded-before-request-admin");
  auto authorizing = n->requestAdminForTun(tunEnable);
  const bool authorized = co_await std::move(authorizing);
  if (!run->leaseCurrent()) co_return superseded("startup-attempt-superseded-after-request-admin");
  if (!authorized)
    co_return make(ConfigApplyOutcome::notApplied, QStringLiteral("request-admin-error"));

  auto gathering = n->gatherInput(run->profileId);
  const ApplyInput input = co_await std::move(gathering);
  ClashConfig effectivePatch = input.config.patchClashConfig;
  effectivePatch.tun.enable = input.realTunEnable;
  const SetupState state = setupStateFor(input);
  if (!run->leaseCurrent()) co_return superseded("startup-attempt-superseded-after-setup-state");
  const std::optional<SetupState> saved = self->lastSetupState_;
  self->lastSetupState_ = state;
  auto restore = [self, saved] { self->lastSetupState_ = saved; };

  // --- build and prepare --------------------------------------------------
  auto holder = std::make_shared<LocalRulesHolder>();
  std::optional<LocalRulesSourceProof> proof;
  std::string yaml;
  PreparedHandoff prepared;
  std::exception_ptr buildError;
  std::optional<ConfigApplyReceipt> early;
  try {
    ProfileReadRequest request{state,        effectivePatch, run->options.lease,
                               run->authGen, holder,         run->token};
    auto loadingRules = n->localRules();
    LocalRulesInput localRules = co_await std::move(loadingRules);
    auto reading = getProfile(input, std::move(localRules), std::move(request));
    ConfigValue config = co_await std::move(reading);
    if (holder->compiled) n->settleLocalRules(*holder->compiled);
    if (!run->leaseCurrent()) {
      restore();
      co_return superseded("startup-attempt-superseded-after-profile-read");
    }
    try {
      const ConfigValue* rules = config::find(config, "rules");
      proof = holder->state ? verifyLocalRulesSource(*holder->state, rules ? *rules : ConfigValue())
                            : std::nullopt;
      if (!proof)
        appLog(QStringLiteral("[local-rules] source proof unknown profile=%1 seq=%2")
                   .arg(run->profileId.value_or(0))
                   .arg(run->seq),
               LogLevel::warning);
    } catch (...) {
      appLog(QStringLiteral("[local-rules] source proof failed profile=%1 seq=%2 error=%3")
                 .arg(run->profileId.value_or(0))
                 .arg(run->seq)
                 .arg(describeException(std::current_exception())),
             LogLevel::warning);
      proof.reset();
    }
    auto encoding = toYamlTextAsync(std::move(config));
    yaml = co_await std::move(encoding);
    if (!run->leaseCurrent()) {
      restore();
      co_return superseded("startup-attempt-superseded-after-yaml-encode");
    }
    HandoffChannel::AttemptCheck attempt;
    if (run->options.lease)
      attempt = [run]() -> std::optional<bool> { return run->leaseCurrent(); };
    auto preparing = channel->prepareHandoff(run->authGen, currentToken(), attempt, yaml);
    prepared = co_await std::move(preparing);
    if (!ownerCurrent()) {
      const bool stale = !run->leaseCurrent();
      channel->abandonPreparedHandoff(
          prepared, stale ? QStringLiteral("startup attempt superseded after prepare")
                          : QStringLiteral("auth owner lost after prepare"));
      restore();
      co_return stale ? superseded("startup-attempt-superseded-after-handoff-prepare")
                      : make(ConfigApplyOutcome::notApplied,
                             QStringLiteral("auth-owner-lost-after-handoff-prepare"));
    }
  } catch (...) {
    buildError = std::current_exception();
  }
  if (buildError) {
    restore();
    if (isTransientConfigIo(buildError)) std::rethrow_exception(buildError);
    try {
      std::rethrow_exception(buildError);
    } catch (const HandoffOwnerLostException& e) {
      const bool stale = !run->leaseCurrent();
      appLog(
          QStringLiteral("[setup-config] 调 core 之前发现%1归属已变更(%2)→ 本次不读、不写、不发送")
              .arg(stale ? QStringLiteral("startup attempt") : QStringLiteral("账号"),
                   QString::fromUtf8(e.what())),
          LogLevel::warning);
      early = stale ? superseded("startup-attempt-superseded-before-read")
                    : make(ConfigApplyOutcome::notApplied,
                           QStringLiteral("auth-owner-lost-before-read"));
    } catch (...) {
      appLog(QStringLiteral("[setup-config] 调 core 之前失败,已还原 lastSetupState "
                            "(profileId=%1 configPath=%2): %3")
                 .arg(state.profileId ? QString::number(*state.profileId) : QStringLiteral("null"),
                      readTokenText(run->token), describeException(buildError)),
             LogLevel::warning);
      throw;
    }
  }
  if (early) co_return *early;

  // --- send ---------------------------------------------------------------
  auto fixedPathTask = channel->fixed().resolveFixedConfigPath();
  const QString fixedPath = co_await std::move(fixedPathTask);
  if (const auto reason = handoffFailureReason(prepared)) {
    appLog(QStringLiteral(
               "[handoff] 本次 apply 无法安全交付内核(reason=%1 fixed=%2),中止以保住现役配置")
               .arg(*reason, fixedPath),
           LogLevel::warning);
    restore();
    channel->abandonPreparedHandoff(prepared, QStringLiteral("staging failed"));
    if (reason->endsWith(QStringLiteral("-indeterminate")))
      throw HandoffStagingTimeoutException(*reason, fixedPath);
    throw HandoffNoUsableSourceException(*reason, fixedPath);
  }

  auto send = std::make_shared<SendState>();
  send->prepared = prepared;
  const PreparedHandoff original = prepared;
  FixedConfigFile* fixed = &channel->fixed();
  auto lossAt = [&, send](const char* point, const QString& cause) {
    send->inFlight.reset();
    const bool stale = !run->leaseCurrent();
    appLog(QStringLiteral("[handoff] %1 发现%2归属已变更(%3)→ 停止本次控制面提交")
               .arg(QString::fromLatin1(point),
                    stale ? QStringLiteral("startup attempt") : QStringLiteral("账号"), cause),
           LogLevel::warning);
    restore();
    return stale ? make(ConfigApplyOutcome::superseded,
                        QStringLiteral("startup-attempt-superseded-") + point)
                 : make(ConfigApplyOutcome::notApplied, QStringLiteral("auth-owner-lost-") + point);
  };
  auto settleFixed = [fixed, send](bool took, const char* place) {
    if (took)
      fixed->deleteFixedConfigAfterApply(send->prepared.fixedClaim);
    else
      fixed->deleteFixedByClaimInBackground(send->prepared.fixedClaim, QString::fromUtf8(place));
  };
  CurrentCheck guard = [channel, run, n] {
    return channel->isHandoffOwnerCurrent(run->authGen) && run->leaseCurrent() &&
           !n->refuseAfterFailedAttach(QStringLiteral("config send"));
  };
  const SetupSelection selection = n->selection(settings.appSettingProps.testUrl);
  auto fallBack = [channel, ownerCurrent, yaml, restore](PreparedHandoff p, const char* gate) {
    return channel->fallBackToFixedFile(std::move(p), ownerCurrent, yaml, QString::fromLatin1(gate),
                                        restore);
  };
  auto sendNow = [channel, link, &selection, n, guard](const PreparedHandoff& p,
                                                          bool bindConnection) {
    SetupSelection s = selection;
    s.floorSeq = n->nextSelectionSeq();
    std::optional<SessionToken> expected;
    if (bindConnection && p.descriptor && p.fixedClaim == 0) expected = p.connection;
    return channel->sendSetupConfig(link, s, p.descriptor, guard, expected);
  };

  SendEnd end;
  std::exception_ptr sendError;
  try {
    if (send->prepared.descriptor && send->prepared.fixedClaim == 0 &&
        currentToken() != send->prepared.connection) {
      appLog(QStringLiteral("[handoff] 闸 A:prepare 之后连接已换代 → 就地降级为 legacy"),
             LogLevel::warning);
      auto falling = fallBack(send->prepared, "gate-a");
      send->prepared = co_await std::move(falling);
    }
    send->inFlight = send->prepared;
    QString answer;
    bool notSent = false;
    try {
      auto sending = sendNow(send->prepared, true);
      answer = co_await std::move(sending);
    } catch (const HandoffNotSentException& e) {
      notSent = true;
      send->inFlight.reset();
      appLog(QStringLiteral("[handoff] 闸 B 否决(%1)→ 同次补写固定文件后以 legacy 重发一次")
                 .arg(QString::fromUtf8(e.what())),
             LogLevel::warning);
    }
    if (notSent) {
      auto falling = fallBack(send->prepared, "gate-b");
      send->prepared = co_await std::move(falling);
      send->inFlight = send->prepared;
      auto sending = sendNow(send->prepared, false);
      answer = co_await std::move(sending);
    }
    HandoffTake take = HandoffChannel::readHandoffTake(answer, send->prepared);
    send->consumption = take.consumption;
    if (!ownerCurrent()) {
      settleFixed(take.tookConfig, "归属在 core 回复后失效后");
      end.answer = lossAt("after-send", QStringLiteral("owner-superseded-while-core-replied"));
    } else {
      HandoffReply cls = channel->classifyCoreReply(answer, send->prepared, currentToken());
      if (cls == HandoffReply::legacyRequired) {
        appLog(QStringLiteral(
                   "[handoff] core 回 legacy-required → 同次补写固定文件后以 legacy 重发一次"),
               LogLevel::warning);
        send->consumption = HandoffConsumption::notConsumed;
        send->inFlight.reset();
        auto falling = fallBack(send->prepared, "legacy-required");
        send->prepared = co_await std::move(falling);
        send->inFlight = send->prepared;
        auto sending = sendNow(send->prepared, false);
        answer = co_await std::move(sending);
        take = HandoffChannel::readHandoffTake(answer, send->prepared);
        send->consumption = take.consumption;
        if (ownerCurrent()) {
          cls = channel->classifyCoreReply(answer, send->prepared, currentToken());
          if (cls == HandoffReply::legacyRequired)
            throw std::runtime_error("重发 legacy 之后 core 仍回 legacy-required(固定文件刚写好)");
        } else {
          settleFixed(take.tookConfig, "归属在 core 回复后失效后");
          end.answer = lossAt("after-send",
                              QStringLiteral("owner-superseded-while-legacy-fallback-replied"));
        }
      }
      if (!end.answer) {
        switch (cls) {
          case HandoffReply::error: {
            send->consumption = HandoffConsumption::notConsumed;
            appLog(QStringLiteral("[setup-config] core returned error: ") + cut(answer),
                   LogLevel::warning);
            fixed->deleteFixedByClaimInBackground(send->prepared.fixedClaim,
                                                  QStringLiteral("error 之后"));
            const std::string text = answer.toStdString();
            auto rejected = translateCoreConfigError(text, run->authGen, proof ? &*proof : nullptr,
                                                     run->profileId);
            if (!rejected) throw std::runtime_error(text);
            if (rejected->isDns()) throw CoreDnsConfigRejectedException(rejected->error());
            throw CoreConfigRejectedException(rejected->error());
          }
          case HandoffReply::legacyRequired:
            throw std::logic_error("legacyRequired 未被上游消费 —— 同次 legacy 重发那段被移除了?");
          case HandoffReply::markerAbsent:
            send->consumption = HandoffConsumption::notConsumed;
            fixed->deleteFixedConfigAfterApply(send->prepared.fixedClaim);
            end.applied = ConfigApplyOutcome::appliedLegacy;
            break;
          case HandoffReply::superseded:
            send->consumption = HandoffConsumption::notConsumed;
            appLog(QStringLiteral(
                "[setup-config] superseded —— 本次 apply 被更新的一次取代,不做任何提升"));
            end.answer = make(ConfigApplyOutcome::superseded, std::nullopt);
            break;
          case HandoffReply::consumed:
            send->consumption = HandoffConsumption::consumed;
            fixed->deleteFixedConfigAfterApply(send->prepared.fixedClaim);
            end.applied = ConfigApplyOutcome::appliedHandoff;
            break;
        }
        if (!end.answer) {
          if (ownerCurrent())
            n->bumpCheckIp();
          else
            end.answer =
                lossAt("after-send", QStringLiteral("owner-superseded-before-apply-commit"));
        }
      }
    }
  } catch (...) {
    sendError = std::current_exception();
  }
  if (sendError) {
    if (isTimeout(sendError) && send->inFlight) {
      const bool owner = ownerCurrent();
      const bool sameConnection = currentToken() == send->inFlight->connection;
      if (owner && sameConnection)
        channel->tripNoReplyFuse(*send->inFlight);
      else
        appLog(QStringLiteral("[handoff] ignore stale no-reply fuse update (ownerCurrent=%1 "
                              "connectionCurrent=%2)")
                   .arg(owner ? "true" : "false", sameConnection ? "true" : "false"),
               LogLevel::warning);
    }
    if (failedWith<HandoffOwnerLostException>(sendError)) {
      send->consumption = HandoffConsumption::notConsumed;
      fixed->deleteFixedByClaimInBackground(send->prepared.fixedClaim,
                                            QStringLiteral("归属在发送前失效后"));
      end.answer = lossAt("before-send", whatOf(sendError));
      sendError = nullptr;
    }
  }
  {
    auto removing = channel->removeOwnHandoffFile(original);
    co_await std::move(removing);
  }
  if (sendError) std::rethrow_exception(sendError);
  if (end.answer) co_return *end.answer;

  if (!run->leaseCurrent()) {
    restore();
    co_return superseded("startup-attempt-superseded-before-applied-receipt");
  }
  if (ownerCurrent() && n->currentProfileId() == run->profileId) {
    try {
      std::vector<std::string> lines;
      if (holder->state)
        for (const auto& omitted : holder->state->omitted) lines.push_back(omitted.line);
      n->publishOmittedRules(omittedRulesNoticeOf(lines, run->authGen, run->profileId));
    } catch (...) {
      appLog(QStringLiteral("[local-rules] applied notice failed profile=%1 seq=%2 error=%3")
                 .arg(run->profileId.value_or(0))
                 .arg(run->seq)
                 .arg(describeException(std::current_exception())),
             LogLevel::warning);
    }
  }
  Q_UNUSED(tag);
  co_return make(end.applied, std::nullopt);
}

}  // namespace quorvex

/*
 * Hands a configuration to the core either as an encrypted carrier file with a descriptor or as a
 * plain file at a fixed path. prepareHandoff stages one or both, sendSetupConfig sends the
 * request, and classifyCoreReply reads the answer and updates the capability state that the next
 * preparation consults. fallBackToFixedFile stages the plain file for a resend, while
 * abandonPreparedHandoff and removeOwnHandoffFile clear away what an attempt left. The state moves
 * between untried, capable and disabled; capable holds for one connection, and nothing here leads
 * out of disabled. Ownership is checked again after waits, because another attempt may have taken
 * over meanwhile.
 */
#include "config_build/handoff_channel.h"

#include <QElapsedTimer>

#include "core/core_calls.h"
#include "core/core_capabilities.h"
#include "core/core_launch.h"
#include "foundation/app_context.h"
#include "foundation/async/duration_text.h"
#include "foundation/logging/app_log.h"
#include "secure_storage/crypto/crypto.h"
#include "secure_storage/vault/handoff_file_side.h"
#include "secure_storage/crypto/sealed_pack.h"

namespace quorvex {

using std::chrono::milliseconds;

namespace {

const QString kFormat = QStringLiteral("gzip-aesgcm-v1");

// UTF-16 code units of a UTF-8 text, without converting it.
qsizetype utf16Length(const std::string& utf8) {
  // "é" followed by an emoji gives 1 + 2 = 3 units from 2 + 4 bytes.
  qsizetype units = 0;
  for (const unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte starts one code point
    if (c >= 0xF0) ++units;           // outside the BMP: a surrogate pair
  }
  return units;
}

// A null payload becomes the empty text, which classifyCoreReply reads as an answer without a
// marker. A text is taken without its JSON quotes.
QString answerText(const std::optional<CoreAnswer>& answer) {
  const Json data = answerData(answer);
  if (data.is_null()) return {};
  if (data.is_string()) return QString::fromStdString(data.get<std::string>());
  return QString::fromStdString(data.dump());
}

// For a task that nobody awaits: its failure would otherwise go unseen. Task and prefix are taken
// by value so that they live as long as this coroutine.
QCoro::Task<> logBackground(QCoro::Task<> task, QString prefix) {
  try {
    co_await std::move(task);
  } catch (...) {
    appLog(prefix + describeException(std::current_exception()), LogLevel::warning);
  }
}

}  // namespace

// Leaves out the key, since this text goes to the log; toJson is the form that carries it.
QString HandoffDescriptor::describe() const {
  return QStringLiteral("v=%1 name=%2 format=%3 session=%4 gen=%5")
      .arg(v)
      .arg(name, format, session)
      .arg(gen);
}

Json HandoffDescriptor::toJson() const {
  Json j = Json::object();
  j["v"] = v;
  j["name"] = name.toStdString();
  j["format"] = format.toStdString();
  j["key"] = key.toStdString();
  j["session"] = session.toStdString();
  j["gen"] = gen;
  return j;
}

// A recorded failure comes first. Otherwise a descriptor or a non-zero claim on the fixed file is
// enough; with neither, the core would have nothing to read.
std::optional<QString> handoffFailureReason(const PreparedHandoff& prepared) {
  if (prepared.failure) return prepared.failure;
  if (!prepared.descriptor && prepared.fixedClaim == 0) return QStringLiteral("staged-nothing");
  return std::nullopt;
}

// With no check installed nobody is the owner, so prepareHandoff stops at its first gate.
bool HandoffChannel::isHandoffOwnerCurrent(qint64 authGen) const {
  if (!ownerCheck_) {
    appLog(QStringLiteral("[handoff] no owner check is set; generation %1 owns no hand-off").arg(authGen),
           LogLevel::error);
    return false;
  }
  return ownerCheck_(authGen);
}

HandoffChannel::HandoffChannel(AppContext& context)
    : context_(context),
      side_(&context.service<HandoffFileSide>()),
      fixed_(context.service<HandoffFileSide>()) {}

// Made on first use and then kept, so the descriptors of this channel share one session and differ
// in gen.
const QString& HandoffChannel::sessionId() {
  if (sessionId_.isEmpty()) sessionId_ = crypto::randomHex(12);
  return sessionId_;
}

// The proof belongs to one connection and one format: a new connection does not inherit it, and an
// empty token never has it.
bool HandoffChannel::isCapableFor(const SessionToken& connection) const {
  return capability_ == HandoffState::capable && capableFormat_ == kFormat && connection &&
         capableConnection_ == connection;
}

// Answers whether an unproven connection may be tried. A proven one gets usable = false without a
// reason, so a caller that wants to know whether to encrypt must ask shouldTryHandoff, which joins
// both cases.
HandoffCapabilityVerdict HandoffChannel::handoffCapabilityVerdict(
    const SessionToken& connection) const {
  if (isCapableFor(connection)) return {false, std::nullopt};
  if (capability_ == HandoffState::disabled)
    return {false, QStringLiteral("本次会话已回退到兼容通道(加密交接失败过一次,配置改走明文文件)")};
  const auto& caps = context_.service<PublishedCapabilitiesSlot>().value();
  if (!caps) return {false, QStringLiteral("当前内核未声明加密交接能力,配置走兼容通道")};
  if (!caps->handoff.contains(2))
    return {false, QStringLiteral("当前内核声明的交接版本本客户端不认识,配置走兼容通道")};
  // The declared capabilities must come from this very connection, as the core behind a new one
  // may differ.
  if (!connection || caps->sessionToken != connection)
    return {false, QStringLiteral("内核连接已换代,能力需要重新探测,本次走兼容通道")};
  return {true, std::nullopt};
}

bool HandoffChannel::shouldTryHandoff(const SessionToken& connection) const {
  return isCapableFor(connection) || handoffCapabilityVerdict(connection).usable;
}

// The first reason is the one logged; later calls return at once. The proof is cleared together
// with the state.
void HandoffChannel::disableHandoff(const QString& reason) {
  if (capability_ == HandoffState::disabled) return;
  capability_ = HandoffState::disabled;
  capableConnection_.reset();
  capableFormat_.reset();
  appLog(QStringLiteral("[handoff] disabled reason=%1 session=%2 gen=%3 —— "
                        "本进程余下 apply 走 legacy(App 重启后最多再探测一次)")
             .arg(reason, sessionId())
             .arg(descriptorGen_),
         LogLevel::warning);
}

// A missing reply to a request without a descriptor says nothing about the encrypted channel, so
// the state is kept then.
void HandoffChannel::tripNoReplyFuse(const PreparedHandoff& inFlight) {
  if (inFlight.descriptor) disableHandoff(QStringLiteral("no_reply"));
}

// True means that the fixed file can be skipped, which takes certainty that no old one is lying
// there: either none was found, or it was deleted and a second look confirmed that. Each doubtful
// outcome gives false, and the caller then writes the fixed file too, replacing the old content.
QCoro::Task<bool> HandoffChannel::probeFixedSuppression(SessionToken connection, QString path,
                                                        Budget budget) {
  if (!shouldTryHandoff(connection)) co_return false;
  auto probing = fixed_.fixedConfigExists(path, budget);
  const auto [exists, outcome] = co_await std::move(probing);
  if (outcome != FixedOpOutcome::done) {
    appLog(QStringLiteral("[handoff] 陈旧固定文件探测未得出确定结局(%1)→ 本次降级为双写")
               .arg(memberName(outcome)),
           LogLevel::warning);
    co_return false;
  }
  if (!exists) co_return true;
  appLog(QStringLiteral("[handoff] stale fixed config present at %1 — 重试删除").arg(path),
         LogLevel::warning);
  auto deleting = fixed_.deleteStaleFixed(path, budget);
  // A delete that definitely failed does not return here; the second look below settles it.
  if (co_await std::move(deleting) == FixedOpOutcome::indeterminate) {
    appLog(QStringLiteral("[handoff] stale fixed delete 结局不明 → "
                          "本次降级为双写(写已排在该删除之后,顺序由串行尾保证)"),
           LogLevel::warning);
    co_return false;
  }
  auto again = fixed_.fixedConfigExists(path, budget);
  const auto [stillThere, second] = co_await std::move(again);
  if (second == FixedOpOutcome::done && !stillThere) co_return true;
  appLog(QStringLiteral("[handoff] stale fixed config 仍存在/查不清 → 本次降级为双写以刷新它"),
         LogLevel::warning);
  co_return false;
}

// While nothing is staged, a lost owner is reported by HandoffOwnerLostException. Once a file has
// been written, the result is returned with a failure and the claim or path instead, because the
// caller needs these to clean up.
QCoro::Task<PreparedHandoff> HandoffChannel::prepareHandoff(qint64 authGen, SessionToken connection,
                                                            AttemptCheck isCurrent,
                                                            std::string yaml) {
  // The check is copied into ownerCheck and handed to the file operations, so it captures by value
  // and the channel must outlive them. An isCurrent that gives no value counts as current.
  HandoffChannel* self = this;
  auto passes = [self, authGen, isCurrent] {
    return self->isHandoffOwnerCurrent(authGen) && (!isCurrent || isCurrent().value_or(true));
  };
  auto gate = [&passes](const char* phase) {
    if (!passes()) throw HandoffOwnerLostException(QStringLiteral("prepare.") + phase);
  };
  gate("entry");
  // A proof from an earlier connection returns to untried, not to disabled, so the new connection
  // may still be tried.
  if (capability_ == HandoffState::capable && capableConnection_ != connection) {
    appLog(QStringLiteral("[handoff] connection generation changed → capable 失效,回 untried"));
    capability_ = HandoffState::untried;
    capableConnection_.reset();
    capableFormat_.reset();
  }
  auto resolving = side_->handoffFolder();
  const QString home = co_await std::move(resolving);
  const QString fixedPath = home + QStringLiteral("/config.yaml");
  gate("after-paths");

  PreparedHandoff out;
  out.connection = connection;
  out.authGen = authGen;
  // One budget starts here and covers the probe, the writes to the fixed file and the encryption.
  out.budget = Budget::fromNow(kApplyFixedBudget);
  auto probing = probeFixedSuppression(connection, fixedPath, out.budget);
  const bool suppress = co_await std::move(probing);
  gate("after-suppression-probe");
  const FixedOwnerCheck ownerCheck = passes;

  if (!suppress) {
    auto writing = fixed_.writeFixedConfig(fixedPath, yaml, out.budget.remaining(), ownerCheck);
    const FixedWriteResult r = co_await std::move(writing);
    // Whether the file was written is unknown, so neither a descriptor nor a second write follows.
    if (r.outcome == FixedOpOutcome::indeterminate) {
      out.failure = QStringLiteral("fixed-write-indeterminate");
      co_return out;
    }
    const int claim = r.outcome == FixedOpOutcome::done ? r.claim : 0;
    // The claim goes back with the failure so that the caller can delete what this attempt wrote.
    if (!passes()) {
      out.fixedClaim = claim;
      out.failure = QStringLiteral("owner-lost-indeterminate");
      co_return out;
    }
    // Returned without claim and descriptor, which handoffFailureReason reports as staged-nothing.
    if (claim == 0) {
      appLog(QStringLiteral("[handoff] 固定文件写入失败,本次不发描述符(交既有失败链处理)"),
             LogLevel::warning);
      co_return out;
    }
    out.fixedClaim = claim;
  }

  // Path of a carrier whose write failed. It is returned without a descriptor so that
  // removeOwnHandoffFile can still delete a partial file.
  std::optional<QString> carrier;
  bool legacy = capability_ == HandoffState::disabled;
  if (!legacy) {
    const milliseconds spent = out.budget.elapsed();
    // Encryption gets the smaller of its own cap and what is left of the shared budget. It is
    // skipped when the steps before it already used more than the admission window.
    const milliseconds cryptoBudget = std::min(out.budget.remaining(), kHandoffCryptoCap);
    // Counted in UTF-16 units because the size gate is stated in them: a Chinese character of
    // three bytes counts as one.
    const qsizetype length = utf16Length(yaml);
    if (spent > kHandoffAdmission || cryptoBudget.count() <= 0) {
      appLog(QStringLiteral("[handoff] 关键写耗时 %1(准入窗口 %2) → "
                            "本次跳过能力探测,只发 legacy(W8 额外开销归零)")
                 .arg(formatDuration(spent), formatDuration(kHandoffAdmission)),
             LogLevel::warning);
      legacy = true;
    } else if (length > kHandoffRawCodeUnits) {
      appLog(QStringLiteral("[handoff] 配置 %1 code units 已超原始尺寸闸 16777216 B → "
                            "本次跳过能力探测,只发 legacy(不启动后台加密:超时也停不下它)")
                 .arg(length),
             LogLevel::warning);
      legacy = true;
    } else {
      QElapsedTimer stopwatch;
      stopwatch.start();
      // Shared ownership, because the worker may still be reading the plaintext after the wait
      // below has timed out. yaml itself stays available for the fixed file.
      auto plaintext =
          std::make_shared<SecretBytes>(QByteArrayView(yaml.data(), qsizetype(yaml.size())));
      auto sealing = buildSealedPackOnWorker(plaintext);
      // A pack that arrives after the timeout has no other receiver, so it is wiped here.
      LateHandler<SealedPack> late = [](BudgetResult<SealedPack> end) {
        if (end.value) end.value->wipe();
      };
      auto raced = withBudget<SealedPack>(std::move(sealing), cryptoBudget, late);
      BudgetResult<SealedPack> sealed = co_await std::move(raced);
      // A timeout or an error closes the channel for good, while the size rejection further down
      // concerns this payload alone and leaves the state as it is.
      if (sealed.timedOut()) {
        disableHandoff(QStringLiteral("crypto_timeout"));
        appLog(QStringLiteral("[handoff] 加密超时(预算 %1,输入 %2 code units) → "
                              "本次只发 legacy,并关闭本进程余下的能力探测")
                   .arg(formatDuration(cryptoBudget))
                   .arg(length),
               LogLevel::warning);
        legacy = true;
      } else if (sealed.failed()) {
        disableHandoff(QStringLiteral("crypto_error"));
        appLog(QStringLiteral("[handoff] 加密失败 → 本次只发 legacy,并关闭本进程余下的能力探测: ") +
                   sealed.errorMessage,
               LogLevel::warning);
        legacy = true;
      } else if (sealed.value->rejection) {
        appLog(QStringLiteral("[handoff] 载荷被尺寸闸拒绝 → 本次只发 legacy(状态不变):") +
                   *sealed.value->rejection,
               LogLevel::warning);
        legacy = true;
      } else if (!passes()) {
        // Another attempt took over during the encryption, so the pack is wiped and no carrier is
        // written.
        sealed.value->wipe();
        legacy = true;
      } else {
        SealedPack pack = std::move(*sealed.value);
        // The carrier write gets what the encryption left over: of 800 ms with 300 ms used, 500 ms
        // remain. With nothing left the channel is disabled, as after a timeout.
        const milliseconds writeBudget = cryptoBudget - milliseconds(stopwatch.elapsed());
        if (writeBudget.count() <= 0) {
          pack.wipe();
          disableHandoff(QStringLiteral("crypto_budget_exhausted"));
          appLog(QStringLiteral("[handoff] 加密用尽探测预算(耗时 %1)→ "
                                "本次只发 legacy,并关闭本进程余下的能力探测")
                     .arg(formatDurationMs(stopwatch.elapsed())),
                 LogLevel::warning);
          legacy = true;
        } else {
          HandoffDescriptor descriptor;
          descriptor.name = newHandoffName();
          descriptor.session = sessionId();
          // Advanced before the write, so a carrier that fails to be written still uses up a
          // number and no two descriptors of this channel share one.
          descriptor.gen = ++descriptorGen_;
          descriptor.key = pack.keyText;
          const QString path = home + u'/' + descriptor.name;
          if (!passes()) {
            pack.wipe();
            legacy = true;
          } else {
            // The sweep must not take a carrier that is about to be handed over.
            side_->registerLiveHandoff(path);
            auto writing = side_->writeHandoffCarrier(path, pack.cipher, writeBudget);
            const bool ok = co_await std::move(writing);
            // The cipher text is needed until the write has ended; wiping here covers all three
            // ways out below.
            pack.wipe();
            // The carrier may already be on disk, so its path is returned for removal, but no
            // descriptor is.
            if (!passes()) {
              out.handoffPath = path;
              out.failure = QStringLiteral("owner-lost-indeterminate");
              co_return out;
            }
            if (ok) {
              appLog(QStringLiteral("[handoff] send %1 path=%2").arg(descriptor.describe(), path));
              // The descriptor is set only after the write succeeded, so the core is not pointed
              // at an unfinished carrier. A claim from the earlier fixed write, if there is one,
              // travels along.
              out.descriptor = std::move(descriptor);
              out.handoffPath = path;
              co_return out;
            }
            appLog(QStringLiteral("[handoff] write failed → legacy this apply"), LogLevel::warning);
            carrier = path;
            legacy = true;
          }
        }
      }
    }
  }
  Q_UNUSED(legacy);
  out.handoffPath = carrier;
  // Reached when no carrier will be sent. If the fixed file was skipped before, it is written now
  // with the rest of the budget; if a claim exists, the file is already there.
  if (out.fixedClaim == 0) {
    auto writing = fixed_.writeFixedConfigWithin(out.budget, fixedPath, ownerCheck, yaml);
    const FixedWriteResult r = co_await std::move(writing);
    if (r.outcome == FixedOpOutcome::indeterminate) {
      out.failure = QStringLiteral("fixed-write-indeterminate");
      co_return out;
    }
    // A failed write leaves the claim at 0, and the result then counts as staged-nothing.
    if (r.outcome == FixedOpOutcome::done) out.fixedClaim = r.claim;
  }
  co_return out;
}

// The descriptor is added under "handoff" or left out entirely, and a selected map that is not an
// object is sent as an empty one. The guard and the expected token are passed on to the call.
QCoro::Task<QString> HandoffChannel::sendSetupConfig(std::weak_ptr<CoreConnection> link,
                                                     SetupSelection selection,
                                                     std::optional<HandoffDescriptor> descriptor,
                                                     std::function<bool()> guard,
                                                     std::optional<SessionToken> expected) {
  Json data = Json::object();
  data["selected-map"] = selection.selectedMap.is_object() ? selection.selectedMap : Json::object();
  data["test-url"] = selection.testUrl.toStdString();
  if (descriptor) data["handoff"] = descriptor->toJson();
  data["select-floor"] =
      Json{{"sid", selection.floorSid.toStdString()}, {"seq", selection.floorSeq}};
  CoreInvokeOptions options;
  options.timeout = kSetupConfigWait;
  options.guard = std::move(guard);
  options.expectedSessionToken = std::move(expected);
  // The request travels as one text holding the JSON, not as a nested object.
  auto invoking = invokeCoreAction(std::move(link), CoreAction::setupConfig, Json(data.dump()),
                                   std::move(options));
  const std::optional<CoreAnswer> answer = co_await std::move(invoking);
  // No answer must not turn into an empty text, since without a descriptor classifyCoreReply takes
  // that for success.
  if (!answer)
    throw CoreTimeoutError(
        QStringLiteral("setupConfig IPC null/timeout — likely core hung or socket race"),
        kSetupConfigWait);
  co_return answerText(answer);
}

// Without a descriptor an empty answer means success and any other text is an error, and the
// capability state is not touched. With one, the known markers are compared first; superseded and
// legacy-required also leave the state unchanged.
HandoffReply HandoffChannel::classifyCoreReply(const QString& answer,
                                               const PreparedHandoff& prepared,
                                               const SessionToken& current) {
  if (!prepared.descriptor)
    return answer.isEmpty() ? HandoffReply::markerAbsent : HandoffReply::error;
  const QString described = prepared.descriptor->describe();
  if (answer == QLatin1String(kHandoffSuperseded)) {
    appLog(QStringLiteral("[handoff] superseded %1 —— 更新的一次已经赢了,本次不做任何提升")
               .arg(described));
    return HandoffReply::superseded;
  }
  if (answer == QLatin1String(kHandoffLegacyRequired)) {
    appLog(QStringLiteral("[handoff] legacy-required %1 —— 信封层失败且盘上无固定文件;"
                          "本次补写固定文件后以 legacy 重发一次(**不熄灭本进程加密能力**)")
               .arg(described),
           LogLevel::warning);
    return HandoffReply::legacyRequired;
  }
  if (answer == QLatin1String(kHandoffConsumed)) {
    // The reply counts as consumed in all three branches; they differ only in whether the
    // connection is promoted to capable. A disabled channel stays disabled, and a proof earned on
    // an old connection is not credited to the present one.
    if (capability_ == HandoffState::disabled) {
      appLog(QStringLiteral("[handoff] consumed 但本进程已 disabled → 保持 disabled(不回升)"),
             LogLevel::warning);
    } else if (!prepared.connection || prepared.connection != current) {
      appLog(QStringLiteral("[handoff] consumed 但连接已换代/无代际身份 → 保持 untried"),
             LogLevel::warning);
    } else {
      capability_ = HandoffState::capable;
      capableConnection_ = current;
      capableFormat_ = kFormat;
      appLog(QStringLiteral("[handoff] capable %1").arg(described));
    }
    return HandoffReply::consumed;
  }
  // The core answered without acknowledging the descriptor, so the encrypted channel is given up.
  // readHandoffTake still counts this answer as a configuration taken.
  if (answer.isEmpty()) {
    disableHandoff(QStringLiteral("marker_absent"));
    return HandoffReply::markerAbsent;
  }
  const bool sameConnection = prepared.connection && prepared.connection == current;
  // A connection that already proved the capability, or one whose core
  // declared it, failed on the content: keep the channel on.
  if (sameConnection && (isCapableFor(current) || handoffCapabilityVerdict(current).usable)) {
    appLog(QStringLiteral("[handoff] core 回 error —— 桌面已探测到 handoff 能力(caps),"
                          "这只可能是内容层失败:**不熄灭**能力,等新内容自愈"
                          "(熄灭只会把此后每次 apply 都推回明文腿)"),
           LogLevel::warning);
  } else {
    disableHandoff(QStringLiteral("error"));
  }
  return HandoffReply::error;
}

// The consumed marker counts only when a descriptor was sent. An empty answer gives notConsumed
// but tookConfig = true; any other text without that marker gives false for both.
HandoffTake HandoffChannel::readHandoffTake(const QString& answer,
                                            const PreparedHandoff& prepared) {
  HandoffTake take;
  take.consumption = prepared.descriptor && answer == QLatin1String(kHandoffConsumed)
                         ? HandoffConsumption::consumed
                         : HandoffConsumption::notConsumed;
  take.tookConfig = take.consumption == HandoffConsumption::consumed || answer.isEmpty();
  return take;
}

// Starts both deletions without waiting for them. The preparation is copied into the coroutine,
// which therefore does not depend on the caller's object.
void HandoffChannel::abandonPreparedHandoff(const PreparedHandoff& prepared, QString note) {
  fixed_.deleteFixedByClaimInBackground(prepared.fixedClaim, note + QStringLiteral(" 后"));
  auto removing = logBackground(removeOwnHandoffFile(prepared),
                                QStringLiteral("[handoff] %1 后清理 handoff 失败:").arg(note));
  Q_UNUSED(removing);
}

QCoro::Task<> HandoffChannel::removeOwnHandoffFile(PreparedHandoff prepared) {
  if (!prepared.handoffPath) co_return;
  HandoffFileSide* side = side_;
  // Ends the protection that registerLiveHandoff gave the carrier before deleting it, so if the
  // delete fails the sweep is no longer kept from it.
  side->forgetLiveHandoff(*prepared.handoffPath);
  const SharedTask<void> deleting =
      side->deleteBestEffort(*prepared.handoffPath, QStringLiteral("own-handoff"));
  co_await deleting;
}

// Stages the plain file for a resend and returns a preparation for it. It throws when the owner is
// lost, when the outcome is unknown or when the write failed; in the last two cases restoreSaved
// runs first.
QCoro::Task<PreparedHandoff> HandoffChannel::fallBackToFixedFile(
    PreparedHandoff prepared, FixedOwnerCheck owner, std::string yaml, QString gate,
    std::function<void()> restoreSaved) {
  // Starts out as done with the existing claim, so a fixed file written by the preparation is
  // reused. The path is resolved even then, because the exceptions below carry it.
  FixedWriteResult result{prepared.fixedClaim, FixedOpOutcome::done};
  QString fixedPath;
  FixedConfigFile* fixed = &fixed_;
  {
    auto resolving = fixed->resolveFixedConfigPath();
    auto raced = withBudget<QString>(std::move(resolving), kFallbackFixedLimit);
    const BudgetResult<QString> path = co_await std::move(raced);
    if (path.timedOut()) {
      appLog(QStringLiteral("[handoff] fallback 固定路径解析超时(%1)→ indeterminate")
                 .arg(formatDuration(kFallbackFixedLimit)),
             LogLevel::warning);
      // The path stays empty here, and the exception for the unknown outcome carries it that way.
      result = {0, FixedOpOutcome::indeterminate};
    } else {
      path.rethrowIfFailed();
      fixedPath = *path.value;
      if (prepared.fixedClaim == 0) {
        if (owner && !owner())
          throw HandoffOwnerLostException(QStringLiteral("legacy-fallback.before-write"));
        auto writing = fixed->writeFixedConfigWithin(prepared.budget, fixedPath, owner, yaml,
                                                     kFallbackFixedLimit);
        result = co_await std::move(writing);
      }
    }
  }
  // Checked before restoreSaved can run, so an attempt that has lost its ownership does not put
  // back saved state over its successor's.
  if (owner && !owner()) throw HandoffOwnerLostException(QStringLiteral("legacy-fallback.") + gate);
  if (result.outcome == FixedOpOutcome::indeterminate) {
    if (restoreSaved) restoreSaved();
    throw HandoffStagingTimeoutException(gate + QStringLiteral("-fallback-indeterminate"),
                                         fixedPath);
  }
  if (result.outcome == FixedOpOutcome::failed) {
    if (restoreSaved) restoreSaved();
    throw HandoffNoUsableSourceException(gate + QStringLiteral("-fallback-failed"), fixedPath);
  }
  // Carries no descriptor and no carrier path: the resend is a plain one, and the carrier has to
  // be removed through the preparation passed in.
  PreparedHandoff out;
  out.connection = prepared.connection;
  out.budget = prepared.budget;
  out.authGen = prepared.authGen;
  out.fixedClaim = result.claim;
  co_return out;
}

}  // namespace quorvex

/*
 * Runs applies one at a time, from the lock to the final receipt. runApply waits for the lock,
 * reads the stored profile, fetches the subscription once if the file is missing, and passes the
 * run to setupConfig through two guarding layers. The shared ApplyRun carries token, receipt and
 * transient failure between these steps. Sequence, generation and lease checks after the awaits
 * stop a run whose user, session or start-up attempt has changed. Cleanup precedes the release of
 * the lock, and deferred restarts are awaited after it. Group and provider refreshes go through a
 * lane of their own.
 */
#include "config_build/apply_pipeline.h"

#include <QElapsedTimer>

#include "config_build/apply_dispatch.h"
#include "config_build/handoff_channel.h"
#include "core/core_calls.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/debounce.h"
#include "foundation/files/local_storage_failure_tracker.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/secure_profile_store.h"

namespace quorvex {

// Declared ahead because runSetupConfigStep calls it. Its receipt is stored in the run; what it
// throws is sorted there into transient and other failures.
QCoro::Task<ConfigApplyReceipt> setupConfig(ApplyPipeline* self, std::shared_ptr<ApplyRun> run);

namespace {

constexpr std::chrono::milliseconds kDebouncedApplyDelay{600};

// The apply's own lines never fail it.
void guardedLog(const QString& text, LogLevel level = LogLevel::info) {
  try {
    appLog(text, level);
  } catch (...) {
  }
}

}  // namespace

// The two-string arg call fills %1 and %2 in one pass, then the chained calls take the lowest
// markers left, %3 and %4. A run without a profile reads "profile=null, authGen=2, seq=5,
// reason=unauthenticated)" at its end.
QString ConfigApplyReceipt::text() const {
  QString out = QStringLiteral("ConfigApplyReceipt(%1, profile=%2, authGen=%3, seq=%4")
                    .arg(memberName(outcome),
                         profileId ? QString::number(*profileId) : QStringLiteral("null"))
                    .arg(authGen)
                    .arg(seq);
  if (reason) out += QStringLiteral(", reason=") + *reason;
  return out + u')';
}

// A superseded run reads as applied, so an observer cannot tell the two apart by the observation
// alone; dispatchApply passes the receipt's reason along with it.
ApplyObservation observationOf(const ConfigApplyReceipt& receipt) {
  switch (receipt.outcome) {
    case ConfigApplyOutcome::appliedHandoff:
    case ConfigApplyOutcome::appliedLegacy:
    case ConfigApplyOutcome::superseded:
      return ApplyObservation::applied;
    case ConfigApplyOutcome::indeterminate:
      return ApplyObservation::indeterminate;
    case ConfigApplyOutcome::notApplied:
      break;
  }
  return ApplyObservation::notApplied;
}

void publishOmittedLocalRulesNotice(const ApplyHost& host, std::vector<std::string> lines,
                                    qint64 authOwner, std::optional<qint64> profileId) {
  // An empty list still publishes, as none, so that the notice of an earlier apply is replaced.
  if (lines.empty()) {
    host.publishOmittedRules(std::nullopt);
    return;
  }
  host.publishOmittedRules(OmittedRulesNotice{std::move(lines), authOwner, profileId});
}

ApplyPipeline::ApplyPipeline(AppContext& context) : context_(context) {}

// Compares the setup state the host would give now with the last one recorded. Without a current
// profile the answer is false, so an unforced apply then ends as need-setup-false before it
// reaches the no-profile check.
bool ApplyPipeline::isSetupNeeded() const {
  const std::optional<qint64> id = host_->currentProfileId();
  if (!id) return false;
  return needsSetup(setupStateFor(*host_, id), lastSetupState_);
}

// Accepts a restart while an apply holds the lock and still takes restarts. None means the task
// was not started and the caller has to act by itself. The shared task goes both to the caller and
// into the list that runApply awaits after releasing the lock.
std::optional<SharedTask<std::optional<ConfigApplyReceipt>>> ApplyPipeline::registerRestartHandoff(
    RestartStart start) {
  if (!lock_ || !restartOwnerOpen_) return std::nullopt;
  SharedTask<std::optional<ConfigApplyReceipt>> task = start();
  restarts_.push_back(task);
  return task;
}

void ApplyPipeline::scheduleDebouncedApply(bool force) {
  AppContext* context = &context_;
  // The callback looks the pipeline up when it fires and captures the context, not this object.
  // All calls use one key, so they share one pending slot in the debouncer.
  context_.service<KeyedDebouncer>().call(
      QStringLiteral("applyProfile"),
      [context, force] {
        ApplyOptions options;
        options.force = force;
        options.silence = true;
        auto applying = context->service<ApplyPipeline>().applyProfile(options);
        // Nobody awaits this apply, so the wrapper takes the task by value and logs its failure.
        // QCoro tasks start at once and run on after the Task object is gone, which is why the
        // local may be dropped.
        auto detached = [](QCoro::Task<ConfigApplyReceipt> t) -> QCoro::Task<> {
          try {
            co_await std::move(t);
          } catch (...) {
            appLog(QStringLiteral("[apply] debounced apply failed: ") +
                       describeException(std::current_exception()),
                   LogLevel::warning);
          }
        }(std::move(applying));
        Q_UNUSED(detached);
      },
      kDebouncedApplyDelay);
}

// Runs `body` with the page's loading hooks; a failure is logged, shown as
// its notice (or its text) and rethrown only on request.
QCoro::Task<bool> runApplyGuarded(std::shared_ptr<const ApplyHost> host, QCoro::Task<> body,
                                  bool withPage, NoticeMode mode, bool rethrow,
                                  std::function<void()> retry) {
  if (withPage) host->pageLoadingBegin();
  std::exception_ptr failure;
  try {
    co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    guardedLog(QStringLiteral(" ===> ") + describeException(failure), LogLevel::warning);
    const ApplyFailureNotice notice = classifyApplyFailure(failure, mode);
    // The retry callable is handed over for notices marked as worth retrying; otherwise the host
    // gets an empty function and can offer no retry.
    if (notice.kind == ApplyNoticeVoice::speak)
      host->showNotice(notice.text, notice.retry ? retry : std::function<void()>());
  }
  if (withPage) host->pageLoadingEnd();
  if (failure && rethrow) std::rethrow_exception(failure);
  // Without rethrow, a swallowed failure shows up as false. runApply ignores this value and
  // notices the case by the absent receipt.
  co_return !failure;
}

// Refreshes groups, then providers. A groups failure is thrown when the apply awaits the refresh;
// in the background it is logged and the providers are skipped. A providers failure is logged in
// both cases and never fails the apply.
QCoro::Task<> runRefresh(std::shared_ptr<const ApplyHost> host, std::shared_ptr<ApplyRun> run,
                         CurrentCheck current, bool awaited) {
  QElapsedTimer watch;
  watch.start();
  guardedLog(QStringLiteral("[apply cid=%1] updateGroups start").arg(run->cid));
  try {
    auto updating = host->updateGroups(current);
    co_await std::move(updating);
  } catch (...) {
    if (awaited) throw;
    guardedLog(QStringLiteral("[apply cid=%1] updateGroups failed (background): %2")
                   .arg(run->cid, describeException(std::current_exception())),
               LogLevel::warning);
    co_return;
  }
  guardedLog(
      QStringLiteral("[apply cid=%1] updateGroups end in %2ms").arg(run->cid).arg(watch.elapsed()));
  watch.restart();
  try {
    // The groups update may have taken long enough for a newer apply, another account or another
    // profile to take over.
    if (!current()) {
      guardedLog(QStringLiteral("[ui-refresh] providers 已换主,跳过(不付这次 IPC)"),
                 LogLevel::warning);
    } else {
      auto providing = host->updateProviders(current);
      co_await std::move(providing);
    }
  } catch (...) {
    guardedLog(QStringLiteral("[apply cid=%1] updateProviders failed (non-critical, fail-open, "
                              "不触发 startup retry): %2")
                   .arg(run->cid, describeException(std::current_exception())),
               LogLevel::warning);
  }
  guardedLog(QStringLiteral("[apply cid=%1] updateProviders end in %2ms")
                 .arg(run->cid)
                 .arg(watch.elapsed()));
}

QCoro::Task<> runQueuedRefresh(ApplyPipeline* self, qint64 g, std::shared_ptr<const ApplyHost> host,
                               std::shared_ptr<ApplyRun> run, CurrentCheck current) {
  try {
    auto refreshing = runRefresh(host, run, current, false);
    co_await std::move(refreshing);
  } catch (...) {
  }
  // A newer refresh has raised the generation and owns the loading flag; clearing it here would
  // hide that refresh while it still runs.
  if (self->loadingGeneration() == g) host->setGroupsLoading(false);
}

// Either awaits the refresh inside the apply or queues it. Raising the generation first makes the
// currency check of every earlier refresh false, whichever way it was started.
QCoro::Task<> startRefreshAfterApply(ApplyPipeline* self, std::shared_ptr<ApplyRun> run) {
  std::shared_ptr<const ApplyHost> host = self->host_;
  const qint64 g = ++self->loadingGeneration_;
  // The refresh stays current while no later one was started and the account generation, the
  // profile and the start-up lease are those of this run.
  CurrentCheck current = [self, g, run, host] {
    return self->loadingGeneration_ == g && host->authGeneration() == run->authGen &&
           host->currentProfileId() == run->profileId && run->leaseCurrent();
  };
  if (run->options.awaitRefresh) {
    std::exception_ptr failure;
    try {
      auto refreshing = runRefresh(host, run, current, true);
      co_await std::move(refreshing);
    } catch (...) {
      failure = std::current_exception();
    }
    // The flag is cleared before the rethrow, so a failed refresh does not leave the groups
    // loading.
    if (self->loadingGeneration_ == g) host->setGroupsLoading(false);
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  host->setGroupsLoading(true);
  // There is one slot, and the newest refresh overwrites it. If refresh 5 is running when 6 and 7
  // arrive, 6 is dropped; 5 ends without touching the loading flag, then 7 runs and clears it.
  self->pendingRefresh_ = [self, g, host, run, current] {
    return runQueuedRefresh(self, g, host, run, current);
  };
  // The running drain loop finds the slot by itself. A second loop would let two refreshes run
  // side by side.
  if (self->refreshRunning_) co_return;
  self->refreshRunning_ = true;
  auto drain = [](ApplyPipeline* self) -> QCoro::Task<> {
    while (self->pendingRefresh_) {
      auto task = std::move(self->pendingRefresh_);
      // A moved-from std::function has an unspecified state, so the slot is emptied explicitly.
      // This must happen before the await, or a refresh queued meanwhile would be erased.
      self->pendingRefresh_ = nullptr;
      try {
        auto running = task();
        co_await std::move(running);
      } catch (...) {
        guardedLog(QStringLiteral("[ui-refresh] 车道任务抛出(fail-open): ") +
                       describeException(std::current_exception()),
                   LogLevel::warning);
      }
    }
    // Nothing suspends between the last look at the slot and this line, so a refresh queued from
    // the same thread cannot fall between them.
    self->refreshRunning_ = false;
  }(self);
  Q_UNUSED(drain);
}

// Calls setupConfig and, unless the receipt says superseded, starts the refresh. Outcomes such as
// notApplied and indeterminate refresh as well.
QCoro::Task<> runSetupConfigStep(ApplyPipeline* self, std::shared_ptr<ApplyRun> run) {
  QElapsedTimer watch;
  watch.start();
  guardedLog(QStringLiteral("[apply cid=%1] setupConfig start").arg(run->cid));
  std::exception_ptr failure;
  try {
    auto step = setupConfig(self, run);
    run->receipt = co_await std::move(step);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!isTransientConfigIo(failure)) std::rethrow_exception(failure);
    // Kept in the run and not thrown, so runApplyGuarded shows no notice for it. runApply hands it
    // to resolveTransient, which gives the one answer for this kind of failure.
    run->transient = failure;
    co_return;
  }
  guardedLog(
      QStringLiteral("[apply cid=%1] setupConfig end in %2ms").arg(run->cid).arg(watch.elapsed()));
  if (run->receipt->outcome == ConfigApplyOutcome::superseded) {
    guardedLog(QStringLiteral("[apply cid=%1] superseded —— 跳过 updateGroups/updateProviders")
                   .arg(run->cid),
               LogLevel::error);
    co_return;
  }
  auto refreshing = startRefreshAfterApply(self, run);
  co_await std::move(refreshing);
}

// Stands in for a finally block. The two steps are guarded separately, so a failed file cleanup
// still clears the preparing flag. The id is none when the run never tried to read a profile.
QCoro::Task<> cleanupAfterApply(SecureProfileStore* store, std::shared_ptr<const ApplyHost> host,
                                std::optional<qint64> id) {
  try {
    auto cleaning = store->cleanupTransientFiles(id);
    co_await std::move(cleaning);
  } catch (...) {
    guardedLog(QStringLiteral("[apply] cleanupTransientFiles failed in finally: ") +
                   describeException(std::current_exception()),
               LogLevel::warning);
  }
  try {
    host->setApplyPreparing(false);
  } catch (...) {
    guardedLog(QStringLiteral("[apply] preparing-flag clear failed in finally: ") +
                   describeException(std::current_exception()),
               LogLevel::warning);
  }
}

QCoro::Task<std::optional<CoreReadHandle>> readForApply(SecureProfileStore* store,
                                                        std::optional<qint64> id, qint64 stamp,
                                                        CurrentCheck owner,
                                                        std::optional<CoreCarrier> carrier) {
  auto preparing = store->prepareForCoreRead(id, stamp, owner, carrier);
  auto token = co_await std::move(preparing);
  // A token shows that reading works again, so the recorded failure of this site is resolved. An
  // empty token leaves the record as it is.
  if (token) localStorageFailureTracker().resolve(LocalStorageSite::prepareRead);
  co_return token;
}

// Every path that took the lock must pass cleanupAfterApply and release before it leaves. An
// answer set early means the remaining steps are skipped; a captured failure takes precedence over
// an answer.
QCoro::Task<ConfigApplyReceipt> runApply(ApplyPipeline* self, ApplyOptions options) {
  std::shared_ptr<const ApplyHost> host = self->host_;
  auto run = std::make_shared<ApplyRun>();
  run->options = options;
  // Checked before the lock, so a refused apply never waits. It still uses up a sequence number,
  // which keeps receipts distinct.
  if (host->refuseAfterFailedAttach(QStringLiteral("config apply"))) {
    run->seq = ++self->applySeq_;
    co_return ConfigApplyReceipt{ConfigApplyOutcome::notApplied, std::nullopt,
                                 host->authGeneration(), run->seq, QStringLiteral("attach-failed")};
  }
  // Taken before waiting for the lock: if the account changes during the wait, the owner check
  // fails and the configuration is not read for the new user under the old request.
  run->authGen = host->authGeneration();
  run->seq = ++self->applySeq_;
  // A caller's id is kept so that its log lines match. Otherwise a local one is made from the
  // counter in hexadecimal: count 26 gives "L1a".
  run->cid =
      options.cid ? *options.cid : QStringLiteral("L") + QString::number(++self->correlation_, 16);
  QElapsedTimer watch;
  watch.start();
  const QString tag = QStringLiteral("[apply cid=%1] ").arg(run->cid);
  guardedLog(tag + QStringLiteral("start force=%1 silence=%2 lockHeld=%3")
                       .arg(options.force ? "true" : "false", options.silence ? "true" : "false",
                            self->lock_ ? "true" : "false"));
  // A loop and not a single wait, because one release can wake several waiting applies. The first
  // to resume takes the lock and the others find it held again. Nothing suspends between the last
  // test and taking the lock below.
  while (self->lock_) {
    const SharedTask<void> held = self->lock_->task();
    co_await held;
  }
  Completer<void> lock;
  self->lock_ = lock;
  self->restartOwnerOpen_ = true;
  // Drops tasks left by a run that ended early, since such a run does not take the list.
  self->restarts_.clear();

  AppContext& context = self->context_;
  SecureProfileStore* store = &context.service<SecureProfileStore>();
  HandoffChannel* channel = &context.service<HandoffChannel>();
  // Read after the wait, so a queued apply works on the profile selected now and not on the one
  // selected when it was requested.
  run->profileId = host->currentProfileId();
  host->setApplyPreparing(true);
  const qint64 sessionGen = host->subscriptionSessionGeneration();
  bool readAttempted = false;
  auto make = [run](ConfigApplyOutcome outcome, const char* reason) {
    return ConfigApplyReceipt{outcome, run->profileId, run->authGen, run->seq,
                              QString::fromLatin1(reason)};
  };
  auto notice = [host, options](const QString& text) {
    if (options.noticeMode != NoticeMode::outerAll) host->showToast(text);
  };
  auto ownerCheck = [channel, run] {
    return channel->isHandoffOwnerCurrent(run->authGen) && run->leaseCurrent();
  };
  // Settles a transient I/O failure. A critical run rethrows it, leaving the retry to the caller.
  // Other runs show a toast unless the outer caller speaks, and answer indeterminate, because the
  // outcome is not known.
  auto resolveTransient = [run, host, tag](std::exception_ptr error, const char* leg) {
    const QString line =
        tag +
        QStringLiteral("准备配置 I/O 暂时无法结清(%1: %2)").arg(leg, describeException(error));
    if (run->options.critical) {
      guardedLog(
          line + QStringLiteral(
                     "—— **关键腿**,原样上抛让协调器 / 恢复器决定重试(绝不在这里吞成 receipt)"),
          LogLevel::error);
      std::rethrow_exception(error);
    }
    if (run->options.noticeMode != NoticeMode::outerAll) {
      // A toast that throws must not replace the receipt.
      try {
        host->showToast(localizedMessage(
            QStringLiteral("Could not read the line configuration; please try again later"),
            QStringLiteral("configLineReadFailed")));
      } catch (...) {
      }
    }
    guardedLog(line + QStringLiteral("—— 非关键腿结清为 indeterminate(结局不明,重试有意义)"),
               LogLevel::error);
    return ConfigApplyReceipt{ConfigApplyOutcome::indeterminate, run->profileId, run->authGen,
                              run->seq, QStringLiteral("transient-config-io-timeout")};
  };
  // The order matters: lock_ is emptied before the completer fires, because a waiter resumed by
  // the completion tests lock_ first. The local copy of the completer outlives the reset and makes
  // the completion possible.
  auto release = [self, lock, tag, &watch]() mutable {
    self->restartOwnerOpen_ = false;
    self->lock_.reset();
    lock.complete();
    guardedLog(tag + QStringLiteral("complete in %1ms").arg(watch.elapsed()));
  };
  std::optional<CoreCarrier> (*carrierOf)(AppContext&) = [](AppContext& c) {
    return c.service<CoreVaultLink>().currentCoreCarrier();
  };
  // Asks for the core carrier at every call, so the second read after a self-heal fetch uses the
  // carrier of that moment and not the one of the first read.
  auto readOnce = [store, ownerCheck, run, carrierOf, &context] {
    return readForApply(store, run->profileId, run->seq, ownerCheck, carrierOf(context));
  };

  std::optional<ConfigApplyReceipt> answer;
  std::exception_ptr failure;
  try {
    // The order of these checks decides the reason reported. The lease comes first, since the
    // start-up attempt may have been replaced during the wait. An unknown sign-in state goes on;
    // only a definite unauthenticated stops the run.
    if (!run->leaseCurrent()) {
      answer = make(ConfigApplyOutcome::superseded, "startup-attempt-superseded-after-lock");
    } else if (!options.force && !self->isSetupNeeded()) {
      answer = make(ConfigApplyOutcome::notApplied, "need-setup-false");
    } else if (host->authState() == AuthState::unauthenticated) {
      answer = make(ConfigApplyOutcome::notApplied, "unauthenticated");
    } else if (!run->profileId) {
      guardedLog(
          tag + QStringLiteral(
                    "没有选中的 profile —— 不下发配置(避免向内核推一份没有归属的配置,反直觉 #3)"),
          LogLevel::warning);
      answer = make(ConfigApplyOutcome::notApplied, "no-profile-selected");
    }
    if (!answer) {
      // From here on cleanup receives the profile id, even when the read fails.
      readAttempted = true;
      QElapsedTimer readWatch;
      readWatch.start();
      std::exception_ptr readError;
      try {
        auto reading = readOnce();
        run->token = co_await std::move(reading);
      } catch (...) {
        readError = std::current_exception();
      }
      guardedLog(tag + QStringLiteral("prepare_for_core_read end in %1ms path=%2")
                           .arg(readWatch.elapsed())
                           .arg(run->token ? QStringLiteral("ok") : QStringLiteral("null")));
      if (readError) {
        if (failedWith<HandoffOwnerLostException>(readError)) {
          guardedLog(tag + QStringLiteral("准备配置期间账号归属已变更(%1) → 本次不读、不写、不发送")
                               .arg(describeException(readError)),
                     LogLevel::warning);
          // Losing the owner can have two causes, because ownerCheck tests the account and the
          // lease together. A lease still current leaves the account as the cause.
          answer = run->leaseCurrent()
                       ? make(ConfigApplyOutcome::notApplied, "auth-owner-lost-before-read")
                       : make(ConfigApplyOutcome::superseded,
                              "startup-attempt-superseded-during-first-read");
        } else if (isTransientConfigIo(readError)) {
          answer = resolveTransient(readError, "first-read");
        } else if (failedWith<ProfileStoreStateError>(readError)) {
          notice(localizedMessage(
              QStringLiteral("The client's configuration is broken; please contact support"),
              QStringLiteral("configClientBroken")));
          answer = make(ConfigApplyOutcome::notApplied, "profile-unreadable");
        } else {
          notice(localizedMessage(
              QStringLiteral("Could not read the line configuration; please try again later"),
              QStringLiteral("configLineReadFailed")));
          std::rethrow_exception(readError);
        }
      }
    }
    // A successful read does not prove that the lease held until the read returned, so it is
    // tested again before the token is used.
    if (!answer && !run->leaseCurrent())
      answer = make(ConfigApplyOutcome::superseded, "startup-attempt-superseded-after-first-read");
    // An empty token without an error is treated as a missing profile file. The self-heal fetch
    // comes last, after the cases in which fetching would be pointless or would block.
    if (!answer && !run->token) {
      if (host->authState() == AuthState::unauthenticated) {
        answer = make(ConfigApplyOutcome::notApplied, "unauthenticated-mid-apply");
      } else if (options.critical) {
        guardedLog(
            tag + QStringLiteral("path=null on critical startup/recovery path (currentId=%1, .bin "
                                 "missing) — NOT self-fetching (would deadlock startup runner via "
                                 "restartStartup self-coalesce, C16-B); skip apply, let "
                                 "login-first/refresh fetch fresh config")
                      .arg(*run->profileId),
            LogLevel::warning);
        answer = make(ConfigApplyOutcome::notApplied, "bin-missing-critical-path");
      } else if (options.fromSubscriptionFetch) {
        guardedLog(
            tag + QStringLiteral(
                      "path=null 且本次 apply 由订阅 fetch 发起 —— 不自发 fetch(会 self-join "
                      "到正在等自己的那次刷新,`_fetchInFlight` 与 `_applyProfileLock` "
                      "将永不释放)。诚实早退,由调用方决定重试。currentId=%1")
                      .arg(*run->profileId),
            LogLevel::warning);
        answer = make(ConfigApplyOutcome::notApplied, "bin-missing-under-fetch");
      } else if (self->selfHeal_) {
        notice(localizedMessage(
            QStringLiteral("Could not update the line configuration; please sign in again"),
            QStringLiteral("configLineUpdateSignIn")));
        answer = make(ConfigApplyOutcome::notApplied, "bin-missing");
      } else {
        self->selfHeal_ = true;
        notice(localizedMessage(QStringLiteral("Updating the line configuration…"),
                                QStringLiteral("configLineUpdating")));
        std::optional<QString> fetchError;
        std::exception_ptr fetchFailure;
        try {
          auto fetching = host->fetchSubscription();
          fetchError = co_await std::move(fetching);
        } catch (...) {
          fetchFailure = std::current_exception();
        }
        // Cleared before the rethrow and before the result is looked at, so a failed fetch does
        // not stop a later apply from healing.
        self->selfHeal_ = false;
        if (fetchFailure) std::rethrow_exception(fetchFailure);
        if (fetchError) {
          notice(localizedMessage(
              QStringLiteral(
                  "Could not update the line configuration; check the network and try again"),
              QStringLiteral("configLineUpdateNetwork")));
          answer = make(ConfigApplyOutcome::notApplied, "auto-recover-in-flight");
        } else {
          // The file is read once more and there is no second fetch. A broken profile store has no
          // branch of its own here and is rethrown with the other errors.
          std::exception_ptr readError;
          try {
            auto reading = readOnce();
            run->token = co_await std::move(reading);
          } catch (...) {
            readError = std::current_exception();
          }
          if (readError) {
            if (failedWith<HandoffOwnerLostException>(readError)) {
              guardedLog(
                  tag + QStringLiteral("自愈重读期间账号归属已变更(%1) → 本次不读、不写、不发送")
                            .arg(describeException(readError)),
                  LogLevel::warning);
              answer = run->leaseCurrent()
                           ? make(ConfigApplyOutcome::notApplied, "auth-owner-lost-before-read")
                           : make(ConfigApplyOutcome::superseded,
                                  "startup-attempt-superseded-during-self-heal-read");
            } else if (isTransientConfigIo(readError)) {
              answer = resolveTransient(readError, "self-heal-reread");
            } else {
              std::rethrow_exception(readError);
            }
          } else if (!run->leaseCurrent()) {
            answer = make(ConfigApplyOutcome::superseded,
                          "startup-attempt-superseded-after-self-heal-read");
          } else if (!run->token) {
            answer = make(ConfigApplyOutcome::notApplied, "self-fetch-no-readable-profile");
          } else {
            guardedLog(tag + QStringLiteral("自愈 fetch 成功,就地续跑本次 apply (profile=%1)")
                                 .arg(*run->profileId));
          }
        }
      }
    }
    // A new subscription session began while the profile was being read, so the token may belong
    // to the previous one. The run ends before the core is touched.
    if (!answer && host->subscriptionSessionGeneration() != sessionGen) {
      guardedLog(QStringLiteral("[apply] session generation changed mid-apply (entry=%1, now=%2); "
                                "skipping setupConfig")
                     .arg(sessionGen)
                     .arg(host->subscriptionSessionGeneration()),
                 LogLevel::warning);
      answer = make(ConfigApplyOutcome::notApplied, "session-generation-changed");
    }
    if (!answer && !run->leaseCurrent())
      answer =
          make(ConfigApplyOutcome::superseded, "startup-attempt-superseded-before-setup-config");
    if (!answer) {
      // A retry is a new forced, silent apply. It copies neither the cid nor the critical flag and
      // captures no state of this run, so it can be pressed long after this run has ended.
      ApplyOptions retryOptions;
      retryOptions.force = true;
      retryOptions.silence = true;
      AppContext* ctx = &context;
      std::function<void()> retry = [ctx, retryOptions] {
        auto again = ctx->service<ApplyPipeline>().applyProfile(retryOptions);
        // The user's tap has no one awaiting the result, so an exception ends here.
        auto detached = [](QCoro::Task<ConfigApplyReceipt> t) -> QCoro::Task<> {
          try {
            co_await std::move(t);
          } catch (...) {
          }
        }(std::move(again));
        Q_UNUSED(detached);
      };
      std::exception_ptr escaped;
      try {
        // QCoro starts a task at once, so the setup runs to its first suspension before the guard
        // calls the page hooks. An exception is held in the task and surfaces at the guard's
        // co_await.
        auto step = runSetupConfigStep(self, run);
        auto guarded = runApplyGuarded(host, std::move(step), !options.silence, options.noticeMode,
                                       options.rethrow, retry);
        co_await std::move(guarded);
      } catch (...) {
        escaped = std::current_exception();
      }
      if (escaped) {
        // With a transient failure stored, the escaped exception came from the layers around the
        // setup, such as a page hook. It is logged, and the transient failure decides the answer.
        if (!run->transient) std::rethrow_exception(escaped);
        guardedLog(tag +
                       QStringLiteral(
                           "loading finalizer failed while preserving TransientConfigIoTimeout: ") +
                       describeException(escaped),
                   LogLevel::warning);
      }
      if (run->transient) answer = resolveTransient(run->transient, "setup-config-read");
      if (!answer && !run->leaseCurrent())
        answer =
            make(ConfigApplyOutcome::superseded, "startup-attempt-superseded-after-setup-config");
      // Too late to skip anything, as the setup has already run. The receipt is kept and the
      // change is just logged.
      if (!answer && host->subscriptionSessionGeneration() != sessionGen)
        guardedLog(QStringLiteral(
                       "[apply] session generation changed during setupConfig (entry=%1, now=%2); "
                       "next apply will overwrite")
                       .arg(sessionGen)
                       .arg(host->subscriptionSessionGeneration()),
                   LogLevel::warning);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs on success and on failure, and while the lock is held, so the next apply cannot begin its
  // read during the removal of transient files.
  auto cleaning = cleanupAfterApply(store, host, readAttempted ? run->profileId : std::nullopt);
  co_await std::move(cleaning);
  if (failure || answer) {
    release();
    // Comes after the release; a throw before it would leave later applies waiting for good.
    if (failure) std::rethrow_exception(failure);
    co_return *answer;
  }
  // Success path: the deferred restarts are taken before the lock goes.
  std::vector<SharedTask<std::optional<ConfigApplyReceipt>>> restarts = std::move(self->restarts_);
  self->restarts_.clear();
  // Released before the restarts are awaited, because they wait behind this lock. No suspension
  // lies between taking the list and closing registration, so no restart is lost.
  release();
  if (!restarts.empty()) {
    guardedLog(tag + QStringLiteral("awaiting %1 restart handoff(s) (critical=%2)")
                         .arg(restarts.size())
                         .arg(options.critical ? "true" : "false"));
    auto settling =
        settleRestartHandoffs(std::move(restarts), options.critical, [tag](const QString& e) {
          guardedLog(
              tag + QStringLiteral("non-critical restart handoff failed/timeout (fail-open): ") + e,
              LogLevel::warning);
        });
    const std::optional<ConfigApplyReceipt> settled = co_await std::move(settling);
    guardedLog(tag + QStringLiteral("restart handoff(s) settled receipt=%1")
                         .arg(settled ? memberName(settled->outcome)
                                      : QStringLiteral("unknown(start-path)")));
    if (!run->leaseCurrent())
      co_return make(ConfigApplyOutcome::superseded,
                     "startup-attempt-superseded-after-restart-handoff");
    // The restart came after this run's setup, so its receipt replaces the run's own. Without one
    // the outcome is indeterminate, even if the setup reported an applied configuration.
    if (settled) co_return *settled;
    co_return make(ConfigApplyOutcome::indeterminate, "restart-handoff-via-start-path");
  }
  // The success is recorded when the receipt still belongs to the current account and lease. A
  // receipt of generation 3 that arrives when the host is at 4 is returned to the caller but not
  // recorded.
  if (run->receipt &&
      (run->receipt->outcome == ConfigApplyOutcome::appliedHandoff ||
       run->receipt->outcome == ConfigApplyOutcome::appliedLegacy) &&
      run->leaseCurrent() && run->receipt->authGen == host->authGeneration())
    host->recordSuccessfulApply(run->receipt->outcome);
  if (run->receipt) co_return *run->receipt;
  // Reached when the guard swallowed a failure with rethrow unset and the setup left no receipt.
  co_return make(ConfigApplyOutcome::indeterminate, "loading-run-swallowed");
}

QCoro::Task<ConfigApplyReceipt> ApplyPipeline::applyProfile(ApplyOptions options) {
  return runApply(this, std::move(options));
}

// Shortcut for callers without a pipeline at hand; it uses the one of the current application
// context and so shares its lock.
QCoro::Task<ConfigApplyReceipt> applyProfile(ApplyOptions options) {
  return AppContext::current().service<ApplyPipeline>().applyProfile(std::move(options));
}

}  // namespace quorvex

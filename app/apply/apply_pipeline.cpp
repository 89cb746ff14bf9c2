/*
 * Takes a request to configure the core through to a receipt, one request at a time. applyProfile
 * starts runApply, which waits for the lock, fills a shared ApplyFlow and walks kApplySteps until
 * a step answers or the table ends. Cleanup follows while the lock is still held; after that the
 * lock is released and restarts deferred behind it are awaited. A setup that was not superseded
 * starts a refresh of groups and providers, either awaited by the apply or run in a background
 * lane that keeps just the newest request. Because the world can change during a wait, the code
 * compares values taken earlier (life token, account, session and loading generations, lease)
 * before acting on results.
 */
#include "apply/apply_pipeline.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include "apply/apply_dispatch.h"
#include "config_build/handoff_channel.h"
#include "core/core_calls.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/debounce.h"
#include "foundation/files/local_storage_failure_tracker.h"
#include "foundation/job_heap.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"
#include "secure_storage/vault/core_vault_link.h"
#include "secure_storage/vault/profile_files.h"
#include "secure_storage/vault/profile_store_errors.h"
#include "secure_storage/vault/secure_profile_store.h"
#include "state/app_controller.h"
#include "foundation/async/kept_copy.h"

namespace quorvex {

QCoro::Task<ConfigApplyReceipt> setupConfig(ApplyPipeline* self, std::shared_ptr<ApplyRun> run);

namespace {

constexpr std::chrono::milliseconds kDebouncedApplyDelay{600};

// The apply's own lines never fail it.
void guardedLog(const QString& text, LogLevel level = LogLevel::info) {
  // Callers log from inside catch blocks and between taking and releasing the apply lock. An
  // exception escaping from here would replace the failure being handled or skip the release.
  try {
    appLog(text, level);
  } catch (...) {
    // The logger itself failed: there is nowhere left to tell.
  }
}

}  // namespace

ApplyPipeline::ApplyPipeline(AppContext& context) : context_(context), neighbours_(context) {}

void ApplyPipeline::connectController(const std::shared_ptr<AppController>& controller) {
  neighbours_.connectController(controller);
  // The controller receives a plain pointer to this pipeline, so the pipeline has to outlive the
  // controller's use of it.
  if (controller) controller->setApplyRunner(this);
}

// Compares the setup state built from the current inputs with the one last stored through
// setLastSetupState. With no profile selected the answer is false, so an unforced apply without a
// profile ends as "need-setup-false" and does not reach the "no-profile-selected" check.
QCoro::Task<bool> ApplyPipeline::isSetupNeeded() {
  const std::optional<qint64> id = neighbours_.currentProfileId();
  if (!id) co_return false;
  auto gathering = neighbours_.gatherInput(id);
  const ApplyInput input = co_await std::move(gathering);
  co_return needsSetup(setupStateFor(input), lastSetupState_);
}

void ApplyPipeline::recordSuccessfulApply(const ConfigApplyReceipt& receipt) {
  for (const AppliedListener& listener : appliedListeners_) {
    // The try sits inside the loop so that one throwing listener neither silences those after it
    // nor turns a finished apply into a failure. A listener must not register another one while it
    // is being called, since that could reallocate the vector under this iteration.
    try {
      listener(receipt);
    } catch (...) {
      guardedLog(QStringLiteral("[apply] applied-receipt listener failed: ") +
                     describeException(std::current_exception()),
                 LogLevel::warning);
    }
  }
}

std::optional<SharedTask<std::optional<ConfigApplyReceipt>>> ApplyPipeline::registerRestartHandoff(
    RestartStart start) {
  // `start` is not called when this answers none, so the caller still has to perform the restart
  // itself. The window is open from the moment an apply takes the lock until its release; a task
  // registered inside it is awaited by that apply if its steps succeed.
  if (!lock_ || !restartOwnerOpen_) return std::nullopt;
  SharedTask<std::optional<ConfigApplyReceipt>> task = start();
  restarts_.push_back(task);
  return task;
}

void ApplyPipeline::scheduleDebouncedApply(bool force) {
  // The callback keeps the context and looks the pipeline up when it fires, instead of holding
  // `this` across the delay.
  AppContext* context = &context_;
  context_.service<KeyedDebouncer>().call(
      QStringLiteral("applyProfile"),
      [context, force] {
        ApplyOptions options;
        options.force = force;
        options.silence = true;
        auto applying = context->require<ApplyPipeline>().applyProfile(options);
        // The task is passed as a parameter because the coroutine frame keeps its parameters,
        // whereas captures would die with this temporary lambda at the first suspension. Nobody
        // awaits the result, so the catch is the last place where a failure can be seen.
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
QCoro::Task<bool> runApplyGuarded(const ApplyNeighbours* n, QCoro::Task<> body,
                                  bool withPage, NoticeMode mode, bool rethrow) {
  if (withPage) n->pageLoadingBegin();
  // Taken before the wait because `n` belongs to the pipeline and may be gone when the body
  // finishes.
  const std::weak_ptr<bool> life = n->lifeToken();
  std::exception_ptr failure;
  try {
    co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  // With the pipeline gone, the answer is false even if the body succeeded, and a failure is
  // neither shown nor rethrown, whatever `rethrow` says.
  if (life.expired()) co_return false;
  if (failure) {
    guardedLog(QStringLiteral(" ===> ") + describeException(failure), LogLevel::warning);
    const ApplyFailureNotice notice = classifyApplyFailure(failure, mode);
    if (notice.kind == ApplyNoticeVoice::speak)
      n->showNotice(notice.text, notice.retry);
  }
  // Loading ends before the rethrow, so a caller that asked for the exception does not leave the
  // page in its loading state.
  if (withPage) n->pageLoadingEnd();
  if (failure && rethrow) std::rethrow_exception(failure);
  co_return !failure;
}

// Refreshes groups first, then providers. A groups failure ends the refresh: it reaches the caller
// when `awaited` is true and is logged otherwise. A providers failure is logged in both modes and
// does not fail the apply.
QCoro::Task<> runRefresh(const ApplyNeighbours* n, std::shared_ptr<ApplyRun> run,
                         CurrentCheck current, bool awaited) {
  QElapsedTimer watch;
  watch.start();
  guardedLog(QStringLiteral("[apply cid=%1] updateGroups start").arg(run->cid));
  try {
    auto updating = n->updateGroups(current);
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
  // Restarted so that the providers line reports its own duration. If groups took 300 ms and
  // providers 50 ms, the log shows 300 and 50, not 300 and 350.
  watch.restart();
  try {
    // Asked again because the groups update may have waited long enough for another apply, account
    // or profile to take over. The check tests the life token first, so `n` is not touched after
    // the pipeline has gone.
    if (!current()) {
      guardedLog(QStringLiteral("[ui-refresh] providers 已换主,跳过(不付这次 IPC)"),
                 LogLevel::warning);
    } else {
      auto providing = n->updateProviders(current);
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

QCoro::Task<> runQueuedRefresh(ApplyPipeline* self, qint64 g, const ApplyNeighbours* n,
                               std::shared_ptr<ApplyRun> run, CurrentCheck current) {
  const std::weak_ptr<bool> life = self->lifeToken();
  try {
    auto refreshing = runRefresh(n, run, current, false);
    co_await std::move(refreshing);
  } catch (...) {
    guardedLog(QStringLiteral("[apply] queued refresh failed: ") + describeException(std::current_exception()),
               LogLevel::warning);
  }
  // The loading flag belongs to the newest generation. If refresh 4 finishes after an apply has
  // moved the counter to 5, it leaves the flag alone, and refresh 5 clears it when done.
  if (!life.expired() && self->loadingGeneration() == g) n->setGroupsLoading(false);
}

// Detached: nothing holds the pipeline while a refresh waits.
QCoro::Task<> drainRefreshLane(ApplyPipeline* self) {
  const std::weak_ptr<bool> life = self->lifeToken();
  while (self->pendingRefresh_) {
    auto task = std::move(self->pendingRefresh_);
    // A moved-from std::function has an unspecified value, so the slot is emptied explicitly. It
    // must happen before the task runs, otherwise a request queued during the run would be wiped.
    self->pendingRefresh_ = nullptr;
    try {
      auto running = task();
      co_await std::move(running);
    } catch (...) {
      guardedLog(QStringLiteral("[ui-refresh] 车道任务抛出(fail-open): ") +
                     describeException(std::current_exception()),
                 LogLevel::warning);
    }
    // Tested before the loop condition, which reads the pipeline's own slot.
    if (life.expired()) co_return;
  }
  // There is no suspension between finding the slot empty and lowering this flag, so a request
  // cannot slip in between and be left without a drain.
  self->refreshRunning_ = false;
  // The groups of a large profile were read and replaced.
  job_heap::handBackFreedMemory();
}

// Starts the refresh that follows a setup. With awaitRefresh it runs directly and its groups
// failure reaches the caller; otherwise it is placed in the lane and this returns without waiting
// for it to finish.
QCoro::Task<> startRefreshAfterApply(ApplyPipeline* self, std::shared_ptr<ApplyRun> run) {
  const ApplyNeighbours* n = &self->neighbours_;
  // Raising the counter makes the checks of earlier refreshes false, so a slow one stops counting
  // as current as soon as this one begins.
  const qint64 g = ++self->loadingGeneration_;
  const std::weak_ptr<bool> life = self->lifeToken();
  // The life token has to come first, because the later terms go through `self` and `n`. The rest
  // ties the refresh to the same generation, account, profile and lease as the apply that caused
  // it; a change in one of them is enough to make it stale.
  CurrentCheck current = [self, g, run, n, life] {
    return !life.expired() && self->loadingGeneration_ == g &&
           n->authGeneration() == run->authGen && n->currentProfileId() == run->profileId &&
           run->leaseCurrent();
  };
  if (run->options.awaitRefresh) {
    std::exception_ptr failure;
    try {
      auto refreshing = runRefresh(n, run, current, true);
      co_await std::move(refreshing);
    } catch (...) {
      failure = std::current_exception();
    }
    // Cleared although this branch did not set it. An earlier background refresh may have raised
    // the flag, and the counter increase above means it will no longer lower it.
    if (!life.expired() && self->loadingGeneration_ == g) n->setGroupsLoading(false);
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  n->setGroupsLoading(true);
  self->pendingRefresh_ = [self, g, n, run, current] {
    return runQueuedRefresh(self, g, n, run, current);
  };
  // The running drain looks at the slot again after its present task, so the request just stored
  // is picked up without a second drain.
  if (self->refreshRunning_) co_return;
  // Set before the drain starts. QCoro tasks begin running when called, so a drain without a real
  // wait could finish inside that call and lower the flag; setting it afterwards would leave it
  // raised with nothing running.
  self->refreshRunning_ = true;
  auto drain = drainRefreshLane(self);
  Q_UNUSED(drain);
}

// Runs the setup, stores its receipt in the run and starts the refresh. The receipt is stored
// before the refresh, so a groups failure in an awaited refresh does not erase the outcome of the
// setup.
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
    // A transient failure is kept in the run and the step ends normally. The guarded runner
    // therefore shows no notice of its own, and setUpUnderGuard decides between rethrowing and an
    // indeterminate receipt.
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

QCoro::Task<> cleanupAfterApply(SecureProfileStore* store, const ApplyNeighbours* n,
                                std::optional<qint64> id) {
  // The two parts are guarded separately: a failing file cleanup must not leave the preparing flag
  // set, and neither may replace the result the apply already has.
  try {
    auto cleaning = store->cleanupTransientFiles(id);
    co_await std::move(cleaning);
  } catch (...) {
    guardedLog(QStringLiteral("[apply] cleanupTransientFiles failed in finally: ") +
                   describeException(std::current_exception()),
               LogLevel::warning);
  }
  try {
    n->setApplyPreparing(false);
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
  // The recorded storage failure is resolved on a real handle alone. A null result, which the
  // callers treat as a missing profile file, proves nothing about the storage.
  if (token) localStorageFailureTracker().resolve(LocalStorageSite::prepareRead);
  co_return token;
}

namespace {

using Answer = std::optional<ConfigApplyReceipt>;

// One apply on its way through the steps of runApply: its working values
// and the helpers every step shares.
struct ApplyFlow {
  ApplyPipeline* self = nullptr;
  std::weak_ptr<bool> life;  // the pipeline's; none of the pointers here outlive it
  const ApplyNeighbours* n = nullptr;
  std::shared_ptr<ApplyRun> run;
  AppContext* context = nullptr;
  SecureProfileStore* store = nullptr;
  HandoffChannel* channel = nullptr;
  QString tag;
  qint64 sessionGen = 0;
  bool readAttempted = false;

  // Stamps the outcome with the profile, account generation and sequence number of this run, so a
  // receiver can tell which request it answers, as runApply does when it compares authGen before
  // telling listeners.
  ConfigApplyReceipt make(ConfigApplyOutcome outcome, const QString& reason) const {
    return ConfigApplyReceipt{outcome, run->profileId, run->authGen, run->seq, reason};
  }
  ConfigApplyReceipt notApplied(const char* reason) const {
    return make(ConfigApplyOutcome::notApplied, QString::fromLatin1(reason));
  }
  // The one "still current?" checkpoint: a superseded answer once the
  // start-up attempt that asked is no longer current.
  Answer checkpoint(const char* where) const {
    // An apply without a lease counts as current, so checkpoints stop just those that carry one. A
    // stale lease at "after-lock" gives the reason "startup-attempt-superseded-after-lock".
    if (run->leaseCurrent()) return std::nullopt;
    return make(ConfigApplyOutcome::superseded,
                QStringLiteral("startup-attempt-superseded-") + QString::fromLatin1(where));
  }
  void notice(const QString& text) const {
    if (run->options.noticeMode != NoticeMode::outerAll) n->showToast(text);
  }
  bool ownerCurrent() const {
    return channel->isHandoffOwnerCurrent(run->authGen) && run->leaseCurrent();
  }
  QCoro::Task<std::optional<CoreReadHandle>> readOnce() const {
    const std::shared_ptr<ApplyRun> r = run;
    HandoffChannel* c = channel;
    // Captures the run and the channel by value instead of `this`, so the check does not depend on
    // the flow object while the store holds it.
    CurrentCheck owner = [c, r] { return c->isHandoffOwnerCurrent(r->authGen) && r->leaseCurrent(); };
    return readForApply(store, run->profileId, run->seq, owner,
                        context->service<CoreVaultLink>().currentCoreCarrier());
  }
  // A transient configuration I/O failure: rethrown on a critical apply,
  // an indeterminate receipt otherwise.
  ConfigApplyReceipt resolveTransient(std::exception_ptr error, const char* leg) const {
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
      try {
        n->showToast(localizedMessage(
            QStringLiteral("Could not read the line configuration; please try again later"),
            QStringLiteral("configLineReadFailed")));
      } catch (...) {
        // Not being able to show the notice never changes the answer.
      }
    }
    guardedLog(line + QStringLiteral("—— 非关键腿结清为 indeterminate(结局不明,重试有意义)"),
               LogLevel::error);
    return make(ConfigApplyOutcome::indeterminate, QStringLiteral("transient-config-io-timeout"));
  }
  // The answer to a read that lost its account owner.
  ConfigApplyReceipt ownerLost(const std::exception_ptr& error, const QString& line,
                               const char* supersededWhere) const {
    guardedLog(tag + line.arg(describeException(error)), LogLevel::warning);
    // A stale lease takes precedence over the lost account: the start-up attempt is told it was
    // superseded, and "auth-owner-lost-before-read" is left for an apply whose lease still holds.
    if (auto stale = checkpoint(supersededWhere)) return *stale;
    return notApplied("auth-owner-lost-before-read");
  }
};

using FlowPtr = std::shared_ptr<ApplyFlow>;

// ---- the steps of one apply, in order; each answers to stop or none to go on ----

// Nothing is read for a superseded attempt, an unneeded setup, a signed-out
// user or no selected profile.
QCoro::Task<Answer> refuseBeforeReading(FlowPtr f) {
  // The wait for the lock can be long, so the lease is tested before other work. The later steps
  // dereference profileId without a test and rely on this step having refused an empty one.
  if (auto stale = f->checkpoint("after-lock")) co_return stale;
  if (!f->run->options.force) {
    auto checking = f->self->isSetupNeeded();
    if (!co_await std::move(checking)) co_return f->notApplied("need-setup-false");
  }
  if (f->n->authState() == AuthState::unauthenticated) co_return f->notApplied("unauthenticated");
  if (!f->run->profileId) {
    guardedLog(
        f->tag + QStringLiteral(
                     "没有选中的 profile —— 不下发配置(避免向内核推一份没有归属的配置,反直觉 #3)"),
        LogLevel::warning);
    co_return f->notApplied("no-profile-selected");
  }
  co_return std::nullopt;
}

// The profile prepared for the core's read.
QCoro::Task<Answer> readFirst(FlowPtr f) {
  // Set before the read starts, so that cleanup gets the profile id even when the read throws
  // halfway.
  f->readAttempted = true;
  QElapsedTimer readWatch;
  readWatch.start();
  std::exception_ptr readError;
  try {
    auto reading = f->readOnce();
    f->run->token = co_await std::move(reading);
  } catch (...) {
    readError = std::current_exception();
  }
  guardedLog(f->tag + QStringLiteral("prepare_for_core_read end in %1ms path=%2")
                          .arg(readWatch.elapsed())
                          .arg(f->run->token ? QStringLiteral("ok") : QStringLiteral("null")));
  // A null token without an exception is not a failure here. The step lets it pass and
  // healMissingProfile deals with it.
  if (!readError) co_return f->checkpoint("after-first-read");
  if (failedWith<HandoffOwnerLostException>(readError))
    co_return f->ownerLost(readError,
                           QStringLiteral("准备配置期间账号归属已变更(%1) → 本次不读、不写、不发送"),
                           "during-first-read");
  if (isTransientConfigIo(readError)) co_return f->resolveTransient(readError, "first-read");
  // An unreadable profile ends in a receipt, while the unknown errors below are rethrown after
  // their notice.
  if (failedWith<ProfileStoreStateError>(readError)) {
    f->notice(localizedMessage(
        QStringLiteral("The client's configuration is broken; please contact support"),
        QStringLiteral("configClientBroken")));
    co_return f->notApplied("profile-unreadable");
  }
  f->notice(localizedMessage(
      QStringLiteral("Could not read the line configuration; please try again later"),
      QStringLiteral("configLineReadFailed")));
  std::rethrow_exception(readError);
}

// The profile fetched again once, after which the read is retried.
QCoro::Task<Answer> fetchAndReadAgain(FlowPtr f) {
  ApplyPipeline* self = f->self;
  self->setSelfHealing(true);
  f->notice(localizedMessage(QStringLiteral("Updating the line configuration…"),
                             QStringLiteral("configLineUpdating")));
  std::optional<QString> fetchError;
  std::exception_ptr fetchFailure;
  try {
    auto fetching = f->n->fetchSubscription();
    fetchError = co_await std::move(fetching);
  } catch (...) {
    // Held instead of thrown on the spot, so the self-healing flag is lowered on the failing path
    // as well.
    fetchFailure = std::current_exception();
  }
  self->setSelfHealing(false);
  if (fetchFailure) std::rethrow_exception(fetchFailure);
  // The fetch can fail in two ways: by exception, which is passed on, or by returning an error
  // text, which becomes a notice and a notApplied receipt.
  if (fetchError) {
    f->notice(localizedMessage(
        QStringLiteral("Could not update the line configuration; check the network and try again"),
        QStringLiteral("configLineUpdateNetwork")));
    co_return f->notApplied("auto-recover-in-flight");
  }
  std::exception_ptr readError;
  try {
    auto reading = f->readOnce();
    f->run->token = co_await std::move(reading);
  } catch (...) {
    readError = std::current_exception();
  }
  if (readError) {
    if (failedWith<HandoffOwnerLostException>(readError))
      co_return f->ownerLost(
          readError, QStringLiteral("自愈重读期间账号归属已变更(%1) → 本次不读、不写、不发送"),
          "during-self-heal-read");
    if (isTransientConfigIo(readError)) co_return f->resolveTransient(readError, "self-heal-reread");
    std::rethrow_exception(readError);
  }
  if (auto stale = f->checkpoint("after-self-heal-read")) co_return stale;
  if (!f->run->token) co_return f->notApplied("self-fetch-no-readable-profile");
  guardedLog(f->tag + QStringLiteral("自愈 fetch 成功,就地续跑本次 apply (profile=%1)")
                          .arg(*f->run->profileId));
  co_return std::nullopt;
}

// A profile without a readable file: never fetched on the paths that would
// wait for themselves, fetched once otherwise.
QCoro::Task<Answer> healMissingProfile(FlowPtr f) {
  const std::shared_ptr<ApplyRun>& run = f->run;
  if (run->token) co_return std::nullopt;
  // Asked again because the user may have signed out during the read. It comes before the fetch,
  // which would otherwise be started for a signed-out session.
  if (f->n->authState() == AuthState::unauthenticated)
    co_return f->notApplied("unauthenticated-mid-apply");
  if (run->options.critical) {
    guardedLog(
        f->tag + QStringLiteral("path=null on critical startup/recovery path (currentId=%1, .bin "
                                "missing) — NOT self-fetching (would deadlock startup runner via "
                                "restartStartup self-coalesce, C16-B); skip apply, let "
                                "login-first/refresh fetch fresh config")
                     .arg(*run->profileId),
        LogLevel::warning);
    co_return f->notApplied("bin-missing-critical-path");
  }
  if (run->options.fromSubscriptionFetch) {
    guardedLog(
        f->tag + QStringLiteral(
                     "path=null 且本次 apply 由订阅 fetch 发起 —— 不自发 fetch(会 self-join "
                     "到正在等自己的那次刷新,`_fetchInFlight` 与 `_applyProfileLock` "
                     "将永不释放)。诚实早退,由调用方决定重试。currentId=%1")
                     .arg(*run->profileId),
        LogLevel::warning);
    co_return f->notApplied("bin-missing-under-fetch");
  }
  if (f->self->selfHealing()) {
    f->notice(localizedMessage(
        QStringLiteral("Could not update the line configuration; please sign in again"),
        QStringLiteral("configLineUpdateSignIn")));
    co_return f->notApplied("bin-missing");
  }
  auto healing = fetchAndReadAgain(f);
  co_return co_await std::move(healing);
}

// A subscription session that changed under the read makes this apply moot.
QCoro::Task<Answer> checkSessionGeneration(FlowPtr f) {
  // The entry value is taken just after the lock. If it was 7 and is 8 now, the profile read
  // belongs to an older session and the setup is skipped; when they match, the lease gets its last
  // test before the core is configured.
  const qint64 now = f->n->subscriptionSessionGeneration();
  if (now == f->sessionGen) co_return f->checkpoint("before-setup-config");
  guardedLog(QStringLiteral("[apply] session generation changed mid-apply (entry=%1, now=%2); "
                            "skipping setupConfig")
                 .arg(f->sessionGen)
                 .arg(now),
             LogLevel::warning);
  co_return f->notApplied("session-generation-changed");
}

// The setup itself, under the runner that tells the user what went wrong.
QCoro::Task<Answer> setUpUnderGuard(FlowPtr f) {
  // Joins the guarded run with the two failures it can leave behind: one that escaped as an
  // exception and a transient one stored in the run.
  const std::shared_ptr<ApplyRun>& run = f->run;
  const ApplyOptions& options = run->options;
  std::exception_ptr escaped;
  try {
    auto step = runSetupConfigStep(f->self, run);
    auto guarded = runApplyGuarded(f->n, std::move(step), !options.silence, options.noticeMode,
                                   options.rethrow);
    // The boolean answer is not needed. Without `rethrow` a failed setup has been logged and
    // swallowed here, the receipt stays empty, and runApply turns that into
    // "loading-run-swallowed".
    co_await std::move(guarded);
  } catch (...) {
    escaped = std::current_exception();
  }
  if (f->life.expired())
    co_return f->make(ConfigApplyOutcome::superseded, QStringLiteral("apply-pipeline-gone"));
  if (escaped) {
    // When both exist, the transient failure is the cause and the escaped one came from ending the
    // page's loading, so the first decides the answer and the second is just logged.
    if (!run->transient) std::rethrow_exception(escaped);
    guardedLog(f->tag +
                   QStringLiteral(
                       "loading finalizer failed while preserving TransientConfigIoTimeout: ") +
                   describeException(escaped),
               LogLevel::warning);
  }
  if (run->transient) co_return f->resolveTransient(run->transient, "setup-config-read");
  if (auto stale = f->checkpoint("after-setup-config")) co_return stale;
  const qint64 now = f->n->subscriptionSessionGeneration();
  // Unlike the check before the setup, a change here does not stop the apply, because the setup
  // has already run.
  if (now != f->sessionGen)
    guardedLog(QStringLiteral("[apply] session generation changed during setupConfig (entry=%1, "
                              "now=%2); next apply will overwrite")
                   .arg(f->sessionGen)
                   .arg(now),
               LogLevel::warning);
  co_return std::nullopt;
}

using ApplyStep = QCoro::Task<Answer> (*)(FlowPtr);
// The order carries dependencies: the read needs the profile id checked first, healing looks at
// the token the read left, and the session is compared after the possibly long read and fetch,
// directly before the setup.
constexpr ApplyStep kApplySteps[] = {refuseBeforeReading, readFirst, healMissingProfile,
                                     checkSessionGeneration, setUpUnderGuard};

}  // namespace

QString profileInputSignature(const QString& profilesFolder, qint64 id) {
  const QFileInfo bin(profileBinPath(profilesFolder, id));
  if (!bin.exists()) return {};
  // For profile 12 with a file of 4096 bytes changed at 1700000000000 ms this gives
  // "12:4096:1700000000000". The content itself is not read.
  return QStringLiteral("%1:%2:%3").arg(id).arg(bin.size()).arg(bin.lastModified().toMSecsSinceEpoch());
}

std::optional<SharedTask<ConfigApplyReceipt>> ApplyPipeline::runningApplyOf(qint64 id, const QString& input) const {
  // An empty signature is refused outright, so two callers that both found no file are not taken
  // for readers of the same text.
  if (!lock_ || !running_ || input.isEmpty() || running_->profileId != id || running_->input != input)
    return std::nullopt;
  return running_->receipt;
}

// The account generation and sequence number are fixed before the wait for the lock, the profile
// and session generation after it. A queued apply thus acts for the account that asked, but on the
// profile selected when its turn comes.
QCoro::Task<ConfigApplyReceipt> runApply(ApplyPipeline* self, ApplyOptions options,
                                         std::shared_ptr<Completer<ConfigApplyReceipt>> done) {
  const ApplyNeighbours* n = &self->neighbours_;
  auto run = std::make_shared<ApplyRun>();
  run->options = options;
  // This refusal takes a sequence number but not the lock, so it answers at once even while
  // another apply runs.
  if (n->refuseAfterFailedAttach(QStringLiteral("config apply"))) {
    run->seq = ++self->applySeq_;
    co_return ConfigApplyReceipt{ConfigApplyOutcome::notApplied, std::nullopt, n->authGeneration(),
                                 run->seq, QStringLiteral("attach-failed")};
  }
  run->authGen = n->authGeneration();
  run->seq = ++self->applySeq_;
  // Generated ids are the counter in hexadecimal after an L: the first is "L1", the 26th "L1a".
  run->cid =
      options.cid ? *options.cid : QStringLiteral("L") + QString::number(++self->correlation_, 16);
  QElapsedTimer watch;
  watch.start();
  const QString tag = QStringLiteral("[apply cid=%1] ").arg(run->cid);
  guardedLog(tag + QStringLiteral("start force=%1 silence=%2 lockHeld=%3")
                       .arg(options.force ? "true" : "false", options.silence ? "true" : "false",
                            self->lock_ ? "true" : "false"));
  // A loop, not a single wait: when several applies wait on one lock, the first to resume takes it
  // and the others find a new one. No suspension lies between leaving the loop and setting lock_,
  // so two cannot both take it.
  while (self->lock_) {
    const SharedTask<void> held = self->lock_->task();
    co_await held;
  }
  Completer<void> lock;
  self->lock_ = lock;
  self->restartOwnerOpen_ = true;
  // Drops tasks left by an earlier apply that ended without awaiting them.
  self->restarts_.clear();

  auto flow = std::make_shared<ApplyFlow>();
  flow->self = self;
  flow->life = self->lifeToken();
  flow->n = n;
  flow->run = run;
  flow->context = &self->context_;
  flow->store = &self->context_.service<SecureProfileStore>();
  flow->channel = &self->context_.service<HandoffChannel>();
  flow->tag = tag;
  run->profileId = n->currentProfileId();
  self->running_.reset();
  // An unforced apply is not offered for joining, since it may end with "need-setup-false" without
  // having applied the text.
  if (run->profileId && options.force) {
    // What this apply will read, for a dispatch of the same text to join.
    auto locating = profilesFolderPath();
    const QString folder = co_await std::move(locating);
    self->running_ = ApplyPipeline::RunningApply{run->seq, *run->profileId,
                                                 profileInputSignature(folder, *run->profileId), done->task()};
  }
  n->setApplyPreparing(true);
  flow->sessionGen = n->subscriptionSessionGeneration();
  auto release = [self, lock, tag, &watch, seq = run->seq]() mutable {
    self->restartOwnerOpen_ = false;
    // Lock and running record are cleared before the completer fires, so a waiter resumed by it
    // finds the lock free. Completing first could let it see the old lock still in place.
    self->lock_.reset();
    if (self->running_ && self->running_->seq == seq) self->running_.reset();
    lock.complete();
    guardedLog(tag + QStringLiteral("complete in %1ms").arg(watch.elapsed()));
    // The profile's text, trees and sealed pack are freed by now; a large
    // profile leaves hundreds of MB the allocator would otherwise keep.
    job_heap::handBackFreedMemory();
  };

  Answer answer;
  std::exception_ptr failure;
  try {
    for (ApplyStep step : kApplySteps) {
      auto stepping = step(flow);
      answer = co_await std::move(stepping);
      if (answer) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Gone while a step waited: its store, lock and neighbours went with it.
  if (flow->life.expired()) co_return flow->make(ConfigApplyOutcome::superseded, QStringLiteral("apply-pipeline-gone"));
  auto cleaning =
      cleanupAfterApply(flow->store, n, flow->readAttempted ? run->profileId : std::nullopt);
  // Cleanup runs before the release. After it, the next apply could already be preparing, and this
  // one would remove its transient files or clear its preparing flag.
  co_await std::move(cleaning);
  // An early answer or a failure returns without awaiting the registered restarts; the code below
  // is for applies whose steps all passed.
  if (failure || answer) {
    release();
    if (failure) std::rethrow_exception(failure);
    co_return *answer;
  }
  // Success path: the deferred restarts are taken before the lock goes.
  std::vector<SharedTask<std::optional<ConfigApplyReceipt>>> restarts = std::move(self->restarts_);
  self->restarts_.clear();
  // The lock has to go before the restarts are awaited: a restart is itself an apply that needs
  // it, so waiting with the lock held would block both. The list was moved out first because the
  // next apply clears restarts_ on entry.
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
    // With restarts pending, their result replaces this apply's own receipt and the listeners are
    // not called from here. If none of them yields a receipt the outcome is reported as
    // indeterminate.
    if (auto stale = flow->checkpoint("after-restart-handoff")) co_return *stale;
    if (settled) co_return *settled;
    co_return flow->make(ConfigApplyOutcome::indeterminate,
                         QStringLiteral("restart-handoff-via-start-path"));
  }
  // Listeners are told when the core took the configuration and the lease and account are still
  // those of the request. If the account changed meanwhile, the caller still gets the receipt
  // below.
  if (run->receipt &&
      (run->receipt->outcome == ConfigApplyOutcome::appliedHandoff ||
       run->receipt->outcome == ConfigApplyOutcome::appliedLegacy) &&
      run->leaseCurrent() && run->receipt->authGen == n->authGeneration())
    self->recordSuccessfulApply(*run->receipt);
  if (run->receipt) co_return keptCopy(*run->receipt);
  co_return flow->make(ConfigApplyOutcome::indeterminate, QStringLiteral("loading-run-swallowed"));
}

namespace {

// Passes the result to both the direct caller and those who joined through runningApplyOf. The
// failure branch matters as much as the success one: without it, joined callers would wait for a
// result that does not come.
QCoro::Task<ConfigApplyReceipt> applyTold(QCoro::Task<ConfigApplyReceipt> body,
                                          std::shared_ptr<Completer<ConfigApplyReceipt>> done) {
  try {
    ConfigApplyReceipt receipt = co_await std::move(body);
    done->complete(receipt);
    co_return receipt;
  } catch (...) {
    done->fail(std::current_exception());
    throw;
  }
}

}  // namespace

QCoro::Task<ConfigApplyReceipt> ApplyPipeline::applyProfile(ApplyOptions options) {
  auto done = std::make_shared<Completer<ConfigApplyReceipt>>();
  // runApply begins running while this argument is evaluated, up to its first real suspension.
  // `done` must exist beforehand because runApply may publish its task for joining, and applyTold
  // later completes that same object.
  return applyTold(runApply(this, std::move(options), done), done);
}

QCoro::Task<ConfigApplyReceipt> applyProfile(ApplyOptions options) {
  return AppContext::current().require<ApplyPipeline>().applyProfile(std::move(options));
}

}  // namespace quorvex

#include "diagnostics/local_rescue.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "account/auth_service.h"
#include "diagnostics/rescue/local_rescue_marker.h"
#include "foundation/app_context.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"
#include "foundation/logging/log_file_writer.h"
#include "l10n/localized_message.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "secure_storage/secure_storage.h"

namespace quorvex {

namespace {

const QString kTag = QStringLiteral("[local-rescue] ");

void warn(const QString& text) { appLog(kTag + text, LogLevel::warning); }

void checkpoint(const QString& name, const CheckpointFields& fields) {
  try {
    LogFileWriter& writer = LogFileWriter::instance();
    if (!writer.isClosed()) writer.checkpoint(name, fields);
  } catch (...) {
    // The checkpoint is itself the record; there is nowhere else to say so.
  }
}


struct MarkerPaths {
  QString pending;
  QString completed;
};

QCoro::Task<std::optional<MarkerPaths>> markerPaths(AppContext* context) {
  try {
    const QString folder = co_await context->service<AppPaths>().supportDirPath();
    if (folder.isEmpty()) throw std::runtime_error("support folder unknown");
    co_return MarkerPaths{folder + QLatin1Char('/') + QLatin1String(kPendingMarkerName),
                          folder + QLatin1Char('/') + QLatin1String(kCompletedMarkerName)};
  } catch (...) {
    warn(QStringLiteral("resolve marker path failed: %1 (continue without crash-resume marker)")
             .arg(describeException(std::current_exception())));
    co_return std::nullopt;
  }
}

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

QCoro::Task<> runCleaner(AppContext* context, LocalAccountCleanerPorts ports) {
  LocalAccountStateCleaner cleaner(*context, std::move(ports));
  co_await cleaner.clear();
}

QCoro::Task<> clearAccountState(AppContext* context) {
  SecureStorage& storage = context->service<SecureStorage>();
  co_await storage.clearAccountState(false);
  if (!co_await storage.clearTokens())
    throw std::runtime_error("account-state clear did not durably remove auth credentials");
}

QCoro::Task<> runBestEffort(AuthService* auth, RescueStep step) {
  try {
    if (step.capped) {
      co_await auth->runTeardownStep(step.label, step.body);
    } else {
      co_await step.body();
    }
  } catch (...) {
    warn(QStringLiteral("%1 failed: %2 (continue — rescue is best-effort, must reach unauthenticated)")
             .arg(step.label, describeException(std::current_exception())));
  }
}

QCoro::Task<bool> runCritical(AuthService* auth, RescueStep step, quint64 generation) {
  if (!auth->isTeardownStepCurrent(step.label, generation)) co_return false;
  try {
    co_await step.body();
    co_return true;
  } catch (...) {
    warn(QStringLiteral("critical step %1 failed: %2 (rescue remains pending; completion sidecar will NOT be written)")
             .arg(step.label, describeException(std::current_exception())));
    co_return false;
  }
}

}  // namespace

QCoro::Task<> flushRuntimeLogQuietly() {
  try {
    LogFileWriter& writer = LogFileWriter::instance();
    if (!writer.isClosed()) co_await writer.flush();
  } catch (...) {
    // Best effort by design.
  }
}

QCoro::Task<> closeRuntimeLogQuietly() {
  try {
    LogFileWriter& writer = LogFileWriter::instance();
    if (!writer.isClosed()) co_await writer.close();
  } catch (...) {
    // The last step: there is no log left to tell.
  }
}

LocalRescue::LocalRescue(AppContext& context, LocalRescuePorts ports)
    : context_(&context), ports_(std::move(ports)) {}

bool LocalRescue::cacheCorrupt() const { return !context_->service<PreferencesStore>().isOpen(); }

QCoro::Task<> LocalRescue::cacheDialogAndExit() {
  const LocalRescuePorts ports = ports_;
  AppContext* context = context_;
  bool clear = false;
  try {
    if (ports.confirmClearCache) clear = co_await ports.confirmClearCache();
  } catch (...) {
    appLog(QStringLiteral("[attach] cache dialog failed: ") + describeException(std::current_exception()),
           LogLevel::warning);
  }
  if (clear) {
    try {
      // The store's own file in the support folder; a link there goes as a
      // link, its target stays.
      const QString path = co_await context->service<PreferencesStore>().filePath();
      const QFileInfo info(path);
      if ((info.exists() || info.isSymLink()) && !QFile::remove(path))
        throw std::runtime_error("the file could not be removed");
      appLog(QStringLiteral("[attach] corrupt cache cleared: ") + info.fileName());
    } catch (...) {
      appLog(QStringLiteral("[attach] cache clear failed: ") + describeException(std::current_exception()),
             LogLevel::warning);
    }
  }
  if (ports.exit) co_await ports.exit();
}

void LocalRescue::tellStep(const QString& label) {
  runningStep_ = label;
  if (stepListener_) stepListener_(label);
}

RescueStep LocalRescue::cleanerStep(AppContext& context, LocalAccountCleanerPorts ports) {
  AppContext* ctx = &context;
  return {QStringLiteral("LocalAccountStateCleaner.clear"), RescueStep::Kind::critical, false,
          [ctx, ports] { return runCleaner(ctx, ports); }};
}

RescueStep LocalRescue::accountStateStep(AppContext& context) {
  AppContext* ctx = &context;
  return {QStringLiteral("SecureStorage.clearAccountState"), RescueStep::Kind::critical, false,
          [ctx] { return clearAccountState(ctx); }};
}

QCoro::Task<bool> LocalRescue::run(int attempt) {
  if (running_ && running_->isRunning()) {
    appLog(kTag + QStringLiteral("joining the rescue already in flight (attempt=%1)").arg(attempt));
    SharedTask<bool> joined = *running_;
    co_return co_await joined;
  }
  SharedTask<bool> started = SharedTask<bool>::start(runOnce(this, attempt));
  running_ = started;
  co_return co_await started;
}

QCoro::Task<bool> LocalRescue::runOnce(LocalRescue* self, int attempt) {
  auto result = std::make_shared<bool>(true);
  auto ran = std::make_shared<bool>(false);
  AuthService& auth = self->context_->service<AuthService>();
  AuthService::TeardownBody run = [self, attempt, result, ran](quint64 generation) {
    *ran = true;
    return body(self, attempt, generation, result);
  };
  auto running = auth.runDestructiveTeardown(QStringLiteral("local-rescue"), QStringLiteral("local-rescue"), run);
  co_await std::move(running);
  // A body that threw leaves its result false; the runner logged it.
  co_return *ran && *result;
}

QCoro::Task<> LocalRescue::body(LocalRescue* self, int attempt, quint64 generation, std::shared_ptr<bool> result) {
  AppContext* context = self->context_;
  AuthService* auth = &context->service<AuthService>();
  // Until the steps ran to their end, a throw counts as a failed run.
  *result = false;
  const std::optional<MarkerPaths> paths = co_await markerPaths(context);
  checkpoint(QStringLiteral("local-rescue/start"), {{QStringLiteral("attempt"), attempt}});
  const qint64 startedAtMs = QDateTime::currentMSecsSinceEpoch();
  if (paths) {
    LocalRescueMarker::clearAt(paths->completed);
    auto writing = LocalRescueMarker::writeTo(paths->pending, {QStringLiteral("cleaning"), attempt, startedAtMs, {}});
    const bool written = co_await std::move(writing);
    if (!written && attempt > 0) {
      warn(QStringLiteral("auto-resume attempt=%1: pending marker write FAILED (likely AV/EDR write-lock on "
                          "dataDir); aborting destructive reset to avoid unbounded re-wipe — routing caller to "
                          "manual screen")
               .arg(attempt));
      checkpoint(QStringLiteral("local-rescue/abort"),
                 {{QStringLiteral("attempt"), attempt}, {QStringLiteral("reason"), QStringLiteral("pending-marker-write-failed")}});
      co_await flushRuntimeLogQuietly();
      co_return;
    }
  }
  bool localState = false;
  bool accountPrefs = false;
  std::exception_ptr escaped;
  try {
    const std::vector<RescueStep> steps = self->ports_.steps ? self->ports_.steps() : std::vector<RescueStep>{};
    for (const RescueStep& step : steps) {
      self->tellStep(step.label);
      if (step.kind == RescueStep::Kind::critical) {
        const bool ok = co_await runCritical(auth, step, generation);
        if (step.label == QLatin1String("LocalAccountStateCleaner.clear")) localState = ok;
        else accountPrefs = ok;
      } else {
        co_await runBestEffort(auth, step);
      }
    }
  } catch (...) {
    escaped = std::current_exception();
  }
  const bool stale = auth->currentGeneration() != generation;
  const bool succeeded = !escaped && localState && accountPrefs && !stale;
  if (succeeded) {
    if (paths) {
      auto writing =
          LocalRescueMarker::writeTo(paths->completed, {QStringLiteral("completed"), attempt, startedAtMs, {}});
      co_await std::move(writing);
      if (LocalRescueMarker::clearAt(paths->pending)) LocalRescueMarker::clearAt(paths->completed);
    }
    checkpoint(QStringLiteral("local-rescue/done"), {{QStringLiteral("attempt"), attempt}});
  } else if (!escaped) {
    warn(QStringLiteral("critical destruction incomplete (localState=%1, accountPrefs=%2, stale=%3) —— keep pending "
                        "marker, do NOT write completed sidecar")
             .arg(boolText(localState), boolText(accountPrefs), boolText(stale)));
    checkpoint(QStringLiteral("local-rescue/incomplete"),
               {{QStringLiteral("attempt"), attempt},
                {QStringLiteral("local_state_cleared"), boolText(localState)},
                {QStringLiteral("account_prefs_cleared"), boolText(accountPrefs)},
                {QStringLiteral("stale"), boolText(stale)}});
  }
  // The terminal step: signed out, unless a newer session owns the state.
  if (auth->currentGeneration() == generation) {
    auth->publishSignedOut();
  } else {
    warn(QStringLiteral("skip late unauthenticated terminal because a newer auth boundary owns the session"));
  }
  self->tellStep(QString());
  co_await flushRuntimeLogQuietly();
  if (escaped) std::rethrow_exception(escaped);
  *result = succeeded;
}

QCoro::Task<LocalRescueCheck> LocalRescue::checkLocalRescue(std::function<bool()> mounted) {
  return check(this, std::move(mounted));
}

QCoro::Task<LocalRescueCheck> LocalRescue::check(LocalRescue* self, std::function<bool()> mounted) {
  auto stands = [&mounted] { return !mounted || mounted(); };
  LocalRescueCheck out;
  try {
    if (!stands()) co_return out;
    const std::optional<MarkerPaths> paths = co_await markerPaths(self->context_);
    if (!paths) co_return out;
    std::optional<LocalRescueMarker> pending = LocalRescueMarker::readFrom(paths->pending);
    const std::optional<LocalRescueMarker> completed = LocalRescueMarker::readFrom(paths->completed);
    if (completed && completed->phase == QLatin1String("completed")) {
      if (!pending || pending->startedAtMs == completed->startedAtMs) {
        appLog(kTag + QStringLiteral("completed sidecar matches current rescue (startedAtMs=%1); rescue done, NO re-wipe")
                          .arg(completed->startedAtMs));
        LocalRescueMarker::clearAt(paths->pending);
        LocalRescueMarker::clearAt(paths->completed);
        co_return out;
      }
      warn(QStringLiteral("STALE completed sidecar (sidecar.startedAtMs=%1 != pending.startedAtMs=%2); clearing stale "
                          "sidecar, resuming pending")
               .arg(completed->startedAtMs)
               .arg(pending->startedAtMs));
      LocalRescueMarker::clearAt(paths->completed);
    }
    if (!pending) co_return out;
    if (pending->attempt >= LocalRescueMarker::kMaxAttempt) {
      warn(QStringLiteral("resume exhausted (attempt=%1 >= 2); clearing marker, routing to manual error screen")
               .arg(pending->attempt));
      LocalRescueMarker::clearAt(paths->pending);
      if (!stands()) co_return out;
      out.tookOver = true;
      out.error = RescueErrorScreen{
          localizedMessage(QStringLiteral("Automatic recovery of the local data failed several times. Click Retry to "
                                          "enter again; if it still does not work, sign in again or contact support."),
                           QStringLiteral("localRescueExhausted")),
          false, LocalRescueHelpReason::localConfigUnknown};
      co_return out;
    }
    appLog(kTag + QStringLiteral("resuming interrupted rescue (attempt %1 → %2, phase=%3, lastError=%4)")
                      .arg(pending->attempt)
                      .arg(pending->attempt + 1)
                      .arg(pending->phase, pending->lastError.value_or(QStringLiteral("null"))));
    if (!stands()) co_return out;
    const bool done = co_await self->run(pending->attempt + 1);
    out.tookOver = true;
    if (!done) {
      warn(QStringLiteral("auto-resume aborted (cannot persist attempt marker); routing to manual error screen with "
                          "AV-whitelist hint"));
      if (stands())
        out.error = RescueErrorScreen{
            localizedMessage(QStringLiteral("Quorvex cannot save its local data right now. Click \"Having trouble? View "
                                            "help\" below and follow the guide (it opens the folders and suggests "
                                            "trust settings), then try again with \"Reset local data\"."),
                             QStringLiteral("localRescueWriteFailure")),
            true, LocalRescueHelpReason::localDataWriteFailure};
      co_return out;
    }
    out.resumed = true;
    try {
      if (self->ports_.reinitApiClient) co_await self->ports_.reinitApiClient();
    } catch (...) {
      warn(QStringLiteral("post-resume ApiClient.init failed: %1 (login page may need one manual retry to recover)")
               .arg(describeException(std::current_exception())));
    }
    co_return out;
  } catch (...) {
    warn(QStringLiteral("_resumePendingRescueIfAny failed: %1 (fail-open; proceeding with normal startup)")
             .arg(describeException(std::current_exception())));
    co_return LocalRescueCheck{};
  }
}

QCoro::Task<std::optional<bool>> LocalRescue::resetFromErrorScreen(std::function<bool()> stands) {
  if (resetBusy_) co_return std::nullopt;
  resetBusy_ = true;
  struct Release {
    bool* busy;
    ~Release() { *busy = false; }
  } release{&resetBusy_};
  bool confirmed = false;
  try {
    if (ports_.confirmReset) confirmed = co_await ports_.confirmReset();
  } catch (...) {
    warn(QStringLiteral("reset confirmation failed: ") + describeException(std::current_exception()));
  }
  if (!confirmed || (stands && !stands())) co_return std::nullopt;
  appLog(kTag + QStringLiteral("manual reset confirmed from error screen (attempt=0)"));
  const bool done = co_await run(0);
  if (!done && (!stands || stands()))
    warn(QStringLiteral("manual reset did not complete critical destruction; keeping an actionable error screen"));
  co_return done;
}

QCoro::Task<> resetFromErrorScreen(LocalRescue* rescue, ErrorScreenResetView view) {
  rescue->onStep(view.showStep);
  auto resetting = rescue->resetFromErrorScreen(view.stands);
  const std::optional<bool> done = co_await std::move(resetting);
  rescue->onStep({});
  view.clearStep();
  if (!done || !view.stands()) co_return;
  if (*done) view.showSignIn();
  else view.showIncomplete();
}

}  // namespace quorvex

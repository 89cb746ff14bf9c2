/*
 * Takes the app from its first frame to a running core, or to a published failure. onFirstFrame
 * awaits attach, which runs initialise: window, settings corrections, background services, the
 * coordinator's first run and the steps after it. An exception travels back up: attach records it
 * and shows the window, then onFirstFrame publishes a report for whoever bound to the property.
 * Outside code is reached through ports with defaults, so setPorts has to come before the first
 * frame for initialise to use what it hands over.
 */
#include "startup/attach_sequence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include "diagnostics/local_rescue.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "foundation/async/failure.h"
#include "foundation/logging/log_file_writer.h"
#include "l10n/localized_message.h"
#include "net_env/lan_services.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "startup/startup_control.h"
#include "startup/startup_coordinator.h"
#include "startup/startup_runner.h"
#include "update/update_services.h"

namespace quorvex {

namespace {

// The timeout log in initialise spells this value out as 1500ms, so the two change together.
constexpr std::chrono::milliseconds kAppBypassBudget{1500};
constexpr std::chrono::milliseconds kAttachDataDirBudget{500};

void failureSink(const QString& prefix, const QString& error, const QString& trace) {
  appLog(prefix + QStringLiteral(": ") + error + QStringLiteral("\n") + trace, LogLevel::warning);
}

QCoro::Task<> notBuilt(QString what) {
  appLog(QStringLiteral("[attach] ") + what + QStringLiteral(" not available yet; skipped"),
         LogLevel::debug);
  co_return;
}

// For a support folder /data the answer is /data/runtime_logs/last_run.alive.
QCoro::Task<QString> markerPath() {
  SharedTask<QString> support = AppPaths::instance().supportDirPath();
  const QString folder = co_await support;
  co_return folder + QStringLiteral("/runtime_logs/") + kDirtyExitMarker;
}

}  // namespace

AttachSequence::AttachSequence(AppContext& context) : context_(&context) { clearPorts(); }

// The steps call their ports without testing them, and an empty std::function throws when called,
// so each port gets a default here.
void AttachSequence::clearPorts() {
  given_ = {};
  ports_ = {};
  ports_.showWindow = [] {};
  ports_.hideWindow = [] {};
  ports_.buildTray = [] {};
  ports_.autoUpdateDueProfiles = [] { return notBuilt(QStringLiteral("profile auto-update")); };
  ports_.autostartCheck = [] { return notBuilt(QStringLiteral("autostart check")); };
  ports_.appBypassInit = [](std::shared_ptr<bool>) {
    return notBuilt(QStringLiteral("app bypass initializer"));
  };
  ports_.pendingPurchase = [] { return notBuilt(QStringLiteral("pending purchase intent")); };
  ports_.afterAttach = [] {};
}

void AttachSequence::setPorts(AttachPorts ports) {
  // An empty port is passed over, so several callers can each hand over a part; for the same port
  // the later caller wins.
  auto take = [this, &ports](auto member) {
    if (!(ports.*member)) return;
    // Copied before the move below empties the source.
    given_.*member = ports.*member;
    ports_.*member = std::move(ports.*member);
  };
  take(&AttachPorts::showWindow);
  take(&AttachPorts::hideWindow);
  take(&AttachPorts::buildTray);
  take(&AttachPorts::autoUpdateDueProfiles);
  take(&AttachPorts::autostartCheck);
  take(&AttachPorts::appBypassInit);
  take(&AttachPorts::pendingPurchase);
  take(&AttachPorts::afterAttach);
}

QBindable<std::optional<AttachFailureReport>> AttachSequence::bindablePublished() {
  return QBindable<std::optional<AttachFailureReport>>(&published_);
}

// The steps start in a fixed order. An exception, apart from a std::exception out of the window
// decision, skips the remaining ones and reaches attach.
QCoro::Task<> AttachSequence::initialise() {
  AppContext* context = context_;
  StartupControl* control = &context->service<StartupControl>();
  const AttachPorts ports = ports_;
  // 2. Visibility.
  const bool silent = control->config.appSettingProps.silentLaunch;
  try {
    if (silent)
      ports.hideWindow();
    else
      ports.showWindow();
    // Reached only when the port returned. If it threw, the flag stays as it was and attach tries
    // to show the window later.
    control->visibilityDecided = true;
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[window] startup visibility decision failed (silentLaunch=%1): %2")
               .arg(silent ? "true" : "false", QString::fromUtf8(e.what())),
           LogLevel::warning);
  }
  // 3-5. One-time corrections of the settings.
  control->config.patchClashConfig.mode = Mode::rule;
  PreferencesStore& prefs = context->service<PreferencesStore>();
  const QString fallbackKey = QStringLiteral("client_tun_auto_fallback");
  // A one-time mark: TUN is switched off and the key removed, so the next start does not switch it
  // off again on its account. A missing key counts as false.
  if (prefs.isOpen() && prefs.getBool(fallbackKey).value_or(false)) {
    control->config.patchClashConfig.tun.enable = false;
    co_await prefs.remove(fallbackKey);
  }
  control->config.appSettingProps.dashboardWidgets = {
      DashboardWidget::tunButton, DashboardWidget::vpnButton, DashboardWidget::outboundMode};
  // Called once after the corrections, so the receiver gets mode, TUN and widgets together.
  control->ports().settingsCorrected(control->config);
  // 6-11. Background services.
  ports.buildTray();
  // This step and the next two are awaited in turn, so a slow one delays the core and a throwing
  // one ends the initialisation.
  co_await ports.autoUpdateDueProfiles();
  co_await context->service<UpdateRefreshCoordinator>().runStartupChecks();
  co_await ports.autostartCheck();
  // 12. A preferences file that could not be opened: ask, then exit.
  LocalRescue& rescue = context->service<LocalRescue>();
  if (rescue.cacheCorrupt()) co_await rescue.cacheDialogAndExit();
  // 13. The app bypass rules, at most 1.5 s.
  auto cancelled = std::make_shared<bool>(false);
  // A timeout ends the wait, but the work may go on. The flag is shared so that it outlives
  // whichever side finishes first, and setting it tells the work to stop.
  const BudgetResult<void> bypass =
      co_await withBudget(ports.appBypassInit(cancelled), kAppBypassBudget, {});
  if (bypass.timedOut()) {
    *cancelled = true;
    appLog(QStringLiteral("[ChinaAppBypassInitializer] startup-seam timeout (1500ms) — continuing "
                          "boot; no further apply/terminal writes after cancellation; in-flight "
                          "writes or recovery clear may finish"),
           LogLevel::warning);
  }
  // 14. The coordinator's first run brings the core up.
  StartupCoordinator& coordinator = context->require<StartupCoordinator>();
  coordinator.bindRunner([] { return runStartupAttempt(); });
  SharedTask<bool> ready = coordinator.ensureReady();
  // The bool answer is not read: a start that answers false still goes on to the steps below, and
  // only an exception stops them.
  co_await ready;
  // 15-20.
  context->service<StartupControl>().ports().setInit(true);
  tightenDataFolderPermissions();
  context->service<AttachSequence>().startDirtyExitCheckpoint();
  co_await startLanServices(context);
  co_await ports.pendingPurchase();
}

// Runs once per object. The flag is set ahead of the first wait, so a second call throws even
// while the first is still running.
QCoro::Task<> AttachSequence::attach() {
  if (attachStarted_) throw std::logic_error("attach called twice");
  attachStarted_ = true;
  AppContext* context = context_;
  std::exception_ptr failed;
  try {
    co_await initialise();
  } catch (...) {
    failed = std::current_exception();
  }
  StartupControl* control = &context->service<StartupControl>();
  AttachSequence* self = &context->service<AttachSequence>();
  // The window is shown here even for a silent start: with silentLaunch on and a throw in a later
  // step, it was hidden, the log says decided=true, and it still appears.
  if (failed) {
    self->recordAttachFailure(QStringLiteral("attach-init"));
    failureSink(QStringLiteral("[startup] attach _init threw"), describeException(failed), {});
    try {
      self->ports_.showWindow();
    } catch (...) {
      appLog(QStringLiteral("[window] fail-open show threw: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
    appLog(QStringLiteral("[window] fail-open show (initFailed=true decided=%1)")
               .arg(control->visibilityDecided ? "true" : "false"),
           LogLevel::warning);
    std::rethrow_exception(failed);
  }
  // The initialisation went through but its show or hide call threw. The window is shown even if
  // hiding was asked for.
  if (!control->visibilityDecided) {
    try {
      self->ports_.showWindow();
    } catch (...) {
      appLog(QStringLiteral("[window] fail-open show threw: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
    appLog(QStringLiteral("[window] fail-open show (initFailed=false decided=false)"),
           LogLevel::warning);
  }
  control->attached = true;
}

QCoro::Task<> AttachSequence::onFirstFrame() {
  AppContext* context = context_;
  std::exception_ptr failed;
  try {
    co_await attach();
  } catch (...) {
    // Carried out of the handler because co_await is not allowed inside a catch block, and
    // publishing has to be awaited.
    failed = std::current_exception();
  }
  AttachSequence& self = context->service<AttachSequence>();
  if (failed) {
    // After a failed initialisation attach has already recorded attach-init, and this call returns
    // at once. It counts for other errors, such as a second attach call.
    self.recordAttachFailure(QStringLiteral("application-post-frame"));
    try {
      co_await self.publishAttachFailure(failed, QString());
    } catch (...) {
      failureSink(QStringLiteral("[startup] attach-failure presenter threw unexpectedly"),
                  describeException(std::current_exception()), {});
    }
    co_return;
  }
  // Read from the current ports, so after a clearPorts during the attach this does nothing. An
  // exception here goes to the caller and is not recorded.
  self.ports_.afterAttach();
}

void AttachSequence::recordAttachFailure(const QString& source) {
  StartupControl& control = context_->service<StartupControl>();
  // The first source wins; later reports leave the log and the coordinator alone.
  if (control.attachFailed) return;
  control.attachFailed = true;
  appLog(QStringLiteral("[startup] attach failure recorded as terminal for this process "
                        "(source=%1)")
             .arg(source),
         LogLevel::warning);
  try {
    context_->require<StartupCoordinator>().invalidateForTerminalAttachFailure(source);
  } catch (...) {
    failureSink(QStringLiteral("[startup] terminal invalidation failed; in-flight startup owners "
                               "keep their leases"),
                describeException(std::current_exception()), {});
  }
  // The checkpoint normally starts after the core run. If an earlier step failed it has not
  // started yet, and this session would leave no marker for the next start to find.
  if (!checkpoint_) {
    try {
      startDirtyExitCheckpoint();
    } catch (...) {
      failureSink(QStringLiteral("[startup] dirty-exit checkpoint could not start"),
                  describeException(std::current_exception()), {});
    }
  }
}

QCoro::Task<> AttachSequence::publishAttachFailure(std::exception_ptr error, QString stackTrace) {
  if (publishedFlag_) {
    appLog(QStringLiteral("[startup] attach-failure reported again after publishing; ignored"),
           LogLevel::warning);
    co_return;
  }
  // Set ahead of the first wait, so a second report arriving meanwhile is dropped.
  publishedFlag_ = true;
  AppContext* context = context_;
  const StartupError described = StartupError::of(error);
  failureSink(QStringLiteral("[startup] attach-failure"), described.text, stackTrace);
  StartupDeviceInfo device;
  StartupFailureAnalysis advice;
  try {
    advice = analyzeStartupFailure(device, described, stackTrace, StartupStage::attach);
  } catch (...) {
    appLog(QStringLiteral("[startup] attach-failure advice build failed; using the static "
                          "fallback"),
           LogLevel::warning);
    // Filled in by hand, since the record and the report below are built from advice whichever way
    // it came about.
    advice.stage = StartupStage::attach;
    advice.category = StartupErrorCategory::unknown;
    advice.title = localizedMessage(QStringLiteral("The app ran into an unknown problem while starting"), QStringLiteral("startupGuideUnknownTitle"));
    advice.summary = localizedMessage(QStringLiteral("The app's window is open, but setting up in the background did not finish. Exit and open the app again; if this keeps happening, send the diagnostics to support."), QStringLiteral("startupAttachFallbackSummary"));
    advice.causes = {localizedMessage(QStringLiteral("The local settings data is faulty"), QStringLiteral("startupAttachFallbackCause1")),
                     localizedMessage(QStringLiteral("An internal error in the app"), QStringLiteral("startupAttachFallbackCause2"))};
    advice.steps = {localizedMessage(QStringLiteral("Click \"Exit\", then open the app again"), QStringLiteral("startupAttachFallbackStep1")),
                    localizedMessage(QStringLiteral("If it still happens, click \"Copy diagnostics\" and send it to support"), QStringLiteral("startupAttachFallbackStep2"))};
    advice.actions = {startupFailureAction(StartupFailureActionKind::copyDiagnostics),
                      startupFailureAction(StartupFailureActionKind::contactSupport),
                      startupFailureAction(StartupFailureActionKind::exit)};
    advice.redactedDigest = QStringLiteral("attach failure (advice build failed)");
  }
  const StartupFailureRecord record = StartupFailureRecord::fromAnalysis(
      advice, context->service<ClockService>().clock().nowMs(), device);
  // Not awaited, so the report does not wait for the disk; recordWrite_ keeps the task. The record
  // goes in as a parameter because the coroutine keeps its parameters, while a capture would die
  // with the temporary lambda.
  recordWrite_ = SharedTask<StartupFailureWriteOutcome>::start(
      [](StartupFailureRecord r) -> QCoro::Task<StartupFailureWriteOutcome> {
        const StartupFailureWriteOutcome outcome = co_await writeStartupFailureRecord(r);
        if (outcome != StartupFailureWriteOutcome::written)
          appLog(QStringLiteral("[startup] attach-failure record not written: ") +
                     memberName(outcome),
                 LogLevel::warning);
        co_return outcome;
      }(record));
  std::optional<QString> dataDir;
  {
    SharedTask<QString> support = AppPaths::instance().supportDirPath();
    // The folder is optional: if the read is not ok, for instance after 500 ms, the report goes
    // out with dataDir empty.
    const BudgetResult<QString> read = co_await withBudget(
        [](SharedTask<QString> s) -> QCoro::Task<QString> { co_return co_await s; }(support),
        kAttachDataDirBudget, {});
    if (read.ok())
      dataDir = *read.value;
    else
      appLog(QStringLiteral("[startup] attach-failure data dir unavailable"), LogLevel::warning);
  }
  appLog(QStringLiteral("[startup] attach-failure publishing (routes above root: no)"));
  AttachSequence& self = context->service<AttachSequence>();
  // Assigned in one piece after the waits, so watchers never see a report whose folder answer is
  // still open.
  self.published_ = AttachFailureReport{described.text, stackTrace, advice, dataDir};
  // The show strategy of this build is legacy: the window is not brought forward here.
  appLog(QStringLiteral("[startup] attach-failure published stage=%1 category=%2 "
                        "show=skipped-strategy")
             .arg(memberName(advice.stage), memberName(advice.category)));
}

SharedTask<> AttachSequence::startDirtyExitCheckpoint() {
  // Later callers share the first task; a second look would find the marker of this very session.
  if (checkpoint_) return *checkpoint_;
  checkpoint_ = SharedTask<>::start([]() -> QCoro::Task<> {
    try {
      const QString path = co_await markerPath();
      // Checked before the file is created below; the other way round every start would look like
      // a dirty exit.
      if (QFile::exists(path)) {
        QString version = QSysInfo::prettyProductName();
        version.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
        LogFileWriter::instance().checkpoint(
            QStringLiteral("PREVIOUS_SESSION_DIRTY_EXIT"),
            {{QStringLiteral("platform"), QStringLiteral("linux")},
             {QStringLiteral("os_version"), version}});
        appLog(QStringLiteral("[startup] previous session did not exit in order"));
      }
      QDir().mkpath(QFileInfo(path).absolutePath());
      // 0600 like every file of the client, also over one an older run left.
      const int fd = ::open(QFile::encodeName(path).constData(),
                            O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      // The mode passed to open counts only for a new file, so fchmod brings an existing one to
      // 0600. O_NOFOLLOW makes open fail on a symbolic link.
      if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
      }
    } catch (...) {
      appLog(QStringLiteral("[startup] dirty-exit marker not written: ") +
                 describeException(std::current_exception()),
             LogLevel::warning);
    }
  }());
  return *checkpoint_;
}

QCoro::Task<> AttachSequence::removeDirtyExitMarker() {
  try {
    const QString path = co_await markerPath();
    // A missing file only makes remove answer false. A marker that stays behind makes the next
    // start report a dirty exit.
    QFile::remove(path);
  } catch (...) {
    appLog(QStringLiteral("[startup] dirty-exit marker not removed: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }
}

}  // namespace quorvex

#include "startup/startup_sequence.h"
#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QTimer>
#include <QSysInfo>
#include <cstdio>
#include <utility>

#include "core/core_launch.h"
#include "core/core_port_probe.h"
#include "core/core_process.h"
#include "core/core_status.h"
#include "database/app_database.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/shared_task.h"
#include "foundation/async/turn_watch.h"
#include "foundation/logging/app_log.h"
#include "foundation/async/failure.h"
#include "foundation/recovery/recovery_notices.h"
#include "foundation/sqlite/sqlite_connection.h"
#include "platform/app_link_source.h"
#include "platform/app_paths.h"
#include "platform/desktop_accent.h"
#include "secure_storage/vault/vault_read_coordinator.h"
#include "settings/config_store.h"
#include "startup/attach_sequence.h"
#include "diagnostics/recovery/core_recovery_manager.h"
#include "startup/core_restart.h"
#include "startup/single_instance_lock.h"
#include "startup/start_gate.h"
#include "startup/startup_control.h"
#include "startup/startup_coordinator.h"
#include "startup/startup_error_screen.h"
#include "startup/startup_stage.h"
#include "ui_common/theme/theme.h"

namespace quorvex {

namespace {

constexpr std::chrono::milliseconds kErrorScreenDataDirBudget{500};
constexpr std::chrono::milliseconds kTerminalExitBudget{1500};
constexpr std::chrono::milliseconds kExitCoreStopBudget{5000};
constexpr std::chrono::milliseconds kExitCoreExitBudget{2000};

void console(const QString& line) {
  std::fprintf(stdout, "%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

QCoro::Task<std::optional<QString>> supportDirWithin(std::chrono::milliseconds budget) {
  SharedTask<QString> support = AppPaths::instance().supportDirPath();
  const BudgetResult<QString> read = co_await withBudget(
      [](SharedTask<QString> s) -> QCoro::Task<QString> { co_return co_await s; }(support), budget,
      {});
  if (!read.ok()) co_return std::nullopt;
  co_return *read.value;
}

}  // namespace

StartupSequence::StartupSequence(AppContext& context, StartupWindowPort window,
                                 std::function<void(QString reason)> handleExit)
    : context_(&context), window_(std::move(window)), handleExit_(std::move(handleExit)) {
  wireServices();
}

StartupSequence::StartupSequence(AppContext& context, std::function<StartupWindowPort()> makeWindow,
                                 std::function<void(QString reason)> handleExit)
    : context_(&context), makeWindow_(std::move(makeWindow)), handleExit_(std::move(handleExit)) {}

StartupSequence::~StartupSequence() { *alive_ = false; }

void StartupSequence::setMessagesLoad(std::function<void()> load) { loadMessages_ = std::move(load); }

void StartupSequence::loadMessagesOnce() {
  if (!loadMessages_) return;
  const std::function<void()> load = std::exchange(loadMessages_, nullptr);
  load();
}

void StartupSequence::makeWindowOnce() {
  if (!makeWindow_) return;
  loadMessagesOnce();
  const std::function<StartupWindowPort()> make = std::exchange(makeWindow_, nullptr);
  window_ = make();
  // The services torn down last are those made first: the start's own stand
  // after the client's, so a waiter they release at the end finds the
  // client's still there.
  wireServices();
}

void StartupSequence::wireServices() { installStartupServices(*context_); }

void installStartupServices(AppContext& owner) {
  if (owner.has<StartupCoordinator>()) return;
  AppContext* context = &owner;
  // Start-up's control is made after the two, as it always was: it is
  // taken down before them.
  auto control = [context]() -> StartupControl& { return context->service<StartupControl>(); };
  StartupCoordinator::Ports coordinatorPorts;
  coordinatorPorts.markStartupFailed = [context](StartupFailureReason reason) {
    context->require<CoreRecoveryManager>().markStartupFailed(reason);
  };
  coordinatorPorts.recoveryRetryPending = [context] {
    return context->require<CoreRecoveryManager>().retryPending();
  };
  coordinatorPorts.recoveryExecuting = [context] {
    return context->require<CoreRecoveryManager>().executing();
  };
  owner.install<StartupCoordinator>(std::make_unique<StartupCoordinator>(owner, std::move(coordinatorPorts)));

  auto coreConnected = [context] {
    return context->service<CoreStatusProvider>().status.value() == CoreStatus::connected;
  };
  CoreRecoveryManager::Ports recoveryPorts;
  recoveryPorts.restartCore = [] { return restartCoreWithTakeover(std::nullopt, true); };
  recoveryPorts.desired = [control] { return control().ports().desired(); };
  recoveryPorts.setDesired = [control](bool wanted, const QString& reason) {
    control().ports().setDesired(wanted, reason);
  };
  recoveryPorts.stopProxy = [control] { return control().ports().stopProxy(); };
  recoveryPorts.attached = [control] { return control().attached && !control().attachFailed; };
  recoveryPorts.coreConnected = coreConnected;
  // Without a controller the run is the core itself: up counts as started.
  recoveryPorts.isStart = [control, coreConnected] {
    return control().controllerPlugged() ? control().ports().isStart() : coreConnected();
  };
  recoveryPorts.missingCoreProbe = [context]() -> std::optional<StartupFailureAnalysis> {
    const QString path = context->service<CoreLauncher>().executablePath();
    if (!path.isEmpty() && !QFileInfo::exists(path)) return coreMissingAdvice();
    return std::nullopt;
  };
  recoveryPorts.serving = [context, control] {
    if (!control().controllerPlugged() || !control().ports().isStart()) return true;
    const auto attempt = context->service<CoreLauncher>().currentAttempt();
    const auto process = attempt ? attempt->process() : nullptr;
    return process && processListensOn(process->pid(), control().config.patchClashConfig.mixedPort);
  };
  recoveryPorts.ownersInFlight = [context, control] {
    RecoveryOwnersInFlight owners;
    owners.coordinatorConnecting =
        context->require<StartupCoordinator>().state().kind == CoordinatorState::Kind::starting;
    owners.restartStartupInFlight = restartStartupInFlight();
    owners.restartCoreBodyInFlight = control().restartsInFlight > 0;
    return owners;
  };
  owner.install<CoreRecoveryManager>(std::make_unique<CoreRecoveryManager>(owner, std::move(recoveryPorts)));
  context->service<CoreHostHooks>().afterCrash.add(
      CoreCrashStep::recovery, QStringLiteral("CoreRecoveryManager.scheduleAutoRecovery"),
      [context] { context->require<CoreRecoveryManager>().scheduleAutoRecovery(); });
  control();
}

void joinAttachWindow(AttachPorts& attach, std::function<void()> show, std::function<void()> hide,
                      std::function<bool()> trayHostPresent) {
  attach.showWindow = [show] {
    if (show) show();
    appLog(QStringLiteral("[window] shown"));
    // From here on the interface must keep up: a debug switch names what holds it.
    TurnWatch::startFromEnvironment();
  };
  attach.hideWindow = [show, hide, trayHostPresent] {
    // A hidden window with no tray item could never be brought back.
    if (trayHostPresent && !trayHostPresent()) {
      appLog(QStringLiteral("[window] silent launch without a tray host: the window is shown"),
             LogLevel::warning);
      if (show) show();
      return;
    }
    if (hide) hide();
  };
}

namespace {

// The open names its stage only when it fails, while the settings are
// still read: the statement that meets the failure then tells it as the
// database's.
QCoro::Task<> openDatabaseAhead(AppContext* context) {
  try {
    QCoro::Task<void> opening = context->service<AppDatabase>().open();
    co_await std::move(opening);
  } catch (...) {
    setStartupStage(StartupStage::openDatabase);
  }
}

}  // namespace

namespace {

// The stored theme over the desktop's accent; the whole application is
// styled again only when the look changed.
void applyStoredTheme(const ThemeProps& props, const std::optional<QColor>& accent) {
  Theme& theme = Theme::current();
  bool changed = false;
  const QMetaObject::Connection watch = QObject::connect(&theme, &Theme::changed, [&changed] { changed = true; });
  theme.configureFrom(props, accent.value_or(QColor::fromRgba(kDefaultSeedColor)));
  QObject::disconnect(watch);
  if (!changed) return;
  appLog(QStringLiteral("[theme] seed %1").arg(theme.seed().name()));
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) theme.apply(*app);
}

}  // namespace

QCoro::Task<bool> StartupSequence::configMigrationPhase() {
  AppContext* context = context_;
  std::weak_ptr<bool> alive = alive_;
  // The desktop's accent colour is asked for beside the lock and the
  // settings' read; the theme takes it once the stored theme is known.
  SharedTask<std::optional<QColor>> accentRead =
      SharedTask<std::optional<QColor>>::start(readDesktopAccentColor(QDBusConnection::sessionBus()));
  const SingleInstanceGateDecision gate =
      co_await context->service<SingleInstanceLock>().acquireAtStartup();
  if (gate == SingleInstanceGateDecision::exitDuplicate) co_return false;
  if (alive.expired()) co_return false;
  // The data folder is ours from here: the database opens beside the
  // settings' read and migration (a fresh home creates its schema then).
  // The migration's writes and the profile list queue behind the open.
  const SharedTask<> openingDatabase = SharedTask<>::start(openDatabaseAhead(context));
  setStartupStage(StartupStage::configMigration);
  // The stored settings' file is read on its worker while the channel opens.
  SharedTask<std::optional<Json>> storedRead = SharedTask<std::optional<Json>>::start(loadStoredConfigMap());

  SharedTask<QString> supportTask = AppPaths::instance().supportDirPath();
  try {
    const QString support = co_await supportTask;
    if (alive.expired()) co_return false;
    // The channel opens once the first window is up; a second start that
    // comes before waits for it.
    if (gate == SingleInstanceGateDecision::proceed) channelFolder_ = support;
  } catch (...) {
    // Without the support folder no second start can reach this one; the
    // start itself goes on.
    appLog(QStringLiteral("[startup] instance channel not opened: ") +
               describeException(std::current_exception()),
           LogLevel::warning);
  }

  if (auto previous = co_await readPreviousStartupFailure())
    appLog(QStringLiteral("[startup] previous start failed: stage=%1 category=%2 at=%3 (%4)")
               .arg(previous->record.stage, previous->record.category)
               .arg(previous->record.timestampMs)
               .arg(previous->path),
           LogLevel::warning);

  // Settings: the stored map, migrated to the current format.
  std::optional<Json> stored = co_await storedRead;
  loadMessagesOnce();
  Config config;
  try {
    // The migration runs up to its first wait (a fresh home writes its
    // settings there), and a window made late is built beside that wait.
    SharedTask<Config> migrating =
        SharedTask<Config>::start(runConfigMigration(std::move(stored), MigrationStore::overPreferences()));
    makeWindowOnce();
    config = withLocalTestUrl(co_await migrating, context->service<ConfigStore>().localTestUrl());
  } catch (const SqliteError&) {
    // The settings moving into the database met its failure: the database's stage tells it.
    setStartupStage(StartupStage::openDatabase);
    throw;
  }
  {
    const std::optional<QColor> accent = co_await accentRead;
    if (alive.expired()) co_return false;
    applyStoredTheme(config.themeProps, accent);
  }
  const RecoveryNoticeState& notices = context->service<RecoveryNoticeBoard>().state();
  if (!notices.paths.isEmpty()) {
    QStringList paths;
    for (const QString& p : notices.paths) paths << p;
    appLog(QStringLiteral("[startup] settings recovered at start: paths=") +
               paths.join(QLatin1Char(',')),
           LogLevel::warning);
  }
  startupFaultPoint(StartupStage::configMigration);

  // The profile list, once the database is open.
  setStartupStage(StartupStage::openDatabase);
  QList<Profile> profiles =
      co_await context->service<AppDatabase>().profilesAccessor().profilesInOrder();
  startupFaultPoint(StartupStage::openDatabase);
  // A database made afresh (its file was damaged and moved aside) holds no
  // profile the settings still point at: nothing would ever be applied.
  if (config.currentProfileId &&
      std::none_of(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.id == *config.currentProfileId; })) {
    appLog(QStringLiteral("[startup] currentProfileId=%1 is not in the database; cleared").arg(*config.currentProfileId),
           LogLevel::warning);
    config.currentProfileId.reset();
  }
  StartupControl& control = context->service<StartupControl>();
  control.config = config;
  control.profiles = profiles;
  appLog(QStringLiteral("[startup] settings ready (profiles=%1, currentProfileId=%2)")
             .arg(profiles.size())
             .arg(config.currentProfileId ? QString::number(*config.currentProfileId)
                                          : QStringLiteral("null")));

  // The window: size, minimum size and position by the geometry rules.
  setStartupStage(StartupStage::windowInit);
  startupFaultPoint(StartupStage::windowInit);
  makeWindowOnce();
  if (window_.setup) {
    const QSizeF screen = window_.screenSize ? window_.screenSize() : QSizeF(1280, 800);
    const WindowProps& saved = config.windowProps;
    const SavedWindow savedWindow{saved.width, saved.height, saved.left, saved.top};
    const QSizeF size = clampWindowSize(initialWindowSize(savedWindow), screen);
    const QSizeF minimum = minimumWindowSize(screen);
    const WindowPlacement placement =
        placeSavedWindow(savedWindow, size, window_.displays ? window_.displays() : QList<DisplayInfo>{},
                         std::nullopt, QStringLiteral("linux"));
    window_.setup(size.toSize(), minimum.toSize(), placement);
  }
  co_return true;
}

QCoro::Task<StartupRunOutcome> StartupSequence::run() {
  AppContext* context = context_;
  std::weak_ptr<bool> alive = alive_;
  setStartupStage(StartupStage::bindingInit);
  std::exception_ptr error;
  try {
    co_await runStartupPhase<void>(StartupStage::bindingInit, []() -> QCoro::Task<void> {
      startupFaultPoint(StartupStage::bindingInit);
      co_return;
    });
    const int version =
        co_await runStartupPhase<int>(StartupStage::packageInfo, []() -> QCoro::Task<int> {
          startupFaultPoint(StartupStage::packageInfo);
          co_return 0;
        });
    Q_UNUSED(version);
    auto migrating =
        runStartupPhase<bool>(StartupStage::configMigration, [this]() { return configMigrationPhase(); });
    const bool proceed = co_await std::move(migrating);
    if (alive.expired()) co_return StartupRunOutcome::failed;
    if (!proceed) co_return StartupRunOutcome::duplicate;
    setStartupStage(StartupStage::runApp);
    startupFaultPoint(StartupStage::runApp);
    if (window_.buildRoot) window_.buildRoot();
    // The root view: after its first frame the attach sequence takes over.
    QTimer::singleShot(0, [this, context, alive] {
      if (alive.expired()) return;
      context->service<AttachSequence>().onFirstFrame();
      if (alive.expired()) return;
      listenForSecondStarts();
    });
    co_return StartupRunOutcome::running;
  } catch (...) {
    error = std::current_exception();
  }
  if (alive.expired()) co_return StartupRunOutcome::failed;
  co_await failurePath(error);
  co_return StartupRunOutcome::failed;
}

void StartupSequence::listenForSecondStarts() {
  const QString folder = std::exchange(channelFolder_, QString());
  if (folder.isEmpty()) return;
  AppContext* context = context_;
  channel_.listen(
      folder,
      [this] {
        if (window_.show) window_.show();
      },
      [context](QUrl link) { context->service<AppLinkSource>().deliver(link); });
}

QCoro::Task<> StartupSequence::failurePath(std::exception_ptr error) {
  std::weak_ptr<bool> alive = alive_;
  // The failure is told in the system's language, and its screen and the
  // exit it offers are the client's: made first when the start failed
  // before they were.
  try {
    loadMessagesOnce();
    makeWindowOnce();
  } catch (...) {
    appLog(QStringLiteral("[startup] window not made for the failure screen: ") +
               describeException(std::current_exception()),
           LogLevel::error);
  }
  const StartupError described = StartupError::of(error);
  const QString stack;  // C++ exceptions carry no stack trace here
  console(QStringLiteral("[startup:top-level]") +
          (described.isFormatError()
               ? QStringLiteral(" [FormatException — likely corrupted on-disk JSON]")
               : QString()) +
          QStringLiteral(" ") + described.text);
  console(QStringLiteral("[startup:top-level] ") + stack);
  // No security-software detection on this platform: no list.
  StartupDeviceInfo device;
  std::optional<StartupFailureAnalysis> analysis;
  try {
    analysis = analyzeStartupFailure(device, described, stack, currentStartupStage());
  } catch (...) {
    appLog(QStringLiteral("[startup] failure advice not built: ") +
           describeException(std::current_exception()));
  }
  if (analysis) {
    const StartupFailureRecord record = StartupFailureRecord::fromAnalysis(
        *analysis, context_->service<ClockService>().clock().nowMs(), device);
    failureRecordWrite_ = SharedTask<StartupFailureWriteOutcome>::start(
        writeStartupFailureRecord(record));
    appLog(QStringLiteral("[startup] start-up failed at stage=%1 category=%2: %3")
               .arg(memberName(analysis->stage), memberName(analysis->category), described.text),
           LogLevel::error);
  }
  const std::optional<QString> dataDir = co_await supportDirWithin(kErrorScreenDataDirBudget);
  if (alive.expired()) co_return;
  terminalMode_ = true;
  const QString prefix = QStringLiteral("[startup] error-screen-show");
  StartupErrorScreenFactory& factory = context_->service<StartupErrorScreenFactory>();
  if (factory.build)
    errorWindow_.reset(factory.build(StartupErrorScreenInput{described.text, stack, analysis, dataDir},
                                     [this] { runTerminalExit(); }));
  bool shown = true;
  try {
    if (!errorWindow_) throw std::runtime_error("no failure screen was named");
    errorWindow_->show();
    appLog(prefix + QStringLiteral(" step=show ok"));
  } catch (const std::exception& e) {
    shown = false;
    appLog(prefix + QStringLiteral(" step=show failed: ") + QString::fromUtf8(e.what()),
           LogLevel::warning);
  }
  appLog(prefix + QStringLiteral(" outcome strategy=legacy show=") +
             (shown ? QStringLiteral("ok") : QStringLiteral("failed")),
         shown ? LogLevel::info : LogLevel::warning);
  listenForSecondStarts();
}

QCoro::Task<> StartupSequence::runTerminalExit() {
  if (!terminalMode_) {
    if (handleExit_) handleExit_(QStringLiteral("exit"));
    co_return;
  }
  appLog(QStringLiteral("[startup] terminal exit started"));
  std::function<void(QString)> handleExit = handleExit_;
  struct Wait {
    QString label;
    std::optional<SharedTask<>> task;
  };
  std::optional<SharedTask<>> checkpoint =
      context_->service<AttachSequence>().dirtyExitCheckpoint();
  std::optional<SharedTask<>> record;
  if (failureRecordWrite_)
    record = SharedTask<>::start(
        [](SharedTask<StartupFailureWriteOutcome> w) -> QCoro::Task<> { co_await w; }(
            *failureRecordWrite_));
  else if (auto attachRecord = context_->service<AttachSequence>().pendingRecordWrite())
    record = SharedTask<>::start(
        [](SharedTask<StartupFailureWriteOutcome> w) -> QCoro::Task<> { co_await w; }(
            *attachRecord));
  // Both waits run side by side, each bounded on its own.
  std::vector<Wait> waits{{QStringLiteral("dirty-exit checkpoint"), checkpoint},
                          {QStringLiteral("startup failure record"), record}};
  std::vector<SharedTask<BudgetResult<void>>> racing;
  for (const Wait& w : waits)
    racing.push_back(w.task ? SharedTask<BudgetResult<void>>::start(withBudget(
                                  [](SharedTask<> t) -> QCoro::Task<> { co_await t; }(*w.task),
                                  kTerminalExitBudget, {}))
                            : SharedTask<BudgetResult<void>>::ready(
                                  BudgetResult<void>::makeDone(std::monostate{})));
  for (size_t i = 0; i < waits.size(); ++i) {
    const BudgetResult<void> waited = co_await racing[i];
    if (waited.timedOut())
      appLog(QStringLiteral("[startup] terminal exit: %1 did not settle within 1500 ms; exiting "
                            "anyway")
                 .arg(waits[i].label),
             LogLevel::warning);
    else if (waited.failed())
      appLog(QStringLiteral("[startup] terminal exit: %1 failed; exiting anyway: %2")
                 .arg(waits[i].label, waited.errorMessage),
             LogLevel::warning);
  }
  if (handleExit) handleExit(QStringLiteral("terminal exit"));
}

QCoro::Task<> StartupSequence::shutdown() {
  AppContext* context = context_;
  context->require<CoreRecoveryManager>().setExiting();
  // Before the first wait: the context may be gone when a wait ends. The
  // sealed pack is one no core holds yet, so it can go before the core stops.
  if (context->has<VaultReadCoordinator>()) context->require<VaultReadCoordinator>().retireReadyPackAtExit();
  channel_.close();
  co_await AttachSequence::removeDirtyExitMarker();
  const BudgetResult<bool> stopped = co_await withBudget(
      context->service<CoreLauncher>().shutdownCore(true), kExitCoreStopBudget, {});
  if (stopped.ok())
    appLog(QStringLiteral("[exit] core stopped"));
  else
    appLog(QStringLiteral("[exit] core stop did not finish within 5 s (%1); exiting anyway")
               .arg(stopped.timedOut() ? QStringLiteral("timed out") : stopped.errorMessage),
           LogLevel::warning);
  // The process itself ends a moment after its connection; leaving before
  // that would kill it mid-shutdown.
  QCoro::Task<> exiting = context->service<CoreLauncher>().stoppedCoresExited();
  const BudgetResult<void> ended =
      co_await withBudget(std::move(exiting), kExitCoreExitBudget, {});
  if (!ended.ok())
    appLog(QStringLiteral("[exit] core process still running after 2 s; it is killed on exit"),
           LogLevel::warning);
}


QCoro::Task<> stopThroughStartup(StartupSequence* sequence) {
  if (!sequence) co_return;
  auto stopping = sequence->shutdown();
  co_await std::move(stopping);
}


}  // namespace quorvex

// Photographs the local rescue's screens: the reset confirmation, the cache
// question, the local-data help in its four kinds, and the gate's error
// view after a reset that did not finish, while one runs, and after the
// automatic resumes gave up; the network diagnosis page in its states with
// its dialogs, and the recovery dialog's forms. Chinese and English, wide
// and narrow, light and dark.
//
//   quorvex_diagnostics_screenshots <output folder>
#include "l10n/localized_message.h"
#include "screens/diagnostics/core_recovery_dialog.h"
#include "screens/diagnostics/local_data_help_dialog.h"
#include "screens/diagnostics/network_diagnosis_page.h"
#include "screens/diagnostics/startup_error_window.h"
#include "screens/diagnostics/trust_dialog.h"
#include "ui_common/page/popup_menu.h"
#include "ui_common/rows/list_item.h"
#include <QPushButton>
#include <deque>
#include <QToolButton>
#include "foundation/async/shared_task.h"
#include "screens/diagnostics/reset_local_data_dialog.h"
#include "screens/signin/boot_screens.h"
#include "gallery_pages.h"
#include "shot_program.h"
#include "ui_common/dialogs/tip_dialog.h"

using namespace quorvex;

namespace {

// The gate's error view as it draws these states.
QWidget* gateError(const QString& message, bool actionable, std::optional<QString> busyStep = std::nullopt) {
  ErrorPanelModel m;
  m.message = message;
  m.primaryLabel = localizedMessage(QStringLiteral("Retry"), QStringLiteral("gateRetry"));
  // An empty action is enough, as nothing presses the button during a shot.
  m.primaryAction = [] {};
  // A busy step replaces the message passed in. With LocalAccountStateCleaner.clear the text ends
  // in "(LocalAccountStateCleaner.clear)", and the incomplete-reset text given by the caller isn't
  // shown.
  if (busyStep) {
    m.busy = true;
    m.message = localizedMessage(QStringLiteral("Resetting local data… (%1)"), QStringLiteral("gateResetBusy")).arg(*busyStep);
  }
  // Sets the help and reset actions beside the retry. The exhausted state passes false and keeps
  // the retry alone.
  if (actionable) {
    m.solutionAction = [] {};
    m.resetAction = [] {};
  }
  return new ErrorActionPanel(m, {});
}

// A function and not a constant, because the text has to be looked up while the page is being
// built, in the language of the current variant.
QString incompleteText() {
  return localizedMessage(QStringLiteral("The local data could not be reset completely. Restart the app first; if you "
                                         "still cannot get in, use \"Reset local data\" again or view the help."),
                          QStringLiteral("localRescueIncomplete"));
}

// Both lambdas run later, once per variant, so kind and folders are copied into them. The backdrop
// is a plain page for the dialog to open on.
shots::PageShot helpShot(const char* name, LocalRescueHelpReason kind, LocalDataFolders folders) {
  return {name, [] { return shots::backdropPage(QStringLiteral("Quorvex")); }, [kind, folders](QWidget* page) {
            showLocalDataHelpDialog(page, kind, folders, {});
            shots::settle(200);
          }};
}


// Texts are decoded as UTF-8 because callers pass Chinese literals. A null suggestion or action
// leaves those fields at their defaults, as with the slow DNS warning; when an action label is
// given, an empty callback is set along with it.
DiagnosticFinding finding(const char* id, DiagnosticStatus status, const char* title, const char* detail,
                          const char* suggestion = nullptr, const char* action = nullptr) {
  DiagnosticFinding f;
  f.id = QString::fromUtf8(id);
  f.status = status;
  f.title = QString::fromUtf8(title);
  f.detail = QString::fromUtf8(detail);
  if (suggestion) f.suggestion = QString::fromUtf8(suggestion);
  if (action) {
    f.actionLabel = QString::fromUtf8(action);
    f.action = [] {};
  }
  return f;
}

// Brings all four statuses into one picture: one failed, one warning, two passed and one skipped.
// The failed item alone carries a suggestion and an action.
DiagnosticReport problemsReport() {
  DiagnosticReport r;
  r.items = {finding("system_proxy", DiagnosticStatus::failed, "系统代理被占用",
                     "系统代理指向 127.0.0.1:7897，不是本应用的端口。", "撤销其它程序留下的代理后再连接。",
                     "撤销代理占用"),
             finding("dns", DiagnosticStatus::warning, "DNS 解析较慢", "解析 api 域名用了 2300 ms。"),
             finding("network_type", DiagnosticStatus::passed, "网络类型", "有线网络"),
             finding("core_ipc_liveness", DiagnosticStatus::passed, "核心服务", "运行正常"),
             finding("time_drift", DiagnosticStatus::skipped, "时间校准", "尚未取得服务器时间")};
  return r;
}

// Passed items only, so the page has no problem to list. Adding another status here would change
// which state the healthy shot shows.
DiagnosticReport healthyReport() {
  DiagnosticReport r;
  r.items = {finding("network_type", DiagnosticStatus::passed, "网络类型", "有线网络"),
             finding("dns", DiagnosticStatus::passed, "DNS 解析", "正常"),
             finding("core_ipc_liveness", DiagnosticStatus::passed, "核心服务", "运行正常")};
  return r;
}

// Mixes one passed item with two skipped ones and has no failure or warning, which sets it apart
// from both other reports.
DiagnosticReport skippedReport() {
  DiagnosticReport r;
  r.items = {finding("network_type", DiagnosticStatus::passed, "网络类型", "有线网络"),
             finding("node", DiagnosticStatus::skipped, "节点连通", "未开启连接，跳过"),
             finding("time_drift", DiagnosticStatus::skipped, "时间校准", "尚未取得服务器时间")};
  return r;
}

// The canned answer of the line check. The two averages, 860 for the current line and 140 for the
// suggested one, have to keep agreeing with the detail text, which calls the other line faster.
LineCheckStatus suggestion() {
  LineCheckStatus s;
  s.kind = LineCheckKind::suggestSwitch;
  s.title = QStringLiteral("发现更合适的线路");
  s.detail = QStringLiteral("当前线路延迟较高，同组里有一条更快的线路。");
  s.group = QStringLiteral("节点选择");
  s.currentLine = QStringLiteral("🇭🇰 香港 01");
  s.suggestedLine = QStringLiteral("🇭🇰 香港 03");
  s.currentAverage = 860;
  s.suggestedAverage = 140;
  return s;
}

// The page with canned work: a run answers `report` at once (or never).
NetworkDiagnosisPage* diagnosisPage(std::optional<DiagnosticReport> report, bool proxyShown = false) {
  NetworkDiagnosisPorts p;
  // The report is read from the lambda's capture, which lives in the port and not in the
  // coroutine's frame. Nothing reads it after the suspension below.
  p.runDiagnosis = [report]() -> QCoro::Task<DiagnosticReport> {
    // The running view: a run that does not end while the shot is taken.
    static Completer<DiagnosticReport> pending;
    // The completer is static, so one object serves every unfinished run and lasts until the
    // program ends. No code here completes it, so the page stays in its running view.
    if (!report) co_return co_await pending.task();
    co_return *report;
  };
  p.cancelDiagnosis = [] {};
  // Calls the listener once, during the subscription, so the running view has a step to show
  // straight away. There is nothing to unsubscribe from later, hence the empty handle.
  p.listenProgress = [](std::function<void(DiagnosisProgressView)> listener) {
    listener({4, 14, QStringLiteral("DNS 解析")});
    return std::shared_ptr<void>();
  };
  // Ignores the findings and the callback it is given and returns the same suggestion each time,
  // so the picture doesn't depend on the report.
  p.lineCheck = [](QList<DiagnosticFinding>, std::function<bool()>) -> QCoro::Task<LineCheckStatus> {
    co_return suggestion();
  };
  p.switchLine = [](LineCheckStatus) -> QCoro::Task<bool> { co_return true; };
  p.sendToSupport = [](DiagnosticReport, QPointer<QWidget>) -> QCoro::Task<std::optional<QString>> {
    co_return std::nullopt;
  };
  p.openChat = [] {};
  // Makes a new row at each call, because a widget can sit in just one page and a page is built
  // for every variant.
  p.systemDnsCard = [] {
    return new ListItem({.title = QStringLiteral("使用系统 DNS"), .subtitle = QStringLiteral("关闭")});
  };
  // One flag drives both facts, so the card sees either a started proxy with the system proxy on
  // or neither.
  p.systemProxyFacts = [proxyShown] {
    SystemProxyCardFacts f;
    f.started = proxyShown;
    f.systemProxyOn = proxyShown;
    return f;
  };
  p.reapplySystemProxy = []() -> QCoro::Task<bool> { co_return true; };
  return new NetworkDiagnosisPage(std::move(p));
}

// The three kinds of call differ in report and then. With neither, the diagnosis isn't started and
// the page stays idle. An empty lambda without a report starts a run that doesn't end. With a
// report the run finishes, and then can go on from the result, as startLineCheck does.
shots::PageShot pageShot(const char* name, std::optional<DiagnosticReport> report, bool proxyShown,
                         std::function<void(NetworkDiagnosisPage*)> then = {}) {
  return {name, [report, proxyShown] { return diagnosisPage(report, proxyShown); }, [report, then](QWidget* page) {
            // The cast holds because the builder beside it returns a page from diagnosisPage.
            auto* diagnosis = static_cast<NetworkDiagnosisPage*>(page);
            if (report || then) diagnosis->startDiagnosis();
            // Gives the run time to deliver its report before then acts on it. The wait below does
            // the same for what then started.
            shots::settle(200);
            if (then) then(diagnosis);
            shots::settle(200);
          }};
}

// The shots in main fill this by position, for example a snapshot, then 2, then a problem, so the
// order of the fields matters. Fields left out keep the defaults given here.
struct RecoveryShotState {
  CoreRecoveryUiSnapshot snapshot;
  int streak = 0;
  std::optional<RecoveryProblem> problem;
  std::optional<StartupFailureAnalysis> advice;
};

// A recovery standing still in the shot's state.
class RecoveryShot : public CoreRecoveryPrompt {
 public:
  explicit RecoveryShot(RecoveryShotState state) : state_(std::move(state)) {}
  CoreRecoveryUiSnapshot snapshot() const override { return state_.snapshot; }
  // Neither subscription keeps its callback, so the dialog is never told of a change and stays in
  // the state it opened with.
  std::shared_ptr<void> watchSnapshot(std::function<void()>) override { return {}; }
  std::shared_ptr<void> listenOutcomes(std::function<void(RecoveryOutcome)>) override { return {}; }
  int manualFailureStreak() const override { return state_.streak; }
  // Without a start time there is no elapsed time that could differ between two runs.
  std::optional<qint64> episodeStartedAt() const override { return std::nullopt; }
  // Returns a reference into state_, so this object has to outlive whoever reads the advice.
  const std::optional<StartupFailureAnalysis>& advice() const override { return state_.advice; }
  bool hardCapSurfaced() const override { return true; }
  void markHardCapSurfaced() override {}
  // Retry and cancel finish at once and leave the state as it is, so even a pressed button
  // wouldn't move the picture on.
  QCoro::Task<> userManualRetry(bool) override { co_return; }
  QCoro::Task<> cancelRecovery() override { co_return; }

 private:
  RecoveryShotState state_;
};

// The problem comes from the same state as the prompt, so dialog and diagnosis tell one story. The
// other two ports report no security software and no diagnostic text.
RecoveryDialogPorts recoveryPorts(RecoveryShotState state) {
  RecoveryDialogPorts p;
  p.diagnose = [state]() -> QCoro::Task<std::optional<RecoveryProblem>> { co_return state.problem; };
  p.securitySoftware = [] { return std::optional<QString>(); };
  p.diagnosticText = [] { return QString(); };
  return p;
}

shots::PageShot recoveryShot(const char* name, RecoveryShotState state) {
  return {name, [] { return shots::backdropPage(QStringLiteral("Quorvex")); }, [state](QWidget* page) {
            // The advice's texts in the shot's language, made when it is taken.
            RecoveryShotState now = state;
            // The list in main is built once, before any variant is chosen, so the texts stored
            // there may be in the wrong language. The title is replaced and each action is made
            // again from its kind, in a copy, because the captured state serves the later variants
            // too.
            if (now.advice) {
              now.advice->title = localizedMessage(QStringLiteral("A core component is missing"), QStringLiteral("findingCoreMissing"));
              for (StartupFailureAction& action : now.advice->actions) action = startupFailureAction(action.kind);
            }
            // The dialog holds it until the program ends.
            static std::deque<RecoveryShot> recoveries;
            // Adding at the end of a deque leaves references to earlier elements valid, whereas a
            // vector could move them while a dialog still points at one. Each recovery shot of
            // each variant adds one element.
            showCoreRecoveryDialog(page, &recoveries.emplace_back(now), recoveryPorts(now));
            shots::settle(300);
          }};
}

// The failure screen of a failed database open with five actions.
StartupErrorWindow* failureScreen(bool sqlite) {
  StartupDeviceInfo device;
  const StartupError error{QStringLiteral("std::runtime_error"), sqlite ? QStringLiteral("[sqlite-runtime] reason=bindings_failed")
                                                                        : QStringLiteral("open: permission denied")};
  // The analysis works on a made-up error for the database stage. The flag picks its text, a
  // failed SQLite binding or a denied permission, so the two startup shots can differ in their
  // advice.
  StartupFailureAnalysis advice = analyzeStartupFailure(device, error, QString(), StartupStage::openDatabase);
  // Tops the advice up to five actions with kinds it doesn't have yet, in the order listed. Three
  // actions of other kinds, for example, would gain the data folder and the system settings, and
  // exit would be left out because five is reached.
  while (advice.actions.size() < 5)
    for (auto kind : {StartupFailureActionKind::openDataFolder, StartupFailureActionKind::openSystemSettings,
                      StartupFailureActionKind::exit}) {
      bool present = false;
      for (const auto& a : advice.actions) present = present || a.kind == kind;
      if (!present && advice.actions.size() < 5) advice.actions << startupFailureAction(kind);
    }
  StartupErrorActions actions;
  actions.installDir = [] { return QStringLiteral("/opt/quorvex"); };
  return new StartupErrorWindow({error.text, QString(), advice, QStringLiteral("/home/<user>/.local/share/Quorvex")},
                                actions);
}

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  const LocalDataFolders folders{QStringLiteral("/opt/quorvex"), QStringLiteral("/home/ada/.local/share/Quorvex")};
  // The pages are made inside lambdas, so every variant gets new widgets in its own language and
  // theme. Empty braces in the last place mean that the page is photographed as built.
  const QList<shots::PageShot> list = {
      {"rescue_reset_confirm", [] { return shots::backdropPage(QStringLiteral("Quorvex")); },
       [](QWidget* page) {
         showResetLocalDataDialog(page);
         // shots::settle waits for real time, here 200 ms, which gives the dialog time to finish
         // opening.
         shots::settle(200);
       }},
      {"rescue_cache_dialog", [] { return shots::backdropPage(QStringLiteral("Quorvex")); },
       [](QWidget* page) {
         showTipDialog(page, localizedMessage(QStringLiteral("The cache is corrupt. Do you want to clear it?"),
                                              QStringLiteral("cacheCorrupt")));
         shots::settle(200);
       }},
      pageShot("diagnosis_idle", std::nullopt, false),
      pageShot("diagnosis_running", std::nullopt, false, [](NetworkDiagnosisPage*) {}),
      pageShot("diagnosis_problems_line_suggestion", problemsReport(), true,
               [](NetworkDiagnosisPage* page) { page->startLineCheck(); }),
      pageShot("diagnosis_healthy_reapply_normal", healthyReport(), true),
      pageShot("diagnosis_skipped", skippedReport(), false),
      {"diagnosis_send_confirm_signed_in", [] { return shots::backdropPage(QStringLiteral("网络诊断")); },
       [](QWidget* page) {
         showSendConfirmDialog(page, true);
         shots::settle(200);
       }},
      {"diagnosis_send_confirm_signed_out", [] { return shots::backdropPage(QStringLiteral("网络诊断")); },
       [](QWidget* page) {
         showSendConfirmDialog(page, false);
         shots::settle(200);
       }},
      {"diagnosis_log_number", [] { return shots::backdropPage(QStringLiteral("网络诊断")); },
       [](QWidget* page) {
         showLogNumberDialog(page, QStringLiteral("LOG-20270103-4821"), {}, {});
         shots::settle(200);
       }},
      {"diagnosis_line_switch", [] { return shots::backdropPage(QStringLiteral("网络诊断")); },
       [](QWidget* page) {
         showLineSwitchDialog(page, QStringLiteral("🇭🇰 香港 03"));
         shots::settle(200);
       }},
      recoveryShot("recovery_recovering", {{CoreRecoveryUiState::recovering, StartupFailureReason::coreDisconnected}}),
      recoveryShot("recovery_failed_hint",
                   {{CoreRecoveryUiState::failed, StartupFailureReason::retryFailed}, 2,
                    RecoveryProblem::systemProxyResidual}),
      recoveryShot("recovery_hard_cap", {{CoreRecoveryUiState::failed, StartupFailureReason::startupIpcTimeout}, 4}),
      recoveryShot("recovery_advice",
                   {{CoreRecoveryUiState::failed, StartupFailureReason::coreDisconnected}, 0, std::nullopt,
                    StartupFailureAnalysis{.title = QStringLiteral("核心组件缺失"),
                                           .actions = {startupFailureAction(StartupFailureActionKind::openInstallFolder),
                                                       startupFailureAction(StartupFailureActionKind::contactSupport)}}}),
      {"startup_failure_menu", [] { return failureScreen(true); },
       [](QWidget* page) {
         // The window needs its layout before the click, since the menu opens at the button.
         shots::settle(200);
         // Finds the button by its object name, so renaming it in the window has to be followed
         // here. If it isn't found, the click is left out and the window is photographed as it is.
         if (auto* more = page->findChild<QToolButton*>(QStringLiteral("startupMoreActions"))) more->click();
         shots::settle(300);
       }},
      {"startup_failure_details", [] { return failureScreen(false); },
       [](QWidget* page) {
         // The details start closed, and the click opens them. The wait afterwards covers the
         // change in layout.
         if (auto* toggle = page->findChild<QPushButton*>(QStringLiteral("startupDetailsToggle"))) toggle->click();
         shots::settle(300);
       }},
      {"trust_dialog_two_products", [] { return shots::backdropPage(QStringLiteral("Quorvex")); },
       [](QWidget* page) {
         // Two names, so that the dialog is seen listing more than one product.
         showTrustDialog(page, {QStringLiteral("火绒安全"), QStringLiteral("360 杀毒")}, QStringLiteral("/opt/quorvex"),
                         QStringLiteral("/home/ada/.local/share/Quorvex"), {});
         shots::settle(200);
       }},
      helpShot("rescue_help_write_failure", LocalRescueHelpReason::localDataWriteFailure, folders),
      helpShot("rescue_help_config_unknown", LocalRescueHelpReason::localConfigUnknown,
               {folders.installation, QString()}),
      helpShot("rescue_help_core_failure", LocalRescueHelpReason::startupCoreFailure, folders),
      helpShot("rescue_help_loopback_blocked", LocalRescueHelpReason::transportLoopbackBlocked, folders),
      {"rescue_reset_incomplete", [] { return gateError(incompleteText(), true); }, {}},
      {"rescue_reset_running", [] { return gateError(incompleteText(), true, QStringLiteral("LocalAccountStateCleaner.clear")); },
       {}},
      {"rescue_resume_exhausted",
       [] {
         // The text is looked up inside the builder for the variant's language. No busy step is
         // passed, so the message is shown as it stands.
         return gateError(localizedMessage(QStringLiteral("Automatic recovery of the local data failed several times. "
                                                          "Click Retry to enter again; if it still does not work, sign "
                                                          "in again or contact support."),
                                           QStringLiteral("localRescueExhausted")),
                          false);
       },
       {}},
  };
  // Goes through the whole list once per variant, so a new entry adds one picture for each of
  // them.
  program.forEachVariant([&](const shots::ShotVariant& variant) { program.shootAll(list, variant); });
  return program.finish();
}

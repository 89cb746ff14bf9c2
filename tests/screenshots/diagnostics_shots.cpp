// Photographs the local rescue's screens: the reset confirmation, the cache
// question, the local-data help in its four kinds, and the gate's error
// view after a reset that did not finish, while one runs, and after the
// automatic resumes gave up. Chinese and English, wide and narrow, light
// and dark.
//
//   quorvex_diagnostics_screenshots <output folder>
#include "l10n/localized_message.h"
#include "screens/diagnostics/local_data_help_dialog.h"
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
  m.primaryAction = [] {};
  if (busyStep) {
    m.busy = true;
    m.message = localizedMessage(QStringLiteral("Resetting local data… (%1)"), QStringLiteral("gateResetBusy")).arg(*busyStep);
  }
  if (actionable) {
    m.solutionAction = [] {};
    m.resetAction = [] {};
  }
  return new ErrorActionPanel(m, {});
}

QString incompleteText() {
  return localizedMessage(QStringLiteral("The local data could not be reset completely. Restart the app first; if you "
                                         "still cannot get in, use \"Reset local data\" again or view the help."),
                          QStringLiteral("localRescueIncomplete"));
}

shots::PageShot helpShot(const char* name, LocalRescueHelpReason kind, LocalDataFolders folders) {
  return {name, [] { return shots::backdropPage(QStringLiteral("Quorvex")); }, [kind, folders](QWidget* page) {
            showLocalDataHelpDialog(page, kind, folders, {});
            shots::settle(200);
          }};
}

}  // namespace

int main(int argc, char** argv) {
  shots::ShotProgram program(argc, argv);
  const LocalDataFolders folders{QStringLiteral("/opt/quorvex"), QStringLiteral("/home/ada/.local/share/Quorvex")};
  const QList<shots::PageShot> list = {
      {"rescue_reset_confirm", [] { return shots::backdropPage(QStringLiteral("Quorvex")); },
       [](QWidget* page) {
         showResetLocalDataDialog(page);
         shots::settle(200);
       }},
      {"rescue_cache_dialog", [] { return shots::backdropPage(QStringLiteral("Quorvex")); },
       [](QWidget* page) {
         showTipDialog(page, localizedMessage(QStringLiteral("The cache is corrupt. Do you want to clear it?"),
                                              QStringLiteral("cacheCorrupt")));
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
         return gateError(localizedMessage(QStringLiteral("Automatic recovery of the local data failed several times. "
                                                          "Tap Retry to enter again; if it still does not work, sign "
                                                          "in again or contact support."),
                                           QStringLiteral("localRescueExhausted")),
                          false);
       },
       {}},
  };
  program.forEachVariant([&](const shots::ShotVariant& variant) { program.shootAll(list, variant); });
  return program.finish();
}

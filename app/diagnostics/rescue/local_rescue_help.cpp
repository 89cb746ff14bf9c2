/*
 * Gathers the two folder paths a rescue help dialog names and shows the dialog only if it still
 * applies. The data folder is awaited first, so the host and relevance checks run after that
 * suspension and speak for the moment just before `show`.
 */
#include "diagnostics/rescue/local_rescue_help.h"

#include <QCoreApplication>

#include "diagnostics/diagnosis/env_guards.h"
#include "foundation/async/failure.h"
#include "foundation/logging/app_log.h"

namespace quorvex {

QCoro::Task<LocalRescueHelpOutcome> runLocalRescueHelp(
    AppContext* context, std::function<bool()> hostStands, std::function<bool()> stillRelevant,
    std::function<QCoro::Task<>(QString installation, QString data)> show) {
  auto resolving = supportFolderOf(context);
  const QString data = co_await std::move(resolving);
  QString installation = QCoreApplication::applicationFilePath();
  // Cuts the executable path to its folder: "/opt/app/bin" gives "/opt/app". With no slash, or
  // only a leading one, the installation folder stays empty and the help is still shown.
  const qsizetype slash = installation.lastIndexOf(u'/');
  installation = slash > 0 ? installation.left(slash) : QString();
  if (!hostStands()) co_return LocalRescueHelpOutcome::withdrawn;
  if (stillRelevant) {
    bool relevant = false;
    try {
      relevant = stillRelevant();
    } catch (...) {
      appLog(QStringLiteral("[local-rescue-help] relevance check failed: ") +
                 describeException(std::current_exception()) + QStringLiteral(" (suppressing stale help)"),
             LogLevel::warning);
      co_return LocalRescueHelpOutcome::withdrawn;
    }
    if (!relevant) {
      appLog(QStringLiteral("[local-rescue-help] prepared help suppressed: recovery no longer active"));
      co_return LocalRescueHelpOutcome::withdrawn;
    }
  }
  auto showing = show(installation, data);
  co_await std::move(showing);
  co_return LocalRescueHelpOutcome::shown;
}

}  // namespace quorvex

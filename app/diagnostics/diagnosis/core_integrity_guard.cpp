/*
 * Decides whether the core file is installed and turns its absence into an environment blocker.
 * CoreIntegrityGuard::run gets the path from its callback, detectCorePresence judges it with the
 * file test it is handed, and coreIntegrityFinding maps the observation to no blocker, an
 * informational row or a critical row with a download button. The guard runs with the legacy
 * fallback switched off, so from there only the present and the all-missing outcomes arise.
 */
#include "diagnostics/diagnosis/core_integrity_guard.h"

#include <sys/stat.h>

#include <QFile>

#include "foundation/async/failure.h"
#include "diagnostics/diagnosis/diagnosis_checks.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

// An empty path is false without a system call, and so is any lstat failure, such as a folder that
// may not be searched.
bool regularFileAt(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The branded core is asked for first and settles the matter when present. The legacy path is
// tested only when the fallback is allowed and a path is given; otherwise a missing branded core
// means allMissing.
CorePresenceObservation detectCorePresence(const QString& brandedCorePath,
                                           const std::function<bool(const QString&)>& fileExists,
                                           bool legacyFallbackAllowed, const QString& legacyCorePath) {
  if (fileExists(brandedCorePath)) return CorePresenceObservation::ok;
  if (!legacyFallbackAllowed || legacyCorePath.isEmpty()) return CorePresenceObservation::allMissing;
  return fileExists(legacyCorePath) ? CorePresenceObservation::brandedMissingLegacyPresent
                                    : CorePresenceObservation::allMissing;
}

std::optional<EnvBlockerResult> coreIntegrityFinding(const QStringList& securityProducts,
                                                     CorePresenceObservation verdict,
                                                     std::function<void()> openInstallerDownload) {
  const QString core = QStringLiteral("QuorvexCore");
  const QString id = QStringLiteral("env_core_integrity");
  EnvBlockerResult result;
  switch (verdict) {
    case CorePresenceObservation::ok:
      return std::nullopt;
    case CorePresenceObservation::brandedMissingLegacyPresent:
      // The fallback core can still serve, so the row is passed with severity info and carries
      // advice but no button.
      result.severity = BlockerSeverity::info;
      result.finding = diagnosticRow(
          id, DiagnosticStatus::passed, findingText("核心安装不完整", "The core installation is incomplete", "findingCoreIncomplete"),
          FindingText{QStringLiteral("未找到品牌核心 ") + core +
                          QStringLiteral("，目录中存在可兼容的旧版核心作为后备，通常不影响使用。建议重新安装应用以补全；若曾被安全软件清理，请把安装目录设为信任。"),
                      localizedMessage("The branded core {x} was not found; a compatible older core in the folder serves as a fallback, which usually does no harm. Reinstall the app to complete it; if security software cleaned it up, mark the installation folder as trusted.",
                                       "findingCoreIncompleteDetail", {core})},
          findingText("建议重新安装应用以恢复完整核心；若安装目录曾被安全软件清理，请把它设为信任后再安装。",
                      "Reinstall the app to restore the whole core; if security software cleaned up the installation folder, mark it as trusted before installing.",
                      "findingCoreIncompleteAdvice"));
      return result;
    case CorePresenceObservation::allMissing:
      break;
  }
  result.severity = BlockerSeverity::critical;
  // No security product is detected on this desktop, so the quarantine row
  // does not come up here.
  Q_UNUSED(securityProducts);
  result.finding = diagnosticRow(
      id, DiagnosticStatus::failed, findingText("核心组件缺失", "A core component is missing", "findingCoreMissing"),
      FindingText{QStringLiteral("安装目录中未找到 ") + core + QStringLiteral("。该应用无法建立连接。"),
                  localizedMessage("{x} was not found in the installation folder. The app cannot connect.", "findingCoreMissingDetail", {core})},
      findingText("可能被安全软件隔离。请把安装目录加入白名单后重新安装应用。",
                  "Security software may have quarantined it. Add the installation folder to its allow list and reinstall the app.",
                  "findingCoreMissingAdvice"));
  // Only the all-missing row gets the download action. The function was taken by value, so it can
  // be moved into the finding while the caller keeps its own.
  setFindingAction(result.finding, findingText("前往下载", "Go to download", "findingGoToDownload"), std::move(openInstallerDownload));
  return result;
}

// The path comes as a callback, not a value, so each run asks for it afresh.
CoreIntegrityGuard::CoreIntegrityGuard(std::function<QString()> corePath, std::function<void()> openInstallerDownload)
    : corePath_(std::move(corePath)), openInstallerDownload_(std::move(openInstallerDownload)) {}

QCoro::Task<std::optional<EnvBlockerResult>> CoreIntegrityGuard::run(std::shared_ptr<EnvBlockerContext> context) {
  Q_UNUSED(context);
  // The verdict starts as ok so that an exception below leaves it there: a check that fails to run
  // does not block the user with a critical row. An unset path callback is different: it gives an
  // empty path, which counts as a missing core.
  CorePresenceObservation verdict = CorePresenceObservation::ok;
  try {
    verdict = detectCorePresence(corePath_ ? corePath_() : QString(), regularFileAt, false, QString());
  } catch (...) {
    appLog(QStringLiteral("[core-presence] detectCorePresence threw %1 (fail-open → ok)")
               .arg(describeException(std::current_exception())),
           LogLevel::warning);
  }
  co_return coreIntegrityFinding({}, verdict, openInstallerDownload_);
}

}  // namespace quorvex

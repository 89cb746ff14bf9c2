#include "screens/signin/install_location.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "foundation/json/enum_desc.h"
#include "foundation/logging/app_log.h"
#include "l10n/localized_message.h"

namespace quorvex {

void InstallGate::dismiss() {
  if (dismissed_) return;
  dismissed_ = true;
  emit changed();
}

void InstallGate::retry() {
  phase_ = InstallGatePhase::idle;
  outcome_.reset();
  emit changed();
}

void InstallGate::startMoving() {
  if (phase_ == InstallGatePhase::moving) return;
  phase_ = InstallGatePhase::moving;
  emit changed();
}

void InstallGate::fail(RelocateOutcome outcome) {
  phase_ = InstallGatePhase::failed;
  outcome_ = outcome;
  emit changed();
}

bool InstallLease::tryAcquire(const QString& holder) {
  if (holder_) return false;
  holder_ = holder;
  return true;
}

void InstallLease::release(const QString& holder) {
  if (holder_ == holder) holder_.reset();
}

std::optional<RelocationInputs> resolveDefaultRelocationInputs(const QString& executablePath,
                                                               const QString& buildNumber, const QString& version) {
  bool ok = false;
  const int build = buildNumber.toInt(&ok);
  if (!ok || build <= 0 || version.isEmpty()) return std::nullopt;
  // <root>.app/Contents/MacOS/<executable>
  const QDir contents = QFileInfo(QFileInfo(executablePath).absolutePath()).absolutePath();
  const QFileInfo root(contents.absolutePath() + QStringLiteral("/.."));
  const QString rootPath = QDir::cleanPath(root.absoluteFilePath());
  if (!rootPath.endsWith(QStringLiteral(".app")) || !QFileInfo::exists(contents.filePath(QStringLiteral("Info.plist"))))
    return std::nullopt;
  return RelocationInputs{rootPath, build, version, QFileInfo(rootPath).fileName()};
}

RelocationResult relocate(const RelocationInputs& inputs) {
  RelocationResult r;
  r.outcome = RelocateOutcome::failed;
  r.target = QStringLiteral("/Applications/") + inputs.bundleName;
  r.detail = QStringLiteral("scan status=MacosScanStatus.unknown — refuse auto write");
  return r;
}

OldCopyGuide buildOldCopyGuide(const std::optional<QString>& oldCopyPath, const QString& appName,
                               const QString& bundleName) {
  const QString expected = appName + QStringLiteral(".app");
  const bool sameName = bundleName == expected;
  const bool inPlace = sameName && oldCopyPath == QStringLiteral("/Applications/") + expected;
  OldCopyGuide guide;
  if (inPlace) {
    guide.text = localizedMessage(QStringLiteral("First quit this app, then drag this copy into \"Applications\" and choose \"Replace\" when asked."),
                                  QStringLiteral("signinOldCopyReplace"));
  } else {
    guide.text = sameName
                     ? localizedMessage(QStringLiteral("First quit this app and drag the old copy in \"Applications\" to the Trash, then drag this copy into \"Applications\"; if an item with the same name already exists, choose \"Replace\"."),
                                        QStringLiteral("signinOldCopyTrash"))
                     : localizedMessage(QStringLiteral("First quit this app and drag the old copy in \"Applications\" to the Trash (or rename this copy to \"%1\"), then drag this copy into \"Applications\"; if an item with the same name already exists, choose \"Replace\"."),
                                        QStringLiteral("signinOldCopyTrashRename"))
                           .arg(expected);
  }
  if (oldCopyPath && !oldCopyPath->trimmed().isEmpty()) guide.path = oldCopyPath;
  return guide;
}

void runRelocationLauncher(InstallGate& gate, InstallLease& lease, RelocationPorts ports) {
  std::optional<RelocationInputs> inputs;
  try {
    if (ports.inputs) inputs = ports.inputs();
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[relocate-launcher] inputsProvider 抛异常 → failed(手动引导): %1").arg(QString::fromUtf8(e.what())),
           LogLevel::warning);
  }
  if (!inputs) {
    appLog(QStringLiteral("[relocate-launcher] 组装 relocate 输入失败(packageInfo/bundle 路径缺失) → failed(手动引导)"),
           LogLevel::warning);
    gate.fail(RelocateOutcome::failed);
    return;
  }
  const QString mover = QStringLiteral("mover");
  if (!lease.tryAcquire(mover)) {
    appLog(QStringLiteral("[relocate-launcher] install lease 被占(holder=%1) → 提示稍候(phase 留 idle)")
               .arg(lease.holder().value_or(QString())));
    if (ports.notice) ports.notice(localizedMessage(QStringLiteral("An update is in progress, please try again shortly"), QStringLiteral("signinUpdateInProgress")));
    return;
  }
  gate.startMoving();
  try {
    const RelocationResult r = relocate(*inputs);
    appLog(QStringLiteral("[relocate-launcher] outcome=%1 target=%2 detail=%3")
               .arg(memberName(r.outcome), r.target, r.detail));
    // This platform's relocator only ever refuses; every outcome it can
    // give leaves the app where it runs.
    gate.fail(r.outcome);
  } catch (const std::exception& e) {
    appLog(QStringLiteral("[relocate-launcher] relocate/exit 抛异常 → failed(fail-open,不退出): %1")
               .arg(QString::fromUtf8(e.what())),
           LogLevel::error);
    gate.fail(RelocateOutcome::failed);
  }
  lease.release(mover);
}

bool installLocationCardShown() { return false; }

QWidget* installLocationCard(InstallGate&) { return nullptr; }

bool openPathWithXdgOpen(const QString& path,
                         std::function<bool(const QString& program, const QStringList& args, QString* error)> start) {
  if (path.isEmpty()) return false;
  if (!start)
    start = [](const QString& program, const QStringList& args, QString* error) {
      QProcess process;
      process.setProgram(program);
      process.setArguments(args);
      const bool ok = process.startDetached();
      if (!ok && error) *error = process.errorString();
      return ok;
    };
  QString error;
  if (start(QStringLiteral("xdg-open"), {path}, &error)) return true;
  appLog(QStringLiteral("[install-dir] open failed for %1: %2").arg(path, error));
  return false;
}

}  // namespace quorvex

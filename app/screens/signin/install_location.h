#pragma once
// Where the app runs from. The card that asks to move the app into the
// applications folder, and its relocation, exist for the platform that
// installs that way; on this one the show test answers no and the location
// scan reports unknown, so the relocator refuses every write and nothing is
// ever moved. Also here: opening a folder with the desktop's default handler.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/enums/startup_enums.h"

class QWidget;

namespace quorvex {

// One per process; notifies on every change.
class InstallGate : public QObject {
  Q_OBJECT
 public:
  bool dismissed() const { return dismissed_; }
  InstallGatePhase phase() const { return phase_; }
  std::optional<RelocateOutcome> outcome() const { return outcome_; }
  std::optional<QString> oldCopyPath;
  std::optional<QString> bundleName;

  void dismiss();
  void retry();
  void startMoving();
  void fail(RelocateOutcome outcome);

 signals:
  void changed();

 private:
  bool dismissed_ = false;
  InstallGatePhase phase_ = InstallGatePhase::idle;
  std::optional<RelocateOutcome> outcome_;
};

// Held by at most one holder at a time ("mover", the updater).
class InstallLease {
 public:
  bool tryAcquire(const QString& holder);
  void release(const QString& holder);
  std::optional<QString> holder() const { return holder_; }

 private:
  std::optional<QString> holder_;
};

struct RelocationInputs {
  QString bundleRoot;
  int buildNumber = 0;
  QString version;
  QString bundleName;
};

struct RelocationResult {
  RelocateOutcome outcome = RelocateOutcome::failed;
  QString target;
  QString detail;
};

// The bundle two folders above the contents folder of `executablePath`,
// with the package's build and version; none when any part is missing.
std::optional<RelocationInputs> resolveDefaultRelocationInputs(const QString& executablePath,
                                                               const QString& buildNumber, const QString& version);
// The scan of this platform reports unknown, which never allows a write.
RelocationResult relocate(const RelocationInputs& inputs);

struct OldCopyGuide {
  QString text;
  std::optional<QString> path;
};
OldCopyGuide buildOldCopyGuide(const std::optional<QString>& oldCopyPath, const QString& appName,
                               const QString& bundleName);

struct RelocationPorts {
  std::function<std::optional<RelocationInputs>()> inputs;
  std::function<void(QString text)> notice;
  std::function<void()> handleExit;
};

void runRelocationLauncher(InstallGate& gate, InstallLease& lease, RelocationPorts ports);

// The card: nothing on this platform.
QWidget* installLocationCard(InstallGate& gate);
bool installLocationCardShown();

// False for an empty path; otherwise starts the handler with the path as
// its only argument, detached.
bool openPathWithXdgOpen(const QString& path,
                         std::function<bool(const QString& program, const QStringList& args, QString* error)> start = {});

}  // namespace quorvex

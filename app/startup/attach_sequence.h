#pragma once
// After the first frame: window visibility, one-time corrections of the
// settings, background services, then the coordinator's first run, which
// brings the core up. An attach that fails is terminal for the process: it
// is recorded, the coordinator is invalidated, and the start-up error screen
// takes over.
#include <qcoro/qcorotask.h>

#include <QProperty>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "foundation/async/shared_task.h"
#include "foundation/port_audit.h"
#include "diagnostics/startup_failure.h"

namespace quorvex {

class AppContext;

inline const QString kDirtyExitMarker = QStringLiteral("last_run.alive");

// A published attach failure, shown by the root gate from then on.
struct AttachFailureReport {
  QString error;
  QString stackTrace;
  StartupFailureAnalysis analysis;
  std::optional<QString> dataDir;
  bool operator==(const AttachFailureReport&) const = default;
};

// What the attach sequence asks of the floors above it; each defaults to a
// logged no-op until the composition hands it over. The update checks, the
// cache check and the LAN services it calls directly.
struct AttachPorts {
  std::function<void()> showWindow;
  std::function<void()> hideWindow;
  std::function<void()> buildTray;
  std::function<QCoro::Task<>()> autoUpdateDueProfiles;
  std::function<QCoro::Task<>()> autostartCheck;
  std::function<QCoro::Task<>(std::shared_ptr<bool> cancelled)> appBypassInit;
  std::function<QCoro::Task<>()> pendingPurchase;
  // After attach: profile update timer, app links, clock check, proxy
  // self-clean, and the read-only pages released once the start settled.
  std::function<void()> afterAttach;
  QV_PORTS(showWindow, hideWindow, buildTray, autoUpdateDueProfiles, autostartCheck, appBypassInit,
           pendingPurchase, afterAttach)
};

class AttachSequence {
 public:
  explicit AttachSequence(AppContext& context);

  void setPorts(AttachPorts ports);
  // Whoever joined the ports is going away: an attach still under way (a
  // start-up attempt that ends during the teardown) reaches none of it.
  void clearPorts();
  // What the callers of setPorts handed over, without the defaults: the
  // composition's audit reads it once every writer has had its turn.
  const AttachPorts& givenPorts() const { return given_; }

  // The first-frame callback: attach, then the after-attach steps; an
  // attach failure is recorded and published instead.
  QCoro::Task<> onFirstFrame();
  // Throws when the initialisation failed.
  QCoro::Task<> attach();

  void recordAttachFailure(const QString& source);
  QCoro::Task<> publishAttachFailure(std::exception_ptr error, QString stackTrace);
  // The published failure (none until one is reported).
  QBindable<std::optional<AttachFailureReport>> bindablePublished();
  std::optional<AttachFailureReport> published() const { return published_.value(); }

  SharedTask<> startDirtyExitCheckpoint();
  std::optional<SharedTask<>> dirtyExitCheckpoint() const { return checkpoint_; }
  std::optional<SharedTask<StartupFailureWriteOutcome>> pendingRecordWrite() const {
    return recordWrite_;
  }
  // The orderly exit removes the marker, so a marker found at start means
  // the previous session did not end in order.
  static QCoro::Task<> removeDirtyExitMarker();

 private:
  QCoro::Task<> initialise();

  AppContext* context_;
  AttachPorts ports_;
  AttachPorts given_;
  bool attachStarted_ = false;
  bool publishedFlag_ = false;
  QProperty<std::optional<AttachFailureReport>> published_;
  std::optional<SharedTask<>> checkpoint_;
  std::optional<SharedTask<StartupFailureWriteOutcome>> recordWrite_;
};

}  // namespace quorvex

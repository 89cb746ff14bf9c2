#pragma once
// The one door to the desktop's proxy settings. Every write (the proxy lane's
// set and clear, the re-apply buttons, the conflict fix, the start-up clean
// and the exit clear) runs as one job on a serial lane, so a re-apply never
// interleaves its commands with a clear. A set is confirmed by reading the
// desktop's value back.
#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "foundation/async/serial_lane.h"
#include "tun_proxy/conflict_resolve.h"
#include "tun_proxy/linux_system_proxy_writer.h"
#include "tun_proxy/system_proxy_result.h"
#include "tun_proxy/system_proxy_ports.h"

namespace quorvex {

class AppContext;

// A write and its read-back.
struct DesktopWriteOutcome {
  bool wrote = false;
  bool verified = false;
};

class SystemProxyService : public ConflictResolution, public SystemProxyRetry {
 public:
  static constexpr std::chrono::milliseconds kSettleDelay{300};

  explicit SystemProxyService(AppContext& context);
  ~SystemProxyService() override;

  SystemProxyPorts& ports() { return *ports_; }
  LinuxSystemProxyWriter& writer() { return *writer_; }
  // Tests give a writer with a shorter command limit.
  void replaceWriter(std::unique_ptr<LinuxSystemProxyWriter> writer);

  // Lane jobs. Each runs the writer, logs its "[proxy-write]" line under
  // `site`, waits for the desktop to settle and reads the value back.
  QCoro::Task<DesktopWriteOutcome> setDesktopProxy(QString site, int port, QStringList bypass);
  QCoro::Task<DesktopWriteOutcome> clearDesktopProxy(QString site);
  // Clears only a desktop proxy of this client: one pointing at 127.0.0.1
  // and `port` or the port this client last set, or, when the desktop
  // cannot be read, one this client set. Anything else is left alone and
  // counts as done.
  QCoro::Task<DesktopWriteOutcome> clearOwnDesktopProxy(QString site, int port);
  // Clears the desktop proxy only when it points exactly at host:port,
  // reading and clearing in one job. None when it did not point there.
  QCoro::Task<std::optional<DesktopWriteOutcome>> clearIfPointingAt(QString site, QString host,
                                                                    int port);
  // Reads the desktop's proxy on the lane (after any write queued before).
  QCoro::Task<DesktopProxyReading> readDesktopProxy();

  // The reported apply step behind the re-apply actions: refuses once the
  // exit began, writes, logs the outcome; never throws.
  QCoro::Task<SystemProxyApplyResult> applySystemProxy(QString site, int port, QStringList bypass) override;
  // The core's pre-bind verdict (`SystemProxyPorts::portOwnership`).
  PortOwnership portOwnershipVerdict(int port) const override { return ports_->portOwnership(port); }

  // Exit-flag guards; true when the caller may go on (false logs why).
  bool mayDispatch(const QString& site, int port) const;
  bool mayShowResult(const QString& site) const override;

  QCoro::Task<ResolveOutcome> resolveConflict() override;

  // Clears the desktop proxy at exit (site "exit-stop") when this client
  // set it and the desktop still points at it. True when nothing of ours is
  // left set.
  QCoro::Task<bool> clearForExit();

  // The port this client last set and has not cleared since.
  std::optional<int> heldPort() const { return state_->heldPort; }

  bool systemProxyApplyFailed() const { return state_->applyFailed; }
  void setSystemProxyApplyFailed(bool failed);

  bool laneBusy() const { return lane_.isBusy(); }
  // Expires with the service: a run that outlives it stops at its next step.
  std::weak_ptr<void> lifetime() const { return lifetime_; }

 private:
  struct State {
    std::optional<int> heldPort;
    bool applyFailed = false;
  };
  static QCoro::Task<DesktopWriteOutcome> writeJob(std::shared_ptr<LinuxSystemProxyWriter> writer,
                                                   std::shared_ptr<State> state, QString site,
                                                   bool set, int port, QStringList bypass);
  static QCoro::Task<DesktopWriteOutcome> clearOwnJob(
      std::shared_ptr<LinuxSystemProxyWriter> writer, std::shared_ptr<State> state, QString site,
      int port);
  static QCoro::Task<std::optional<DesktopWriteOutcome>> clearIfJob(
      std::shared_ptr<LinuxSystemProxyWriter> writer, std::shared_ptr<State> state, QString site,
      QString host, int port);
  static QCoro::Task<bool> exitJob(std::shared_ptr<LinuxSystemProxyWriter> writer,
                                   std::shared_ptr<State> state);

  std::shared_ptr<SystemProxyPorts> ports_;
  std::shared_ptr<LinuxSystemProxyWriter> writer_;
  std::shared_ptr<State> state_;
  SerialLane lane_{QStringLiteral("system-proxy")};
  // Shared with nothing: the lane's jobs keep state_ alive past the service.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace quorvex

/*
 * Performs the reads, writes and clears of the desktop proxy, and remembers the port this client
 * set. Public calls queue a static job on lane_; each job owns copies of the writer and the shared
 * State, so a check and the write that follows it stay in one turn. writeJob does every actual
 * change, reads it back and maintains heldPort, which the conditional clears use to tell our
 * setting from someone else's. The exit flag gates new sets and the showing of results.
 */
#include "tun_proxy/system_proxy_service.h"

#include "core/core_port_probe.h"
#include "foundation/app_context.h"
#include "foundation/async/budget.h"
#include "foundation/async/clock.h"
#include "foundation/logging/app_log.h"
#include "tun_proxy/log_text.h"

namespace quorvex {

// Fills only what is empty, so answers given by the composition stay. Ports such as coreHoldsPort
// and proxyState are left empty here and must be supplied before they are called.
void SystemProxyPorts::fillDefaults() {
  // The platform's own answers and no-op notices only; the proxy, core and
  // exit state are the composition's to answer.
  if (!portOwnership) portOwnership = [](int port) { return quorvex::portOwnership(port); };
  if (!clearTakeoverWarningFlags) clearTakeoverWarningFlags = [] {};
  if (!applyFailedChanged) applyFailedChanged = [](bool) {};
  // Every scan on this desktop is clean: nothing to wait for.
  if (!rescanConflicts) rescanConflicts = [](QString) -> QCoro::Task<void> { co_return; };
  if (!showNotice)
    showNotice = [](const QString& text, std::chrono::milliseconds) {
      appLog(QStringLiteral("[proxy] notice: ") + text);
    };
}

SystemProxyService::SystemProxyService(AppContext&)
    : ports_(std::make_shared<SystemProxyPorts>()),
      writer_(std::make_shared<LinuxSystemProxyWriter>()),
      state_(std::make_shared<State>()) {
  ports_->fillDefaults();
}

SystemProxyService::~SystemProxyService() = default;

// Jobs already queued hold the old writer through their own shared_ptr and finish with it; later
// calls use the new one.
void SystemProxyService::replaceWriter(std::unique_ptr<LinuxSystemProxyWriter> writer) {
  writer_ = std::shared_ptr<LinuxSystemProxyWriter>(std::move(writer));
}

// Must run inside a lane_ job. `port` and `bypass` matter only for a set; a clear passes 0 and an
// empty list.
QCoro::Task<DesktopWriteOutcome> SystemProxyService::writeJob(
    std::shared_ptr<LinuxSystemProxyWriter> writer, std::shared_ptr<State> state, QString site,
    bool set, int port, QStringList bypass) {
  DesktopWriteOutcome out;
  out.wrote =
      set ? co_await writer->startProxy(port, std::move(bypass)) : co_await writer->stopProxy();
  writer->logProxyWrite(site, out.wrote);
  // A failed write returns with verified false and leaves heldPort as it was, so a failed clear
  // can still be tried again later.
  if (!out.wrote) co_return out;
  co_await appClock().sleep(kSettleDelay);
  const DesktopProxyReading now = co_await writer->readCurrent();
  // A set is verified only by the loopback host and this exact port. A clear needs a readable
  // desktop with the proxy off, so an unreadable one does not count as cleared.
  out.verified =
      set ? now.pointsAt(QString::fromLatin1(kLoopbackHost), port) : (now.readable && !now.enabled);
  // A set is remembered once written, even if it did not read back, because the desktop may have
  // changed and will need a clear. It is forgotten only after a verified clear.
  if (set)
    state->heldPort = port;
  else if (out.verified)
    state->heldPort.reset();
  co_return out;
}

QCoro::Task<DesktopWriteOutcome> SystemProxyService::setDesktopProxy(QString site, int port,
                                                                     QStringList bypass) {
  return lane_.run(
      [writer = writer_, state = state_, site = std::move(site), port,
       bypass = std::move(bypass)]() { return writeJob(writer, state, site, true, port, bypass); });
}

// Clears whatever is set, without asking whose it is; clearOwnDesktopProxy and clearIfPointingAt
// look first.
QCoro::Task<DesktopWriteOutcome> SystemProxyService::clearDesktopProxy(QString site) {
  return lane_.run([writer = writer_, state = state_, site = std::move(site)]() {
    return writeJob(writer, state, site, false, 0, {});
  });
}

QCoro::Task<DesktopWriteOutcome> SystemProxyService::clearOwnJob(
    std::shared_ptr<LinuxSystemProxyWriter> writer, std::shared_ptr<State> state, QString site,
    int port) {
  const QString loopback = QString::fromLatin1(kLoopbackHost);
  const DesktopProxyReading now = co_await writer->readCurrent();
  const bool ours =
      now.pointsAt(loopback, port) || (state->heldPort && now.pointsAt(loopback, *state->heldPort));
  if (now.readable && !ours) {
    if (now.enabled)
      appLog(QStringLiteral("[proxy] %1: desktop proxy %2:%3 is not this client's — left alone")
                 .arg(site, now.host)
                 .arg(now.port));
    state->heldPort.reset();
    // Nothing of ours is left to remove, so this reports full success and the caller does not
    // treat the stop as failed.
    co_return DesktopWriteOutcome{true, true};
  }
  // With an unreadable desktop the held port decides: none means there is nothing to undo, while a
  // remembered one leads to a clear without proof.
  if (!now.readable && !state->heldPort) co_return DesktopWriteOutcome{true, true};
  // Calls writeJob directly and does not queue a second job, so the reading above and this write
  // share one turn.
  co_return co_await writeJob(writer, state, site, false, 0, {});
}

QCoro::Task<DesktopWriteOutcome> SystemProxyService::clearOwnDesktopProxy(QString site, int port) {
  return lane_.run([writer = writer_, state = state_, site = std::move(site), port]() {
    return clearOwnJob(writer, state, site, port);
  });
}

QCoro::Task<std::optional<DesktopWriteOutcome>> SystemProxyService::clearIfJob(
    std::shared_ptr<LinuxSystemProxyWriter> writer, std::shared_ptr<State> state, QString site,
    QString host, int port) {
  const DesktopProxyReading now = co_await writer->readCurrent();
  // An empty result means the desktop no longer matched and nothing was written, which differs
  // from a write that failed.
  if (!now.pointsAt(host, port)) co_return std::nullopt;
  co_return co_await writeJob(writer, state, site, false, 0, {});
}

QCoro::Task<std::optional<DesktopWriteOutcome>> SystemProxyService::clearIfPointingAt(QString site,
                                                                                      QString host,
                                                                                      int port) {
  return lane_.run([writer = writer_, state = state_, site = std::move(site),
                    host = std::move(host),
                    port]() { return clearIfJob(writer, state, site, host, port); });
}

QCoro::Task<DesktopProxyReading> SystemProxyService::readDesktopProxy() {
  // Reads take their turn in the lane like writes, so a reading does not fall in the middle of a
  // set or clear.
  return lane_.run([writer = writer_]() { return writer->readCurrent(); });
}

// Asked right before a set; clears do not ask, since the exit itself has to clear.
bool SystemProxyService::mayDispatch(const QString& site, int port) const {
  if (!ports_->isDesktopExitInProgress()) return true;
  appLog(QStringLiteral("[proxy] system-proxy SET not dispatched — desktop exit in progress "
                        "(site=%1, port=%2, TD-165)")
             .arg(site)
             .arg(port));
  return false;
}

bool SystemProxyService::mayShowResult(const QString& site) const {
  if (!ports_->isDesktopExitInProgress()) return true;
  appLog(QStringLiteral(
             "[proxy] system-proxy result not shown — desktop exit in progress (site=%1, TD-165)")
             .arg(site));
  return false;
}

QCoro::Task<ResolveOutcome> SystemProxyService::resolveConflict() { return attemptResolve(this); }

QCoro::Task<SystemProxyApplyResult> SystemProxyService::applySystemProxy(QString site, int port,
                                                                         QStringList bypass) {
  SystemProxyApplyResult result;
  if (!mayDispatch(site, port)) {
    // Lets the caller tell a refusal at exit from a write that was tried and failed.
    result.notDispatched = true;
    co_return result;
  }
  // Counted before the list is moved into the write, because the log line below still needs the
  // number.
  const qsizetype entries = bypass.size();
  try {
    const DesktopWriteOutcome w = co_await setDesktopProxy(site, port, std::move(bypass));
    result.wrote = w.wrote;
    result.verified = w.verified;
    result.ok = w.wrote && w.verified;
    // "ok(assumed)" is the established text of this line.
    appLog(QStringLiteral("[proxy] %1 %2 wrote=%3 verified=%4 (port=%5 bypass=%6)")
               .arg(site, result.ok ? QStringLiteral("ok(assumed)") : QStringLiteral("incomplete"),
                    boolText(result.wrote), boolText(result.verified))
               .arg(port)
               .arg(entries));
  } catch (...) {
    appLog(QStringLiteral("[proxy] %1 threw (port=%2): %3\n")
               .arg(site)
               .arg(port)
               .arg(describeException(std::current_exception())));
    // An exception becomes a result with every flag false, so callers see a failed write and need
    // no handler of their own.
    result = {};
  }
  co_return result;
}

// True when nothing is held or the desktop was changed by someone else. An unreadable desktop does
// not stop the clear, since a held port says we set it.
QCoro::Task<bool> SystemProxyService::exitJob(std::shared_ptr<LinuxSystemProxyWriter> writer,
                                              std::shared_ptr<State> state) {
  const std::optional<int> held = state->heldPort;
  if (!held) co_return true;
  // Only what this client set: a proxy changed by someone else since is left.
  const DesktopProxyReading now = co_await writer->readCurrent();
  if (now.readable && !now.pointsAt(QString::fromLatin1(kLoopbackHost), *held)) {
    appLog(QStringLiteral("[proxy] exit-stop skipped — desktop proxy no longer points at "
                          "127.0.0.1:%1")
               .arg(*held));
    state->heldPort.reset();
    co_return true;
  }
  const DesktopWriteOutcome w =
      co_await writeJob(writer, state, QStringLiteral("exit-stop"), false, 0, {});
  // Reports the write alone; a clear that was written but did not read back still returns true,
  // with heldPort kept.
  co_return w.wrote;
}

QCoro::Task<bool> SystemProxyService::clearForExit() {
  // Read and clear in one job, so nothing writes between them.
  return lane_.run([writer = writer_, state = state_]() { return exitJob(writer, state); });
}

void SystemProxyService::setSystemProxyApplyFailed(bool failed) {
  const bool changed = state_->applyFailed != failed;
  // Stored before the callback, so a listener that reads the flag sees the new value. Of the calls
  // false, true, true on a fresh false, only the second notifies.
  state_->applyFailed = failed;
  if (changed) ports_->applyFailedChanged(failed);
}

}  // namespace quorvex

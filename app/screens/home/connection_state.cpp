#include "screens/home/connection_state.h"

namespace quorvex {

bool isHardRecoveryFailure(RecoveryFailureKind kind) {
  return kind == RecoveryFailureKind::retryFailed || kind == RecoveryFailureKind::startupIpcTimeout;
}

QString connectionPhaseLabel(ConnectionPhase phase) {
  switch (phase) {
    case ConnectionPhase::disconnected: return QStringLiteral("一键启动");
    case ConnectionPhase::preparing: return QStringLiteral("正在准备…");
    case ConnectionPhase::connecting: return QStringLiteral("正在连接…");
    case ConnectionPhase::connected: return QStringLiteral("已连接");
    case ConnectionPhase::connectedWithProxyDegraded: return QStringLiteral("已启动（系统设置受限）");
    case ConnectionPhase::pausedByTrustedWifi: return QStringLiteral("可信网络：已请求停用系统代理");
    case ConnectionPhase::pausedClearFailed: return QStringLiteral("可信网络：系统代理状态未确认");
    case ConnectionPhase::disconnecting: return QStringLiteral("正在停止…");
    case ConnectionPhase::failed: return QStringLiteral("连接异常，请点击查看");
    case ConnectionPhase::autoRecovering: return QStringLiteral("正在尝试恢复连接…");
  }
  return {};
}

bool isBusyPhase(ConnectionPhase phase) {
  return phase == ConnectionPhase::preparing || phase == ConnectionPhase::connecting ||
         phase == ConnectionPhase::disconnecting || phase == ConnectionPhase::autoRecovering;
}

bool isConnectedLikePhase(ConnectionPhase phase) {
  return phase == ConnectionPhase::connected || phase == ConnectionPhase::connectedWithProxyDegraded;
}

bool isPausedPhase(ConnectionPhase phase) {
  return phase == ConnectionPhase::pausedByTrustedWifi || phase == ConnectionPhase::pausedClearFailed;
}

namespace {

ConnectionViewState viewOf(ConnectionPhase phase, std::optional<RecoveryFailureKind> kind = std::nullopt) {
  return {phase, connectionPhaseLabel(phase), isConnectedLikePhase(phase), kind};
}

bool notReady(bool initialised, bool applying, CoreStatus core) {
  return (!initialised || applying) && core != CoreStatus::connected;
}

}  // namespace

ConnectionViewState deriveConnectionViewState(const ConnectionInputs& in) {
  const RecoveryStatus& r = in.recovery;
  if (r.phase == RecoveryPhase::failed &&
      ((r.failureKind && isHardRecoveryFailure(*r.failureKind)) || in.coreStatus == CoreStatus::disconnected)) {
    return viewOf(ConnectionPhase::failed, r.failureKind);
  }
  if (r.phase == RecoveryPhase::recovering) return viewOf(ConnectionPhase::autoRecovering);
  if (notReady(in.initialised, in.applying, in.coreStatus)) return viewOf(ConnectionPhase::preparing);
  if (in.startIntent && (in.coreStatus == CoreStatus::connecting || in.pending)) {
    return viewOf(ConnectionPhase::connecting);
  }
  if (!in.startIntent && in.pending) return viewOf(ConnectionPhase::disconnecting);
  if (in.startIntent && in.coreStatus == CoreStatus::disconnected) return viewOf(ConnectionPhase::failed);
  if (!in.startIntent) return viewOf(ConnectionPhase::disconnected);
  const bool degraded = in.proxyWriteFailed && !in.tunOn;
  if (in.trustedNetwork && degraded) return viewOf(ConnectionPhase::pausedClearFailed);
  if (degraded) return viewOf(ConnectionPhase::connectedWithProxyDegraded);
  if (in.trustedNetwork) return viewOf(ConnectionPhase::pausedByTrustedWifi);
  return viewOf(ConnectionPhase::connected);
}

StartTapDecision decideStartTap(CoreStatus coreStatus, bool applying, bool initialised, bool startIntent,
                                const RecoveryStatus& recovery) {
  if (notReady(initialised, applying, coreStatus)) return StartTapDecision::suppressed;
  const bool failed = recovery.phase == RecoveryPhase::failed;
  if (failed && recovery.failureKind && isHardRecoveryFailure(*recovery.failureKind)) {
    return StartTapDecision::showRecoveryDialog;
  }
  const bool disconnected = coreStatus == CoreStatus::disconnected;
  const bool recovering = recovery.phase == RecoveryPhase::recovering;
  if ((failed && disconnected) || (startIntent && disconnected && !recovering) || recovering) {
    return StartTapDecision::showRecoveryDialog;
  }
  return StartTapDecision::toggle;
}

}  // namespace quorvex

#pragma once
// The warning under the start button when the system proxy could not be
// set: the detected cause, a retry, the diagnostics, and TUN for this run
// only as the way out.
//
//   TakeOverSources sources;                  // mirrored from the proxy service
//   auto* card = new TakeOverWarningCard(home, sources, systemProxy, ports);
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "tun_proxy/system_proxy_result.h"
#include "foundation/port_audit.h"

class QLabel;

namespace quorvex {

struct HomeContext;

class TakeOverSources : public QObject {
  Q_OBJECT
 public:
  bool applyFailed = false;
  ProxyState proxyState;
  bool managed = false;
  bool autoProxyDetected = false;
  bool elevatedUnconfirmed = false;
  bool needsPrivilegeOffer = false;
  // Call after changing any field.
  void notify() { emit changed(); }

 signals:
  void changed();
};

struct ElevatedApplyResult {
  bool applied = false;
  bool wroteWithoutEffect = false;
};

// What the card reaches beside the system proxy it holds: the elevated
// write, the TUN run flag, the shell's dialogs and the diagnostics page.
struct TakeOverPorts {
  std::function<QCoro::Task<ElevatedApplyResult>()> elevatedApply;
  std::function<QCoro::Task<>()> setTunAutoFallbackFlag;
  // The "临时使用虚拟网卡" dialog: true for "确认开启".
  std::function<QCoro::Task<bool>()> confirmTemporaryTun;
  std::function<void()> showAutoProxySteps;
  std::function<void()> openDiagnostics;
  QV_PORTS(elevatedApply, setTunAutoFallbackFlag, confirmTemporaryTun, showAutoProxySteps, openDiagnostics)
};

enum class TakeOverVariant { autoProxy, managed, authorizedIneffective, needsPrivilege, generic };
TakeOverVariant takeOverVariant(const TakeOverSources& sources);
QString takeOverMessage(TakeOverVariant variant);

inline constexpr const char* kTemporaryTunText =
    "虚拟网卡（TUN）在系统层接管网络流量，无需依赖系统代理设置。\n\n此操作仅本次生效，下次启动软件时会自动恢复为普通模式。\n\n"
    "虚拟网卡借助本应用内核处理网络流量。首次开启或升级后，请在系统授权窗口中确认，密码由系统验证。"
    "授权后，本机其他账户也可借助本应用内核使用管理员权限；共享电脑请确认账户可信。";

class TakeOverWarningCard : public QWidget {
  Q_OBJECT
 public:
  TakeOverWarningCard(HomeContext& home, TakeOverSources& sources, SystemProxyRetry& proxy, TakeOverPorts ports,
                      QWidget* parent = nullptr);
  bool shown() const;
  QString messageText() const;
  // Button labels and plain texts of the action row, in order.
  QStringList actions() const;
  bool busy() const { return busy_; }
  bool retryUnanswered() const { return retryUnanswered_; }
  void press(const QString& label);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  static QCoro::Task<> retry(QPointer<TakeOverWarningCard> self, SystemProxyRetry* proxy);
  static QCoro::Task<> elevated(QPointer<TakeOverWarningCard> self, SystemProxyRetry* proxy, TakeOverPorts ports);
  static QCoro::Task<> temporaryTun(QPointer<TakeOverWarningCard> self, TakeOverPorts ports);
  HomeContext& home_;
  TakeOverSources& sources_;
  SystemProxyRetry& proxy_;
  TakeOverPorts ports_;
  bool busy_ = false;
  bool retryUnanswered_ = false;
  ProxyState lastState_;
  QLabel* message_;
  QWidget* row_;
  QList<std::shared_ptr<void>> watches_;
};

}  // namespace quorvex

#pragma once
// The question asked the first time the user turns LAN access on: every
// device that connects through this machine takes one of the plan's device
// slots. Only "确认开启" keeps the switch on; the answer is remembered, so
// the question comes once.
//
//   consentWatch_ = watchAllowLanForConsent(state.patchClashConfigProvider, ports);
#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QStringList>
#include <functional>

#include "state/state_holder.h"
#include "ui_common/dialogs/dialog_route.h"
#include "foundation/port_audit.h"

class QCheckBox;
class QPushButton;

namespace quorvex {

struct ClashConfig;

// The third paragraph: the short form while the plan sets no limit (below 1).
QString lanConsentQuotaNotice(qint64 deviceLimit, qint64 deviceCount);
// The dialog's three paragraphs in order.
QStringList lanConsentParagraphs(qint64 deviceLimit, qint64 deviceCount);

class LanConsentDialog : public DialogCard {
  Q_OBJECT
 public:
  LanConsentDialog(DialogRoute& route, qint64 deviceLimit, qint64 deviceCount, QWidget* parent = nullptr);
  QStringList paragraphs() const { return paragraphs_; }
  QCheckBox* checkBox() const { return check_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  QStringList paragraphs_;
  QCheckBox* check_;
  QPushButton* confirm_;
  QPushButton* cancel_;
};

// True only for "确认开启"; "取消", the barrier and Escape give false.
QCoro::Task<bool> askLanConsent(QPointer<QWidget> context, qint64 deviceLimit, qint64 deviceCount);

struct LanConsentPorts {
  std::function<QCoro::Task<bool>()> readAcknowledged;
  // Remembers the agreement (a failed write is the callee's to log).
  std::function<QCoro::Task<>()> setAcknowledged;
  // Whether the main window still stands.
  std::function<bool()> viewMounted;
  // The signed-in account's "device_limit" and "device_count", 0 without.
  std::function<std::pair<qint64, qint64>()> deviceFacts;
  std::function<QCoro::Task<bool>(qint64 limit, qint64 count)> ask;
  // Allow-lan back to false, every other override unchanged.
  std::function<void()> rollBack;
  // One frame later (the switch has been drawn on before the question).
  std::function<void(std::function<void()>)> afterNextFrame;
  QV_PORTS(readAcknowledged, setAcknowledged, viewMounted, deviceFacts, ask, rollBack, afterNextFrame)
};

// True when sharing stays on.
QCoro::Task<bool> confirmLanSharing(LanConsentPorts ports);

// Asks on every later change of allow-lan from not on to on, a frame after
// it and while the window stands; not for the value it finds (a start with
// LAN access on asks nothing). One question at a time.
ListenHandle watchAllowLanForConsent(const StateHolder<ClashConfig>& overrides, LanConsentPorts ports);

}  // namespace quorvex
